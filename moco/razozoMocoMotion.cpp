#include "moco/razozoMocoMotion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/console.h"

std::vector<double> FramewiseDisplacement(const std::vector<razozoMocoVolumeMotion>& motion, double radius)
{
  std::vector<double> fd(motion.size(), 0.0);
  for (size_t v = 1; v < motion.size(); ++v) {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a)
      sum += std::fabs(motion[v].t[a] - motion[v - 1].t[a]) + radius * std::fabs(motion[v].r[a] - motion[v - 1].r[a]);
    fd[v] = sum;
  }
  return fd;
}

double RmsDeviation(const double a[16], const double b[16], const double centre[3], double radius)
{
  double trace = 0.0, shift = 0.0;
  for (int row = 0; row < 3; ++row) {
    double moved = b[4 * row + 3] - a[4 * row + 3];
    for (int col = 0; col < 3; ++col) {
      const double d = b[4 * row + col] - a[4 * row + col];
      trace += d * d;
      moved += d * centre[col];
    }
    shift += moved * moved;
  }
  return std::sqrt(radius * radius / 5.0 * trace + shift);
}

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// numpy's percentile with the "lower" method: the value at floor(q (n - 1))
// of the sorted values.
double LowerPercentile(std::vector<float>& values, double q)
{
  const size_t k = static_cast<size_t>(std::floor(q * static_cast<double>(values.size() - 1)));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

// The median, the mean of the two middle values for an even count.
double Median(std::vector<float> values)
{
  const size_t n = values.size(), k = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  double m = values[k];
  if (n % 2 == 0)
    m = 0.5 * (m + *std::max_element(values.begin(), values.begin() + static_cast<long>(k)));
  return m;
}

std::string Value(double x)
{
  return std::isnan(x) ? "n/a" : FormatText("%.8g", x);
}

}  // namespace

std::vector<char> BrainMaskOfMean(const float* mean, long long voxels)
{
  std::vector<float> positive;
  for (long long i = 0; i < voxels; ++i)
    if (mean[i] > 0.0f)
      positive.push_back(mean[i]);
  std::vector<char> mask(static_cast<size_t>(voxels), 0);
  if (positive.empty())
    return mask;
  const size_t k = positive.size() * 98 / 100;
  std::nth_element(positive.begin(), positive.begin() + static_cast<long>(k), positive.end());
  const double threshold = kBrainFraction * positive[k];
  for (long long i = 0; i < voxels; ++i)
    mask[static_cast<size_t>(i)] = mean[i] > threshold;
  return mask;
}

razozoMocoDvars ComputeDvars(const float* series, long long voxels, int volumes, const std::vector<char>& mask)
{
  razozoMocoDvars out;
  out.dvars.assign(static_cast<size_t>(volumes), kMissing);
  out.stdDvars.assign(static_cast<size_t>(volumes), kMissing);
  std::vector<float> all;
  for (long long i = 0; i < voxels; ++i)
    if (mask[static_cast<size_t>(i)])
      for (int v = 0; v < volumes; ++v)
        all.push_back(series[v * voxels + i]);
  if (volumes < 2 || all.empty())
    return out;
  const double median = Median(all);
  if (!(median > 0.0))
    return out;
  const double scale = 1000.0 / median;
  // Per voxel: robust standard deviation and lag-1 autocorrelation; the
  // squared changes summed per volume pair.
  std::vector<double> squares(static_cast<size_t>(volumes), 0.0);
  double sdSum = 0.0;
  long long kept = 0;
  std::vector<float> values(static_cast<size_t>(volumes)), sorted;
  std::vector<double> centred(static_cast<size_t>(volumes));
  for (size_t j = 0; j < all.size(); j += static_cast<size_t>(volumes)) {
    for (int v = 0; v < volumes; ++v)
      values[v] = static_cast<float>(all[j + v] * scale);
    sorted = values;
    const double sd = (LowerPercentile(sorted, 0.75) - LowerPercentile(sorted, 0.25)) / 1.349;
    if (!(sd > 1e-7))
      continue;
    double mean = 0.0;
    for (int v = 0; v < volumes; ++v)
      mean += values[v];
    mean /= volumes;
    double r0 = 0.0, r1 = 0.0;
    for (int v = 0; v < volumes; ++v) {
      centred[v] = values[v] - mean;
      r0 += centred[v] * centred[v];
      if (v > 0)
        r1 += centred[v] * centred[v - 1];
    }
    const double ar1 = r0 > 0.0 ? r1 / r0 : 0.0;
    sdSum += std::sqrt(std::max(0.0, 2.0 * (1.0 - ar1))) * sd;
    ++kept;
    for (int v = 1; v < volumes; ++v) {
      const double d = static_cast<double>(values[v]) - values[v - 1];
      squares[v] += d * d;
    }
  }
  if (kept == 0)
    return out;
  const double expected = sdSum / static_cast<double>(kept);
  for (int v = 1; v < volumes; ++v) {
    out.dvars[v] = std::sqrt(squares[v] / static_cast<double>(kept));
    out.stdDvars[v] = expected > 0.0 ? out.dvars[v] / expected : kMissing;
  }
  return out;
}

