/*
 * Reads a chain of transformation files into 4 × 4 matrices, checks and composes them, and writes
 * a matrix back in a chosen form. ParseChainEntry turns a word
 * "FILE[,inv][,target=IMAGE][,source=IMAGE]" into an entry. ReadChain walks the entries from the
 * reference towards the input, and ReadChainStep reads each file in the form RecogniseForm finds,
 * converting it with the images it names. ComposeChain multiplies the checked steps, and
 * DescribeChain lists them. FormatTransform writes a matrix as .AFF, ITK, FSL or RAS text; only
 * .AFF and ITK text get a grid record.
 */
#include "interop/mevTransformChain.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "base/console.h"
#include "image/mevImageDataT.h"
#include "imageio/mevNiftiVolumes.h"
#include "interop/mevTransformConventions.h"
#include "interop/mevTransformImport.h"
#include "transform/mevTransformAffine.h"

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
  const size_t n = std::strlen(suffix);
  // The suffix test is case-sensitive, and a suffix longer than the text never matches.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string BaseName(const std::string& path)
{
  const size_t slash = path.rfind('/');
  // Only '/' separates directories here.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsNiftiName(const std::string& name)
{
  // Case matters: ".nii" and ".NII" are both listed, but a mixed-case name is not.
  return EndsWith(name, ".nii") || EndsWith(name, ".nii.gz") || EndsWith(name, ".hdr") || EndsWith(name, ".NII")
      || EndsWith(name, ".NII.GZ");
}

// The form of a transformation text, by its content and the file's name.
bool RecogniseForm(const std::string& file, const std::string& text, mevTransformForm& form, std::string& why)
{
  // The first line that is neither blank nor a '#' comment decides. The two headers that
  // themselves begin with '#' are checked before comment lines are skipped.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos)
      continue;
    line = line.substr(start);
    if (line.rfind("#dimension#", 0) == 0) {
      form = mevTransformForm::kAff;
      return true;
    }
    if (line.rfind("#Insight Transform File", 0) == 0 || line.rfind("Transform:", 0) == 0) {
      form = mevTransformForm::kItk;
      return true;
    }
    if (line[0] == '#')
      continue;
    // A line of only digits, signs, points, e and blanks is a matrix row: FSL when the file ends
    // in ".mat", RAS otherwise.
    if (line.find_first_not_of("0123456789.eE+- \t\r") == std::string::npos) {
      form = EndsWith(file, ".mat") ? mevTransformForm::kFsl : mevTransformForm::kRas;
      return true;
    }
    // Any other first line is not recognised; a file of only blank and comment lines also ends up
    // here.
    break;
  }
  why = "it is no .AFF, ITK, FSL or RAS transformation";
  // A NUL byte in a ".mat" file adds a hint about the binary form.
  if (text.find('\0') != std::string::npos && EndsWith(file, ".mat"))
    why += " (ANTs .mat files are binary: ConvertTransformFile 3 IN.mat OUT.txt writes the text form)";
  return false;
}

