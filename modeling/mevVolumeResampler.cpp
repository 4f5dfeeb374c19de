/*
 * Resamples a 3D float volume through an affine map from output voxel indices to input
 * coordinates, with nearest, linear, cubic B-spline, windowed sinc or label interpolation. The
 * constructor keeps the caller's data pointer, so that data must outlive the resampler; for cubic
 * only, it also builds a prefiltered coefficient copy. Resample splits the output slices among
 * threads. Each thread calls ResampleSlices, which either hands off to an AVX2 build or runs
 * ResampleRows with one kind's read inlined. Points outside [-0.5, size-0.5] on any axis get the
 * pad value; inside, neighbours past the grid are clamped, or mirrored for cubic.
 */
#include "modeling/mevVolumeResampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>

#include "base/mevProcessor.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half-width of the sinc window: six taps per axis, at offsets k = -2..3 from the floor index,
// with the window sinc(x / 3).
constexpr int kSincRadius = 3;

// floor() without a library call (the portable build has no rounding
// instruction); exact for every coordinate an image index can take.
inline int FloorIndex(double x)
{
  // The cast truncates toward zero, so a negative fraction needs one subtracted: -0.3 gives 0 - 1
  // = -1, while -2.0 gives -2 - 0.
  const int i = static_cast<int>(x);
  return i - (x < i);
}

// Assumes n >= 1; the result is always in [0, n-1].
inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Mirror-symmetric index (…, 2, 1, 0, 1, 2, …, n-2, n-1, n-2, …).
inline int Mirror(int i, int n)
{
  // A single-sample axis returns early because the period would be 0 and the modulo would divide
  // by zero.
  if (n == 1)
    return 0;
  // Example with n = 4 and period 6: -1 gives 1, 4 gives 6 - 4 = 2, and 5 gives 1.
  const int period = 2 * (n - 1);
  i = std::abs(i) % period;
  return i < n ? i : period - i;
}

// In-place cubic B-spline prefilter of one line (stride apart), mirror
// boundaries: the coefficients whose spline passes through the samples.
void PrefilterLine(double* line, int n)
{
  if (n < 2)
    return;
  // z is the cubic B-spline pole, about -0.268; lambda = (1 - z)(1 - 1/z) comes to 6, the gain
  // that the two recursions below divide back out. A single-sample line returned above unchanged.
  const double z = std::sqrt(3.0) - 2.0, lambda = (1.0 - z) * (1.0 - 1.0 / z);
  for (int i = 0; i < n; ++i)
    line[i] *= lambda;
  // Causal initial value, summed over the mirrored line to float precision.
  const int horizon = std::min(n, static_cast<int>(std::ceil(std::log(1e-9) / std::log(std::fabs(z)))));
  double sum = line[0], zk = z;
  for (int k = 1; k < horizon; ++k) {
    sum += zk * line[k];
    zk *= z;
  }
  line[0] = sum;
  // Causal pass: c+[i] = c[i] + z c+[i-1].
  for (int i = 1; i < n; ++i)
    line[i] += z * line[i - 1];
  // Anti-causal start for a mirrored end: c-[n-1] = z / (z^2 - 1) * (z c+[n-2] + c+[n-1]).
  line[n - 1] = (z / (z * z - 1.0)) * (z * line[n - 2] + line[n - 1]);
  // Anti-causal pass: c-[i] = z (c-[i+1] - c+[i]), which yields the final coefficients.
  for (int i = n - 2; i >= 0; --i)
    line[i] = z * (line[i + 1] - line[i]);
}

// Cubic B-spline weights for taps i-1..i+2 at fraction f; they sum to 1. At f = 0 they are 1/6,
// 4/6, 1/6 and 0.
inline void CubicWeights(double f, double w[4])
{
  const double g = 1.0 - f;
  w[0] = g * g * g / 6.0;
  w[1] = (4.0 - 6.0 * f * f + 3.0 * f * f * f) / 6.0;
  w[2] = (4.0 - 6.0 * g * g + 3.0 * g * g * g) / 6.0;
  w[3] = f * f * f / 6.0;
}


}  // namespace

