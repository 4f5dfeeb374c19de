/*
 * Resamples an input image, volume by volume, onto a reference image's grid through a chain of
 * transformations, writing a NIfTI image and, on request, an HTML report. RunApply(argc, argv)
 * parses the options and turns a failed allocation into one error line; RunApply(record) checks
 * inputs and outputs, builds the output header from the reference (optionally recut into isotropic
 * voxels by Reshape) and composes the chain into one matrix M from reference world to input world.
 * Each input volume then comes from InputSeries, is resampled through output voxel to input voxel
 * and is streamed to the writer. With a report, image and page are written as one batch, the first
 * volume kept for the page.
 */
#include "apply/razozoApply.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

#include "apply/razozoApplyOptions.h"
#include "apply/razozoApplyReport.h"
#include "base/console.h"
#include "base/mevProcessor.h"
#include "base/outputFiles.h"
#include "base/temporaryFiles.h"
#include "cli/razozoCliInputs.h"
#include "image/mevImageDataT.h"
#include "imageio/mevNiftiIO.h"
#include "imageio/mevNiftiVolumes.h"
#include "interop/mevChainCheck.h"
#include "interop/mevTransformConventions.h"
#include "interop/mevVolumeMatrices.h"

namespace {

using Matrix = double[4][4];

// One error line (none when the failing step printed its own).
int Fail(const std::string& why)
{
  // An empty reason means the failing step already printed its line; 255 is the exit status of
  // every failure in this file.
  if (!why.empty())
    PrintError("%s\n", why.c_str());
  return 255;
}

// The bool form of Fail, for the writer lambdas whose callers only test success.
bool Refuse(const std::string& why)
{
  PrintError("%s\n", why.c_str());
  return false;
}

void FromFloat(const float m[4][4], Matrix out)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out[r][c] = m[r][c];
}

// The suffix test ignores case; the name needs at least one character before ".html".
bool IsHtmlName(const std::string& name)
{
  std::string lower = name;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".html") == 0;
}

// Unlike IsHtmlName this test is case-sensitive, and a bare ".nii" is refused.
bool IsNiftiName(const std::string& name)
{
  auto ends = [&](const char* s) {
    const size_t n = std::strlen(s);
    return name.size() > n && name.compare(name.size() - n, n, s) == 0;
  };
  return ends(".nii") || ends(".nii.gz");
}

// The reference's NIfTI header (a NIfTI reference keeps every field; any
// other image gets a header made from its geometry) and its qform-first
// voxel-to-world matrix.
bool ReferenceHeader(const std::string& name, std::unique_ptr<nifti_image, void (*)(nifti_image*)>& header,
                     Matrix G, std::string& why)
{
  // NIfTI pairs named .hdr also go through the NIfTI reader, so their header is kept whole.
  if (IsNiftiName(name) || (name.size() > 4 && name.compare(name.size() - 4, 4, ".hdr") == 0)) {
    mevNiftiVolumeReader reader;
    if (!reader.Open(name, why))
      return false;
    header.reset(nifti_copy_nim_info(&reader.Header()));
    FromFloat(reader.Info().m_fImageToWorldMatrix, G);
    return true;
  }
  mevImageDataT<short> image;
  // Verbosity is silenced while reading so that only the error line given here can appear; it is
  // restored before the result is tested.
  const int verbose = g_iVerbose;
  g_iVerbose = 0;
  // Its one error line, when it cannot be read, is printed here.
  const bool opened = ReadInputImage(image, "reference", name, "-ref " + name + ": it cannot be read as an image");
  g_iVerbose = verbose;
  if (!opened) {
    // Cleared so that the caller's Fail prints nothing more.
    why.clear();
    return false;
  }
  // A single 3-D volume even for a 4-D reference; the datatype is replaced later from the input or
  // -datatype.
  int dim[8] = {3, image.m_ImageInfo.m_iSize[0], image.m_ImageInfo.m_iSize[1], image.m_ImageInfo.m_iSize[2], 1, 1, 1, 1};
  header.reset(nifti_make_new_nim(dim, DT_INT16, 0));
  mevImageInfo info = image.m_ImageInfo;
  info.m_iDimension = 3;
  info.m_iSize[3] = 1;
  WriteNiftiHeader(header.get(), &info);
  FromFloat(image.m_ImageInfo.m_fImageToWorldMatrix, G);
  return true;
}

