/*
 * Exercises the gradient optimizer and its conjugate variant against a metric whose value is a
 * closed-form function of the affine transform. The fixture builds a 3-D transform and a
 * differential-step transform in which only the first translation moves. Configure hands the
 * metric, transform, steps, step budget and step length to an optimizer before Run. The metric
 * reads the same transform object that the optimizer moves, so every move is seen at the next
 * evaluation. Where a test matches printed messages, it raises verbosity locally and captures the
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/console.h"
#include "metric/mevMetricBase.h"
#include "optimizer/mevOptimizerGradientConjugate.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// A metric whose value is a known function of the transformation's
// translation (and, for TwoGroups, its first rotation angle), counting its
// evaluations.
class FunctionMetric : public mevMetricBase
{
public:
  // Quadratic peaks at tx = optimum. Constant has a zero gradient everywhere. Falling drops on
  // every call whatever the transform. TwoGroups peaks where both tx and the first rotation equal
  // optimum, with the rotation weighted four times.
  enum Kind { Quadratic, Constant, Falling, TwoGroups };
  FunctionMetric(mevTransformAffine* t, Kind k) : transform(t), kind(k) {}
  std::string GetMetricType() const override { return "_TEST_"; }
  mevTransformBase* GetTransform() override { return transform; }
  // Every form is a negative quadratic or a constant, so the optimizer maximises it. The counter
  // lets tests check how many evaluations a run made.
  int GetValue(double& value) override
  {
    ++evaluations;
    // Example: tx = 1.5 with the default optimum 1 gives x = 0.5, so Quadratic yields -0.25.
    const double x = transform->m_fTranslation[0] - optimum;
    switch (kind) {
      case Quadratic: value = -x * x; break;
      case Constant: value = 5.0; break;
      case Falling: value = -evaluations; break;  // never improves, gradient never zero
      case TwoGroups: {
        const double r = transform->m_fRotationAngle[0] - optimum;
        value = -x * x - 4.0 * r * r;
        break;
      }
    }
    return 1;
  }
  mevTransformAffine* transform;
  Kind kind;
  // Shared by tx and the rotation in TwoGroups; the line-search test moves it to 0.25.
  double optimum = 1.0;
  int evaluations = 0;
};

class Optimizer : public testing::Test
{
protected:
  void SetUp() override
  {
    transform.m_iDimension = steps.m_iDimension = 3;
    transform.UpdateMatrix();
    // Zeroing every other step makes the finite differences probe tx alone; the group test adds a
    // rotation step itself.
    steps.SetAllParameters(0.0f);
    steps.m_fTranslation[0] = 1.0f;  // only tx moves
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  // Must be called before Run; the same fixture transform is given both to the optimizer and,
  // through the metric, to the evaluations.
  void Configure(mevOptimizerGradient& optimizer, mevMetricBase& metric, int maxSteps, float length)
  {
    optimizer.SetMetric(&metric);
    optimizer.SetTransform(&transform);
    optimizer.SetDifferentialStep(&steps);
    optimizer.SetMaxSteps(maxSteps);
    optimizer.SetStepLength(length);
  }
  mevTransformAffine transform, steps;
};

TEST_F(Optimizer, ZeroBudgetEvaluatesNothing)
{
  FunctionMetric metric(&transform, FunctionMetric::Quadratic);
  mevOptimizerGradientConjugate optimizer;
  // With a budget of zero steps, Run neither evaluates the metric nor moves tx from 0.
  Configure(optimizer, metric, 0, 1.0f);
  optimizer.Run();
  EXPECT_EQ(metric.evaluations, 0);
  EXPECT_EQ(transform.m_fTranslation[0], 0.0f);
}

TEST_F(Optimizer, StepLengthIsRaisedToTheFloor)
{
  FunctionMetric metric(&transform, FunctionMetric::Quadratic);
  mevOptimizerGradientConjugate optimizer;
  // The requested 0.05 comes back as 0.1. Trace: at tx = 0, a step of ±1 gives values 0 and -4, so
  // the gradient points to +tx. Normalised to unit length, one step moves tx by 0.1.
  Configure(optimizer, metric, 1, 0.05f);
  optimizer.Run();
  EXPECT_FLOAT_EQ(optimizer.GetStepLength(), 0.1f);
  EXPECT_FLOAT_EQ(transform.m_fTranslation[0], 0.1f);  // unit direction x step 1 x length 0.1
}

TEST_F(Optimizer, RegularRateHalvesTheStepWhenTheGradientTurnsBack)
{
  FunctionMetric metric(&transform, FunctionMetric::Quadratic);
  mevOptimizerGradient optimizer;
  // At 1.5 the differences give -2.25 at 2.5 and -0.25 at 0.5, so the gradient now points back. A
  // rate of 2 divides the length by 2.
  Configure(optimizer, metric, 2, 1.5f);
  optimizer.SetRegularRate(2.0f);
  optimizer.Run();
  // 0 -> 1.5 (past the optimum at 1), then the gradient turns back: 1.5 -> 0.75.
  EXPECT_FLOAT_EQ(optimizer.GetStepLength(), 0.75f);
  EXPECT_FLOAT_EQ(transform.m_fTranslation[0], 0.75f);
  mevOptimizerGradient steady;
  // Resets tx so the default-rate optimizer starts from the same point. The metric's counter keeps
  // running, but it is not checked here.
  transform.m_fTranslation[0] = 0.0f;
  Configure(steady, metric, 2, 1.5f);
  steady.Run();  // regular rate 1: the length never shrinks
  EXPECT_FLOAT_EQ(steady.GetStepLength(), 1.5f);
}

TEST_F(Optimizer, StallStopsAfterSixStepsUnlessTheStepCountIsNegative)
{
  FunctionMetric falling(&transform, FunctionMetric::Falling);
  mevOptimizerGradientConjugate optimizer;
  // Falling worsens on every evaluation, so no step improves. The run ends after 6 such steps,
  // well inside the budget of 50.
  Configure(optimizer, falling, 50, 0.2f);
  const VerbosityGuard chatty(1);
  testing::internal::CaptureStdout();
  optimizer.Run();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(optimizer.IsStopped());
  EXPECT_EQ(optimizer.GetCurrentStep(), 6);
  EXPECT_NE(out.find("\nsuccess: Stop because can not be optimized for 6 steps\n"), std::string::npos);
  // rfind at position 0 only matches a prefix, so the captured output must begin with the message
  // for step 1.
  EXPECT_EQ(out.rfind("\nsuccess: Optimisation Step:\t1\t of 50\n", 0), 0u);

  mevOptimizerGradientConjugate unlimited;
  // With a negative budget, the test expects the stall counter at zero, exactly ten steps and no
  // stop. The magnitude bounds the steps while the stall check stays off.
  Configure(unlimited, falling, -10, 0.2f);
  EXPECT_EQ(unlimited.GetStallSteps(), 0);
  unlimited.Run();
  EXPECT_EQ(unlimited.GetCurrentStep(), 10);
  EXPECT_FALSE(unlimited.IsStopped());
}

TEST_F(Optimizer, ZeroGradientStopsAtOnce)
{
  // A constant metric gives zero central differences, so the run stops before step 1 and the
  // current step stays 0.
  FunctionMetric constant(&transform, FunctionMetric::Constant);
  mevOptimizerGradientConjugate optimizer;
  Configure(optimizer, constant, 20, 1.0f);
  const VerbosityGuard chatty(1);
  testing::internal::CaptureStdout();
  optimizer.Run();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(optimizer.IsStopped());
  EXPECT_EQ(optimizer.GetCurrentStep(), 0);
  EXPECT_NE(out.find("\nsuccess: Reach zero gradient for stop 0\n"), std::string::npos);
}

TEST_F(Optimizer, LineSearchStepsBackHalfAStepAfterALoss)
{
  FunctionMetric metric(&transform, FunctionMetric::Quadratic);
  // Trace: the gradient at 0 points to +tx. A step to 1.0 scores -0.5625 against -0.0625 at the
  // start, a loss, so the line search retreats half a step to 0.5. A loss alone does not stop the
  // run.
  metric.optimum = 0.25;
  mevOptimizerGradient optimizer;
  Configure(optimizer, metric, 1, 1.0f);
  optimizer.SetLineSearch(1);
  optimizer.Run();
  EXPECT_FLOAT_EQ(transform.m_fTranslation[0], 0.5f);  // tried 1.0, lost, back to 0.5
  EXPECT_FALSE(optimizer.IsStopped());
}

TEST_F(Optimizer, GroupNormalisationGivesEachGroupItsOwnUnitDirection)
{
  steps.m_fRotationAngle[0] = 1.0f;
  // Central differences at 0 with steps of 1: 4 for the translation, 16 for
  // the rotation; one vector of norm sqrt(272), or two groups of norm 1.
  struct Case
  {
    bool perGroup;
    double translation, rotation;
  };
  // Jointly normalised, the 4:16 direction is scaled to length 0.1 in total. Per group, each group
  // is normalised on its own, so each moves the full 0.1.
  const Case cases[] = {{false, 0.1 * 4 / std::sqrt(272.0), 0.1 * 16 / std::sqrt(272.0)}, {true, 0.1, 0.1}};
  for (const Case& c : cases) {
    transform.m_fTranslation[0] = transform.m_fRotationAngle[0] = 0.0f;
    FunctionMetric metric(&transform, FunctionMetric::TwoGroups);
    mevOptimizerGradient optimizer;
    Configure(optimizer, metric, 1, 0.1f);
    optimizer.SetGroupNormalisation(c.perGroup);
    optimizer.Run();
    EXPECT_FLOAT_EQ(transform.m_fTranslation[0], c.translation) << c.perGroup;
    EXPECT_FLOAT_EQ(transform.m_fRotationAngle[0], c.rotation) << c.perGroup;
  }
}

TEST_F(Optimizer, ConjugateCoefficientCases)
{
  mevOptimizerGradientConjugate optimizer;
  // Builds a 3-D transform whose only nonzero parameters are the first two translations, so the
  // coefficient arithmetic reduces to 2-D vectors.
  auto vector = [](float a, float b) {
    mevTransformAffine v;
    v.m_iDimension = 3;
    v.SetAllParameters(0.0f);
    v.m_fTranslation[0] = a;
    v.m_fTranslation[1] = b;
    return v;
  };
  // First step: G0 = D0 = 0, so a = 0, beta = 0 and D = G.
  mevTransformAffine G0 = vector(0, 0), D0 = vector(0, 0), G = vector(1, 2), D = vector(0, 0);
  // ComputeConjugateDirection returns beta, writes G + beta·D0 into D and copies G into G0.
  EXPECT_EQ(optimizer.ComputeConjugateDirection(&G0, &G, &D0, &D), 0.0f);
  EXPECT_EQ(D.m_fTranslation[1], 2.0f);
  EXPECT_EQ(G0.m_fTranslation[1], 2.0f);  // remembered
  // The gradient shrinks along the previous direction: beta > 0.
  G0 = vector(2, 0), D0 = vector(1, 0), G = vector(1, 1), D = vector(0, 0);
  // Y = (-1, 1), a = -1, betaDY = 2, betaHS = -(G.Y)/a = 0: beta = min = 0.
  EXPECT_EQ(optimizer.ComputeConjugateDirection(&G0, &G, &D0, &D), 0.0f);
  G0 = vector(3, 0), D0 = vector(1, 0), G = vector(1, -1), D = vector(0, 0);
  // Y = (-2, -1), a = -2, betaDY = 2 / 2 = 1, betaHS = -(-2 + 1) / -2 = -0.5 -> 0.
  EXPECT_EQ(optimizer.ComputeConjugateDirection(&G0, &G, &D0, &D), 0.0f);
  // This is the only case here with a positive beta, so D = G + 8·D0 = (9, 3), as the next two
  // checks confirm.
  G0 = vector(2, 0), D0 = vector(1, 0), G = vector(1, 3), D = vector(0, 0);
  // Y = (-1, 3), a = -1, betaDY = 10, betaHS = -(-1 + 9) / -1 = 8: beta = 8.
  EXPECT_EQ(optimizer.ComputeConjugateDirection(&G0, &G, &D0, &D), 8.0f);
  EXPECT_EQ(D.m_fTranslation[0], 8.0f + 1.0f);
  EXPECT_EQ(D.m_fTranslation[1], 3.0f);
  // Previous direction orthogonal to the change of gradient: a = 0.
  G0 = vector(1, 0), D0 = vector(0, 1), G = vector(3, 0), D = vector(0, 0);
  // Here Y = (2, 0) is orthogonal to D0 = (0, 1), so the coefficient is 0 and no division by a
  // takes place.
  EXPECT_EQ(optimizer.ComputeConjugateDirection(&G0, &G, &D0, &D), 0.0f);
}

TEST_F(Optimizer, DumpReadsBack)
{
  mevOptimizerGradientConjugate written;
  written.SetMaxSteps(30);
  written.SetStepLength(0.5f);
  written.SetRegularRate(2.0f);
  // The dump writes each field as a #label# line followed by its value. Floats carry six decimals
  // and a blank line. The step length 0.5 appears under a second "#current step#" label, and the
  // regridding portion shows its -1 default.
  const std::string text = written.GetPrintString();
  EXPECT_EQ(text, "#max steps#\n30\n#current step#\n0\n#direction#\n1.000000\n"
                  "\n#regular rate#\n2.000000\n\n#regular min step length#\n0.100000\n"
                  "\n#current step#\n0.500000\n\n#Regridding portion#\n-1.000000\n");
  // Read back by the base gradient class, so a dump from the conjugate optimizer loads into it.
  mevOptimizerGradient read;
  std::istringstream in(text);
  ASSERT_TRUE(read.ReadFromStream(in));
  EXPECT_EQ(read.m_iMaxSteps, 30);
  EXPECT_EQ(read.GetStepLength(), 0.5f);
  EXPECT_EQ(read.GetRegularRate(), 2.0f);
  // The non-numeric regular rate fails the parse. ReadFromStream returns false and prints one
  // error line to stderr.
  std::istringstream cut("#max steps#\n30\n#current step#\n0\n#direction#\n1\n#regular rate#\nabc\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read.ReadFromStream(cut));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: read mevOptimizerGradient stream error!\n");
}

}  // namespace
