/*
 * Checks the L-BFGS minimiser on a badly scaled valley and on a flat-bottomed bowl, where it must
 * stop on the relative gain and keep within its largest step. It also checks that the fast affine
 * objective's matrix composition matches the affine transformation's own matrix for the same 22
 * parameters.
 */
#include "optimizer/mevOptimizerLBFGS.h"

#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/mevFastAffineObjective.h"
#include "transform/mevTransformAffine.h"

TEST(LBFGS, MinimisesABadlyScaledValley)
{
  // Rosenbrock's valley with the second variable stretched 30 times.
  const mevOptimizerLBFGS::Function f = [](const std::vector<double>& x, std::vector<double>* g) {
    // Dividing by 30 turns the classic start (-1.2, 1) and minimum (1, 1) into (-1.2, 30) and (1,
    // 30) in x.
    const double a = x[0], b = x[1] / 30.0;
    if (g) {
      (*g)[0] = -2.0 * (1.0 - a) - 400.0 * a * (b - a * a);
      (*g)[1] = 200.0 * (b - a * a) / 30.0;
    }
    return (1.0 - a) * (1.0 - a) + 100.0 * (b - a * a) * (b - a * a);
  };
  mevLBFGSSettings settings;
  settings.maxIterations = 200;
  settings.maxStep = 0.5;
  settings.minStep = 1e-9;
  // A zero threshold leaves the relative-gain stop out, so only convergence or the iteration limit
  // can end the run.
  settings.relativeGain = 0.0;
  std::vector<double> x = {-1.2, 30.0};
  const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(x, f, settings);
  EXPECT_NEAR(x[0], 1.0, 1e-4) << result.reason;
  EXPECT_NEAR(x[1], 30.0, 3e-3) << result.reason;
  EXPECT_LT(result.iterations, 200);
}

TEST(LBFGS, StopsOnTheRelativeGainAndNeverMovesFurtherThanTheLargestStep)
{
  std::vector<std::vector<double>> visited;
  // A flat-bottomed bowl: the gains shrink long before the gradient vanishes.
  const mevOptimizerLBFGS::Function f = [&](const std::vector<double>& x, std::vector<double>* g) {
    visited.push_back(x);
    // The bowl's minimum, 1, lies at (10, -4).
    const double a = x[0] - 10.0, b = x[1] + 4.0;
    if (g)
      *g = {4.0 * a * a * a, 4.0 * b * b * b};
    return a * a * a * a + b * b * b * b + 1.0;
  };
  mevLBFGSSettings settings;
  settings.maxStep = 1.0;
  settings.relativeGain = 1e-3;
  std::vector<double> x = {0.0, 0.0};
  const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(x, f, settings);
  EXPECT_STREQ(result.reason, "relative gain below the threshold");
  EXPECT_NEAR(x[0], 10.0, 0.5);
  EXPECT_NEAR(x[1], -4.0, 0.5);
  for (size_t i = 1; i < visited.size(); ++i)
    for (int k = 0; k < 2; ++k)
      EXPECT_LE(std::fabs(visited[i][k] - visited[0][k]), 1.0 * static_cast<double>(i) + 1e-9);
}

TEST(FastAffineObjective, MatrixOfTheParametersIsTheTransformationsMatrix)
{
  mevTransformAffine transform;
  transform.m_iDimension = 3;
  const float values[22] = {3.5f, -7.0f, 12.0f, 0, 11.0f, -6.5f, 14.0f, 0, 1.07f, 0.94f, 1.02f, 0,
                            -4.0f, 9.0f, 21.0f, 0, 2.0f, -3.0f, 1.5f, 4.0f, -2.5f, 0.5f};
  for (int i = 0; i < 22; ++i)
    transform.SetParameterValueNoUpdate(i, values[i]);
  // The parameters are set without updates, so the matrix has to be built once at the end.
  transform.UpdateMatrix();
  double parameters[22], matrix[12];
  for (int i = 0; i < 22; ++i)
    parameters[i] = transform.GetParameterValue(i);
  mevFastAffineObjective::ComposeMatrix(parameters, matrix);
  for (int e = 0; e < 12; ++e)
    EXPECT_NEAR(matrix[e], transform.m_fMatrix[e / 4][e % 4], e % 4 == 3 ? 1e-4 : 1e-6) << "entry " << e;
}