// Matching is exact and case-sensitive; on failure `kind` is left untouched.
bool ParseInterpolation(const std::string& word, mevInterpolation& kind)
{
  const struct
  {
    const char* name;
    mevInterpolation kind;
  } names[] = {{"nearest", mevInterpolation::kNearest},
               {"linear", mevInterpolation::kLinear},
               {"cubic", mevInterpolation::kCubic},
               {"sinc", mevInterpolation::kSinc},
               {"label", mevInterpolation::kLabel}};
  for (const auto& n : names)
    if (word == n.name) {
      kind = n.kind;
      return true;
    }
  return false;
}

// A value outside the enumeration falls through to "linear".
const char* InterpolationName(mevInterpolation kind)
{
  switch (kind) {
    case mevInterpolation::kNearest: return "nearest";
    case mevInterpolation::kLinear: return "linear";
    case mevInterpolation::kCubic: return "cubic";
    case mevInterpolation::kSinc: return "sinc";
    case mevInterpolation::kLabel: return "label";
  }
  return "linear";
}

// The slice size is computed in long long so that nx * ny cannot overflow int. Only the cubic kind
// copies the data; the other kinds read the caller's buffer directly. The copy is then filtered
// separably along x, then y, then z.
mevVolumeResampler::mevVolumeResampler(const float* data, const int size[3], mevInterpolation kind, int threads)
    : m_pData(data), m_iSize{size[0], size[1], size[2]}, m_iSlice(static_cast<long long>(size[0]) * size[1]),
      m_Kind(kind)
{
  if (kind != mevInterpolation::kCubic)
    return;
  const long long count = m_iSlice * size[2];
  m_Coefficients.assign(data, data + count);
  float* c = m_Coefficients.data();
  // Each axis in turn: every line along it filtered in double precision.
  // Lines are independent, so sharing them among threads changes nothing.
  for (int axis = 0; axis < 3; ++axis) {
    const int n = size[axis];
    const long long stride = axis == 0 ? 1 : (axis == 1 ? size[0] : m_iSlice);
    const int other = axis == 0 ? 1 : 0, outer = axis == 2 ? 1 : 2;
    const long long otherStride = other == 0 ? 1 : size[0], outerStride = outer == 1 ? size[0] : m_iSlice;
    const int lines = size[other] * size[outer];
    // Each worker owns its double buffer; lines do not overlap, so no locking is needed.
    auto filter = [&](int first, int end) {
      std::vector<double> line(n);
      for (int l = first; l < end; ++l) {
        float* start = c + (l % size[other]) * otherStride + (l / size[other]) * outerStride;
        for (int i = 0; i < n; ++i)
          line[i] = start[i * stride];
        PrefilterLine(line.data(), n);
        for (int i = 0; i < n; ++i)
          start[i * stride] = static_cast<float>(line[i]);
      }
    };
    // Thread t filters lines [lines*t/workers, lines*(t+1)/workers), and the calling thread takes
    // the first chunk itself. With 10 lines and 3 workers the chunks are 0-3, 3-6 and 6-10. The
    // join must finish before the next axis starts, because that axis reads these results.
    const int workers = std::max(1, std::min(threads, lines));
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t)
      pool.emplace_back(filter, static_cast<int>(static_cast<long long>(lines) * t / workers),
                        static_cast<int>(static_cast<long long>(lines) * (t + 1) / workers));
    filter(0, static_cast<int>(static_cast<long long>(lines) / workers));
    for (std::thread& worker : pool)
      worker.join();
  }
}

