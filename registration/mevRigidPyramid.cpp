/*
 * Build turns each level's sampling step and smoothing from mm into voxels and picks one integer
 * decimation factor for the level. It stores a smoothed or decimated copy only when the level
 * needs one, and otherwise points at the input image. It then records the steps in voxels of the
 * kept image, along with the image's value range.
 */
#include "registration/mevRigidPyramid.h"

#include <atomic>

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "process/mevGaussianDecimate.h"

mevRigidSettings mevRigidSettings::Default()
{
  mevRigidSettings s;
  s.levels = {{8.0, 4.0, 40, 4.0}, {4.0, 2.0, 40, 1.0}, {2.5, 3.0, 30, 0.25}};
  return s;
}

bool mevRigidPyramid::Build(const mevImageDataT<short>& image, const mevRigidSettings& settings)
{
  // Atomic and shared by every pyramid, so no two builds in the process get the same number.
  static std::atomic<unsigned long long> builds{0};
  m_iBuildNumber = ++builds;
  m_Kept.clear();
  m_Levels.clear();
  m_Steps.clear();
  m_pImage = &image;
  if (image.IsEmpty() || image.GetDimension() != 3) {
    PrintError("the rigid registration needs 3-D images\n");
    return false;
  }
  const float* spacing = image.m_ImageInfo.m_fSpacing;
  for (const mevRigidLevel& level : settings.levels) {
    float sigma[3];
    double step[3];
    int factor = 1 << 20;
    bool smoothing = false;
    for (int a = 0; a < 3; ++a) {
      const double voxel = std::fabs(spacing[a]);
      step[a] = level.sampling / voxel;
      sigma[a] = static_cast<float>(level.smoothing / voxel);
      // Example: with 3 mm voxels, 8 mm sampling and 4 mm smoothing, step = 2.67 and sigma = 1.33,
      // so factor = floor(1.33) = 1.
      factor = std::min(factor, static_cast<int>(std::floor(std::min<double>(sigma[a], 0.5 * step[a]))));
      // Smoothing is needed once sigma reaches half a voxel on any axis; in the example above,
      // floor(2.67) = 2.
      smoothing = smoothing || std::floor(2.0f * sigma[a]) >= 1.0f;
    }
    factor = std::max(factor, 1);
    const mevImageDataT<short>* kept = &image;
    if (smoothing || factor > 1) {
      m_Kept.push_back(std::make_unique<mevImageDataT<short>>());
      if (!SmoothAndDecimate(image, sigma, factor, *m_Kept.back(), true)) {
        PrintError("an image could not be smoothed for the rigid registration\n");
        return false;
      }
      kept = m_Kept.back().get();
    }
    m_Levels.push_back(kept);
    // The kept voxels are factor times larger, so the step shrinks by the same factor.
    m_Steps.push_back({step[0] / factor, step[1] / factor, step[2] / factor});
  }
  const short* pixels = image.GetImageData();
  const long long count = image.m_iVolumeSize;
  short low = pixels[0], high = pixels[0];
  for (long long i = 1; i < count; ++i) {
    low = std::min(low, pixels[i]);
    high = std::max(high, pixels[i]);
  }
  m_sMin = low;
  // The +1 is capped so that a maximum of 32767 does not overflow a short.
  m_sMax = static_cast<short>(std::min(32767, high + 1));
  return true;
}
