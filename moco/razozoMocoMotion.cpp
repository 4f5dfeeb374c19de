/*
 * Turns per-volume rigid motion into the summary measures and text files of a motion-correction
 * run, and computes DVARS from the raw volumes. MeasureMotion combines FramewiseDisplacement with
 * RmsDeviation, measured against the identity and against the previous volume. The format
 * functions need a measures record with one entry per motion volume. The DVARS functions read each
 * volume as a short array at the given voxel indices.
 */
#include "moco/razozoMocoMotion.h"

#include <cmath>

#include "base/console.h"

std::vector<double> FramewiseDisplacement(const std::vector<razozoMocoVolumeMotion>& motion, double radius)
{
  std::vector<double> fd(motion.size(), 0.0);
  // Example: a step of 0.1 mm in x and 0.002 rad about z with radius 50 gives 0.1 + 50·0.002 = 0.2
  // mm.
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
    // moved builds this row of D·centre + d, the displacement of the ball's centre, while trace
    // sums the squared entries of D, giving tr(DᵀD).
    double moved = b[4 * row + 3] - a[4 * row + 3];
    for (int col = 0; col < 3; ++col) {
      const double d = b[4 * row + col] - a[4 * row + col];
      trace += d * d;
      moved += d * centre[col];
    }
    shift += moved * moved;
  }
  // radius²/5 is the mean of one coordinate squared over a solid ball, which averages |Dx|² over
  // its points. Example: a pure 1 mm translation gives sqrt(0 + 1) = 1.
  return std::sqrt(radius * radius / 5.0 * trace + shift);
}

razozoMocoMeasures MeasureMotion(const std::vector<razozoMocoVolumeMotion>& motion, const double centre[3],
                                 double fdRadius)
{
  static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  razozoMocoMeasures m;
  m.fd = FramewiseDisplacement(motion, fdRadius);
  for (size_t v = 0; v < motion.size(); ++v) {
    // The absolute measure compares each matrix with the identity, and both measures use
    // kRmsRadius whatever fdRadius is.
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

std::string FormatMotionTable(const std::vector<razozoMocoVolumeMotion>& motion, const razozoMocoMeasures& m)
{
  std::string text =
      "trans_x\ttrans_y\ttrans_z\trot_x\trot_y\trot_z\tframewise_displacement\trms_relative\trms_absolute\n";
  for (size_t v = 0; v < motion.size(); ++v) {
    const razozoMocoVolumeMotion& x = motion[v];
    text += FormatText("%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t%.8g\n", x.t[0], x.t[1], x.t[2], x.r[0], x.r[1],
                       x.r[2], m.fd[v], m.rmsRelative[v], m.rmsAbsolute[v]);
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
  // A zero mean signal leaves every value 0; fabs lets a negative mean scale the result too.
  if (!(std::fabs(signal) > 0.0))
    return dvars;
  for (size_t v = 1; v < volumes.size(); ++v) {
    double sum = 0.0;
    for (long long i : voxels) {
      const double change = static_cast<double>(volumes[v][i]) - volumes[v - 1][i];
      sum += change * change;
    }
    // Example: four voxels that each change by 10, with a mean signal of 1000, give sqrt(400/4) =
    // 10, which is 1%.
    dvars[v] = 100.0 * std::sqrt(sum / static_cast<double>(voxels.size())) / std::fabs(signal);
  }
  return dvars;
}

std::vector<double> StandardizedDvars(const std::vector<const short*>& volumes, const std::vector<long long>& voxels)
{
  std::vector<double> dvars(volumes.size(), 0.0);
  const size_t n = volumes.size(), m = voxels.size();
  // Fewer than three volumes, or no voxels, leave every value 0.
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
    // This is n times the population variance, the same scale as the covariance sum, so their
    // ratio is the autocorrelation.
    const double variance = squares[k] - static_cast<double>(n) * mean * mean;
    // Lag-one autocovariance about the mean: the sum over v >= 1 of
    // (x_v - mean)(x_v-1 - mean).
    const double first = volumes[0][voxels[k]], last = volumes[n - 1][voxels[k]];
    // Expanding that sum gives lagged - mean·(sum without the last volume + sum without the first)
    // + (n - 1)·mean², hence 2·sum - first - last.
    const double covariance = lagged[k] - mean * (2.0 * sum[k] - first - last) + static_cast<double>(n - 1) * mean * mean;
    const double r = variance > 0.0 ? covariance / variance : 0.0;
    // variance/n is the voxel's s², so each voxel adds 2s²(1 - r).
    expected += 2.0 * variance / static_cast<double>(n) * (1.0 - r);
  }
  expected = std::sqrt(expected / static_cast<double>(m));
  if (!(expected > 0.0))
    return dvars;
  for (size_t v = 1; v < n; ++v)
    dvars[v] = std::sqrt(change[v] / static_cast<double>(m)) / expected;
  return dvars;
}
