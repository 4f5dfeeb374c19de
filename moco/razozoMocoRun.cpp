#include "moco/razozoMocoRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/mevProcessor.h"
#include "base/outputFiles.h"
#include "base/temporaryFiles.h"
#include "base/mevFileName.h"
#include "cli/razozoCliInputs.h"
#include "imageio/mevImageFile.h"
#include "interop/mevMotionPlot.h"
#include "interop/mevQualityPicture.h"
#include "moco/razozoMocoMotion.h"
#include "moco/razozoMocoOptions.h"
#include "moco/razozoMocoSeries.h"
#include "transform/mevTransformAffine.h"

namespace {

constexpr int kFailure = 255;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

struct Outputs
{
  std::string series, mean, par, table, mats, plot, qc;
  explicit Outputs(const std::string& prefix)
      : series(prefix + ".nii.gz"), mean(prefix + "_mean.nii.gz"), par(prefix + ".par"),
        table(prefix + "_motion.tsv"), mats(prefix + "_mats.txt"), plot(prefix + "_motion.png"),
        qc(prefix + "_qc.png")
  {
  }
  std::vector<std::string> All() const { return {series, mean, par, table, mats, plot, qc}; }
};

// One error line: the reader's, which says what is wrong, or ours.
bool ReadImage(mevImageDataT<short>& image, const std::string& name, const char* what)
{
  return ReadInputImage(image, what, name, FormatText("cannot read the %s \"%s\"", what, name.c_str()));
}

std::string SizeText(const mevImageInfo& info)
{
  return FormatText("%dx%dx%d", info.m_iSize[0], info.m_iSize[1], info.m_iSize[2]);
}

bool SameVoxelGrid(const mevImageInfo& a, const mevImageInfo& b)
{
  for (int d = 0; d < 3; ++d)
    if (a.m_iSize[d] != b.m_iSize[d])
      return false;
  return true;
}

// A 3-D image from a file that may hold one volume as 4-D.
bool ReadVolumeImage(mevImageDataT<short>& image, const std::string& name, const char* what)
{
  mevImageDataT<short> read;
  if (!ReadImage(read, name, what))
    return false;
  if (read.GetDimension() == 3)
    return image.CloneFrom(&read);
  if (read.GetDimension() == 4 && read.m_ImageInfo.m_iSize[3] == 1)
    return ExtractVolume(read, 0, image);
  PrintError("the %s \"%s\" is not a 3-D image\n", what, name.c_str());
  return false;
}

bool WriteText(const std::string& name, const std::string& text)
{
  const std::string temporary = TemporaryNameFor(name);
  std::ofstream file(temporary, std::ios::binary);
  file << text;
  file.close();
  if (!file || !CommitTemporaryFile(temporary, name)) {
    std::remove(temporary.c_str());
    PrintError("cannot write \"%s\"\n", name.c_str());
    return false;
  }
  return true;
}

// Every volume resampled onto `grid` (3-D), through `further` (grid world
// -> reference world) first when given; into `out`, one image a volume.
bool ResampleAll(const razozoMocoVolumes& volumes, const std::vector<mevRigidParameters>& parameters,
                 const double centre[3], const double* further, const mevImageInfo& grid, mevInterpolation kind,
                 int threads, razozoMocoVolumes& out)
{
  out.clear();
  for (size_t v = 0; v < volumes.size(); ++v) {
    out.push_back(std::make_unique<mevImageDataT<short>>());
    if (!out.back()->NewImage(&grid))
      return false;
    out.back()->CopySlopeInterceptFrom(&volumes[v]->m_ImageInfo);
  }
  std::vector<char> ok(volumes.size(), 0);
  ForEachShared(static_cast<int>(volumes.size()), threads, [&](int v) {
    double motion[16], toVolume[16];
    mevRigidRegistration::Matrix(parameters[v], centre, motion);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        toVolume[4 * r + c] = further ? motion[4 * r] * further[c] + motion[4 * r + 1] * further[4 + c]
                                            + motion[4 * r + 2] * further[8 + c] + motion[4 * r + 3] * further[12 + c]
                                      : motion[4 * r + c];
    ok[v] = ResampleCorrected(*volumes[v], toVolume, kind, *out[v]);
  });
  for (char k : ok)
    if (!k) {
      PrintError("a volume could not be resampled\n");
      return false;
    }
  return true;
}

// The corrected volumes as one 4-D image with the series' time axis.
bool Stack(const razozoMocoVolumes& volumes, const mevImageDataT<short>& series, mevImageDataT<short>& out)
{
  mevImageInfo info = volumes[0]->m_ImageInfo;
  info.m_iDimension = 4;
  info.m_iSize[3] = static_cast<int>(volumes.size());
  info.m_fSpacing[3] = series.m_ImageInfo.m_fSpacing[3];
  info.m_fOrigin[3] = series.m_ImageInfo.m_fOrigin[3];
  if (!out.NewImage(&info))
    return false;
  out.CopySlopeInterceptFrom(&series.m_ImageInfo);
  for (size_t v = 0; v < volumes.size(); ++v)
    std::copy(volumes[v]->GetImageData(), volumes[v]->GetImageData() + out.m_iVolumeSize,
              out.GetImageData() + v * out.m_iVolumeSize);
  return true;
}

// The matrix list: each volume's matrix in the qform-first RAS world of
// razozo's .AFF, as razozo-apply reads it, with a comment line naming the
// volume.
std::string MatrixList(const std::vector<razozoMocoVolumeMotion>& motion)
{
  std::string text;
  for (size_t v = 0; v < motion.size(); ++v) {
    text += FormatText("# volume %zu\n", v);
    for (int r = 0; r < 4; ++r)
      text += FormatText("%.10g %.10g %.10g %.10g\n", motion[v].matrix[4 * r], motion[v].matrix[4 * r + 1],
                         motion[v].matrix[4 * r + 2], motion[v].matrix[4 * r + 3]);
  }
  return text;
}

// The head: voxels above a fraction of the 98th percentile of the
// non-zero voxels, grown by `grow` voxels along every axis.
bool HeadMask(const mevImageDataT<short>& image, double fraction, int grow, mevImageDataT<short>& mask)
{
  const int n = image.GetNumberOfPixels();
  std::vector<short> values;
  for (int i = 0; i < n; ++i)
    if (image.GetImageData()[i] != 0)
      values.push_back(image.GetImageData()[i]);
  if (values.empty() || !mask.NewImage(&image.m_ImageInfo))
    return false;
  std::nth_element(values.begin(), values.begin() + values.size() * 98 / 100, values.end());
  const double threshold = fraction * values[values.size() * 98 / 100];
  const int* size = image.m_ImageInfo.m_iSize;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        if (image.GetPixelByGreyscale(x, y, z) <= threshold)
          continue;
        for (int dz = -grow; dz <= grow; ++dz)
          for (int dy = -grow; dy <= grow; ++dy)
            for (int dx = -grow; dx <= grow; ++dx) {
              const int u = x + dx, v = y + dy, w = z + dz;
              if (u >= 0 && v >= 0 && w >= 0 && u < size[0] && v < size[1] && w < size[2])
                mask.GetImageData()[u + v * size[0] + w * size[0] * size[1]] = 1;
            }
      }
  return true;
}

