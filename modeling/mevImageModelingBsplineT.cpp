/*
 * Turns a 2-D or 3-D image into B-spline coefficients of degree 2 to 5 and evaluates the spline at
 * any point. ComputeCoefficients copies the pixels into the float coefficient image, then runs
 * ConvertLine along every line of each axis in turn, using the poles from PolesOfDegree. Evaluate
 * builds degree + 1 weights per axis with AxisWeights, folds their indices with MirrorIndex and
 * sums the separable products. The coefficient image, the degree and the recorded value range are
 * the state the two share. Evaluate exits the process if ComputeCoefficients has not filled the
 * coefficients, and CloneTo copies all of this state.
 */
#include "modeling/mevImageModelingBsplineT.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/console.h"

namespace {

// Poles of the B-spline pre-filter by degree.
std::vector<double> PolesOfDegree(int degree)
{
  // Each degree yields degree / 2 poles, each between -1 and 0; degree 3, for example, gives
  // sqrt(3) - 2 ≈ -0.268. ConvertLine applies one causal pass and one anti-causal pass per pole.
  switch (degree) {
    case 2: return {std::sqrt(8.0) - 3.0};
    case 3: return {std::sqrt(3.0) - 2.0};
    case 4:
      return {std::sqrt(664.0 - std::sqrt(438976.0)) + std::sqrt(304.0) - 19.0,
              std::sqrt(664.0 + std::sqrt(438976.0)) - std::sqrt(304.0) - 19.0};
    case 5:
      return {std::sqrt(67.5 - std::sqrt(4436.25)) + std::sqrt(26.25) - 6.5,
              std::sqrt(67.5 + std::sqrt(4436.25)) - std::sqrt(26.25) - 6.5};
    default:
      // Any other degree ends the process with status 1 instead of returning an empty list.
      std::fputs("error: Invalid spline degree\n", stderr);
      std::exit(1);
  }
}

// Start value of the causal recursion for pole z: the sum of c[k] z^k over the line's
// mirror-symmetric extension.
double InitialCausalCoefficient(const double* c, int n, double z)
{
  const double tolerance = static_cast<float>(2.220446e-16);
  // horizon is the number of terms after which |z|^k falls below the tolerance. For z ≈ -0.268 it
  // is ceil(-36.04 / -1.317) = 28.
  const int horizon = static_cast<int>(std::ceil(std::log(tolerance) / std::log(std::fabs(z))));
  // A line longer than the horizon takes the truncated sum c[0] + z c[1] + ... + z^(horizon-1)
  // c[horizon-1]. Shorter lines need the exact closed form below.
  if (horizon < n) {
    double zn = z, sum = c[0];
    for (int k = 1; k < horizon; ++k) {
      sum += zn * c[k];
      zn *= z;
    }
    return sum;
  }
  // Exact mirror-symmetric initialisation.
  double zn = z;
  const double iz = 1.0 / z;
  double z2n = std::pow(z, n - 1);
  double sum = c[0] + z2n * c[n - 1];
  // z2n goes from z^(n-1), which pairs with c[n-1], to z^(2n-3), so the loop adds (z^k +
  // z^(2n-2-k)) c[k].
  z2n *= z2n * iz;
  for (int k = 1; k <= n - 2; ++k) {
    sum += (zn + z2n) * c[k];
    zn *= z;
    z2n *= iz;
  }
  // After the loop zn is z^(n-1), so the sum is divided by 1 - z^(2n-2), one period of the
  // mirrored line.
  return sum / (1.0 - zn * zn);
}

// Converts one line of samples into interpolation coefficients in place.
void ConvertLine(double* c, int n, const std::vector<double>& poles)
{
  // A single sample is its own coefficient. Returning early also keeps the passes below from
  // reading c[-1].
  if (n == 1)
    return;
  // The gain keeps a constant line constant. Each pole contributes (1 - z)(1 - 1/z); for the cubic
  // pole that is 2 + 0.268 + 3.732 = 6.
  double gain = 1.0;
  for (double z : poles)
    gain *= (1.0 - z) * (1.0 - 1.0 / z);
  for (int k = 0; k < n; ++k)
    c[k] *= gain;
  // The poles are applied one after the other, each on the line the previous pole already
  // filtered.
  for (double z : poles) {
    c[0] = InitialCausalCoefficient(c, n, z);
    for (int k = 1; k < n; ++k)
      c[k] += z * c[k - 1];
    // Mirror-symmetric start value of the anti-causal pass, taken from the last two causal
    // outputs.
    c[n - 1] = z / (z * z - 1.0) * (z * c[n - 2] + c[n - 1]);
    for (int k = n - 2; k >= 0; --k)
      c[k] = z * (c[k + 1] - c[k]);
  }
}

// Coefficients beyond the grid mirror into it (-k -> k, n-1+k -> n-1-k),
// consistent with the mirror-symmetric pre-filter.
int MirrorIndex(int i, int n)
{
  // An axis of one sample maps every index to 0, which also avoids a zero period.
  if (n <= 1)
    return 0;
  // Mirroring that does not repeat the end samples has period 2n - 2. For n = 4: -1 -> 5 -> 1, 4
  // -> 2, and 7 -> 1.
  const int period = 2 * n - 2;
  // In C++ the remainder keeps the sign of i, so negative results are lifted into [0, period).
  i %= period;
  if (i < 0)
    i += period;
  return i < n ? i : period - i;
}

// Indices and weights of one axis for degree n at coordinate c.
void AxisWeights(float c, int degree, int first[1], float w[6])
{
  const int half = degree / 2;
  // Odd degrees start half samples left of floor(c), even degrees half samples left of the nearest
  // sample. For c = 2.3, both degree 3 (taps 1..4) and degree 2 (taps 1..3) start at 1.
  const int start = (degree & 1) ? static_cast<int>(std::floor(c)) - half
                                 : static_cast<int>(std::floor(c + 0.5f)) - half;
  first[0] = start;
  switch (degree) {
    case 2: {
      // x is c measured from the nearest sample, in [-0.5, 0.5). At x = 0 the weights are 1/8,
      // 3/4, 1/8.
      const float x = c - static_cast<float>(start + 1);
      w[1] = 3.0f / 4.0f - x * x;
      w[2] = (1.0f / 2.0f) * (x - w[1] + 1.0f);
      w[0] = 1.0f - w[1] - w[2];
      break;
    }
    case 3: {
      // x is the fractional part of c, in [0, 1). At x = 0 the weights are 1/6, 2/3, 1/6, 0.
      const float x = c - static_cast<float>(start + 1);
      w[3] = (1.0f / 6.0f) * x * x * x;
      w[0] = (1.0f / 6.0f) + (1.0f / 2.0f) * x * (x - 1.0f) - w[3];
      w[2] = w[0] + x - 2.0f * w[3];
      // The last weight is 1 minus the others, so the weights sum to one.
      w[1] = 1.0f - w[0] - w[2] - w[3];
      break;
    }
    case 4: {
      const float x = c - static_cast<float>(start + 2);
      const float x2 = x * x;
      const float t = (1.0f / 6.0f) * x2;
      w[0] = 1.0f / 2.0f - x;
      w[0] *= w[0];
      w[0] *= (1.0f / 24.0f) * w[0];
      const float t0 = x * (t - 11.0f / 24.0f);
      const float t1 = 19.0f / 96.0f + x2 * (1.0f / 4.0f - t);
      w[1] = t1 + t0;
      w[3] = t1 - t0;
      w[4] = w[0] + t0 + (1.0f / 2.0f) * x;
      w[2] = 1.0f - w[0] - w[1] - w[3] - w[4];
      break;
    }
    // Any degree other than 2, 3 or 4 lands here; Evaluate only calls this function for degrees 2
    // to 5.
    default: {  // 5
      float x = c - static_cast<float>(start + 2);
      float x2 = x * x;
      w[5] = (1.0f / 120.0f) * x * x2 * x2;
      x2 -= x;
      const float x4 = x2 * x2;
      x -= 1.0f / 2.0f;
      const float t = x2 * (x2 - 3.0f);
      w[0] = (1.0f / 24.0f) * (1.0f / 5.0f + x2 + x4) - w[5];
      float t0 = (1.0f / 24.0f) * (x2 * (x2 - 5.0f) + 46.0f / 5.0f);
      float t1 = (-1.0f / 12.0f) * x * (t + 4.0f);
      w[2] = t0 + t1;
      w[3] = t0 - t1;
      t0 = (1.0f / 16.0f) * (9.0f / 5.0f - t);
      t1 = (1.0f / 24.0f) * x * (x4 - x2 - 5.0f);
      w[1] = t0 + t1;
      w[4] = t0 - t1;
      break;
    }
  }
}

}  // namespace