// The reference's field of view cut into isotropic voxels of `voxel` mm:
// the same directions and outer corner, whole voxels nearest the extent.
void Reshape(nifti_image& h, Matrix G, double voxel)
{
  // A zero spacing falls back to 1 mm so the size and column scaling never divide by zero.
  const double spacing[3] = {std::fabs(h.dx) > 0 ? std::fabs(h.dx) : 1.0, std::fabs(h.dy) > 0 ? std::fabs(h.dy) : 1.0,
                             std::fabs(h.dz) > 0 ? std::fabs(h.dz) : 1.0};
  int size[3] = {h.nx, h.ny, h.nz};
  for (int d = 0; d < 3; ++d)
    size[d] = std::max(1, static_cast<int>(std::lround(size[d] * spacing[d] / voxel)));
  // The outer corner is the first voxel's centre minus half a voxel along each column; columns are
  // scaled to the new voxel, then the origin is put half a new voxel back inside. One axis: column
  // 1, origin 10 gives corner 9.5; at 2 mm the column becomes 2 and the origin 10.5.
  auto reshape = [&](auto& m) {
    double corner[3];
    for (int r = 0; r < 3; ++r)
      corner[r] = m[r][3] - 0.5 * (m[r][0] + m[r][1] + m[r][2]);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r)
        m[r][c] = m[r][c] * voxel / spacing[c];
    for (int r = 0; r < 3; ++r)
      m[r][3] = corner[r] + 0.5 * (m[r][0] + m[r][1] + m[r][2]);
  };
  double q[4][4], s[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      q[r][c] = h.qto_xyz.m[r][c];
      s[r][c] = h.sto_xyz.m[r][c];
    }
  // qform, sform and the voxel-to-world matrix G are recut alike so the three stay consistent.
  reshape(q);
  reshape(s);
  reshape(G);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      h.qto_xyz.m[r][c] = static_cast<float>(q[r][c]);
      h.sto_xyz.m[r][c] = static_cast<float>(s[r][c]);
    }
  // The quaternion fields are rebuilt from the new qform so that a writer using them stores the
  // recut grid; qfac goes to pixdim[0] as NIfTI keeps it.
  nifti_mat44_to_quatern(h.qto_xyz, &h.quatern_b, &h.quatern_c, &h.quatern_d, &h.qoffset_x, &h.qoffset_y,
                         &h.qoffset_z, nullptr, nullptr, nullptr, &h.qfac);
  h.nx = h.dim[1] = size[0];
  h.ny = h.dim[2] = size[1];
  h.nz = h.dim[3] = size[2];
  h.dx = h.dy = h.dz = static_cast<float>(voxel);
  h.pixdim[1] = h.pixdim[2] = h.pixdim[3] = static_cast<float>(voxel);
  h.pixdim[0] = h.qfac;
}