// The .AFF text as the reader takes it, whatever the file's name ends in
// (a .AFF saved as .mat is still one); the reader's own failure line
// becomes the reason.
bool ReadAffText(const std::string& text, double M[4][4], std::string& why)
{
  mevTransformAffine affine;
  std::istringstream in(text);
  // The reader runs silenced, and its error lines go to `caught` within the inner block. The first
  // caught line becomes the reason, and verbosity is restored after the block.
  const int verbose = g_iVerbose;
  g_iVerbose = 0;
  bool read = false;
  std::string reason;
  {
    const ErrorLinesCaught caught;
    // UpdateMatrix runs only after a successful read, and both must succeed.
    read = affine.ReadFromStream(in) && affine.UpdateMatrix();
    reason = caught.First();
  }
  g_iVerbose = verbose;
  if (!read) {
    why = "its .AFF text cannot be read" + (reason.empty() ? std::string() : ": " + reason);
    return false;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      M[r][c] = affine.m_fMatrix[r][c];
  return true;
}

// No image's world reaches this far (mm), nor scales this much.
constexpr double kLargestEntry = 1e6;

// A step must map every point to one point and back: finite entries within
// the reach of any image's world (so that products, inverses and the float
// .AFF text stay finite too), and a 3x3 block whose volume is not
// negligible against its column lengths (so the test holds whatever the
// units; no registration shears this far).
bool IsInvertibleMapping(const double M[4][4], std::string& why)
{
  // All 16 entries, bottom row included, must be finite and within 1e6.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(M[r][c])) {
        why = "the matrix holds a value that is not a finite number";
        return false;
      }
      if (std::fabs(M[r][c]) > kLargestEntry) {
        why = FormatText("the matrix holds %g, beyond the %g mm of any image's world", M[r][c], kLargestEntry);
        return false;
      }
    }
  // The product of the 3 × 3 block's column lengths. The ratio det / lengths is 1 for a rotation
  // with scaling along the axes (diag(2, 2, 2) gives 8 / 8) and falls towards 0 as columns grow
  // parallel, so the test does not depend on units.
  double lengths = 1.0;
  for (int c = 0; c < 3; ++c)
    lengths *= std::sqrt(M[0][c] * M[0][c] + M[1][c] * M[1][c] + M[2][c] * M[2][c]);
  // The negated comparison also fails a NaN determinant.
  if (!(std::fabs(mevConventions::Determinant3(M)) > 1e-4 * lengths)) {
    why = "the matrix is singular";
    return false;
  }
  return true;
}

// An image of the chain by its name, else by the name its file records,
// else by the file it belongs to.
std::string WorldName(const mevChainImage& image, const mevGridRecord& recorded, const mevChainEntry& entry,
                      bool targetSide)
{
  // A loaded image gives its file's base name. Failing that comes the name from the file's grid
  // record, and last the transformation file itself, marked "target" or "source" by side.
  if (image.known)
    return BaseName(image.name);
  if (recorded.known && !recorded.name.empty())
    return recorded.name;
  return std::string(targetSide ? "target" : "source") + " world of " + BaseName(entry.file);
}

}  // namespace

const char* TransformFormName(mevTransformForm form)
{
  switch (form) {
    case mevTransformForm::kAff: return ".AFF";
    case mevTransformForm::kItk: return "ITK";
    case mevTransformForm::kFsl: return "FSL";
    case mevTransformForm::kRas: return "RAS";
  }
  // A value outside the four named forms reads as ".AFF".
  return ".AFF";
}

bool ParseChainEntry(const std::string& word, mevChainEntry& entry, std::string& why)
{
  // Parses into a copy, so `entry` changes only on success. "a.mat,inv,target=ref.nii" gives file
  // a.mat, inverted, with target ref.nii. Options may come in any order; the file is the text
  // before the first comma.
  mevChainEntry parsed;
  std::istringstream parts(word);
  std::string part;
  std::getline(parts, parsed.file, ',');
  if (parsed.file.empty()) {
    why = "\"" + word + "\" names no file";
    return false;
  }
  bool seenInv = false;
  while (std::getline(parts, part, ',')) {
    std::string* image = nullptr;
    if (part == "inv") {
      if (seenInv) {
        why = "\"" + word + "\" says inv twice";
        return false;
      }
      seenInv = parsed.inverted = true;
      continue;
    }
    if (part.rfind("target=", 0) == 0)
      image = &parsed.target;
    else if (part.rfind("source=", 0) == 0)
      image = &parsed.source;
    if (!image) {
      why = "\"" + part + "\" in \"" + word + "\" is none of inv, target=IMAGE, source=IMAGE";
      return false;
    }
    const std::string name = part.substr(part.find('=') + 1);
    // An empty image name fails, and so does a second target= or a second source=.
    if (name.empty() || !image->empty()) {
      why = "\"" + word + "\" gives " + part.substr(0, part.find('=')) + "= " + (name.empty() ? "no image" : "twice");
      return false;
    }
    *image = name;
  }
  entry = parsed;
  return true;
}