float mevVolumeResampler::Nearest(double x, double y, double z) const
{
  // floor(x + 0.5) rounds halves up: 1.5 gives 2 and -0.5 gives 0. The clamp matters at the size -
  // 0.5 limit that ValueAt admits, where floor gives size and the clamp brings it to size - 1.
  const int i = Clamp(FloorIndex(x + 0.5), m_iSize[0]);
  const int j = Clamp(FloorIndex(y + 0.5), m_iSize[1]);
  const int k = Clamp(FloorIndex(z + 0.5), m_iSize[2]);
  return m_pData[i + j * static_cast<long long>(m_iSize[0]) + k * m_iSlice];
}

float mevVolumeResampler::Linear(double x, double y, double z) const
{
  const int i0 = FloorIndex(x), j0 = FloorIndex(y), k0 = FloorIndex(z);
  // The fast path needs the whole 2x2x2 cell inside the grid, hence i0 < size - 1; a single-sample
  // axis never takes it. Otherwise the same blend runs on clamped corners: for x = -0.3, i = -1, f
  // = 0.7 and lo = hi = 0, so the value equals sample 0.
  if (i0 >= 0 && j0 >= 0 && k0 >= 0 && i0 < m_iSize[0] - 1 && j0 < m_iSize[1] - 1 && k0 < m_iSize[2] - 1) {
    // Inside: the eight neighbours without clamping, the same arithmetic.
    const long long nx = m_iSize[0];
    const float* p = m_pData + i0 + j0 * nx + k0 * m_iSlice;
    const double fx = x - i0, fy = y - j0, fz = z - k0;
    const double a00 = p[0], a10 = p[nx], a01 = p[m_iSlice], a11 = p[nx + m_iSlice];
    const double x00 = a00 + fx * (p[1] - a00);
    const double x10 = a10 + fx * (p[nx + 1] - a10);
    const double x01 = a01 + fx * (p[m_iSlice + 1] - a01);
    const double x11 = a11 + fx * (p[nx + m_iSlice + 1] - a11);
    const double y0 = x00 + fy * (x10 - x00), y1 = x01 + fy * (x11 - x01);
    return static_cast<float>(y0 + fz * (y1 - y0));
  }
  const double c[3] = {x, y, z};
  int lo[3], hi[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    const int i = FloorIndex(c[a]);
    f[a] = c[a] - i;
    lo[a] = Clamp(i, m_iSize[a]);
    hi[a] = Clamp(i + 1, m_iSize[a]);
  }
  const long long nx = m_iSize[0];
  const float* p = m_pData;
  auto at = [&](int i, int j, int k) { return static_cast<double>(p[i + j * nx + k * m_iSlice]); };
  const double x00 = at(lo[0], lo[1], lo[2]) + f[0] * (at(hi[0], lo[1], lo[2]) - at(lo[0], lo[1], lo[2]));
  const double x10 = at(lo[0], hi[1], lo[2]) + f[0] * (at(hi[0], hi[1], lo[2]) - at(lo[0], hi[1], lo[2]));
  const double x01 = at(lo[0], lo[1], hi[2]) + f[0] * (at(hi[0], lo[1], hi[2]) - at(lo[0], lo[1], hi[2]));
  const double x11 = at(lo[0], hi[1], hi[2]) + f[0] * (at(hi[0], hi[1], hi[2]) - at(lo[0], hi[1], hi[2]));
  const double y0 = x00 + f[1] * (x10 - x00), y1 = x01 + f[1] * (x11 - x01);
  return static_cast<float>(y0 + f[2] * (y1 - y0));
}

