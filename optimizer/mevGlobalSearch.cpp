#include "optimizer/mevGlobalSearch.h"

#include <algorithm>
#include <cmath>

#include "metric/mevFastNMI.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "optimizer/mevStepObserver.h"
#include "transform/mevTransformAffine.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

void Multiply3(const double a[9], const double b[9], double out[9])
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

void Transpose3(const double a[9], double out[9])
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * c + r] = a[3 * r + c];
}

double Determinant3(const double a[9])
{
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// The rotation by `degrees` about the unit axis n (Rodrigues).
std::array<double, 9> AxisRotation(const double n[3], double degrees)
{
  const double a = degrees / kDegreesPerRadian, c = std::cos(a), s = std::sin(a), v = 1.0 - c;
  return {c + n[0] * n[0] * v,        n[0] * n[1] * v - n[2] * s, n[0] * n[2] * v + n[1] * s,
          n[1] * n[0] * v + n[2] * s, c + n[1] * n[1] * v,        n[1] * n[2] * v - n[0] * s,
          n[2] * n[0] * v - n[1] * s, n[2] * n[1] * v + n[0] * s, c + n[2] * n[2] * v};
}

// The angle (degrees) of the rotation taking b to a.
double AngleBetween(const double a[9], const double b[9])
{
  double trace = 0.0;
  for (int i = 0; i < 9; ++i)
    trace += a[i] * b[i];  // trace of a b^T
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * kDegreesPerRadian;
}

// Eigenvectors (columns of `vectors`) and eigenvalues of a symmetric 3x3
// matrix by cyclic Jacobi rotations, sorted by decreasing eigenvalue.
void SymmetricEigen(const double m[9], double vectors[9], double values[3])
{
  double a[9];
  std::copy(m, m + 9, a);
  double v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
    if (off <= 1e-30 * (a[0] * a[0] + a[4] * a[4] + a[8] * a[8]) || off == 0.0)
      break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double apq = a[3 * p + q];
        if (apq == 0.0)
          continue;
        const double theta = (a[3 * q + q] - a[3 * p + p]) / (2.0 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {  // a = J^T a J, column then row
          const double akp = a[3 * k + p], akq = a[3 * k + q];
          a[3 * k + p] = c * akp - s * akq;
          a[3 * k + q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[3 * p + k], aqk = a[3 * q + k];
          a[3 * p + k] = c * apk - s * aqk;
          a[3 * q + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[3 * k + p], vkq = v[3 * k + q];
          v[3 * k + p] = c * vkp - s * vkq;
          v[3 * k + q] = s * vkp + c * vkq;
        }
      }
  }
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int i, int j) { return a[4 * i] > a[4 * j] || (a[4 * i] == a[4 * j] && i < j); });
  for (int c = 0; c < 3; ++c) {
    values[c] = a[4 * order[c]];
    for (int r = 0; r < 3; ++r)
      vectors[3 * r + c] = v[3 * r + order[c]];
  }
}

struct Candidate
{
  double linear[9];  // a rotation, times the flip of x when flipped
  double translation[3];
  bool flipped = false;
  double value = 0.0;  // minus the NMI after the brief translation steps
};

// Anchors a linear part so that the target point `from` lands on the source point `to`.
Candidate Anchored(const double linear[9], const double from[3], const double to[3], bool flipped)
{
  Candidate c;
  std::copy(linear, linear + 9, c.linear);
  for (int r = 0; r < 3; ++r)
    c.translation[r] = to[r] - (linear[3 * r] * from[0] + linear[3 * r + 1] * from[1] + linear[3 * r + 2] * from[2]);
  c.flipped = flipped;
  return c;
}

void MatrixOf(const Candidate& c, double m[12])
{
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k)
      m[4 * r + k] = c.linear[3 * r + k];
    m[4 * r + 3] = c.translation[r];
  }
}

// The largest distance between two mappings of the centre and of the six
// points `radius` away from it along the axes.
double Displacement(const double a[12], const double b[12], const double centre[3], double radius)
{
  double largest = 0.0;
  for (int k = 0; k < 7; ++k) {
    double p[3] = {centre[0], centre[1], centre[2]};
    if (k > 0)
      p[(k - 1) / 2] += (k % 2 ? radius : -radius);
    double d2 = 0.0;
    for (int r = 0; r < 3; ++r) {
      const double d = (a[4 * r] - b[4 * r]) * p[0] + (a[4 * r + 1] - b[4 * r + 1]) * p[1]
                     + (a[4 * r + 2] - b[4 * r + 2]) * p[2] + a[4 * r + 3] - b[4 * r + 3];
      d2 += d * d;
    }
    largest = std::max(largest, std::sqrt(d2));
  }
  return largest;
}

