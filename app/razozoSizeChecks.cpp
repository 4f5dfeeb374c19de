#include <algorithm>
#include <climits>
#include <cmath>

#include <sys/resource.h>
#include <unistd.h>

#include "app/razozoNumberChecks.h"
#include "app/razozoPresets.h"
#include "base/console.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIBase.h"

namespace {

// Bytes a cached sample takes: world point, target value, and the bin and
// Parzen weights the histogram metrics keep beside it.
constexpr double kBytesPerSample = 48.0;
// More samples than this many per target voxel (a sampling finer than a
// fifth of a voxel, or a region of interest far beyond the target) only
// makes every evaluation slower.
constexpr double kSamplesPerVoxel = 125.0;
// ... with room for fine sampling of very small images.
constexpr double kSamplesAlwaysAllowed = 1e5;

// The memory this process may use: physical memory, lowered by the limits
// on address space and data size when they are set.
double MemoryLimitBytes()
{
  double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  if (!(limit > 0.0))
    limit = 1e18;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit value;
    if (getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<double>(value.rlim_cur));
  }
  return limit;
}

// Samples one metric evaluation of level k visits: the sampling grid of the
// target (steps of sampling / spacing voxels) over the region of interest.
double SampleCount(const RunSettings& r, int k)
{
  const mevImageDataT<short>& target = *r.m_pTestImageOriginal;
  const mevImageInfo& info = target.m_ImageInfo;
  const bool roi = r.m_iROIFrom[0] || r.m_iROIFrom[1] || r.m_iROIFrom[2] || r.m_iROITo[0] || r.m_iROITo[1]
                   || r.m_iROITo[2];
  const int dimension = std::min(target.GetDimension(), 4);
  double count = 1.0;
  for (int d = 0; d < dimension; ++d) {
    double sampling = r.m_fSampling[k][d];
    if (sampling < 0.0)
      sampling = -sampling * info.m_fSpacing[d];
    if (!(sampling > 0.0))
      sampling = 1.0;
    const double step = sampling / info.m_fSpacing[d];
    const double extent = roi && d < 3 ? std::fabs(static_cast<double>(r.m_iROITo[d]) - r.m_iROIFrom[d])
                                       : info.m_iSize[d] - 1.0;
    count *= std::floor(extent / std::max(step, 1e-30)) + 1.0;
  }
  return count;
}

// Histogram cells of the metric's joint table, 0 for metrics without one.
double TableCells(const mevMetricBase* metric)
{
  if (const auto* mi = dynamic_cast<const mevMetricMIBase*>(metric)) {
    const double side = mi->m_iNumberOfBins + 4.0;
    return side * side;
  }
  if (const auto* je = dynamic_cast<const mevMetricJE*>(metric))
    return static_cast<double>(je->m_iNumberOfBins) * je->m_iNumberOfBins;
  return 0.0;
}

// Whether level k fits: its samples and tables within the memory, and not
// beyond the samples the target's voxels justify.
bool LevelFits(const RunSettings& r, const mevMetricBase* metric, int k, double limit, double& samples,
               double& bytes)
{
  samples = SampleCount(r, k);
  // Every block of samples keeps its own joint table, plus the few tables
  // of the value itself.
  const double blocks = std::ceil(samples / static_cast<double>(mevMetricBase::kSamplesPerBlock)) + 8.0;
  bytes = samples * kBytesPerSample + TableCells(metric) * 8.0 * blocks;
  const double voxels = static_cast<double>(r.m_pTestImageOriginal->GetNumberOfPixels());
  return samples <= INT_MAX && bytes <= limit && samples <= kSamplesPerVoxel * voxels + kSamplesAlwaysAllowed;
}

}  // namespace

void FitPresetLevels(RunSettings& r, const mevMetricBase* metric)
{
  if (!r.m_pTestImageOriginal || r.m_pTestImageOriginal->GetDimension() != 4)
    return;
  const float* spacing = r.m_pTestImageOriginal->m_ImageInfo.m_fSpacing;
  const double limit = MemoryLimitBytes();
  const int levels = std::min(r.m_nRegistrations, kMaxLevels);
  for (int k = 0; k < levels; ++k) {
    float* sampling = r.m_fSampling[k];
    for (int d = 0; d < 3; ++d) {
      if (sampling[d] < 0.0f)
        sampling[d] = -sampling[d] * std::fabs(spacing[d]);
      sampling[d] = std::max(sampling[d], std::fabs(spacing[d]));
    }
    double samples = 0.0, bytes = 0.0;
    bool coarsened = false;
    for (int doubling = 0; doubling < 16 && !LevelFits(r, metric, k, limit, samples, bytes); ++doubling) {
      for (int d = 0; d < 3; ++d)
        sampling[d] *= 2.0f;
      coarsened = true;
    }
    if (coarsened)
      PrintWarning("level %d of -preset %s samples every %gx%gx%g mm so that the series fits in memory\n", k + 1,
                   ExpandedPreset().c_str(), sampling[0], sampling[1], sampling[2]);
  }
}

bool CheckRunSizes(const RunSettings& r, const mevMetricBase* metric)
{
  if (r.m_iThreads > kMaxThreads) {
    PrintError("-threads %d: at most %d threads can be used\n", r.m_iThreads, kMaxThreads);
    return false;
  }
  if (!r.m_pTestImageOriginal)
    return true;
  const double limit = MemoryLimitBytes();
  const int levels = std::min(r.m_nRegistrations, kMaxLevels);
  for (int k = 0; k < levels; ++k) {
    double samples = 0.0, bytes = 0.0;
    if (!LevelFits(r, metric, k, limit, samples, bytes)) {
      const double voxels = static_cast<double>(r.m_pTestImageOriginal->GetNumberOfPixels());
      PrintError("level %d would take %.0f samples (%.2g per target voxel) and %.0f MB of the %.0f MB this run "
                 "may use: check -sub, -roi/-ROI, -MI/-JE and the spacing of the target\n",
                 k + 1, samples, samples / std::max(voxels, 1.0), bytes / 1048576.0, limit / 1048576.0);
      return false;
    }
  }
  return true;
}