class Run
{
public:
  explicit Run(const razozoMocoSettings& s) : m_Settings(s), m_Outputs(s.prefix) {}
  int Execute();

private:
  bool ReadInputs();
  bool CheckOutputNames() const;
  bool Register();
  bool WriteOutputs();

  const razozoMocoSettings& m_Settings;
  Outputs m_Outputs;
  mevImageDataT<short> m_Series, m_Reference, m_Mask, m_Grid;
  mevTransformAffine m_Further;
  razozoMocoVolumes m_Volumes;
  int m_iChainStart = 0;
  double m_Centre[3] = {0, 0, 0};
  std::vector<mevRigidParameters> m_Parameters;
};

bool Run::ReadInputs()
{
  const razozoMocoSettings& s = m_Settings;
  if (!ReadImage(m_Series, s.series, "series"))
    return false;
  const mevImageInfo& info = m_Series.m_ImageInfo;
  if (m_Series.GetDimension() != 4 || info.m_iSize[3] < 2) {
    PrintError("\"%s\" is not a series: motion correction needs a 4-D image of at least two volumes\n",
               s.series.c_str());
    return false;
  }
  if (info.m_iSize[0] < 2 || info.m_iSize[1] < 2 || info.m_iSize[2] < 2) {
    PrintError("the volumes of \"%s\" (%s) need at least two voxels along each axis\n", s.series.c_str(),
               SizeText(info).c_str());
    return false;
  }
  const int count = info.m_iSize[3];
  for (int t = 0; t < count; ++t) {
    m_Volumes.push_back(std::make_unique<mevImageDataT<short>>());
    if (!ExtractVolume(m_Series, t, *m_Volumes.back()))
      return false;
    if (HoldsOneValue(*m_Volumes.back())) {
      PrintError("volume %d of \"%s\" holds one value only\n", t, s.series.c_str());
      return false;
    }
  }
  m_iChainStart = count / 2;
  if (s.referenceVolume >= count) {
    PrintError("-refvol %d is beyond the last volume (%d)\n", s.referenceVolume, count - 1);
    return false;
  }
  if (s.referenceVolume >= 0)
    m_iChainStart = s.referenceVolume;
  if (!s.referenceFile.empty()) {
    if (!ReadVolumeImage(m_Reference, s.referenceFile, "reference"))
      return false;
    if (!SameVoxelGrid(m_Reference.m_ImageInfo, info)) {
      PrintError("the reference \"%s\" (%s) and the volumes (%s) have different sizes\n", s.referenceFile.c_str(),
                 SizeText(m_Reference.m_ImageInfo).c_str(), SizeText(info).c_str());
      return false;
    }
    if (HoldsOneValue(m_Reference)) {
      PrintError("the reference \"%s\" holds one value only\n", s.referenceFile.c_str());
      return false;
    }
  } else if (!m_Reference.CloneFrom(m_Volumes[m_iChainStart].get())) {
    return false;
  }
  if (!s.maskFile.empty() && !ReadVolumeImage(m_Mask, s.maskFile, "mask"))
    return false;
  // Without a mask the samples stay on the head (and two voxels around
  // it): the air around it carries only noise, and a third of the time.
  if (s.maskFile.empty() && !HeadMask(m_Reference, 0.1, 2, m_Mask))
    return false;
  if (!s.transformFile.empty()) {
    if (!m_Further.ReadTransform(s.transformFile.c_str()) || !ReadVolumeImage(m_Grid, s.gridFile, "grid"))
      return false;
  }
  for (int a = 0; a < 3; ++a)
    m_Centre[a] = m_Reference.m_ImageInfo.m_fOrigin[a];
  return true;
}