bool ReadChainImage(const std::string& name, mevChainImage& image, std::string& why)
{
  mevImageInfo info;
  // NIfTI names go to the NIfTI volume reader, which fills `why` when it fails. Other names are
  // loaded as short images, silenced, only for their geometry.
  if (IsNiftiName(name)) {
    mevNiftiVolumeReader reader;
    if (!reader.Open(name, why))
      return false;
    info = reader.Info();
  } else {
    mevImageDataT<short> loaded;
    const int verbose = g_iVerbose;
    g_iVerbose = 0;
    const bool opened = loaded.OpenImage(name);
    g_iVerbose = verbose;
    if (!opened) {
      why = "it cannot be read as an image";
      return false;
    }
    info = loaded.m_ImageInfo;
  }
  // `image` changes only after a successful read.
  image.name = name;
  image.geometry = GetExportGeometry(info);
  image.known = true;
  return true;
}

bool ReadChainStep(const mevChainEntry& entry, const mevChainImage& from, const mevChainImage& to, mevChainStep& step,
                   std::string& why)
{
  step.entry = entry;
  // The file's own target and source, from the entry or the chain.
  mevChainImage target = entry.inverted ? to : from, source = entry.inverted ? from : to;
  if (!entry.target.empty() && !ReadChainImage(entry.target, target, why)) {
    why = "target=" + entry.target + ": " + why;
    return false;
  }
  if (!entry.source.empty() && !ReadChainImage(entry.source, source, why)) {
    why = "source=" + entry.source + ": " + why;
    return false;
  }
  std::string text;
  if (!ReadTransformText(entry.file, text, why) || !RecogniseForm(entry.file, text, step.form, why))
    return false;
  // An unnamed image counts as one whose tools all read the same world.
  const mevExportGeometry plain;
  // An unknown side uses a default geometry.
  const mevExportGeometry& t = target.known ? target.geometry : plain;
  const mevExportGeometry& s = source.known ? source.geometry : plain;
  double M[4][4];
  bool read = false;
  switch (step.form) {
    case mevTransformForm::kAff: read = ReadAffText(text, M, why); break;
    case mevTransformForm::kItk: {
      int dimension = 3;
      read = ImportItkTransform(text, M, &dimension, why);
      if (read && (target.known || source.known)) {
        mevExportGeometry tItk = t, sItk = s;
        if (!target.known)
          std::memcpy(tItk.I, tItk.G, sizeof(tItk.I));
        if (!source.known)
          std::memcpy(sItk.I, sItk.G, sizeof(sItk.I));
        FromItkWorlds(M, tItk, sItk, M);
      }
      break;
    }
    case mevTransformForm::kFsl:
      // Reading FSL text needs both geometries, so both images must be known.
      if (!target.known || !source.known) {
        why = "an FSL matrix needs its two images: " + entry.file + ",target=REF.nii.gz,source=IN.nii.gz (FLIRT's -ref and -in)";
        return false;
      }
      read = ImportFlirtMatrix(text, t, s, M, why);
      break;
    case mevTransformForm::kRas: read = ImportWorldMatrix(text, t, s, M, why); break;
  }
  // Validity is checked on the matrix as the file holds it, before any inversion, so the inverse
  // exists.
  if (!read || !IsInvertibleMapping(M, why))
    return false;
  // For an inverted entry, the stored matrix is the inverse of the file's.
  if (entry.inverted)
    mevConventions::InvertAffine(M, M);
  std::memcpy(step.M, M, sizeof(M));
  // FSL and RAS matrices have no room for comments: only .AFF and ITK text
  // carry the record.
  if (step.form == mevTransformForm::kAff || step.form == mevTransformForm::kItk) {
    // The recorded grids are read from the text and, through RecordedStep, swapped like the images
    // when the entry is inverted.
    const mevChainStep recorded = RecordedStep(entry, text);
    step.recordedFrom = recorded.recordedFrom;
    step.recordedTo = recorded.recordedTo;
  }
  // After the swap back, step.from is always the chain's side, whichever way the entry runs.
  step.from = entry.inverted ? source : target;
  step.to = entry.inverted ? target : source;
  return true;
}

bool SameWorld(const mevExportGeometry& a, const mevExportGeometry& b)
{
  // The grid sizes in the first three dimensions must match, and the first three rows of G must
  // agree within 1e-4 entry by entry.
  for (int d = 0; d < 3; ++d)
    if (a.size[d] != b.size[d])
      return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a.G[r][c] - b.G[r][c]) > 1e-4)
        return false;
  return true;
}

