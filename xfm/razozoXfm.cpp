/*
 * Implements four commands on affine transformation files: describe, invert, compose and convert.
 * RunXfm parses the options into one record, refuses a transformation file that is also named as
 * an image, checks the output of the writing commands, and then dispatches. Each command reads its
 * transformation words, framed by the optional -target and -source images, into a chain of steps
 * that each carry a 4x4 matrix. The writing commands then pass one matrix to Write, together with
 * the images and grid records of its two ends.
 */
#include "xfm/razozoXfm.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/outputFiles.h"
#include "interop/mevChainCheck.h"
#include "interop/mevTransformConventions.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformBase.h"
#include "xfm/razozoXfmOptions.h"

namespace {

using Matrix = double[4][4];

// Every failure in this file exits with status 255 after exactly one error line.
int Fail(const std::string& why)
{
  PrintError("%s\n", why.c_str());
  return 255;
}

bool OptionalImage(const std::string& name, const char* option, mevChainImage& image, std::string& why)
{
  // An empty name means the option was not given: the image stays as default-constructed and the
  // answer is true.
  if (name.empty())
    return true;
  if (ReadChainImage(name, image, why))
    return true;
  why = std::string(option) + " " + name + ": " + why;
  return false;
}

// The chain of `words` (entries), between the optional -target and -source.
bool ReadWords(const std::vector<std::string>& words, const razozoXfmRecord& r, std::vector<mevChainStep>& steps,
               std::string& why)
{
  mevChainImage target, source;
  if (!OptionalImage(r.target, "-target", target, why) || !OptionalImage(r.source, "-source", source, why))
    return false;
  std::vector<mevChainEntry> entries;
  // All words are parsed before the chain is read; the first word that fails stops the command
  // with its message.
  for (const std::string& word : words) {
    mevChainEntry entry;
    if (!ParseChainEntry(word, entry, why))
      return false;
    entries.push_back(entry);
  }
  return ReadChain(entries, target, source, steps, why);
}

// The grid an output records for one of its images: the image's when it is
// given, else the one the input file recorded, so the record survives
// invert, compose and convert.
mevGridRecord OutputGrid(const mevChainImage& image, const mevGridRecord& recorded)
{
  return image.known ? GridRecordOf(image) : recorded;
}

// Writes M as `form` into `out` through a temporary file put in place only
// when complete; answers the exit status, after one error line on failure.
int Write(const std::string& out, mevTransformForm form, const Matrix M, const mevChainImage& target,
          const mevChainImage& source, const mevGridRecord& targetGrid, const mevGridRecord& sourceGrid)
{
  std::string text, why;
  // Written as a negated test so that NaN fails too, since any comparison with NaN is false.
  for (int k = 0; k < 16; ++k)
    if (!(std::fabs(M[k / 4][k % 4]) <= FLT_MAX))
      return Fail(out + ": the resulting matrix is not finite: nothing is written");
  if (!FormatTransform(form, M, target, source, targetGrid, sourceGrid, text, why))
    return Fail(out + ": " + why);
  const auto write = [&out, &text] {
    const std::string temporary = TemporaryFileFor(out);
    if (temporary.empty()) {
      PrintError("no temporary file can be made for %s: %s: nothing is written\n", out.c_str(), std::strerror(errno));
      return false;
    }
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      std::remove(temporary.c_str());
      PrintError("writing %s failed: nothing is written\n", out.c_str());
      return false;
    }
    return PutTemporaryFileInPlace(temporary, out);
  };
  // Status 0 only when the output was put in place.
  return WriteOutputFiles({{out, write}}) ? 0 : 255;
}

// The form an output is written in: -to, else the one its name asks for.
bool OutputForm(const razozoXfmRecord& r, const std::string& out, mevTransformForm fallback, mevTransformForm& form)
{
  if (r.formGiven) {
    form = r.form;
    return true;
  }
  if (FormOfOutputName(out, form))
    return true;
  // When neither -to nor the output name decides, the fallback is used and false is returned.
  // Every caller ignores that answer, so the fallback is what gets written.
  form = fallback;
  return false;
}

std::string Row(const char* label, const double* v, int n, const char* format = "%.4f")
{
  std::string text = label;
  for (int i = 0; i < n; ++i)
    text += " " + FormatText(format, std::fabs(v[i]) < 5e-7 ? 0.0 : v[i]);
  return text + "\n";
}

