#ifndef RAZOZO_TESTS_TEMPLATE_TEMPLATEFIXTURES_H
#define RAZOZO_TESTS_TEMPLATE_TEMPLATEFIXTURES_H

// Copies of one real image moved by known rigid transformations: each copy
// keeps the voxels and gets a moved header (world matrix T W), so the truth
// holds exactly without resampling; each is re-noised and may carry
// simulated change.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imageio/mevImageFile.h"
#include "registration/mevLogDomainMean.h"

namespace templates {

inline std::string Shared(const std::string& name)
{
  return std::string(RAZOZO_SHARED_DATA) + "/" + name;
}

struct Motion
{
  double r[3];                 // degrees about x, y, z (applied x first)
  double t[3];                 // mm
  double s[3] = {1, 1, 1};     // scalings along the image's voxel axes (applied first)
};

enum Change : unsigned
{
  kNone = 0,
  kLesionAndCavity = 1,  // a bright sphere of 2 cm and a dark one of 4 cm in the head
  kNeckCut = 2,          // the lowest quarter of the slices set to the background
};

// x -> R (x - c) + c + t, R = Rz Ry Rx (the scalings are left out).
inline mevMatrix4 RigidAbout(const Motion& m, const double c[3])
{
  const double k = 3.14159265358979323846 / 180.0;
  const double cx = std::cos(m.r[0] * k), sx = std::sin(m.r[0] * k), cy = std::cos(m.r[1] * k),
               sy = std::sin(m.r[1] * k), cz = std::cos(m.r[2] * k), sz = std::sin(m.r[2] * k);
  const mevMatrix4 rx = {1, 0, 0, 0, 0, cx, -sx, 0, 0, sx, cx, 0, 0, 0, 0, 1};
  const mevMatrix4 ry = {cy, 0, sy, 0, 0, 1, 0, 0, -sy, 0, cy, 0, 0, 0, 0, 1};
  const mevMatrix4 rz = {cz, -sz, 0, 0, sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  mevMatrix4 out = mevLogDomain::Multiply(rz, mevLogDomain::Multiply(ry, rx));
  for (int r = 0; r < 3; ++r) {
    out[4 * r + 3] = c[r] + m.t[r];
    for (int j = 0; j < 3; ++j)
      out[4 * r + 3] -= out[4 * r + j] * c[j];
  }
  return out;
}

// The motion of an image's world: its scalings along the voxel axes about
// the grid centre, then the rigid part about the same centre. Scalings along
// the voxel axes keep the moved header a rotation times voxel sizes, which
// the NIfTI quaternion holds exactly.
inline mevMatrix4 MotionMatrix(const Motion& m, const mevImageInfo& info)
{
  const double centre[3] = {info.m_fOrigin[0], info.m_fOrigin[1], info.m_fOrigin[2]};
  mevMatrix4 W, inverse;
  for (int k = 0; k < 16; ++k)
    W[k] = info.m_fImageToWorldMatrix[k / 4][k % 4];
  EXPECT_TRUE(mevLogDomain::Invert(W, inverse));
  const mevMatrix4 scale = {m.s[0], 0, 0, 0, 0, m.s[1], 0, 0, 0, 0, m.s[2], 0, 0, 0, 0, 1};
  mevMatrix4 scaling = mevLogDomain::Multiply(W, mevLogDomain::Multiply(scale, inverse));
  // About the centre: x -> L (x - c) + c.
  for (int r = 0; r < 3; ++r) {
    scaling[4 * r + 3] = centre[r];
    for (int j = 0; j < 3; ++j)
      scaling[4 * r + 3] -= scaling[4 * r + j] * centre[j];
  }
  return mevLogDomain::Multiply(RigidAbout(m, centre), scaling);
}

inline double Percentile98(const mevImageDataT<short>& image)
{
  std::vector<short> values(image.GetImageData(), image.GetImageData() + image.m_iVolumeSize);
  std::nth_element(values.begin(), values.begin() + values.size() * 98 / 100, values.end());
  return values[values.size() * 98 / 100];
}

// Writes a copy of `original` moved by `motion` about its grid centre,
// with Gaussian noise of 3 % of the 98th percentile (seeded by `seed`) and
// the change asked for.
inline void WriteMovedCopy(const mevImageDataT<short>& original, const Motion& motion, unsigned seed,
                           unsigned change, const std::string& name)
{
  mevImageDataT<short> copy;
  ASSERT_TRUE(copy.CloneFrom(&original));
  mevImageInfo& info = copy.m_ImageInfo;
  const int* size = info.m_iSize;
  const double high = Percentile98(original);
  std::mt19937 random(seed);
  auto gaussian = [&] {
    const double u = (random() + 0.5) / 4294967296.0, v = (random() + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  };
  const double lesion[3] = {0.62 * size[0], 0.55 * size[1], 0.6 * size[2]};
  const double cavity[3] = {0.35 * size[0], 0.45 * size[1], 0.55 * size[2]};
  const float* spacing = info.m_fSpacing;
  auto within = [&](const double c[3], int x, int y, int z, double radius) {
    const double d[3] = {(x - c[0]) * spacing[0], (y - c[1]) * spacing[1], (z - c[2]) * spacing[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= radius * radius;
  };
  short* p = copy.GetImageData();
  const short background = *std::min_element(p, p + copy.m_iVolumeSize);
  for (int z = 0, i = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x, ++i) {
        double value = p[i];
        if ((change & kLesionAndCavity) && within(lesion, x, y, z, 10.0))
          value = 1.3 * high;
        if ((change & kLesionAndCavity) && within(cavity, x, y, z, 20.0))
          value = 0.08 * high;
        if ((change & kNeckCut) && z < size[2] / 4)
          value = background;
        value += 0.03 * high * gaussian();
        p[i] = static_cast<short>(std::lround(std::clamp(value, -32768.0, 32767.0)));
      }
  const mevMatrix4 T = MotionMatrix(motion, info);
  mevMatrix4 W;
  for (int k = 0; k < 16; ++k)
    W[k] = info.m_fImageToWorldMatrix[k / 4][k % 4];
  const mevMatrix4 moved = mevLogDomain::Multiply(T, W);
  for (int k = 0; k < 16; ++k)
    info.m_fImageToWorldMatrix[k / 4][k % 4] = static_cast<float>(moved[k]);
  info.UpdateOrientation(kOrientationFromMatrix);
  info.m_NiftiForms = mevImageInfo::NiftiForms();
  ASSERT_TRUE(SaveImage(&copy, 15, name));
}

}  // namespace templates

#endif