// The input, volume by volume: a NIfTI file streamed in its stored values;
// any other image (GIPL, Analyze, NIfTI pairs) read whole by the image
// reader, whose pixels are 16-bit levels with the scaling its header keeps.
class InputSeries
{
public:
  // A NIfTI input is streamed by its reader; any other is read whole and given a header made from
  // its geometry, 4-D when it has more than one volume.
  bool Open(const std::string& name, std::string& why)
  {
    m_bStreamed = IsNiftiName(name);
    if (m_bStreamed)
      return m_Nifti.Open(name, why);
    const int verbose = g_iVerbose;
    g_iVerbose = 0;
    // Its one error line, when it cannot be read, is printed here.
    const bool opened = ReadInputImage(m_Image, "input", name, "-in " + name + ": it cannot be read as an image");
    g_iVerbose = verbose;
    if (!opened) {
      why.clear();
      return false;
    }
    const mevImageInfo& info = m_Image.m_ImageInfo;
    int dim[8] = {info.m_iSize[3] > 1 ? 4 : 3, info.m_iSize[0], info.m_iSize[1], info.m_iSize[2], info.m_iSize[3], 1, 1, 1};
    m_Header.reset(nifti_make_new_nim(dim, DT_INT16, 0));
    mevImageInfo written = info;
    WriteNiftiHeader(m_Header.get(), &written);
    // Forced after the header is written, so that the header matches the 16-bit pixels that
    // ReadNext copies.
    m_Header->datatype = DT_INT16;
    m_Header->nbyper = 2;
    return true;
  }
  // Each accessor answers from whichever reader Open chose.
  const nifti_image& Header() const { return m_bStreamed ? m_Nifti.Header() : *m_Header; }
  const mevImageInfo& Info() const { return m_bStreamed ? m_Nifti.Info() : m_Image.m_ImageInfo; }
  int Volumes() const { return m_bStreamed ? m_Nifti.Volumes() : m_Image.m_ImageInfo.m_iSize[3]; }
  long long VolumeVoxels() const { return m_bStreamed ? m_Nifti.VolumeVoxels() : m_Image.m_iVolumeSize; }
  bool ReadNext(float* out, std::string& why)
  {
    if (m_bStreamed)
      return m_Nifti.ReadNext(out, why);
    // Volumes lie one after another in memory, so volume t starts t times the volume size in; each
    // call takes the next one and widens its shorts to float.
    const short* volume = m_Image.GetImageData() + m_iNext++ * static_cast<long long>(m_Image.m_iVolumeSize);
    std::copy(volume, volume + m_Image.m_iVolumeSize, out);
    return true;
  }

private:
  bool m_bStreamed = true;
  mevNiftiVolumeReader m_Nifti;
  mevImageDataT<short> m_Image;
  // Owns the header made for a non-NIfTI input and frees it with nifti_image_free.
  std::unique_ptr<nifti_image, void (*)(nifti_image*)> m_Header{nullptr, nifti_image_free};
  int m_iNext = 0;
};

}  // namespace

int RunApply(int argc, char** argv)
{
  razozoApplyRecord record;
  std::string why;
  if (!ParseApplyOptions(argc, argv, record, why))
    return Fail(why);
  // Help, or no arguments at all, prints the usage and ends with status 0.
  if (record.help || argc == 1) {
    std::fputs(ApplyUsage().c_str(), stdout);
    return 0;
  }
  for (int i = 0; i < argc; ++i)
    record.commandLine += (i ? " " : "") + std::string(argv[i]);
  // The sizes are checked before the buffers are made; a grid beyond the
  // memory left still ends in one line, its temporary removed.
  try {
    // Allocation failure anywhere in the run becomes one error line and status 255 instead of
    // ending the process.
    return RunApply(record);
  } catch (const std::bad_alloc&) {
    return Fail("there is not memory enough for the images of this run: nothing is written");
  }
}

