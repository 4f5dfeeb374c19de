/*
 * Splits a 4-D series into 3-D volumes, registers them against one reference, resamples each
 * corrected volume and summarises a set of volumes voxel by voxel. RegisterVolumes groups volumes
 * into ordered pieces and hands whole pieces to ForEachShared workers. Inside a piece, each
 * volume's result seeds the next volume unless explicit starts are given. ResampleCorrected builds
 * one output-voxel to volume-voxel matrix and resamples in floating point before rounding back to
 * short. MeanOfVolumes and TemporalDeviation both take the first volume's pixel count as the count
 * for every volume.
 */
#include "moco/razozoMocoSeries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/console.h"
#include "base/mevProcessor.h"
#include "image/mevPixelConversion.h"

// Precondition: t lies in [0, number of volumes). It is not checked, and volume t begins t *
// m_iVolumeSize shorts into the series data.
bool ExtractVolume(const mevImageDataT<short>& series, int t, mevImageDataT<short>& volume)
{
  const mevImageInfo& info = series.m_ImageInfo;
  // The fourth size of 1 makes the result a single time point on the series' spatial grid.
  const int size[4] = {info.m_iSize[0], info.m_iSize[1], info.m_iSize[2], 1};
  if (!volume.NewImage(3, size, info.m_fSpacing, &info))
    return false;
  volume.CopySlopeInterceptFrom(&info);
  volume.SetFileName(info.m_strFileName);
  std::memcpy(volume.GetImageData(), series.GetImageData() + static_cast<size_t>(t) * series.m_iVolumeSize,
              sizeof(short) * static_cast<size_t>(series.m_iVolumeSize));
  return true;
}

bool HoldsOneValue(const mevImageDataT<short>& image)
{
  const short* p = image.GetImageData();
  const int n = image.GetNumberOfPixels();
  // An empty image counts as holding one value. Otherwise every pixel is compared with the first.
  return n == 0 || std::all_of(p, p + n, [&](short v) { return v == p[0]; });
}

int ThreadsToUse(int requested, int tasks)
{
  // Example: requested 0 on 8 cores with 3 tasks gives 3, and 0 tasks still gives 1.
  int threads = requested > 0 ? requested : ProcessorCores();
  return std::max(1, std::min(threads, tasks));
}

bool RegisterVolumes(const razozoMocoVolumes& volumes, const razozoMocoReference& reference, int chainStart,
                     const std::vector<mevRigidParameters>* starts, std::vector<mevRigidParameters>& result)
{
  const int n = static_cast<int>(volumes.size());
  // Each entry starts at the default parameters, so it keeps them if its piece stops early.
  result.assign(n, mevRigidParameters());
  // Pieces: runs of volumes in registration order, upwards from the start
  // and downwards from the one below it.
  std::vector<std::vector<int>> pieces;
  // A new piece opens at each cut's first volume, after kChainLength volumes, or at every volume
  // when starts is given. Example: n = 12 and chainStart = 6 give {6..10}, {11}, {5,4,3,2,1} and
  // {0}.
  auto cut = [&](int first, int end, int direction) {
    for (int v = first; v != end; v += direction) {
      if (starts || pieces.empty() || pieces.back().size() == static_cast<size_t>(kChainLength)
          || v == first)
        pieces.emplace_back();
      pieces.back().push_back(v);
    }
  };
  cut(chainStart, n, 1);
  // With chainStart 0 this cut is empty, and with chainStart n the first one is.
  cut(chainStart - 1, -1, -1);
  std::vector<char> failed(pieces.size(), 0);
  ForEachShared(static_cast<int>(pieces.size()), reference.threads, [&](int p) {
    mevRigidRegistration registration;
    mevRigidPyramid pyramid;
    // Parameters carry from one volume to the next within a piece, so each volume starts from its
    // predecessor's result.
    mevRigidParameters parameters;
    for (int v : pieces[p]) {
      if (starts)
        parameters = (*starts)[v];
      mevRigidOutcome outcome;
      if (!pyramid.Build(*volumes[v], reference.settings)
          || !registration.Register(*reference.pyramid, pyramid, reference.mask, reference.settings, reference.centre,
                                    parameters, &outcome)) {
        // Stops this piece only. Other pieces run on, and the volumes left in this piece keep
        // default parameters.
        failed[p] = 1;
        return;
      }
      result[v] = parameters;
      if (g_iVerbose > 1)
        PrintDebug("volume %d: NMI %.6f after %d iterations, %d passes\n", v, outcome.value, outcome.iterations,
                   outcome.evaluations);
    }
  });
  return std::none_of(failed.begin(), failed.end(), [](char f) { return f != 0; });
}