template <class TPixel, class TFloat>
typename mevImageModelingBsplineT<TPixel, TFloat>::Base* mevImageModelingBsplineT<TPixel, TFloat>::CloneTo(Base*& dst) const
{
  // A null dst gets a new spline model. The coefficients, degree and value range are copied only
  // when dst is a spline model; any other model type receives just the image.
  if (!dst)
    dst = new mevImageModelingBsplineT;
  dst->SetImage(this->m_pImage);
  if (auto* spline = dynamic_cast<mevImageModelingBsplineT*>(dst)) {
    spline->m_Coefficients.CloneFrom(&m_Coefficients);
    spline->m_iSplineDegree = m_iSplineDegree;
    spline->m_sMinValue = m_sMinValue;
    spline->m_sMaxValue = m_sMaxValue;
  }
  return dst;
}

template <class TPixel, class TFloat>
bool mevImageModelingBsplineT<TPixel, TFloat>::ComputeCoefficients()
{
  const mevImageDataT<TPixel>* image = this->m_pImage;
  if (!image || image->IsEmpty())
    return false;
  const int dimension = image->GetDimension();
  const int* size = image->m_ImageInfo.m_iSize;
  // A 3-D image with more than one slice is filtered along three axes. A 2-D image, or one whose
  // third size is 1, is filtered along two. Anything else fails.
  int axes = 0;
  if (dimension == 3 && size[2] > 1)
    axes = 3;
  else if (dimension == 2 || size[2] == 1)
    axes = 2;
  else
    return false;
  // An unsupported degree ends the process here, before anything is allocated.
  const std::vector<double> poles = PolesOfDegree(m_iSplineDegree);
  // Evaluate later clamps its results into this range, cast to short.
  m_sMinValue = static_cast<short>(image->GetPixelMin());
  m_sMaxValue = static_cast<short>(image->GetPixelMax());
  mevImageInfo info;
  image->GetImageInfo(&info);
  if (!m_Coefficients.NewImage(&info))
    return false;
  m_Coefficients.SetImageInfo(&info);
  float* coefficients = m_Coefficients.GetImageData();
  const TPixel* pixels = image->GetImageData();
  const int count = image->GetNumberOfPixels();
  for (int i = 0; i < count; ++i)
    coefficients[i] = static_cast<float>(pixels[i]);

  // These are the memory steps between neighbours along x, y and z, so a voxel's coordinate along
  // an axis is (index / stride) % size.
  const int stride[3] = {1, size[0], size[0] * size[1]};
  std::vector<double> line;
  // Each axis pass reads the previous pass's output, which makes the prefilter separable.
  for (int axis = 0; axis < axes; ++axis) {
    const int n = size[axis];
    line.resize(static_cast<size_t>(n));
    for (int start = 0; start < count; ++start) {
      // A line starts at every voxel whose coordinate along `axis` is 0.
      if ((start / stride[axis]) % n != 0)
        continue;
      // Each line is filtered in double precision and written back as float.
      for (int k = 0; k < n; ++k)
        line[static_cast<size_t>(k)] = coefficients[start + k * stride[axis]];
      ConvertLine(line.data(), n, poles);
      for (int k = 0; k < n; ++k)
        coefficients[start + k * stride[axis]] = static_cast<float>(line[static_cast<size_t>(k)]);
    }
  }
  return true;
}

