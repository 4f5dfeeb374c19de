#ifndef RAZOZO_OPTIMIZER_MEVOPTIMIZERLBFGS_H
#define RAZOZO_OPTIMIZER_MEVOPTIMIZERLBFGS_H

// Limited-memory BFGS minimisation of a smooth function of a few scaled
// variables, with a backtracking line search that asks only for values, and
// for the gradient at the accepted point alone, right after its value (a
// function may keep what the value pass found to make that gradient cheap). Every move is capped at a
// largest step (in the scaled units); the search stops when an iteration
// gains less than a relative amount, when the gradient vanishes, when no
// step down to the smallest step lowers the value, or after the largest
// number of iterations.

#include <functional>
#include <vector>

class mevStepObserver;

struct mevLBFGSSettings
{
  int maxIterations = 60;
  int memory = 6;
  double maxStep = 1.0;         // largest move of any variable in one iteration
  double minStep = 1e-3;        // smallest move the line search tries
  double relativeGain = 1e-6;   // stop below this relative decrease in an iteration
  double gradientNorm = 1e-10;  // stop below this largest gradient entry
  mevStepObserver* observer = nullptr;  // told the value at the start and after each iteration
};

struct mevLBFGSResult
{
  double value = 0.0;
  int iterations = 0;
  int evaluations = 0;          // value-only passes
  int gradientEvaluations = 0;  // value and gradient passes
  const char* reason = "";
};

class mevOptimizerLBFGS
{
public:
  // Value of the function at x; with a gradient vector, also its gradient.
  using Function = std::function<double(const std::vector<double>& x, std::vector<double>* gradient)>;

  // Minimises from x, which receives the best point.
  static mevLBFGSResult Minimise(std::vector<double>& x, const Function& f, const mevLBFGSSettings& settings);
};

#endif
