#ifndef RAZOZO_TESTS_METRIC_METRICFIXTURES_H
#define RAZOZO_TESTS_METRIC_METRICFIXTURES_H

#include <functional>

#include "image/mevImageDataT.h"
#include "metric/mevMetricBase.h"
#include "modeling/mevImageModelingLinearT.h"

// A 3-D short image (identity orientation, unit spacing unless given) filled
// by value(x, y, z).
inline void FillImage(mevImageDataT<short>& image, int nx, int ny, int nz,
                      const std::function<int(int, int, int)>& value, float spacing = 1.0f)
{
  const int size[4] = {nx, ny, nz, 1};
  const float s[4] = {spacing, spacing, spacing, 1};
  mevImageInfo orientation;
  image.NewImage(nz > 1 ? 3 : 2, size, s, &orientation);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(value(x, y, z)));
}

// Connects a metric the way the driver does: dimension, images, two linear
// models, transformation, masks and the sampling spacing.
inline void ConnectMetric(mevMetricBase& metric, mevImageDataT<short>& test, mevImageDataT<short>& ref,
                          mevTransformBase* transform, float sampling = 1.0f)
{
  mevImageModelingLinearT<short, float> linear;
  metric.SetDimension(test.GetDimension());
  metric.SetImages(&test, &ref);
  metric.SetImageModeling(&linear, &linear);
  metric.SetTransform(transform);
  metric.SetMaskImages(nullptr, nullptr);
  metric.SetSamplingSpacing(sampling, sampling, sampling, sampling);
}

#endif
