// Inline part of mevMetricBase: the per-sample ref-side loop. Included by
// mevMetricBase.h only.
#include <typeinfo>

#include "modeling/mevImageModelingLinearT.h"
#include "modeling/mevLinearSampler.h"
#include "transform/mevTransformAffine.h"

namespace mevMetricDetail {

inline int RoundHalfAway(float v)
{
  return v >= 0.0f ? static_cast<int>(v + 0.5f) : static_cast<int>(v - 0.5f);
}

// The mask test of a world point: the nearest mask voxel must lie inside the
// mask and hold a value above 0. No mask (or an empty one) accepts all.
struct MaskTest
{
  const mevImageDataT<short>* mask;

  explicit MaskTest(const mevImageDataT<short>* m) : mask(m && !m->IsEmpty() ? m : nullptr) {}

  bool Accepts(const float world[4]) const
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

  auto loop = [&](auto map, auto read) {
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

  auto readGeneric = [model](const float* g) { return model->GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]); };
  auto mapGeneric = [this](const float* w, float* r) { TransformWorld(w, r); };
  auto mapAffine = [affine](const float* w, float* r) { affine->MapPoint(w, r); };
  auto mapNone = [](const float*, float*) {};

  if (linear) {
    const mevLinearSampler<short> sampler(*model->GetImage());
    auto readLinear = [&sampler](const float* g) { return sampler.ValueClamped(g[0], g[1], g[2], g[3]); };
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