float mevVolumeResampler::Cubic(double x, double y, double z) const
{
  const double c[3] = {x, y, z};
  double w[3][4];
  int index[3][4];
  for (int a = 0; a < 3; ++a) {
    const int i = FloorIndex(c[a]);
    CubicWeights(c[a] - i, w[a]);
    // Only taps that reach past an edge are mirrored, matching the mirror boundary the prefilter
    // uses; note that the reads come from the coefficient copy, not the raw data.
    if (i >= 1 && i + 2 < m_iSize[a]) {
      for (int t = 0; t < 4; ++t)
        index[a][t] = i - 1 + t;
    } else {
      for (int t = 0; t < 4; ++t)
        index[a][t] = Mirror(i - 1 + t, m_iSize[a]);
    }
  }
  const float* q = m_Coefficients.data();
  const long long nx = m_iSize[0];
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    double plane = 0.0;
    for (int j = 0; j < 4; ++j) {
      const float* row = q + index[1][j] * nx + index[2][k] * m_iSlice;
      plane += w[1][j] * (w[0][0] * row[index[0][0]] + w[0][1] * row[index[0][1]] + w[0][2] * row[index[0][2]]
                          + w[0][3] * row[index[0][3]]);
    }
    sum += w[2][k] * plane;
  }
  return static_cast<float>(sum);
}

// Lanczos-3 weights sinc(x) sinc(x/3) = 3 sin(pi x) sin(pi x / 3) / (pi^2 x^2), normalized to sum
// to 1 so that a constant volume stays constant. Edge taps are clamped, not mirrored.
float mevVolumeResampler::Sinc(double x, double y, double z) const
{
  constexpr int taps = 2 * kSincRadius;
  const double c[3] = {x, y, z};
  double w[3][taps];
  int index[3][taps];
  // sin(pi (f - k)) = (-1)^k sin(pi f), and sin(pi (f - k) / 3) by the angle
  // difference: three sines an axis instead of two a tap.
  constexpr double kCos[6] = {-0.5, 0.5, 1.0, 0.5, -0.5, -1.0};  // cos(k pi / 3), k = -2..3
  constexpr double kSin[6] = {-0.86602540378443865, -0.86602540378443865, 0.0,
                              0.86602540378443865,  0.86602540378443865,  0.0};
  for (int a = 0; a < 3; ++a) {
    const int i = FloorIndex(c[a]);
    const double f = c[a] - i;
    const double sf = std::sin(kPi * f), su = std::sin(kPi * f / kSincRadius), cu = std::cos(kPi * f / kSincRadius);
    double total = 0.0;
    for (int t = 0; t < taps; ++t) {
      const int k = t - kSincRadius + 1;
      const double x = f - k;
      // This case occurs only when f = 0 and k = 0, where the formula would be 0/0. The other taps
      // then have sin(pi f) = 0, so an integer coordinate returns its sample exactly.
      if (x == 0.0) {
        w[a][t] = 1.0;
      } else {
        const double sinPiX = (k & 1) ? -sf : sf;
        const double sinThird = su * kCos[t] - cu * kSin[t];
        w[a][t] = kSincRadius * sinPiX * sinThird / (kPi * kPi * x * x);
      }
      total += w[a][t];
      index[a][t] = Clamp(i + k, m_iSize[a]);
    }
    for (int t = 0; t < taps; ++t)
      w[a][t] /= total;
  }
  const long long nx = m_iSize[0];
  double sum = 0.0;
  for (int k = 0; k < taps; ++k) {
    double plane = 0.0;
    for (int j = 0; j < taps; ++j) {
      const float* row = m_pData + index[1][j] * nx + index[2][k] * m_iSlice;
      double line = 0.0;
      for (int i = 0; i < taps; ++i)
        line += w[0][i] * row[index[0][i]];
      plane += w[1][j] * line;
    }
    sum += w[2][k] * plane;
  }
  return static_cast<float>(sum);
}

