#include "moco/razozoMocoRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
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
#include "image/mevPixelConversion.h"
#include "interop/mevChainCheck.h"
#include "interop/mevMotionPlot.h"
#include "interop/mevTransformExport.h"
#include "interop/mevQualityPicture.h"
#include "interop/mevTransformImport.h"
#include "interop/mevReportPanels.h"
#include "interop/mevTransformChain.h"
#include "moco/razozoMocoMotion.h"
#include "moco/razozoMocoOptions.h"
#include "moco/razozoMocoReport.h"
#include "moco/razozoMocoSeries.h"

namespace {

constexpr int kFailure = 255;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

struct Outputs
{
  std::string series, mean, par, table, mats, plot, qc, absRms, relRms;
  std::vector<std::string> fslMats;  // with -mats-dir
  explicit Outputs(const std::string& prefix)
      : series(prefix + ".nii.gz"), mean(prefix + "_mean.nii.gz"), par(prefix + ".par"),
        table(prefix + "_motion.tsv"), mats(prefix + "_mats.txt"), plot(prefix + "_motion.png"),
        qc(prefix + "_qc.png"), absRms(prefix + "_abs.rms"), relRms(prefix + "_rel.rms")
  {
  }
  std::vector<std::string> All() const
  {
    std::vector<std::string> all = {series, mean, par, table, mats, plot, qc, absRms, relRms};
    all.insert(all.end(), fslMats.begin(), fslMats.end());
    return all;
  }
};

// Runs `work` without the libraries' progress lines: the run says itself
// what it read and wrote, once.
template <class Work>
bool Quietly(const Work& work)
{
  const int verbose = g_iVerbose;
  g_iVerbose = 0;
  const bool done = work();
  g_iVerbose = verbose;
  return done;
}

// One error line: the reader's, which says what is wrong, or ours.
bool ReadImage(mevImageDataT<short>& image, const std::string& name, const char* what)
{
  return Quietly(
      [&] { return ReadInputImage(image, what, name, FormatText("cannot read the %s \"%s\"", what, name.c_str())); });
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
// -> reference world) first when given; into `out`, the 4-D float image of
// the volumes in the series' stored values, with the series' time axis.
bool ResampleAll(const razozoMocoVolumes& volumes, const std::vector<mevRigidParameters>& parameters,
                 const double centre[3], const double* further, const mevImageInfo& grid, mevInterpolation kind,
                 int threads, const mevImageDataT<short>& series, mevImageDataT<float>& out)
{
  mevImageInfo info = grid;
  info.m_iDimension = 4;
  info.m_iSize[3] = static_cast<int>(volumes.size());
  info.m_fSpacing[3] = series.m_ImageInfo.m_fSpacing[3];
  info.m_fOrigin[3] = series.m_ImageInfo.m_fOrigin[3];
  if (!out.NewImage(&info))
    return false;
  out.CopySlopeInterceptFrom(&series.m_ImageInfo);
  out.m_ImageInfo.m_bPixelsUnscaled = series.m_ImageInfo.m_bPixelsUnscaled;
  std::vector<char> ok(volumes.size(), 0);
  ForEachShared(static_cast<int>(volumes.size()), threads, [&](int v) {
    double motion[16], toVolume[16];
    mevRigidRegistration::Matrix(parameters[v], centre, motion);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        toVolume[4 * r + c] = further ? motion[4 * r] * further[c] + motion[4 * r + 1] * further[4 + c]
                                            + motion[4 * r + 2] * further[8 + c] + motion[4 * r + 3] * further[12 + c]
                                      : motion[4 * r + c];
    ok[v] = ResampleCorrected(*volumes[v], toVolume, kind, grid, out.GetImageData() + v * out.m_iVolumeSize);
  });
  for (char k : ok)
    if (!k) {
      PrintError("a volume could not be resampled\n");
      return false;
    }
  return true;
}

// A float image rounded half away from zero into short pixels, with its
// grid and scaling.
bool Rounded(const mevImageDataT<float>& image, mevImageDataT<short>& out)
{
  if (!out.NewImage(&image.m_ImageInfo))
    return false;
  out.CopySlopeInterceptFrom(&image.m_ImageInfo);
  out.m_ImageInfo.m_bPixelsUnscaled = image.m_ImageInfo.m_bPixelsUnscaled;
  const float* in = image.GetImageData();
  short* data = out.GetImageData();
  for (long long i = 0, n = image.GetNumberOfPixels(); i < n; ++i)
    data[i] = RoundToShort(in[i]);
  return true;
}

// Each volume of a series, rounded, as a 3-D image of its own.
bool RoundedVolumes(const mevImageDataT<float>& series, razozoMocoVolumes& volumes)
{
  mevImageDataT<short> rounded;
  if (!Rounded(series, rounded))
    return false;
  volumes.clear();
  for (int t = 0; t < series.m_ImageInfo.m_iSize[3]; ++t) {
    volumes.push_back(std::make_unique<mevImageDataT<short>>());
    if (!ExtractVolume(rounded, t, *volumes.back()))
      return false;
  }
  return true;
}

// Stored values turned into the values they stand for (a float file
// carries no scaling).
void ApplyScaling(mevImageDataT<float>& image)
{
  mevImageInfo& info = image.m_ImageInfo;
  if (info.m_bPixelsUnscaled) {
    float* data = image.GetImageData();
    for (long long i = 0, n = image.GetNumberOfPixels(); i < n; ++i)
      data[i] = data[i] * info.m_fSlope + info.m_fIntercept;
  }
  info.m_fSlope = 1.0f;
  info.m_fIntercept = 0.0f;
  info.m_bPixelsUnscaled = false;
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

bool MakeFolder(const std::string& name)
{
  std::error_code error;
  std::filesystem::create_directories(name, error);
  if (!std::filesystem::is_directory(name)) {
    PrintError("cannot make the folder \"%s\"\n", name.c_str());
    return false;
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
  bool ReadFurther();
  bool CheckFurtherGrids(const mevChainStep& step, const mevChainImage& grid, const mevChainImage& reference) const;
  bool CheckOutputNames() const;
  bool Register();
  bool WriteOutputs();
  razozoMocoReportInputs ReportInputs(const mevMotionTraces& traces, const razozoMocoVolumes& corrected,
                                      const mevImageDataT<short>& mean) const;

  const razozoMocoSettings& m_Settings;
  Outputs m_Outputs;
  mevImageDataT<short> m_Series, m_Reference, m_Mask, m_Grid;
  double m_FurtherWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // -t: grid world -> reference world
  razozoMocoVolumes m_Volumes;
  int m_iChainStart = 0;
  double m_Centre[3] = {0, 0, 0};
  std::vector<mevRigidParameters> m_Parameters;
  std::clock_t m_WriteStart = 0;
};

bool Run::ReadInputs()
{
  const razozoMocoSettings& s = m_Settings;
  // The small inputs first: a bad transformation is refused before the
  // series is read.
  if (!s.transformFile.empty() && (!ReadVolumeImage(m_Grid, s.gridFile, "grid") || !ReadFurther()))
    return false;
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
  for (int v = 0; !s.matsDir.empty() && v < count; ++v)
    m_Outputs.fslMats.push_back(s.matsDir + FormatText("/MAT_%04d", v));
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
  for (int a = 0; a < 3; ++a)
    m_Centre[a] = m_Reference.m_ImageInfo.m_fOrigin[a];
  return true;
}

// The further transformation, in any form razozo-apply reads (FILE[,inv]
// with target= and source= as there): from the grid's world to the
// reference's.
bool Run::ReadFurther()
{
  const razozoMocoSettings& s = m_Settings;
  mevChainEntry entry;
  mevChainImage grid, reference;
  mevChainStep step;
  std::string why;
  if (!ParseChainEntry(s.transformFile, entry, why) || !ReadChainImage(s.gridFile, grid, why)
      || !ReadChainImage(s.referenceFile.empty() ? s.series : s.referenceFile, reference, why)
      || !ReadChainStep(entry, grid, reference, step, why)) {
    PrintError("-t %s: %s\n", s.transformFile.c_str(), why.c_str());
    return false;
  }
  if (!CheckFurtherGrids(step, grid, reference))
    return false;
  for (int k = 0; k < 16; ++k)
    m_FurtherWorld[k] = step.M[k / 4][k % 4];
  return true;
}

// The grids the -t file records against -ref and the grid the volumes are
// registered on (the series', or -reffile's).
bool Run::CheckFurtherGrids(const mevChainStep& step, const mevChainImage& grid, const mevChainImage& reference) const
{
  const razozoMocoSettings& s = m_Settings;
  std::string why;
  if (!s.checkGrids
      || CheckChainGrids({step}, GridRecordOf(grid), "-ref", GridRecordOf(reference),
                         s.referenceFile.empty() ? "-in" : "-reffile", why))
    return true;
  PrintError("%s\n", why.c_str());
  return false;
}

bool Run::CheckOutputNames() const
{
  // The matrix folder is made first, so that its files can be checked as
  // every output is.
  if (!m_Settings.matsDir.empty() && !MakeFolder(m_Settings.matsDir))
    return false;
  std::vector<std::string> outputs = m_Outputs.All();
  if (!m_Settings.report.empty())
    outputs.push_back(m_Settings.report);
  std::vector<std::string> inputs;
  mevChainEntry further;
  std::string why;
  if (!m_Settings.transformFile.empty() && ParseChainEntry(m_Settings.transformFile, further, why))
    inputs.insert(inputs.end(), {further.file, further.target, further.source});
  for (const std::string& input : {m_Settings.series, m_Settings.referenceFile, m_Settings.maskFile,
                                   m_Settings.gridFile})
    inputs.push_back(input);
  inputs.erase(std::remove(inputs.begin(), inputs.end(), std::string()), inputs.end());
  return CheckOutputFiles(outputs, inputs);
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
    mevImageDataT<float> corrected, mean;
    mevImageDataT<short> rounded;
    if (!ResampleAll(m_Volumes, m_Parameters, m_Centre, nullptr, m_Reference.m_ImageInfo, mevInterpolation::kLinear,
                     m_Settings.threads, m_Series, corrected)
        || !MeanOfSeries(corrected, mean) || !Rounded(mean, rounded) || !m_Reference.CloneFrom(&rounded)
        || !pyramid.Build(m_Reference, reference.settings))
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

// The report's series as plain arrays: the traces, and DVARS of the
// volumes as read and as corrected over the head.
razozoMocoReportInputs Run::ReportInputs(const mevMotionTraces& traces, const razozoMocoVolumes& corrected,
                                         const mevImageDataT<short>& mean) const
{
  const razozoMocoSettings& s = m_Settings;
  razozoMocoReportInputs in;
  in.fileName = s.report;
  in.title = "razozo-moco: " + s.prefix;
  in.commandLine = s.commandLine;
  in.facts = {{"series", s.series + ": " + GridDescription(m_Series.m_ImageInfo)},
              {"reference", !s.referenceFile.empty() ? s.referenceFile
                            : s.mean                 ? "the mean of the corrected volumes"
                                                     : FormatText("volume %d", m_iChainStart)},
              {"FD radius", FormatText("%g mm", s.fdRadius)}};
  in.traces = traces;
  // A mask of another grid cannot pick the volumes' voxels: every voxel then.
  const bool maskFits = !m_Mask.IsEmpty() && m_Mask.GetNumberOfPixels() == m_Reference.GetNumberOfPixels();
  std::vector<long long> voxels = maskFits ? MaskVoxels(m_Mask) : std::vector<long long>();
  for (long long i = 0; voxels.empty() && i < m_Reference.GetNumberOfPixels(); ++i)
    voxels.push_back(i);
  std::vector<const short*> before, after;
  for (size_t v = 0; v < m_Volumes.size(); ++v) {
    before.push_back(m_Volumes[v]->GetImageData());
    after.push_back(corrected[v]->GetImageData());
  }
  // The two series are measured side by side when the run may use threads.
  std::future<std::vector<double>> measured;
  if (s.threads != 1)
    measured = std::async(std::launch::async, [&] { return StandardizedDvars(before, voxels); });
  in.dvarsAfter = StandardizedDvars(after, voxels);
  in.dvarsPercent = DvarsPercent(after, voxels);
  in.dvarsBefore = measured.valid() ? measured.get() : StandardizedDvars(before, voxels);
  in.before = &m_Volumes;
  in.after = &corrected;
  in.reference = &m_Reference;
  in.mean = &mean;
  in.mask = maskFits ? &m_Mask : nullptr;
  in.threads = s.threads;
  return in;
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
  // for the picture, in float (written as the series' stored values,
  // rounded, with -type keep; as the values they stand for otherwise).
  const bool further = !s.transformFile.empty();
  mevImageDataT<float> corrected, mean, inReference, meanStored;
  mevImageDataT<short> stacked, meanKept, meanInReference;
  // The corrected volumes on the reference grid as stored values, for the
  // picture and the report.
  razozoMocoVolumes onReference;
  if (!ResampleAll(m_Volumes, m_Parameters, m_Centre, further ? m_FurtherWorld : nullptr,
                   further ? m_Grid.m_ImageInfo : m_Reference.m_ImageInfo, s.interpolation, s.threads, m_Series,
                   corrected))
    return false;
  if (s.keepType) {
    if (!Rounded(corrected, stacked) || !MeanOfSeries(stacked, meanKept))
      return false;
    // The measures below read the series as written: rounded.
    std::copy(stacked.GetImageData(), stacked.GetImageData() + stacked.GetNumberOfPixels(), corrected.GetImageData());
  }
  if (further) {
    if (!ResampleAll(m_Volumes, m_Parameters, m_Centre, nullptr, m_Reference.m_ImageInfo, s.interpolation, s.threads,
                     m_Series, inReference)
        || !MeanOfSeries(inReference, meanStored) || !Rounded(meanStored, meanInReference)
        || !RoundedVolumes(inReference, onReference))
      return false;
    inReference.ReleaseImage();
  } else if (s.keepType ? !meanInReference.CloneFrom(&meanKept)
                        : !MeanOfSeries(corrected, meanStored) || !Rounded(meanStored, meanInReference)) {
    return false;
  }
  if (!further && !RoundedVolumes(corrected, onReference))
    return false;
  // DVARS over the brain (from the mean), in the values the pixels stand
  // for; the float series and mean are written so.
  ApplyScaling(corrected);
  if (!MeanOfSeries(corrected, mean))
    return false;
  const razozoMocoDvars dvars =
      ComputeDvars(corrected.GetImageData(), corrected.m_iVolumeSize, corrected.m_ImageInfo.m_iSize[3],
                   BrainMaskOfMean(mean.GetImageData(), mean.m_iVolumeSize));
  // The picture: the temporal standard deviation of the volumes as read
  // and as corrected (on the reference grid). Motion raises it along every
  // edge of the head; correction takes that away.
  mevImageDataT<short> spreadBefore, spreadAfter;
  if (!TemporalDeviation(m_Volumes, spreadBefore) || !TemporalDeviation(onReference, spreadAfter))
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
  // With -type keep, pixels read as the file's stored values (a scaling
  // that would not give whole numbers) are written back as stored values
  // under the same scaling, not scaled a second time.
  std::vector<OutputFile> files = {
      {m_Outputs.series,
       [&] {
         return s.keepType ? Quietly([&] { return SaveImage(&stacked, 15, m_Outputs.series, 1, threads); })
                           : Quietly([&] { return SaveImage(&corrected, 64, m_Outputs.series, 1, threads); });
       }},
      {m_Outputs.mean,
       [&] {
         return s.keepType ? Quietly([&] { return SaveImage(&meanKept, 15, m_Outputs.mean, 1, threads); })
                           : Quietly([&] { return SaveImage(&mean, 64, m_Outputs.mean, 1, threads); });
       }},
      {m_Outputs.par, [&] { return WriteText(m_Outputs.par, FormatParFile(motion)); }},
      {m_Outputs.table, [&] { return WriteText(m_Outputs.table, FormatMotionTable(motion, measures, dvars)); }},
      {m_Outputs.absRms, [&] { return WriteText(m_Outputs.absRms, FormatRmsFile(measures.rmsAbsolute, false)); }},
      {m_Outputs.relRms, [&] { return WriteText(m_Outputs.relRms, FormatRmsFile(measures.rmsRelative, true)); }},
      {m_Outputs.mats, [&] { return WriteText(m_Outputs.mats, MatrixList(motion)); }},
      {m_Outputs.plot, [&] { return WriteMotionPlot(m_Outputs.plot, traces); }},
      {m_Outputs.qc, [&] {
         const char* const rows[2] = {"BEFORE CORRECTION", "AFTER CORRECTION"};
         return WriteComparisonPicture(m_Outputs.qc, spreadBefore, spreadAfter,
                                       "TEMPORAL STANDARD DEVIATION, ONE GREY SCALE", rows);
       }}};
  razozoMocoReportInputs report;
  if (!s.report.empty()) {
    report = ReportInputs(traces, onReference, meanInReference);
    files.push_back({s.report, [&] { return WriteMocoReport(report); }});
  }
  // FSL's matrices: volume (FLIRT's input) scaled voxels to reference
  // scaled voxels, as razozo-xfm exports them.
  const mevExportGeometry target = GetExportGeometry(m_Reference), source = GetExportGeometry(*m_Volumes[0]);
  for (size_t v = 0; v < m_Outputs.fslMats.size(); ++v)
    files.push_back({m_Outputs.fslMats[v], [&, v] {
                       double M[4][4];
                       for (int r = 0; r < 4; ++r)
                         for (int c = 0; c < 4; ++c)
                           M[r][c] = motion[v].matrix[4 * r + c];
                       return WriteText(m_Outputs.fslMats[v], FormatFlirtMatrix(M, target, source));
                     }});
  std::vector<std::string> written;
  m_WriteStart = std::clock();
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
  // Processor time of the steps (all threads), for the benchmark's floor.
  const std::clock_t start = std::clock();
  if (!ReadInputs() || !CheckOutputNames())
    return kFailure;
  const std::clock_t read = std::clock();
  if (!Register())
    return kFailure;
  const std::clock_t registered = std::clock();
  if (!WriteOutputs())
    return kFailure;
  const auto seconds = [](std::clock_t from, std::clock_t to) { return double(to - from) / CLOCKS_PER_SEC; };
  if (g_iVerbose > 1)
    PrintDebug("processor time: reading %.3f s, registration %.3f s, resampling and measures %.3f s, writing %.3f s\n",
               seconds(start, read), seconds(read, registered), seconds(registered, m_WriteStart),
               seconds(m_WriteStart, std::clock()));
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
  for (int i = 0; i < argc; ++i)
    settings.commandLine += (i ? " " : "") + std::string(argv[i]);
  Run run(settings);
  return run.Execute();
}