bool Run::CheckOutputNames() const
{
  std::vector<std::string> inputs;
  for (const std::string& input : {m_Settings.series, m_Settings.referenceFile, m_Settings.maskFile,
                                   m_Settings.transformFile, m_Settings.gridFile})
    if (!input.empty())
      inputs.push_back(input);
  return CheckOutputFiles(m_Outputs.All(), inputs);
}

bool Run::Register()
{
  const auto begin = std::chrono::steady_clock::now();
  razozoMocoReference reference;
  mevRigidPyramid pyramid;
  reference.settings = mevRigidSettings::Default();
  reference.pyramid = &pyramid;
  reference.mask = m_Mask.IsEmpty() ? nullptr : &m_Mask;
  reference.threads = m_Settings.threads;
  for (int a = 0; a < 3; ++a)
    reference.centre[a] = m_Centre[a];
  if (!pyramid.Build(m_Reference, reference.settings)
      || !RegisterVolumes(m_Volumes, reference, m_iChainStart, nullptr, m_Parameters))
    return false;
  if (m_Settings.mean) {
    // Second pass: the mean of the corrected volumes is the reference,
    // each volume starting from its first-pass result.
    razozoMocoVolumes corrected;
    mevImageDataT<short> mean;
    if (!ResampleAll(m_Volumes, m_Parameters, m_Centre, nullptr, m_Reference.m_ImageInfo, mevInterpolation::kLinear,
                     m_Settings.threads,
                     corrected)
        || !MeanOfVolumes(corrected, mean) || !m_Reference.CloneFrom(&mean) || !pyramid.Build(m_Reference, reference.settings))
      return false;
    const std::vector<mevRigidParameters> first = m_Parameters;
    if (!RegisterVolumes(m_Volumes, reference, m_iChainStart, &first, m_Parameters))
      return false;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  PrintProgress("success: ", m_Volumes.size(), " volumes registered in ", seconds, " s (",
                ThreadsToUse(m_Settings.threads, static_cast<int>(m_Volumes.size())), " threads)\n");
  return true;
}

bool Run::WriteOutputs()
{
  const razozoMocoSettings& s = m_Settings;
  std::vector<razozoMocoVolumeMotion> motion(m_Parameters.size());
  for (size_t v = 0; v < motion.size(); ++v) {
    for (int a = 0; a < 3; ++a) {
      motion[v].t[a] = m_Parameters[v].t[a];
      motion[v].r[a] = m_Parameters[v].r[a] * kRadiansPerDegree;
    }
    mevRigidRegistration::Matrix(m_Parameters[v], m_Centre, motion[v].matrix);
  }
  const razozoMocoMeasures measures = MeasureMotion(motion, m_Centre, s.fdRadius);

  // The corrected series on the reference grid (or, with -t, on the given
  // grid in one resampling), its mean, and the mean on the reference grid
  // for the picture.
  const bool further = !s.transformFile.empty();
  razozoMocoVolumes corrected, inReference;
  mevImageDataT<short> stacked, mean, meanInReference, rawMean, before;
  float furtherMatrix[16];
  m_Further.GetMatrix(furtherMatrix);
  const double furtherWorld[16] = {furtherMatrix[0],  furtherMatrix[1],  furtherMatrix[2],  furtherMatrix[3],
                                   furtherMatrix[4],  furtherMatrix[5],  furtherMatrix[6],  furtherMatrix[7],
                                   furtherMatrix[8],  furtherMatrix[9],  furtherMatrix[10], furtherMatrix[11],
                                   furtherMatrix[12], furtherMatrix[13], furtherMatrix[14], furtherMatrix[15]};
  if (!ResampleAll(m_Volumes, m_Parameters, m_Centre, further ? furtherWorld : nullptr,
                   further ? m_Grid.m_ImageInfo : m_Reference.m_ImageInfo, s.interpolation, s.threads, corrected)
      || !Stack(corrected, m_Series, stacked) || !MeanOfVolumes(corrected, mean))
    return false;
  if (further) {
    if (!ResampleAll(m_Volumes, m_Parameters, m_Centre, nullptr, m_Reference.m_ImageInfo, s.interpolation, s.threads,
                     inReference)
        || !MeanOfVolumes(inReference, meanInReference))
      return false;
  } else if (!meanInReference.CloneFrom(&mean)) {
    return false;
  }
  // Before: the plain mean of the volumes as read, seen on the reference grid.
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!MeanOfVolumes(m_Volumes, rawMean) || !before.NewImage(&m_Reference.m_ImageInfo)
      || !ResampleCorrected(rawMean, identity, mevInterpolation::kLinear, before))
    return false;

  mevMotionTraces traces;
  for (int a = 0; a < 3; ++a)
    for (const razozoMocoVolumeMotion& m : motion) {
      traces.translation[a].push_back(m.t[a]);
      traces.rotation[a].push_back(m.r[a] / kRadiansPerDegree);
    }
  traces.fd = measures.fd;
  traces.threshold = s.fdThreshold;

  // The images are compressed on the run's threads (the files are the same
  // for every count).
  const int threads = s.threads > 0 ? s.threads : ProcessorCores();
  // Pixels read as the file's stored values (a scaling that would not give
  // whole numbers) are written back as stored values under the same
  // scaling, not scaled a second time.
  stacked.m_ImageInfo.m_bPixelsUnscaled = mean.m_ImageInfo.m_bPixelsUnscaled = m_Series.m_ImageInfo.m_bPixelsUnscaled;
  const std::vector<OutputFile> files = {
      {m_Outputs.series, [&] { return SaveImage(&stacked, 15, m_Outputs.series, 1, threads); }},
      {m_Outputs.mean, [&] { return SaveImage(&mean, 15, m_Outputs.mean, 1, threads); }},
      {m_Outputs.par, [&] { return WriteText(m_Outputs.par, FormatParFile(motion)); }},
      {m_Outputs.table, [&] { return WriteText(m_Outputs.table, FormatMotionTable(motion, measures)); }},
      {m_Outputs.mats, [&] { return WriteText(m_Outputs.mats, MatrixList(motion)); }},
      {m_Outputs.plot, [&] { return WriteMotionPlot(m_Outputs.plot, traces); }},
      {m_Outputs.qc, [&] {
         return WriteQualityPicture(m_Outputs.qc, m_Reference, before, meanInReference,
                                    "REFERENCE WITH EDGES OF THE MEAN: BEFORE, AFTER");
       }}};
  std::vector<std::string> written;
  if (!WriteOutputFiles(files, &written))
    return false;
  double largest = 0.0;
  for (double fd : measures.fd)
    largest = std::fmax(largest, fd);
  PrintProgress("success: largest framewise displacement ", largest, " mm; ",
                VolumesAboveThreshold(traces).size(), " volumes above ", s.fdThreshold, " mm\n");
  for (const std::string& name : written)
    PrintProgress("success: wrote ", name, "\n");
  return true;
}

int Run::Execute()
{
  if (!ReadInputs() || !CheckOutputNames() || !Register() || !WriteOutputs())
    return kFailure;
  return 0;
}

}  // namespace

int RunMoco(int argc, char** argv)
{
  razozoMocoSettings settings;
  if (!ParseMocoOptions(argc, argv, settings))
    return kFailure;
  g_iVerbose = settings.verbosity;
  if (settings.help) {
    std::fputs(MocoUsage().c_str(), stdout);
    return 0;
  }
  Run run(settings);
  return run.Execute();
}