bool ResampleCorrected(const mevImageDataT<short>& volume, const double toVolume[16], mevInterpolation kind,
                       mevImageDataT<short>& out)
{
  if (volume.IsEmpty() || out.IsEmpty())
    return false;
  // Output voxel -> output world -> volume world -> volume voxel.
  double G[16], W[16], WM[16], A[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      G[4 * r + c] = out.m_ImageInfo.m_fImageToWorldMatrix[r][c];
      W[4 * r + c] = volume.m_ImageInfo.m_fWorldToImageMatrix[r][c];
    }
  auto multiply = [](const double* a, const double* b, double* m) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        m[4 * r + c] = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] + a[4 * r + 3] * b[12 + c];
  };
  multiply(W, toVolume, WM);
  multiply(WM, G, A);
  const short* in = volume.GetImageData();
  // The resampler reads floats, so the short data are widened once per call.
  const std::vector<float> samples(in, in + volume.m_iVolumeSize);
  std::vector<float> result(static_cast<size_t>(out.m_iVolumeSize));
  const mevVolumeResampler resampler(samples.data(), volume.m_ImageInfo.m_iSize, kind, 1);
  resampler.Resample(A, out.m_ImageInfo.m_iSize, 0.0f, result.data(), 1);
  short* data = out.GetImageData();
  for (size_t i = 0; i < result.size(); ++i)
    data[i] = RoundToShort(result[i]);
  return true;
}

bool MeanOfVolumes(const razozoMocoVolumes& volumes, mevImageDataT<short>& mean)
{
  // mean takes the first volume's grid and info. Every volume must hold at least that many pixels.
  if (volumes.empty() || !mean.NewImage(&volumes[0]->m_ImageInfo))
    return false;
  mean.CopySlopeInterceptFrom(&volumes[0]->m_ImageInfo);
  const int n = volumes[0]->GetNumberOfPixels();
  // Sums are kept in double so that many volumes of large shorts neither overflow nor lose
  // precision.
  std::vector<double> sum(n, 0.0);
  for (const auto& volume : volumes) {
    const short* p = volume->GetImageData();
    for (int i = 0; i < n; ++i)
      sum[i] += p[i];
  }
  short* out = mean.GetImageData();
  for (int i = 0; i < n; ++i)
    out[i] = RoundToShort(static_cast<float>(sum[i] / static_cast<double>(volumes.size())));
  return true;
}

bool TemporalDeviation(const razozoMocoVolumes& volumes, mevImageDataT<short>& deviation)
{
  if (volumes.empty() || !deviation.NewImage(&volumes[0]->m_ImageInfo))
    return false;
  const int n = volumes[0]->GetNumberOfPixels();
  std::vector<double> sum(n, 0.0), squares(n, 0.0);
  for (const auto& volume : volumes) {
    const short* p = volume->GetImageData();
    for (int i = 0; i < n; ++i) {
      sum[i] += p[i];
      squares[i] += static_cast<double>(p[i]) * p[i];
    }
  }
  const double count = static_cast<double>(volumes.size());
  short* out = deviation.GetImageData();
  for (int i = 0; i < n; ++i) {
    const double mean = sum[i] / count;
    // This is the population variance, dividing by count. max(0) absorbs a slightly negative value
    // caused by cancellation. Example: values 0 and 2 give mean 1, variance 1, and a stored value
    // of 10.
    const double spread = std::sqrt(std::max(0.0, squares[i] / count - mean * mean));
    // Scaling by ten keeps one decimal of the deviation. The clamp keeps the value within short
    // range.
    out[i] = RoundToShort(static_cast<float>(std::min(32767.0, 10.0 * spread)));
  }
  return true;
}