// Two coarse optima closer than this are one basin: the coarse level has
// shallow optima a few millimetres apart, which the levels merge.
constexpr double kSameBasinMm = 10.0;
// How far the levels of the rigid preset reach: from the movements of up to
// 15 degrees and 15 mm they recover, the coarse refinement moves the start
// by up to 28 degrees and 26 mm (at the target's centre of mass) on the
// pairs of ../shared/data, the coarse optimum lying off the final one.
constexpr double kLevelsReachDegrees = 30.0, kLevelsReachMm = 30.0;

const double kFlipX[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};

// The candidate with its translation moved by a few L-BFGS steps on minus the NMI.
void OptimiseTranslation(mevFastNMI& fast, Candidate& c, const mevGlobalSearchSettings& settings, int& evaluations)
{
  double base[12];
  MatrixOf(c, base);
  std::vector<double> x(3, 0.0), lastX;
  double lastValue = 0.0;
  auto f = [&](const std::vector<double>& v, std::vector<double>* g) {
    if (!g || v != lastX) {
      double m[12];
      std::copy(base, base + 12, m);
      for (int r = 0; r < 3; ++r)
        m[4 * r + 3] += v[r];
      lastValue = -fast.Value(m);
      lastX = v;
      ++evaluations;
    }
    if (g) {
      double dm[12];
      fast.GradientOfLastValue(dm);
      g->assign({-dm[3], -dm[7], -dm[11]});
    }
    return lastValue;
  };
  mevLBFGSSettings lbfgs;
  lbfgs.maxIterations = settings.translationIterations;
  lbfgs.maxStep = settings.translationStep;
  lbfgs.minStep = 0.25;
  lbfgs.relativeGain = 1e-4;
  const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(x, f, lbfgs);
  for (int r = 0; r < 3; ++r)
    c.translation[r] += x[r];
  c.value = result.value;
}

// Rigid L-BFGS steps from parameters p (rewritten with the result);
// answers minus the NMI reached.
double Refine(mevFastNMI& fast, double p[22], const mevGlobalSearchSettings& settings, int& evaluations)
{
  mevTransformAffine transform;
  transform.m_iDimension = 3;
  for (int i = 0; i < 22; ++i)
    transform.SetParameterValueNoUpdate(i, static_cast<float>(p[i]));
  transform.UpdateMatrix();
  mevFastAffineObjective objective(fast, transform, 0, settings.radius);
  std::vector<double> x = objective.StartVariables();
  mevLBFGSSettings lbfgs;
  lbfgs.maxIterations = settings.refineIterations;
  lbfgs.maxStep = settings.refineStep;
  lbfgs.minStep = 0.01;
  lbfgs.relativeGain = 1e-5;
  const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(x, [&](const std::vector<double>& v, std::vector<double>* g) {
    return objective.Evaluate(v, g);
  }, lbfgs);
  evaluations += result.evaluations + result.gradientEvaluations;
  objective.WriteTo(x, transform);
  for (int i = 0; i < 22; ++i)
    p[i] = transform.GetParameterValue(i);
  return result.value;
}

// The candidates in their fixed order: the image centres matched, then for
// each handedness the principal axes (every sign choice) and the grid,
// both about the centres of mass.
std::vector<Candidate> Candidates(const mevImageMoments& target, const mevImageMoments& source, bool flips)
{
  std::vector<Candidate> candidates;
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  candidates.push_back(Anchored(identity, target.centre, source.centre, false));
  for (int flipped = 0; flipped <= (flips ? 1 : 0); ++flipped) {
    // Principal axes: source axes = L target axes, up to the axes' signs.
    double targetT[9];
    Transpose3(target.axes, targetT);
    for (int signs = 0; signs < 8; ++signs) {
      const double D[9] = {(signs & 1) ? -1.0 : 1.0, 0, 0, 0, (signs & 2) ? -1.0 : 1.0, 0, 0, 0, (signs & 4) ? -1.0 : 1.0};
      if ((Determinant3(D) < 0.0) != (flipped == 1))
        continue;
      double SD[9], L[9];
      Multiply3(source.axes, D, SD);
      Multiply3(SD, targetT, L);
      candidates.push_back(Anchored(L, target.mass, source.mass, flipped == 1));
    }
    for (const auto& g : mevGlobalSearch::RotationGrid()) {
      double L[9];
      if (flipped)
        Multiply3(g.data(), kFlipX, L);
      else
        std::copy(g.begin(), g.end(), L);
      candidates.push_back(Anchored(L, target.mass, source.mass, flipped == 1));
    }
  }
  return candidates;
}

}  // namespace