bool ReadChain(const std::vector<mevChainEntry>& entries, const mevChainImage& reference, const mevChainImage& input,
               std::vector<mevChainStep>& steps, std::string& why)
{
  std::vector<mevChainStep> read;
  // The chain starts in the reference's world. Each step but the last has an unknown far side
  // unless its entry names one, and the last step's far side is the input.
  mevChainImage current = reference;
  const mevChainImage unknown;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    mevChainStep step;
    if (!ReadChainStep(entries[i], current, last ? input : unknown, step, why)) {
      why = entries[i].file + ": " + why;
      return false;
    }
    // Continuity is checked only where both sides are known.
    if (current.known && step.from.known && !SameWorld(current.geometry, step.from.geometry)) {
      why = "step " + std::to_string(i + 1) + " (" + entries[i].file + ") starts in the world of "
          + step.from.name + ", but the chain is in the world of " + current.name + " there";
      return false;
    }
    if (last && input.known && step.to.known && !SameWorld(input.geometry, step.to.geometry)) {
      why = "the last step (" + entries[i].file + ") ends in the world of " + step.to.name
          + ", not in that of the input " + input.name;
      return false;
    }
    current = step.to;
    read.push_back(step);
  }
  // `steps` is replaced only when every step has been read; an empty list gives an empty chain and
  // true.
  steps.swap(read);
  return true;
}

void ComposeChain(const std::vector<mevChainStep>& steps, double M[4][4])
{
  // Starts from the identity, so an empty chain composes to the identity. Each step's matrix is
  // multiplied with the running product, in chain order.
  double product[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const mevChainStep& step : steps)
    mevConventions::Multiply(step.M, product, product);
  std::memcpy(M, product, sizeof(product));
}

std::string DescribeChain(const std::vector<mevChainStep>& steps)
{
  std::string text, previous;
  for (size_t i = 0; i < steps.size(); ++i) {
    const mevChainStep& s = steps[i];
    const bool inv = s.entry.inverted;
    // A step starts in the world the previous one ended in: one name for it.
    std::string from = i > 0 && !s.from.known ? previous : WorldName(s.from, s.recordedFrom, s.entry, !inv);
    std::string to = WorldName(s.to, s.recordedTo, s.entry, inv);
    previous = to;
    // Known images get " grid" at the chain's start and " image" at its end.
    if (i == 0 && s.from.known)
      from += " grid";
    if (i + 1 == steps.size() && s.to.known)
      to += " image";
    // A line reads, for example, "  1. ref.nii grid -> a.mat (FSL, inverted) -> in.nii image"; ",
    // unchecked" is added when the step's Recorded() is false.
    text += "  " + std::to_string(i + 1) + ". " + from + " -> " + BaseName(s.entry.file) + " ("
          + TransformFormName(s.form) + (inv ? ", inverted" : "") + (s.Recorded() ? "" : ", unchecked") + ") -> " + to
          + "\n";
  }
  return text;
}

