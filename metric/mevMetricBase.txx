// Inline part of mevMetricBase: the per-sample ref-side loop. Included by
// mevMetricBase.h only.
#include <type_traits>
#include <typeinfo>

#include "image/mevInline.h"
#include "image/mevPixelConversion.h"

#include "modeling/mevImageModelingLinearT.h"
#include "modeling/mevLinearSampler.h"
#include "transform/mevTransformAffine.h"

namespace mevMetricDetail {

// The mask test of a world point: the nearest mask voxel must lie inside the
// mask and hold a value above 0. No mask (or an empty one) accepts all.
struct MaskTest
{
  const mevImageDataT<short>* mask;

  explicit MaskTest(const mevImageDataT<short>* m) : mask(m && !m->IsEmpty() ? m : nullptr) {}

  RAZOZO_ALWAYS_INLINE bool Accepts(const float world[4]) const
  {
    if (!mask)
      return true;
    float p[4] = {world[0], world[1], world[2], world[3]};
    mask->m_ImageInfo.WorldToImage(p);
    const int x = RoundHalfAway(p[0]), y = RoundHalfAway(p[1]), z = RoundHalfAway(p[2]), t = RoundHalfAway(p[3]);
    const int* s = mask->m_ImageInfo.m_iSize;
    if (x < 0 || x >= s[0] || y < 0 || y >= s[1] || z < 0 || z >= s[2] || t < 0 || t >= s[3])
      return false;
    return mask->m_pImageData[mask->Offset(x, y, z, t)] > 0;
  }
};

}  // namespace mevMetricDetail

template <class Visitor>
void mevMetricBase::ForEachRefSample(const mevTestSamples& samples, long long begin, long long end,
                                     Visitor visit) const
{
  if (!m_pImageRef || !m_pModelingRef)
    return;
  const mevImageInfo& refInfo = m_pImageRef->m_ImageInfo;
  const mevMetricDetail::MaskTest refMask(m_pMaskRef);
  const int refDimension = refInfo.m_iDimension < 4 ? refInfo.m_iDimension : 4;
  float last[4];
  for (int i = 0; i < 4; ++i)
    last[i] = static_cast<float>(refInfo.m_iSize[i] - 1);
  const float* world = samples.world.data();

  auto loop = [&](auto map, auto read) __attribute__((always_inline)) {
    for (long long i = begin; i < end; ++i) {
      const float* w = world + 4 * i;
      float r[4] = {w[0], w[1], w[2], w[3]};
      map(w, r);
      if (!refMask.Accepts(r))
        continue;
      refInfo.WorldToImage(r);
      bool inside = true;
      for (int d = 0; d < refDimension; ++d)
        inside = inside && r[d] >= 0.0f && r[d] <= last[d];
      if (!inside)
        continue;
      visit(i, read(r));
    }
  };

  const bool direct = !m_bTransformationFieldsSet && !m_pPreTransform;
  const mevTransformAffine* affine = direct ? AsPlainAffine(m_pTransform) : nullptr;
  const bool identity = direct && !m_pTransform;
  const mevShortModel* model = m_pModelingRef;
  const bool linear = typeid(*model) == typeid(mevImageModelingLinearT<short, float>) && model->GetImage();

  auto readGeneric = [model](const float* g) __attribute__((always_inline)) { return model->GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]); };
  auto mapGeneric = [this](const float* w, float* r) { TransformWorld(w, r); };
  auto mapAffine = [affine](const float* w, float* r) __attribute__((always_inline)) { affine->MapPoint(w, r); };
  auto mapNone = [](const float*, float*) {};

  if (linear) {
    const mevLinearSampler<short> sampler(*model->GetImage());
    if (refDimension == 3 && (identity || affine)) {
      // The common case, written out: the same operations as the generic
      // loop (the grid conversion of WorldToImage, the inside test, and for
      // a point inside a 3-D grid the clamped read is the plain trilinear
      // read), with every constant held in locals.
      const float(&m)[4][4] = refInfo.m_fWorldToImageMatrix;
      const float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2], m03 = m[0][3];
      const float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2], m13 = m[1][3];
      const float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2], m23 = m[2][3];
      const float lastX = last[0], lastY = last[1], lastZ = last[2];
      const short* data = sampler.data;
      auto run = [&](auto map, auto hasMask) __attribute__((always_inline)) {
        for (long long i = begin; i < end; ++i) {
          const float* w = world + 4 * i;
          float r[4] = {w[0], w[1], w[2], w[3]};
          map(w, r);
          if (decltype(hasMask)::value && !refMask.Accepts(r))
            continue;
          const float x = m00 * r[0] + m01 * r[1] + m02 * r[2] + m03;
          const float y = m10 * r[0] + m11 * r[1] + m12 * r[2] + m13;
          const float z = m20 * r[0] + m21 * r[1] + m22 * r[2] + m23;
          if (!(x >= 0.0f && x <= lastX && y >= 0.0f && y <= lastY && z >= 0.0f && z <= lastZ))
            continue;
          visit(i, sampler.Value3DAt(data, x, y, z));
        }
      };
      using WithMask = std::true_type;
      using NoMask = std::false_type;
      if (identity)
        refMask.mask ? run(mapNone, WithMask()) : run(mapNone, NoMask());
      else
        refMask.mask ? run(mapAffine, WithMask()) : run(mapAffine, NoMask());
      return;
    }
    auto readLinear = [&sampler](const float* g) __attribute__((always_inline)) { return sampler.ValueClamped(g[0], g[1], g[2], g[3]); };
    if (identity)
      loop(mapNone, readLinear);
    else if (affine)
      loop(mapAffine, readLinear);
    else
      loop(mapGeneric, readLinear);
  } else {
    if (identity)
      loop(mapNone, readGeneric);
    else if (affine)
      loop(mapAffine, readGeneric);
    else
      loop(mapGeneric, readGeneric);
  }
}