// Weighted majority vote over the eight trilinear neighbours, each label weighted by the sum of
// its corners' trilinear weights.
float mevVolumeResampler::Label(double x, double y, double z) const
{
  const double c[3] = {x, y, z};
  int corner[3][2];
  double w[3][2];
  for (int a = 0; a < 3; ++a) {
    const int i = FloorIndex(c[a]);
    const double f = c[a] - i;
    corner[a][0] = Clamp(i, m_iSize[a]);
    corner[a][1] = Clamp(i + 1, m_iSize[a]);
    w[a][0] = 1.0 - f;
    w[a][1] = f;
  }
  const long long nx = m_iSize[0];
  // Inside a region all eight neighbours agree: the vote is theirs.
  const float* p00 = m_pData + corner[1][0] * nx + corner[2][0] * m_iSlice;
  const float* p10 = m_pData + corner[1][1] * nx + corner[2][0] * m_iSlice;
  const float* p01 = m_pData + corner[1][0] * nx + corner[2][1] * m_iSlice;
  const float* p11 = m_pData + corner[1][1] * nx + corner[2][1] * m_iSlice;
  const float first = p00[corner[0][0]];
  if (p00[corner[0][1]] == first && p10[corner[0][0]] == first && p10[corner[0][1]] == first
      && p01[corner[0][0]] == first && p01[corner[0][1]] == first && p11[corner[0][0]] == first
      && p11[corner[0][1]] == first)
    return first;
  // At most eight distinct labels exist, so eight slots always suffice; labels are compared with
  // float equality.
  float labels[8];
  double weights[8];
  int count = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const float label = m_pData[corner[0][i] + corner[1][j] * nx + corner[2][k] * m_iSlice];
        const double weight = w[0][i] * w[1][j] * w[2][k];
        int slot = 0;
        while (slot < count && labels[slot] != label)
          ++slot;
        if (slot == count) {
          labels[count] = label;
          weights[count++] = 0.0;
        }
        weights[slot] += weight;
      }
  // The vote starts from the nearest label's own weight, and only a strictly greater weight
  // replaces it, so ties go to the nearest label. Example: weights of 0.5 each for labels A and B,
  // with B nearest, give B.
  float best = Nearest(x, y, z);
  double bestWeight = 0.0;
  for (int s = 0; s < count; ++s)
    if (labels[s] == best)
      bestWeight = weights[s];
  for (int s = 0; s < count; ++s)
    if (weights[s] > bestWeight) {
      best = labels[s];
      bestWeight = weights[s];
    }
  return best;
}

float mevVolumeResampler::ValueAt(double x, double y, double z, float pad) const
{
  // The negated test also sends NaN coordinates to the pad value. Both limits are inclusive.
  if (!(x >= -0.5 && x <= m_iSize[0] - 0.5 && y >= -0.5 && y <= m_iSize[1] - 0.5 && z >= -0.5
        && z <= m_iSize[2] - 0.5))
    return pad;
  switch (m_Kind) {
    case mevInterpolation::kNearest: return Nearest(x, y, z);
    case mevInterpolation::kLinear: return Linear(x, y, z);
    case mevInterpolation::kCubic: return Cubic(x, y, z);
    case mevInterpolation::kSinc: return Sinc(x, y, z);
    case mevInterpolation::kLabel: return Label(x, y, z);
  }
  // Reached only for a value outside the enumeration.
  return pad;
}

namespace {

// The row loop of one kind, with the kind's read inlined.
template <class Read>
void ResampleRows(const double A[12], const int inSize[3], const int outSize[3], float pad, float* out, int firstSlice,
                  int endSlice, Read read)
{
  // A is a row-major 3x4 map from output index (i, j, k) to input coordinates: x = A0 i + A1 j +
  // A2 k + A3. The j and k terms are computed once per row, and the inside test is the same as in
  // ValueAt.
  const long long nx = outSize[0], slice = nx * outSize[1];
  const double high[3] = {inSize[0] - 0.5, inSize[1] - 0.5, inSize[2] - 0.5};
  for (int k = firstSlice; k < endSlice; ++k)
    for (int j = 0; j < outSize[1]; ++j) {
      const double base[3] = {A[1] * j + A[2] * k + A[3], A[5] * j + A[6] * k + A[7], A[9] * j + A[10] * k + A[11]};
      float* row = out + j * nx + k * slice;
      for (int i = 0; i < outSize[0]; ++i) {
        const double x = base[0] + A[0] * i, y = base[1] + A[4] * i, z = base[2] + A[8] * i;
        row[i] = x >= -0.5 && x <= high[0] && y >= -0.5 && y <= high[1] && z >= -0.5 && z <= high[2] ? read(x, y, z)
                                                                                                     : pad;
      }
    }
}

}  // namespace