razozoMocoMeasures MeasureMotion(const std::vector<razozoMocoVolumeMotion>& motion, const double centre[3],
                                 double fdRadius)
{
  static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  razozoMocoMeasures m;
  m.fd = FramewiseDisplacement(motion, fdRadius);
  for (size_t v = 0; v < motion.size(); ++v) {
    m.rmsAbsolute.push_back(RmsDeviation(identity, motion[v].matrix, centre, kRmsRadius));
    m.rmsRelative.push_back(v == 0 ? 0.0 : RmsDeviation(motion[v - 1].matrix, motion[v].matrix, centre, kRmsRadius));
  }
  return m;
}

std::string FormatParFile(const std::vector<razozoMocoVolumeMotion>& motion)
{
  std::string text;
  for (const razozoMocoVolumeMotion& v : motion)
    text += FormatText("%.8g  %.8g  %.8g  %.8g  %.8g  %.8g\n", v.r[0], v.r[1], v.r[2], v.t[0], v.t[1], v.t[2]);
  return text;
}

std::string FormatMotionTable(const std::vector<razozoMocoVolumeMotion>& motion, const razozoMocoMeasures& m,
                              const razozoMocoDvars& dvars)
{
  std::string text = "trans_x\ttrans_y\ttrans_z\trot_x\trot_y\trot_z\tframewise_displacement\tdvars\tstd_dvars\trmsd"
                     "\trms_absolute\n";
  for (size_t v = 0; v < motion.size(); ++v) {
    const razozoMocoVolumeMotion& x = motion[v];
    text += FormatText("%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t", x.t[0], x.t[1], x.t[2], x.r[0], x.r[1], x.r[2]);
    text += Value(v == 0 ? kMissing : m.fd[v]) + "\t" + Value(dvars.dvars[v]) + "\t" + Value(dvars.stdDvars[v]) + "\t"
            + Value(v == 0 ? kMissing : m.rmsRelative[v]) + "\t" + Value(m.rmsAbsolute[v]) + "\n";
  }
  return text;
}

std::vector<double> DvarsPercent(const std::vector<const short*>& volumes, const std::vector<long long>& voxels)
{
  std::vector<double> dvars(volumes.size(), 0.0);
  if (voxels.empty() || volumes.empty())
    return dvars;
  double signal = 0.0;
  for (const short* volume : volumes)
    for (long long i : voxels)
      signal += volume[i];
  signal /= static_cast<double>(volumes.size()) * static_cast<double>(voxels.size());
  if (!(std::fabs(signal) > 0.0))
    return dvars;
  for (size_t v = 1; v < volumes.size(); ++v) {
    double sum = 0.0;
    for (long long i : voxels) {
      const double change = static_cast<double>(volumes[v][i]) - volumes[v - 1][i];
      sum += change * change;
    }
    dvars[v] = 100.0 * std::sqrt(sum / static_cast<double>(voxels.size())) / std::fabs(signal);
  }
  return dvars;
}

std::vector<double> StandardizedDvars(const std::vector<const short*>& volumes, const std::vector<long long>& voxels)
{
  std::vector<double> dvars(volumes.size(), 0.0);
  const size_t n = volumes.size(), m = voxels.size();
  if (m == 0 || n < 3)
    return dvars;
  // Volume by volume (each volume read in order): every voxel's sum, sum of
  // squares and lag-one products, and each volume's squared change.
  std::vector<double> sum(m, 0.0), squares(m, 0.0), lagged(m, 0.0), change(n, 0.0);
  for (size_t v = 0; v < n; ++v) {
    const short* volume = volumes[v];
    const short* previous = v > 0 ? volumes[v - 1] : nullptr;
    for (size_t k = 0; k < m; ++k) {
      const double x = volume[voxels[k]];
      sum[k] += x;
      squares[k] += x * x;
      if (previous) {
        const double before = previous[voxels[k]];
        lagged[k] += x * before;
        change[v] += (x - before) * (x - before);
      }
    }
  }
  double expected = 0.0;
  for (size_t k = 0; k < m; ++k) {
    const double mean = sum[k] / static_cast<double>(n);
    const double variance = squares[k] - static_cast<double>(n) * mean * mean;
    // Lag-one autocovariance about the mean: the sum over v >= 1 of
    // (x_v - mean)(x_v-1 - mean).
    const double first = volumes[0][voxels[k]], last = volumes[n - 1][voxels[k]];
    const double covariance = lagged[k] - mean * (2.0 * sum[k] - first - last) + static_cast<double>(n - 1) * mean * mean;
    const double r = variance > 0.0 ? covariance / variance : 0.0;
    expected += 2.0 * variance / static_cast<double>(n) * (1.0 - r);
  }
  expected = std::sqrt(expected / static_cast<double>(m));
  if (!(expected > 0.0))
    return dvars;
  for (size_t v = 1; v < n; ++v)
    dvars[v] = std::sqrt(change[v] / static_cast<double>(m)) / expected;
  return dvars;
}

std::string FormatRmsFile(const std::vector<double>& rms, bool relative)
{
  std::string text;
  for (size_t v = relative ? 1 : 0; v < rms.size(); ++v)
    text += FormatText("%.8g\n", rms[v]);
  return text;
}