bool FormatTransform(mevTransformForm form, const double M[4][4], const mevChainImage& target,
                     const mevChainImage& source, const mevGridRecord& targetGrid, const mevGridRecord& sourceGrid,
                     std::string& text, std::string& why)
{
  const mevExportGeometry plain;
  const mevExportGeometry& t = target.known ? target.geometry : plain;
  const mevExportGeometry& s = source.known ? source.geometry : plain;
  switch (form) {
    case mevTransformForm::kAff: {
      // The .AFF text holds floats. The centre is the world point of the target's middle voxel
      // when the target is known, else the origin; a 182-voxel axis has its middle at voxel 90.5.
      float matrix[16], centre[4] = {0, 0, 0, 0};
      for (int k = 0; k < 16; ++k)
        matrix[k] = static_cast<float>(M[k / 4][k % 4]);
      if (target.known)
        for (int r = 0; r < 3; ++r) {
          const double middle[3] = {(t.size[0] - 1) * 0.5, (t.size[1] - 1) * 0.5, (t.size[2] - 1) * 0.5};
          centre[r] = static_cast<float>(t.G[r][0] * middle[0] + t.G[r][1] * middle[1] + t.G[r][2] * middle[2] + t.G[r][3]);
        }
      mevTransformAffine affine;
      // Parameters are derived from the matrix around that centre; a failure is reported as a
      // singular matrix.
      if (!affine.SetParametersFromMatrix(matrix, centre, 1e-6f)) {
        why = "the matrix is singular";
        return false;
      }
      // The dimension is 2 only when the geometry used for the target has dimension 2, otherwise
      // 3.
      affine.m_iDimension = t.dimension == 2 ? 2 : 3;
      affine.UpdateMatrix();
      // The grid record follows the .AFF text; the FSL and RAS forms get none.
      text = affine.GetPrintString() + FormatGridRecord(targetGrid, sourceGrid);
      return true;
    }
    case mevTransformForm::kItk: {
      double T[4][4];
      // ToItkWorlds re-expresses the matrix in the ITK worlds of the two geometries before it is
      // printed.
      ToItkWorlds(M, t, s, T);
      text = FormatItkAffine(T, t.dimension) + FormatGridRecord(targetGrid, sourceGrid);
      return true;
    }
    case mevTransformForm::kFsl:
      if (!target.known || !source.known) {
        why = "an FSL matrix needs its two images (-target REF -source IN)";
        return false;
      }
      text = FormatFlirtMatrix(M, t, s);
      return true;
    case mevTransformForm::kRas: text = FormatWorldMatrix(M, t, s); return true;
  }
  // Reached only for a form outside the four.
  return false;
}

bool FormatTransform(mevTransformForm form, const double M[4][4], const mevChainImage& target,
                     const mevChainImage& source, std::string& text, std::string& why)
{
  // Writes with no grid records: both records are default, unknown ones.
  return FormatTransform(form, M, target, source, mevGridRecord(), mevGridRecord(), text, why);
}

mevGridRecord GridRecordOf(const mevChainImage& image)
{
  mevGridRecord g;
  // An unknown image gives a default record.
  if (!image.known)
    return g;
  for (int d = 0; d < 3; ++d) {
    g.size[d] = image.geometry.size[d];
    g.spacing[d] = image.geometry.spacing[d];
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      g.world[r][c] = image.geometry.G[r][c];
  const size_t slash = image.name.rfind('/');
  g.name = slash == std::string::npos ? image.name : image.name.substr(slash + 1);
  g.known = true;
  return g;
}

mevChainStep RecordedStep(const mevChainEntry& entry, const std::string& text)
{
  mevChainStep step;
  step.entry = entry;
  mevGridRecord target, source;
  ReadGridRecord(text, target, source);
  // The record names the file's target and source. For an inverted entry they change places, so
  // recordedFrom is on the chain's side.
  step.recordedFrom = entry.inverted ? source : target;
  step.recordedTo = entry.inverted ? target : source;
  return step;
}

bool FormOfOutputName(const std::string& name, mevTransformForm& form)
{
  // Output names map ".AFF" to .AFF, ".mat" to FSL, and ".txt" or ".tfm" to ITK. No name picks
  // RAS, and the test is case-sensitive; `form` is unchanged when the result is false.
  if (EndsWith(name, ".AFF"))
    form = mevTransformForm::kAff;
  else if (EndsWith(name, ".mat"))
    form = mevTransformForm::kFsl;
  else if (EndsWith(name, ".txt") || EndsWith(name, ".tfm"))
    form = mevTransformForm::kItk;
  else
    return false;
  return true;
}

bool FormOfWord(const std::string& word, mevTransformForm& form)
{
  const struct
  {
    const char* word;
    mevTransformForm form;
  } words[] = {{"aff", mevTransformForm::kAff}, {"itk", mevTransformForm::kItk}, {"fsl", mevTransformForm::kFsl},
               {"ras", mevTransformForm::kRas}};
  // Only exact lower-case words match; anything else leaves `form` unchanged.
  for (const auto& w : words)
    if (word == w.word) {
      form = w.form;
      return true;
    }
  return false;
}