bool ComputeImageMoments(const mevImageDataT<short>& image, mevImageMoments& moments)
{
  if (image.IsEmpty() || image.GetDimension() != 3)
    return false;
  const mevImageInfo& info = image.m_ImageInfo;
  const int* size = info.m_iSize;
  const short* data = image.GetImageData();
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2];
  const auto range = std::minmax_element(data, data + count);
  if (*range.first == *range.second)
    return false;
  // Intensities a tenth of the range above the minimum: the noise of an
  // empty background would pull the centre towards the field's centre.
  const double floor = *range.first + 0.1 * (*range.second - *range.first);
  double sum = 0.0, first[3] = {0, 0, 0}, second[9] = {};
  long long i = 0;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x, ++i) {
        const double w = data[i] - floor;
        if (w <= 0.0)
          continue;
        const double p[3] = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
        sum += w;
        for (int a = 0; a < 3; ++a) {
          first[a] += w * p[a];
          for (int b = 0; b < 3; ++b)
            second[3 * a + b] += w * p[a] * p[b];
        }
      }
  if (!(sum > 0.0))
    return false;
  double index[3], covariance[9];
  for (int a = 0; a < 3; ++a)
    index[a] = first[a] / sum;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      covariance[3 * a + b] = second[3 * a + b] / sum - index[a] * index[b];
  // To world: the grid's linear map A carries the covariance to A C A^T.
  double A[9], AC[9], At[9], world[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      A[3 * r + c] = info.m_fImageToWorldMatrix[r][c];
  Multiply3(A, covariance, AC);
  Transpose3(A, At);
  Multiply3(AC, At, world);
  for (int r = 0; r < 3; ++r) {
    const double* row = A + 3 * r;
    const double t = info.m_fImageToWorldMatrix[r][3];
    moments.mass[r] = row[0] * index[0] + row[1] * index[1] + row[2] * index[2] + t;
    moments.centre[r] = row[0] * (size[0] - 1) / 2.0 + row[1] * (size[1] - 1) / 2.0 + row[2] * (size[2] - 1) / 2.0 + t;
  }
  SymmetricEigen(world, moments.axes, moments.spreads);
  if (Determinant3(moments.axes) < 0.0)
    for (int r = 0; r < 3; ++r)
      moments.axes[3 * r + 2] = -moments.axes[3 * r + 2];
  return true;
}