int Describe(const razozoXfmRecord& r)
{
  std::string why;
  std::vector<mevChainStep> steps;
  if (!ReadWords({r.positional[0]}, r, steps, why))
    return Fail(why);
  const mevChainStep& step = steps[0];
  mevChainImage image;
  if (!OptionalImage(r.image, "-image", image, why))
    return Fail(why);
  // Without -image, the step's own image is used: its to side when the entry is inverted, its from
  // side otherwise.
  if (!image.known)
    image = step.entry.inverted ? step.to : step.from;
  Matrix M;
  std::memcpy(M, step.M, sizeof(M));
  std::string text = r.positional[0] + ": " + TransformFormName(step.form) + (step.entry.inverted ? ", inverted" : "")
                   + "\nmatrix (target world to source world, RAS mm, qform-first worlds):\n";
  for (int row = 0; row < 4; ++row)
    text += Row("   ", M[row], 4, "%12.6f");
  // The parameters as a .AFF file holds them, about the image's centre.
  float matrix[16], centre[4] = {0, 0, 0, 0};
  for (int k = 0; k < 16; ++k)
    matrix[k] = static_cast<float>(M[k / 4][k % 4]);
  // The centre is the world position of the grid's middle voxel index, (size - 1) / 2 per axis;
  // for example, 127.5 for 256 voxels.
  if (image.known) {
    const mevExportGeometry& g = image.geometry;
    for (int row = 0; row < 3; ++row)
      centre[row] = static_cast<float>(g.G[row][0] * (g.size[0] - 1) * 0.5 + g.G[row][1] * (g.size[1] - 1) * 0.5
                                       + g.G[row][2] * (g.size[2] - 1) * 0.5 + g.G[row][3]);
  }
  mevTransformAffine affine;
  if (!affine.SetParametersFromMatrix(matrix, centre, 1e-6f))
    return Fail(r.positional[0] + ": the matrix is singular");
  // The three shears are taken from skew entries 1, 2 and 5.
  double angles[3], translation[3], scales[3], shears[3] = {affine.m_fSkew[1], affine.m_fSkew[2], affine.m_fSkew[5]},
                                                 c[3];
  for (int d = 0; d < 3; ++d) {
    angles[d] = affine.m_fRotationAngle[d];
    translation[d] = affine.m_fTranslation[d];
    scales[d] = affine.m_fScaling[d];
    c[d] = centre[d];
  }
  text += Row("rotation centre (mm):", c, 3, "%.3f");
  text += Row("rotation (degrees about x, y, z; R = Rx(-a) Ry(-b) Rz(-c)):", angles, 3, "%.4f");
  text += Row("translation (mm, of the centre):", translation, 3, "%.4f");
  text += Row("scales:", scales, 3, "%.6f");
  text += Row("shears (degrees: y-x, y-z, x-z):", shears, 3, "%.4f");
  const double det = mevConventions::Determinant3(M);
  text += Row("determinant:", &det, 1, "%.6f");
  if (image.known) {
    text += "displacement (mm) over " + image.name + ":\n";
    const mevExportGeometry& g = image.geometry;
    double largest = 0;
    // Corners 0..7 use their bits to choose index 0 or size - 1 on each axis, and 8 is the grid
    // centre. For example, corner 5 (binary 101) is at the top of x and z and at 0 on y. Each line
    // reports how far M moves that world point.
    for (int corner = 0; corner <= 8; ++corner) {
      double v[3];
      for (int d = 0; d < 3; ++d)
        v[d] = corner == 8 ? (g.size[d] - 1) * 0.5 : ((corner >> d) & 1) * (g.size[d] - 1);
      double p[3], q[3], distance = 0;
      for (int row = 0; row < 3; ++row)
        p[row] = g.G[row][0] * v[0] + g.G[row][1] * v[1] + g.G[row][2] * v[2] + g.G[row][3];
      for (int row = 0; row < 3; ++row) {
        q[row] = M[row][0] * p[0] + M[row][1] * p[1] + M[row][2] * p[2] + M[row][3];
        distance += (q[row] - p[row]) * (q[row] - p[row]);
      }
      distance = std::sqrt(distance);
      largest = std::max(largest, distance);
      text += FormatText("  %s voxel (%g, %g, %g) at (%.2f, %.2f, %.2f): %.3f\n", corner == 8 ? "centre" : "corner",
                         v[0], v[1], v[2], p[0], p[1], p[2], distance);
    }
    text += FormatText("  largest: %.3f\n", largest);
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int Invert(const razozoXfmRecord& r)
{
  std::string why;
  std::vector<mevChainStep> steps;
  if (!ReadWords({r.positional[0]}, r, steps, why))
    return Fail(why);
  Matrix M;
  // The inverse maps the other way, so the output's target is the step's to side and its source is
  // the step's from side.
  mevConventions::InvertAffine(steps[0].M, M);
  mevTransformForm form;
  OutputForm(r, r.positional[1], steps[0].form, form);
  const mevChainStep& step = steps[0];
  return Write(r.positional[1], form, M, step.to, step.from, OutputGrid(step.to, step.recordedTo),
               OutputGrid(step.from, step.recordedFrom));
}

int Compose(const razozoXfmRecord& r)
{
  std::string why;
  std::vector<mevChainStep> steps;
  // For compose the output is the first positional word, and the rest form the chain.
  const std::vector<std::string> words(r.positional.begin() + 1, r.positional.end());
  if (!ReadWords(words, r, steps, why))
    return Fail(why);
  Matrix M;
  ComposeChain(steps, M);
  if (g_iVerbose > 0)
    std::printf("chain:\n%s", DescribeChain(steps).c_str());
  mevTransformForm form;
  OutputForm(r, r.positional[0], mevTransformForm::kAff, form);
  const mevChainStep &first = steps.front(), &last = steps.back();
  // The composed output spans from the first step's from side to the last step's to side.
  return Write(r.positional[0], form, M, first.from, last.to, OutputGrid(first.from, first.recordedFrom),
               OutputGrid(last.to, last.recordedTo));
}

int Convert(const razozoXfmRecord& r)
{
  std::string why;
  std::vector<mevChainStep> steps;
  mevTransformForm form;
  // The form is decided before the input is read, so the fallback here is kAff and not the input's
  // own form.
  OutputForm(r, r.positional[1], mevTransformForm::kAff, form);
  if (!ReadWords({r.positional[0]}, r, steps, why))
    return Fail(why);
  const mevChainStep& step = steps[0];
  return Write(r.positional[1], form, step.M, step.from, step.to, OutputGrid(step.from, step.recordedFrom),
               OutputGrid(step.to, step.recordedTo));
}

// The output of invert, compose or convert: never one of the files read,
// in a folder that exists and can be written.
bool CheckOutput(const razozoXfmRecord& r)
{
  const bool first = r.command == "compose";
  const std::string& output = r.positional[first ? 0 : 1];
  // Inputs are gathered from every parsable word; a word that fails to parse adds nothing here and
  // is reported later when it is read.
  const std::vector<std::string> read = first ? std::vector<std::string>(r.positional.begin() + 1, r.positional.end())
                                              : std::vector<std::string>{r.positional[0]};
  std::vector<std::string> inputs = {r.image, r.target, r.source};
  for (const std::string& word : read) {
    mevChainEntry entry;
    std::string why;
    if (ParseChainEntry(word, entry, why))
      inputs.insert(inputs.end(), {entry.file, entry.target, entry.source});
  }
  // Options that were not given leave empty names, which are removed so they do not count as
  // inputs.
  inputs.erase(std::remove(inputs.begin(), inputs.end(), std::string()), inputs.end());
  return CheckOutputFiles({output}, inputs);
}

}  // namespace

int RunXfm(int argc, char** argv)
{
  razozoXfmRecord record;
  std::string why;
  if (!ParseXfmOptions(argc, argv, record, why))
    return Fail(why);
  if (record.help || argc == 1) {
    std::fputs(XfmUsage().c_str(), stdout);
    return 0;
  }
  // Every positional word is checked, including the output name.
  for (const std::string& file : record.positional)
    for (const std::string& input : {record.image, record.target, record.source})
      if (!input.empty() && file == input)
        return Fail(file + ": a transformation file cannot be one of the images");
  // describe writes nothing, so only the other commands have their output checked.
  if (record.command != "describe" && !CheckOutput(record))
    return 255;
  if (record.command == "describe")
    return Describe(record);
  if (record.command == "invert")
    return Invert(record);
  if (record.command == "compose")
    return Compose(record);
  // Any command not matched above runs as convert.
  return Convert(record);
}
