#ifndef RAZOZO_TESTS_MOCO_KNOWNMOTIONSERIES_H
#define RAZOZO_TESTS_MOCO_KNOWNMOTIONSERIES_H

// Series with known head motion made from one real volume, as the
// benchmark's series maker makes them: volume v is the anatomy seen through
// a rigid motion about the grid centre, read in one cubic B-spline
// resampling (0 outside the grid), with Rician noise of sigma = `noise` x
// the mean foreground value. The voxel spacing of the anatomy may be
// replaced (the same voxels on another grid) to make anisotropic series.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imageio/mevImageFile.h"
#include "modeling/mevTransformImageFrom.h"
#include "moco/MocoFixtures.h"
#include "transform/mevTransformAffine.h"

namespace moco {

inline std::string SharedFile(const std::string& name)
{
  return std::string(RAZOZO_SHARED_DATA) + "/" + name;
}

// The first volume of a shared series, with `spacing` (null: its own).
inline bool FirstVolume(const std::string& path, const float* spacing, mevImageDataT<short>& anatomy)
{
  mevImageDataT<short> series;
  if (!series.OpenImage(path))
    return false;
  mevImageInfo info = series.m_ImageInfo;
  const int size[4] = {info.m_iSize[0], info.m_iSize[1], info.m_iSize[2], 1};
  const float spacings[4] = {spacing ? spacing[0] : info.m_fSpacing[0], spacing ? spacing[1] : info.m_fSpacing[1],
                             spacing ? spacing[2] : info.m_fSpacing[2], 1};
  if (!anatomy.NewImage(3, size, spacings, &info))
    return false;
  anatomy.CopySlopeInterceptFrom(&info);
  std::copy(series.GetImageData(), series.GetImageData() + anatomy.m_iVolumeSize, anatomy.GetImageData());
  return true;
}

// Reads through M^-1 where the resampling asks for M.
class InverseAffine : public mevTransformAffine
{
public:
  void TransformWorldToWorld(const float in[4], float out[4]) const override
  {
    mevTransformAffine::TransformWorldToWorldInverse(in, out);
  }
};

inline void WriteMovedSeries(const std::string& path, const mevImageDataT<short>& anatomy,
                             const std::vector<Motion>& motions, double noise, unsigned seed)
{
  const int voxels = anatomy.m_iVolumeSize;
  double sum = 0.0;
  long long foreground = 0;
  const short top = anatomy.GetPixelMax();
  for (int i = 0; i < voxels; ++i)
    if (anatomy.GetImageData()[i] > top / 10) {
      sum += anatomy.GetImageData()[i];
      ++foreground;
    }
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise * sum / std::max(1LL, foreground));
  mevImageInfo info = anatomy.m_ImageInfo;
  info.m_iDimension = 4;
  info.m_iSize[3] = static_cast<int>(motions.size());
  info.m_fSpacing[3] = 2.0f;
  mevImageDataT<short> series, volume;
  ASSERT_TRUE(series.NewImage(&info));
  series.CopySlopeInterceptFrom(&anatomy.m_ImageInfo);
  for (size_t v = 0; v < motions.size(); ++v) {
    InverseAffine M;
    M.m_iDimension = 3;
    M.SetIdentity();
    for (int a = 0; a < 3; ++a) {
      M.SetParameterValueNoUpdate(a, static_cast<float>(motions[v][a]));
      M.SetParameterValueNoUpdate(4 + a, static_cast<float>(motions[v][3 + a]));
      M.SetParameterValueNoUpdate(12 + a, anatomy.m_ImageInfo.m_fOrigin[a]);
    }
    M.UpdateMatrix();
    mevTransformBase* list[1] = {&M};
    ASSERT_TRUE(volume.NewImage(&anatomy.m_ImageInfo));
    ASSERT_TRUE(TransformImageFrom(&volume, &anatomy, list, 1, 3, true, 0));
    short* target = series.GetImageData() + v * static_cast<size_t>(voxels);
    for (int i = 0; i < voxels; ++i) {
      const double re = volume.GetImageData()[i] + gauss(random), im = gauss(random);
      target[i] = static_cast<short>(std::min(32767.0, std::round(std::sqrt(re * re + im * im))));
    }
  }
  ASSERT_TRUE(SaveImage(&series, 15, path));
}

// A smooth drift (two slow sines a parameter, amplitude up to `size`) with
// a spike of `size` every fifth volume, volume 0 still.
inline std::vector<Motion> DriftWithSpikes(int count, double size, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Motion> motions(count, Motion{0, 0, 0, 0, 0, 0});
  for (int k = 0; k < 6; ++k)
    for (int s = 0; s < 2; ++s) {
      const double amplitude = 0.4 * size * unit(random), cycles = 0.3 + unit(random),
                   phase = 6.2832 * unit(random);
      for (int v = 0; v < count; ++v)
        motions[v][k] += amplitude * (std::sin(6.2832 * cycles * v / count + phase) - std::sin(phase));
    }
  for (int v = 3; v < count; v += 5)
    for (int k = 0; k < 6; ++k)
      motions[v][k] += size * (2.0 * unit(random) - 1.0);
  return motions;
}

// Every volume but the first (still) moved at random, each parameter
// uniform in [-size, size]: no two volumes alike, so the errors of the
// volumes are independent and a common offset stands out.
inline std::vector<Motion> RandomMotion(int count, double size, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-size, size);
  std::vector<Motion> motions(count, Motion{0, 0, 0, 0, 0, 0});
  for (int v = 1; v < count; ++v)
    for (int k = 0; k < 6; ++k)
      motions[v][k] = uniform(random);
  return motions;
}

}  // namespace moco

#endif