void mevVolumeResampler::ResampleSlices(const double A[12], const int outSize[3], float pad, float* out,
                                        int firstSlice, int endSlice, bool avx2) const
{
#if RAZOZO_X86
  // The avx2 flag takes effect only in x86 builds; elsewhere the portable loop always runs.
  if (avx2) {
    ResampleSlicesAVX2(A, outSize, pad, out, firstSlice, endSlice);
    return;
  }
#endif
  // Switching once per call, outside the loops, lets each ResampleRows instance inline its kind's
  // read.
  switch (m_Kind) {
    case mevInterpolation::kNearest:
      ResampleRows(A, m_iSize, outSize, pad, out, firstSlice, endSlice,
                   [this](double x, double y, double z) { return Nearest(x, y, z); });
      break;
    case mevInterpolation::kLinear:
      ResampleRows(A, m_iSize, outSize, pad, out, firstSlice, endSlice,
                   [this](double x, double y, double z) { return Linear(x, y, z); });
      break;
    case mevInterpolation::kCubic:
      ResampleRows(A, m_iSize, outSize, pad, out, firstSlice, endSlice,
                   [this](double x, double y, double z) { return Cubic(x, y, z); });
      break;
    case mevInterpolation::kSinc:
      ResampleRows(A, m_iSize, outSize, pad, out, firstSlice, endSlice,
                   [this](double x, double y, double z) { return Sinc(x, y, z); });
      break;
    case mevInterpolation::kLabel:
      ResampleRows(A, m_iSize, outSize, pad, out, firstSlice, endSlice,
                   [this](double x, double y, double z) { return Label(x, y, z); });
      break;
  }
}

bool mevVolumeResampler::AVX2Covers() const
{
  // The AVX2 build is used only for nearest, or for linear and label with at least two samples
  // along x, with every axis non-empty and the voxel count within int range.
  const bool kind = m_Kind == mevInterpolation::kNearest
                    || ((m_Kind == mevInterpolation::kLinear || m_Kind == mevInterpolation::kLabel) && m_iSize[0] >= 2);
  return kind && m_iSize[0] >= 1 && m_iSize[1] >= 1 && m_iSize[2] >= 1 && m_iSlice * m_iSize[2] <= INT_MAX;
}

bool mevVolumeResampler::Resample(const double A[12], const int outSize[3], float pad, float* out, int threads,
                                  mevResamplePath path) const
{
  // Detected once per process; function-local static initialization is thread-safe.
  static const bool hasAVX2 = ProcessorHasAVX2();
  const bool avx2 = path != mevResamplePath::Portable && hasAVX2 && AVX2Covers();
  // A forced AVX2 path that is unavailable returns false without writing to out, while Automatic
  // quietly falls back to the portable build.
  if (path == mevResamplePath::AVX2 && !avx2)
    return false;
  const int slices = outSize[2];
  // Clamped to [1, slices]; with zero slices a single call runs over an empty range.
  threads = std::max(1, std::min(threads, slices));
  if (threads == 1) {
    ResampleSlices(A, outSize, pad, out, 0, slices, avx2);
    return true;
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // Each thread writes its own slices [slices*t/threads, slices*(t+1)/threads). With 10 slices
    // and 4 threads the ranges are 0-2, 2-5, 5-7 and 7-10.
    const int first = static_cast<int>(static_cast<long long>(slices) * t / threads);
    const int end = static_cast<int>(static_cast<long long>(slices) * (t + 1) / threads);
    // A and outSize are captured as pointers, which holds only because every worker is joined
    // before this function returns.
    workers.emplace_back([=] { ResampleSlices(A, outSize, pad, out, first, end, avx2); });
  }
  for (std::thread& worker : workers)
    worker.join();
  return true;
}
