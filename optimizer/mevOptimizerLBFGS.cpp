/*
 * Minimises f by limited-memory BFGS. Direction turns the gradient and a deque of recent (s, y,
 * rho) pairs into a search direction by the two-loop recursion. Minimise backtracks along that
 * direction with value-only calls until the sufficient-decrease test passes, then asks for value
 * and gradient at the accepted point and stores the new pair. A pair with too little curvature is
 * dropped, and a direction that does not descend falls back to steepest descent with the history
 * cleared.
 */
#include "optimizer/mevOptimizerLBFGS.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "optimizer/mevStepObserver.h"

namespace {

double Dot(const std::vector<double>& a, const std::vector<double>& b)
{
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    s += a[i] * b[i];
  return s;
}

double LargestEntry(const std::vector<double>& a)
{
  double m = 0.0;
  for (double v : a)
    m = std::max(m, std::fabs(v));
  return m;
}

struct Pair
{
  std::vector<double> s, y;
  double rho;
};

// The two-loop product of the inverse Hessian estimate with -g.
std::vector<double> Direction(const std::deque<Pair>& history, const std::vector<double>& g)
{
  std::vector<double> q = g;
  std::vector<double> alpha(history.size());
  for (size_t k = history.size(); k-- > 0;) {
    // Runs newest to oldest; each alpha is kept for the second loop, which runs oldest to newest.
    alpha[k] = history[k].rho * Dot(history[k].s, q);
    for (size_t i = 0; i < q.size(); ++i)
      q[i] -= alpha[k] * history[k].y[i];
  }
  if (!history.empty()) {
    const Pair& last = history.back();
    // The initial inverse Hessian s.y / y.y comes from the newest pair and is positive, because
    // only pairs with positive s.y are stored.
    const double gamma = Dot(last.s, last.y) / Dot(last.y, last.y);
    for (double& v : q)
      v *= gamma;
  }
  for (size_t k = 0; k < history.size(); ++k) {
    const double beta = history[k].rho * Dot(history[k].y, q);
    for (size_t i = 0; i < q.size(); ++i)
      q[i] += history[k].s[i] * (alpha[k] - beta);
  }
  for (double& v : q)
    v = -v;
  return q;
}

}  // namespace

mevLBFGSResult mevOptimizerLBFGS::Minimise(std::vector<double>& x, const Function& f, const mevLBFGSSettings& settings)
{
  mevLBFGSResult result;
  const size_t n = x.size();
  std::vector<double> g(n), gNew(n), trial(n);
  double value = f(x, &g);
  ++result.gradientEvaluations;
  if (settings.observer)
    settings.observer->OnStep(0, value);
  std::deque<Pair> history;
  result.reason = "largest number of iterations";
  for (; result.iterations < settings.maxIterations; ++result.iterations) {
    if (LargestEntry(g) < settings.gradientNorm) {
      result.reason = "gradient vanished";
      break;
    }
    std::vector<double> d = Direction(history, g);
    double slope = Dot(d, g);
    // Also taken when d.g is NaN. Example: maxStep 1 and g = (4, -2) give scale -0.25, d = (-1,
    // 0.5) and slope -5.
    if (history.empty() || !(slope < 0.0)) {
      // Steepest descent, its largest entry one largest step long.
      history.clear();
      d = g;
      const double scale = -settings.maxStep / LargestEntry(g);
      for (double& v : d)
        v *= scale;
      slope = Dot(d, g);
    }
    const double length = LargestEntry(d);
    // Caps the first trial so no variable moves more than maxStep: length 4 with maxStep 1 gives t
    // = 0.25.
    double t = length > settings.maxStep ? settings.maxStep / length : 1.0;
    double trialValue = 0.0;
    bool accepted = false;
    while (t * length >= settings.minStep) {
      for (size_t i = 0; i < n; ++i)
        trial[i] = x[i] + t * d[i];
      trialValue = f(trial, nullptr);
      ++result.evaluations;
      if (trialValue <= value + 1e-4 * t * slope) {
        accepted = true;
        break;
      }
      // Minimum of the quadratic through value, slope and the trial value,
      // kept within [0.1, 0.5] of the step.
      const double denominator = 2.0 * (trialValue - value - t * slope);
      // Example: value 10, slope -5, t 1 and trial value 12 give denominator 14 and next 5/14 =
      // 0.357, inside [0.1, 0.5]. A non-positive denominator halves t.
      const double next = denominator > 0.0 ? -slope * t * t / denominator : 0.5 * t;
      t = std::min(std::max(next, 0.1 * t), 0.5 * t);
    }
    if (!accepted) {
      result.reason = "no step lowers the value";
      break;
    }
    // f was last called at this same point, so it can reuse that pass for the gradient.
    const double newValue = f(trial, &gNew);
    ++result.gradientEvaluations;
    Pair pair;
    pair.s.resize(n);
    pair.y.resize(n);
    for (size_t i = 0; i < n; ++i) {
      pair.s[i] = trial[i] - x[i];
      pair.y[i] = gNew[i] - g[i];
    }
    const double sy = Dot(pair.s, pair.y);
    // Keeps rho positive; a pair failing this test is dropped and the history is kept.
    if (sy > 1e-12 * std::sqrt(Dot(pair.s, pair.s) * Dot(pair.y, pair.y))) {
      pair.rho = 1.0 / sy;
      history.push_back(std::move(pair));
      if (static_cast<int>(history.size()) > settings.memory)
        history.pop_front();
    }
    const double gain = value - newValue;
    x = trial;
    g = gNew;
    value = newValue;
    if (settings.observer)
      settings.observer->OnStep(result.iterations + 1, value);
    // The break skips the loop's increment, hence the one here. For example, value 100 with
    // relativeGain 1e-6 stops below a gain of 1e-4.
    if (gain < settings.relativeGain * std::fabs(value)) {
      ++result.iterations;
      result.reason = "relative gain below the threshold";
      break;
    }
  }
  result.value = value;
  return result;
}