int RunApply(const razozoApplyRecord& r)
{
  InstallInterruptHandlers();
  std::string why;
  // Both inputs are checked before either is opened, so a stream that cannot be read twice fails
  // early.
  for (const auto& [option, name] : {std::make_pair("-ref ", r.reference), std::make_pair("-in ", r.input)})
    if (!(why = ExplainStreamInput(name)).empty())
      return Fail(option + name + ": " + why);
  InputSeries input;
  if (!input.Open(r.input, why))
    return Fail(why.empty() ? why : "-in " + r.input + ": " + why);
  if (!IsNiftiName(r.output))
    return Fail("-o " + r.output + ": the output must be named .nii or .nii.gz");
  if (!r.report.empty() && !IsHtmlName(r.report))
    return Fail("-report " + r.report + ": the report is written as HTML, so its name must end in .html");
  // Every file the run reads, chain entries included; empty names are skipped in the check below.
  std::vector<std::string> inputs = {r.reference, r.input, r.volumeMatrices};
  for (const mevChainEntry& entry : r.chain)
    inputs.insert(inputs.end(), {entry.file, entry.target, entry.source});
  for (const std::string& read : inputs) {
    std::error_code error;
    // equivalent() also catches one file under two paths; the error_code form keeps a missing
    // output from throwing.
    if (!read.empty() && (read == r.output || std::filesystem::equivalent(read, r.output, error)))
      return Fail("-o " + r.output + ": the output would overwrite an input");
  }
  std::vector<std::string> outputs = {r.output};
  if (!r.report.empty())
    outputs.push_back(r.report);
  // CheckOutputFiles prints its own line, hence the empty reason.
  if (!CheckOutputFiles(outputs, inputs))
    return Fail("");
  std::unique_ptr<nifti_image, void (*)(nifti_image*)> header(nullptr, nifti_image_free);
  Matrix Gout, Gin;
  if (!ReferenceHeader(r.reference, header, Gout, why))
    return Fail(why.empty() ? why : "-ref " + r.reference + ": " + why);
  FromFloat(input.Info().m_fImageToWorldMatrix, Gin);
  // A voxel size of zero or less keeps the reference grid as it is.
  if (r.voxel > 0.0)
    Reshape(*header, Gout, r.voxel);

  // The chain, from the reference's world to the input's.
  mevChainImage reference, inputImage;
  if (!ReadChainImage(r.reference, reference, why) || !ReadChainImage(r.input, inputImage, why))
    return Fail(why);
  std::vector<mevChainStep> steps;
  if (!ReadChain(r.chain, reference, inputImage, steps, why))
    return Fail("-t " + why);
  // Only with checking asked for are the grids the chain's files were made for compared to the two
  // images.
  if (r.checkChain && !CheckChainGrids(steps, GridRecordOf(reference), "-ref", GridRecordOf(inputImage), "-in", why))
    return Fail(why);
  Matrix M;
  ComposeChain(steps, M);
  const int volumes = input.Volumes();
  std::vector<mevVolumeMatrix> perVolume;
  if (!r.volumeMatrices.empty()) {
    if (!ReadVolumeMatrices(r.volumeMatrices, perVolume, why))
      return Fail("-mats " + r.volumeMatrices + ": " + why);
    // One matrix per volume is required: the writer indexes perVolume by volume number.
    if (static_cast<int>(perVolume.size()) != volumes)
      return Fail("-mats " + r.volumeMatrices + ": it holds " + std::to_string(perVolume.size())
                  + " matrices for the " + std::to_string(volumes) + " volumes of " + r.input);
  }
  if (g_iVerbose > 0) {
    std::printf("chain (reference grid to input):\n%s", steps.empty() ? "  (none: the identity)\n"
                                                                      : DescribeChain(steps).c_str());
    if (!perVolume.empty())
      std::printf("  then one matrix per volume from %s\n", r.volumeMatrices.c_str());
  }

  // The output header: the reference's grid and forms, the input's values.
  const nifti_image& in = input.Header();
  nifti_image& h = *header;
  // A datatype of 0 keeps the input's.
  h.datatype = r.datatype ? r.datatype : in.datatype;
  h.scl_slope = in.scl_slope;
  h.scl_inter = in.scl_inter;
  h.cal_min = h.cal_max = 0.0f;
  h.intent_code = 0;
  // The output is 4-D only when the input has more than one volume; dt is kept only then.
  h.ndim = h.dim[0] = volumes > 1 ? 4 : 3;
  h.nt = h.dim[4] = volumes;
  h.nu = h.nv = h.nw = h.dim[5] = h.dim[6] = h.dim[7] = 1;
  h.dt = h.pixdim[4] = volumes > 1 ? in.dt : 0.0f;
  h.time_units = in.time_units;
  h.toffset = in.toffset;
  // Recomputed, since the reference header's sizes may have been recut by Reshape.
  h.nvox = static_cast<size_t>(h.nx) * h.ny * h.nz * h.nt;
  std::strncpy(h.descrip, "razozo-apply", sizeof(h.descrip) - 1);
  // The pad is given in scaled values; the voxels hold stored ones.
  const double slope = in.scl_slope != 0.0f && std::isfinite(in.scl_slope) ? in.scl_slope : 1.0;
  const double intercept = in.scl_slope != 0.0f && std::isfinite(in.scl_inter) ? in.scl_inter : 0.0;
  const float pad = static_cast<float>((r.pad - intercept) / slope);

  // Zero or fewer threads means one per processor core.
  const int threads = r.threads > 0 ? r.threads : ProcessorCores();
  const int inSize[3] = {input.Info().m_iSize[0], input.Info().m_iSize[1], input.Info().m_iSize[2]};
  const int outSize[3] = {h.nx, h.ny, h.nz};
  const bool report = !r.report.empty();
  std::vector<float> firstInput, firstOutput;
  // The image's writer: inside the output batch with a report, so the two
  // files appear together.
  const auto writeImage = [&]() -> bool {
    mevNiftiVolumeWriter writer;
    if (!writer.Open(r.output, h, 1, threads, why))
      return Refuse("-o " + r.output + ": " + why);
    std::vector<float> volume(static_cast<size_t>(input.VolumeVoxels()));
    std::vector<float> resampled(static_cast<size_t>(outSize[0]) * outSize[1] * outSize[2]);
    Matrix GinInverse;
    // Inverted once; only the per-volume matrix changes from volume to volume.
    mevConventions::InvertAffine(Gin, GinInverse);
    for (int t = 0; t < volumes; ++t) {
      if (!input.ReadNext(volume.data(), why))
        return Refuse("-in " + r.input + ": " + why);
      if (report && t == 0)
        firstInput = volume;
      // Output voxel -> reference world -> input world (-> this volume's) -> input voxel.
      Matrix A;
      // A = M Gout maps output voxel to input world; it is rebuilt each volume because V below is
      // applied to it in place.
      mevConventions::Multiply(M, Gout, A);
      if (!perVolume.empty()) {
        // The twelve numbers of a volume matrix are read row by row; the bottom row is fixed.
        const Matrix V = {{perVolume[t][0], perVolume[t][1], perVolume[t][2], perVolume[t][3]},
                          {perVolume[t][4], perVolume[t][5], perVolume[t][6], perVolume[t][7]},
                          {perVolume[t][8], perVolume[t][9], perVolume[t][10], perVolume[t][11]},
                          {0, 0, 0, 1}};
        mevConventions::Multiply(V, A, A);
      }
      // A now maps an output voxel index to an input voxel index.
      mevConventions::Multiply(GinInverse, A, A);
      // The first three rows, row by row; the resampler takes the bottom row as 0 0 0 1.
      const double map[12] = {A[0][0], A[0][1], A[0][2], A[0][3], A[1][0], A[1][1],
                              A[1][2], A[1][3], A[2][0], A[2][1], A[2][2], A[2][3]};
      mevVolumeResampler resampler(volume.data(), inSize, r.interpolation, threads);
      // Output voxels that map outside the input get the pad in stored values.
      resampler.Resample(map, outSize, pad, resampled.data(), threads);
      if (report && t == 0)
        firstOutput = resampled;
      if (!writer.WriteNext(resampled.data(), why))
        return Refuse("-o " + r.output + ": " + why);
    }
    // An empty reason from Commit means its line was already printed.
    if (!writer.Commit(why))
      return why.empty() ? false : Refuse("-o " + r.output + ": " + why);
    return true;
  };
  if (!report) {
    if (!writeImage())
      return 255;
  } else {
    // The page gets the first input and output volumes, the chain steps and its matrix, the volume
    // count and the interpolation name.
    razozoApplyReportInputs pageInputs = {&r, {}, &firstOutput, input.Info(), &firstInput, &steps, {}, volumes,
                                          InterpolationName(r.interpolation)};
    // The output grid is read back from the final header, so the page shows what was written.
    ReadNiftiHeader(&pageInputs.outputGrid, &h);
    // M's 16 numbers are copied row by row.
    std::copy(&M[0][0], &M[0][0] + 16, &pageInputs.chain[0][0]);
    const std::vector<OutputFile> files = {{r.output, writeImage},
                                           {r.report, [&] { return WriteApplyReport(pageInputs); }}};
    // WriteOutputFiles prints its own lines on failure.
    if (!WriteOutputFiles(files))
      return 255;
  }
  // The size shows " x volumes" only for a 4-D output.
  if (g_iVerbose > 0)
    std::printf("wrote %s (%d x %d x %d%s, %s, %s interpolation)\n", r.output.c_str(), outSize[0], outSize[1],
                outSize[2], volumes > 1 ? (" x " + std::to_string(volumes)).c_str() : "", DatatypeName(h.datatype),
                InterpolationName(r.interpolation));
  return 0;
}