const std::vector<std::array<double, 9>>& mevGlobalSearch::RotationGrid()
{
  static const std::vector<std::array<double, 9>> grid = [] {
    // The 24 rotations of the cube: signed permutation matrices of
    // determinant +1, in a fixed order.
    std::vector<std::array<double, 9>> cube;
    const int permutations[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (const auto& permutation : permutations)
      for (int signs = 0; signs < 8; ++signs) {
        std::array<double, 9> m{};
        for (int r = 0; r < 3; ++r)
          m[3 * r + permutation[r]] = (signs >> r & 1) ? -1.0 : 1.0;
        if (Determinant3(m.data()) > 0.0)
          cube.push_back(m);
      }
    // Each composed with the identity and with 30-degree turns about the
    // eight diagonals: the cube alone leaves orientations 62.8 degrees
    // from its nearest rotation, these bring every one within 36.6 (found by
    // climbing from the worst of 100000 random orientations; 37 is stated).
    std::vector<std::array<double, 9>> turns = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const double d = 1.0 / std::sqrt(3.0);
    for (int signs = 0; signs < 8; ++signs) {
      const double n[3] = {(signs & 1) ? -d : d, (signs & 2) ? -d : d, (signs & 4) ? -d : d};
      turns.push_back(AxisRotation(n, 30.0));
    }
    std::vector<std::array<double, 9>> all;
    for (const auto& c : cube)
      for (const auto& t : turns) {
        std::array<double, 9> m;
        Multiply3(c.data(), t.data(), m.data());
        all.push_back(m);
      }
    return all;
  }();
  return grid;
}

void mevGlobalSearch::RotationAngles(const double R[9], double angles[3])
{
  // R = [cb cc, cb sc, -sb; sa sb cc - ca sc, sa sb sc + ca cc, sa cb; ca sb cc + sa sc, ca sb sc - sa cc, ca cb]
  const double sb = std::clamp(-R[2], -1.0, 1.0);
  const double b = std::asin(sb);
  double a, c;
  if (std::hypot(R[0], R[1]) > 1e-9) {
    a = std::atan2(R[5], R[8]);
    c = std::atan2(R[1], R[0]);
  } else {
    // cos b = 0: only a - c (b = 90) or a + c (b = -90) counts; take c = 0,
    // leaving R[3] = sa sb and R[4] = ca.
    c = 0.0;
    a = std::atan2(R[3] * sb, R[4]);
  }
  angles[0] = a * kDegreesPerRadian;
  angles[1] = b * kDegreesPerRadian;
  angles[2] = c * kDegreesPerRadian;
}

void mevGlobalSearch::RigidParameters(const double m[12], const double centre[3], bool flipped, double p[22])
{
  std::fill(p, p + 22, 0.0);
  double linear[9], rotation[9];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      linear[3 * r + k] = m[4 * r + k];
  if (flipped)
    Multiply3(linear, kFlipX, rotation);  // the flip is its own inverse
  else
    std::copy(linear, linear + 9, rotation);
  RotationAngles(rotation, p + 4);
  p[8] = flipped ? -1.0 : 1.0;
  p[9] = p[10] = p[11] = 1.0;
  // y = L (x - c) + c + t, so t = m's translation - c + L c.
  for (int r = 0; r < 3; ++r) {
    p[12 + r] = centre[r];
    p[r] = m[4 * r + 3] - centre[r] + linear[3 * r] * centre[0] + linear[3 * r + 1] * centre[1] + linear[3 * r + 2] * centre[2];
  }
}

mevGlobalSearchResult mevGlobalSearch::Run(mevFastNMI& fast, mevFastNMI* scout, const double start[22],
                                           const mevImageMoments& target, const mevImageMoments& source,
                                           const mevGlobalSearchSettings& settings)
{
  mevFastNMI& brief = scout ? *scout : fast;
  mevGlobalSearchResult result;
  int evaluations = 0;
  const double centre[3] = {start[12], start[13], start[14]};

  std::vector<Candidate> candidates = Candidates(target, source, settings.flips);

  // The start's own value, the mark every candidate is compared with.
  double startMatrix[12];
  mevFastAffineObjective::ComposeMatrix(start, startMatrix);
  result.startValue = fast.Value(startMatrix);
  ++evaluations;
  double best = result.startValue;
  if (settings.observer)
    settings.observer->OnStep(0, best);
  for (size_t k = 0; k < candidates.size(); ++k) {
    OptimiseTranslation(brief, candidates[k], settings, evaluations);
    best = std::max(best, -candidates[k].value);
    if (settings.observer)
      settings.observer->OnStep(static_cast<int>(k + 1), best);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.value < b.value; });

  // The start, then the best candidates that differ from those already
  // taken by 20 degrees or 20 mm.
  double winner[22], startRefined[22];
  std::copy(start, start + 22, startRefined);
  double winnerValue = Refine(fast, startRefined, settings, evaluations);
  std::copy(startRefined, startRefined + 22, winner);
  result.startWon = true;
  std::vector<const Candidate*> taken;
  for (const Candidate& c : candidates) {
    if (static_cast<int>(taken.size()) >= settings.refined)
      break;
    bool distinct = true;
    for (const Candidate* t : taken) {
      const double shift = std::hypot(c.translation[0] - t->translation[0], c.translation[1] - t->translation[1],
                                      c.translation[2] - t->translation[2]);
      if (c.flipped == t->flipped && AngleBetween(c.linear, t->linear) < 20.0 && shift < 20.0)
        distinct = false;
    }
    if (!distinct)
      continue;
    taken.push_back(&c);
    double m[12], p[22];
    MatrixOf(c, m);
    RigidParameters(m, centre, c.flipped, p);
    const double value = Refine(fast, p, settings, evaluations);
    if (value < winnerValue) {
      winnerValue = value;
      std::copy(p, p + 22, winner);
      result.startWon = false;
      result.flipped = c.flipped;
    }
  }
  // A winner that ends where the refined start ended is the start's own
  // basin. When the refined start also lies within the levels' own reach
  // of the start, the levels start from the start itself, exactly as
  // without the search (their end points on a flat optimum depend on the
  // start by up to a millimetre or two); from further away they start from
  // the refined start, which the levels' first steps may not reach.
  double refinedStart[12], winnerMatrix[12];
  mevFastAffineObjective::ComposeMatrix(startRefined, refinedStart);
  mevFastAffineObjective::ComposeMatrix(winner, winnerMatrix);
  if (result.startWon || Displacement(refinedStart, winnerMatrix, target.mass, settings.radius) < kSameBasinMm) {
    double startLinear[9], refinedLinear[9];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) {
        startLinear[3 * r + k] = startMatrix[4 * r + k];
        refinedLinear[3 * r + k] = refinedStart[4 * r + k];
      }
    result.startWon = true;
    result.flipped = false;
    result.startKept = AngleBetween(startLinear, refinedLinear) < kLevelsReachDegrees
                    && Displacement(startMatrix, refinedStart, target.mass, 0.0) < kLevelsReachMm;
    std::copy(result.startKept ? start : startRefined, (result.startKept ? start : startRefined) + 22, winner);
  }
  std::copy(winner, winner + 22, result.parameters);
  mevFastAffineObjective::ComposeMatrix(winner, result.matrix);
  result.value = -winnerValue;
  result.candidates = static_cast<int>(candidates.size()) + 1;
  result.evaluations = evaluations;
  return result;
}
