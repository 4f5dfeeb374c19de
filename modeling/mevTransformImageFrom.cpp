/*
 * Builds an interpolation model over a short image and fills each voxel of an output grid by
 * sending its world point through a list of transformations into source pixel coordinates.
 * MakeModel picks the model from the interpolation code. TransformImageFrom then walks the output
 * voxels with ForEachWorldPoint. Points that pass the source's tolerant inside test are clamped
 * and read through the model; the rest get the background value, or the source pixel at the
 * rounded and clamped indices.
 */
#include "modeling/mevTransformImageFrom.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "image/mevPixelConversion.h"
#include "modeling/mevImageModelingBsplineT.h"
#include "modeling/mevImageModelingLinearT.h"
#include "modeling/mevResampleLoop.h"
#include "transform/mevTransformBase.h"

namespace {

std::unique_ptr<mevImageModelingBaseT<short, float>> MakeModel(const mevImageDataT<short>* src, int interpolation)
{
  std::unique_ptr<mevImageModelingBaseT<short, float>> model;
  if (interpolation == 0) {
    model = std::make_unique<mevImageModelingBaseT<short, float>>();
  } else if (interpolation == 3) {
    auto spline = std::make_unique<mevImageModelingBsplineT<short, float>>();
    spline->SetImage(src);
    // A failed coefficient computation ends the process with status 1, so this function never
    // returns a spline model without coefficients.
    if (!spline->ComputeCoefficients()) {
      std::fputs("error: compute bspline coeffiicent fail \n", stderr);
      std::exit(1);
    }
    model = std::move(spline);
  } else {
    if (interpolation != 1)
      std::fputs("error: undefined interpolation (force into use linear) \n", stderr);
    model = std::make_unique<mevImageModelingLinearT<short, float>>();
  }
  // Every branch gets the source image here, including the spline, which already had it before its
  // coefficients were computed.
  model->SetImage(src);
  return model;
}

}  // namespace

bool TransformImageFrom(mevImageDataT<short>* out, const mevImageDataT<short>* src, mevTransformBase* const* list,
                        int count, int interpolation, bool useBackground, short background)
{
  if (!out || out->IsEmpty() || !src || src->IsEmpty())
    return false;
  const std::unique_ptr<mevImageModelingBaseT<short, float>> model = MakeModel(src, interpolation);
  const int dimension = out->GetDimension();
  const int srcDimension = src->GetDimension();
  short* data = out->GetImageData();
  ForEachWorldPoint(out->m_ImageInfo, [&](long long index, const float w[4]) {
    float g[4] = {w[0], w[1], w[2], w[3]};
    TransformPointByFieldList(list, count, dimension, w, g);
    src->m_ImageInfo.WorldToImage(g);
    // The tolerant test can accept points slightly past the edges. Each axis up to the source's
    // dimension is therefore clamped into [0, size-1] before the model reads it, and any further
    // axes keep their values.
    if (src->IsInsideTolerant(g)) {
      for (int i = 0; i < srcDimension && i < 4; ++i) {
        const float high = static_cast<float>(src->m_ImageInfo.m_iSize[i] - 1);
        g[i] = g[i] < 0.0f ? 0.0f : (g[i] > high ? high : g[i]);
      }
      data[index] = RoundToShort(model->GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]));
    } else if (useBackground) {
      data[index] = background;
    } else {
      data[index] = src->GetPixelClamped(RoundHalfAway(g[0]), RoundHalfAway(g[1]), RoundHalfAway(g[2]), RoundHalfAway(g[3]));
    }
  });
  return true;
}