template <class TPixel, class TFloat>
float mevImageModelingBsplineT<TPixel, TFloat>::Evaluate(const float* point, int axes) const
{
  // Reading before ComputeCoefficients ends the process with status -1.
  if (m_Coefficients.IsEmpty()) {
    std::fputs("error: wrong usage of bspline interpolation modeling, should call compute coefficient first\n", stderr);
    std::exit(-1);
  }
  if (m_iSplineDegree < 2 || m_iSplineDegree > 5) {
    std::fputs("error: Invalid spline degree\n", stderr);
    return 0.0f;
  }
  const int* size = m_Coefficients.m_ImageInfo.m_iSize;
  const int taps = m_iSplineDegree + 1;
  int index[3][6];
  float weight[3][6] = {};
  // Axes beyond `axes` get one tap at index 0 with weight 1, so the sum below collapses over them.
  for (int a = 0; a < 3; ++a) {
    if (a >= axes) {
      index[a][0] = 0;
      weight[a][0] = 1.0f;
      continue;
    }
    const float high = static_cast<float>(size[a] - 1);
    // The coordinate is clamped into [0, size - 1]; taps that fall off the grid fold back through
    // MirrorIndex.
    const float c = point[a] < 0.0f ? 0.0f : (point[a] > high ? high : point[a]);
    int first;
    AxisWeights(c, m_iSplineDegree, &first, weight[a]);
    for (int k = 0; k < taps; ++k)
      index[a][k] = MirrorIndex(first + k, size[a]);
  }
  const float* data = m_Coefficients.GetImageData();
  // A 2-D read uses only that single z tap.
  const int tapsZ = axes == 3 ? taps : 1;
  float value = 0.0f;
  for (int kz = 0; kz < tapsZ; ++kz)
    for (int ky = 0; ky < taps; ++ky) {
      // m_iSliceSize serves as the z stride of the coefficient image.
      const float* row = data + index[1][ky] * size[0] + index[2][kz] * m_Coefficients.m_iSliceSize;
      float sum = 0.0f;
      for (int kx = 0; kx < taps; ++kx)
        sum += row[index[0][kx]] * weight[0][kx];
      value += sum * weight[1][ky] * weight[2][kz];
    }
  // The result is clamped into the source pixel range recorded by ComputeCoefficients, which
  // removes spline overshoot past the data.
  const float low = static_cast<float>(m_sMinValue), highValue = static_cast<float>(m_sMaxValue);
  return value < low ? low : (value > highValue ? highValue : value);
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBsplineT<TPixel, TFloat>::GetPixelFloatValue(float x, float y, float z, float t) const
{
  const float point[3] = {x, y, z};
  // t is ignored. Any dimension other than 2 or 3 logs an error and returns 0.
  const int dimension = this->m_pImage->GetDimension();
  if (dimension == 3)
    return Evaluate(point, 3);
  if (dimension == 2)
    return Evaluate(point, 2);
  std::fputs("error: mevtodo, 4D bspline interpolation has not implemented yet \n", stderr);
  return 0.0f;
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBsplineT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y, float z, float t) const
{
  return GetPixelFloatValue(x, y, z, t);
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBsplineT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y, float z) const
{
  const float point[3] = {x, y, z};
  // Every dimension other than 2 is read as 3-D.
  return Evaluate(point, this->m_pImage->GetDimension() == 2 ? 2 : 3);
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBsplineT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y) const
{
  // z is fixed at 0 and only x and y are interpolated.
  const float point[3] = {x, y, 0.0f};
  return Evaluate(point, 2);
}

template class mevImageModelingBsplineT<short, float>;
