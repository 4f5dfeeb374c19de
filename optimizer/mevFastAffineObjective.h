#ifndef RAZOZO_OPTIMIZER_MEVFASTAFFINEOBJECTIVE_H
#define RAZOZO_OPTIMIZER_MEVFASTAFFINEOBJECTIVE_H

// The function the fast engine minimises: minus a fast measure (the NMI,
// the correlation ratio, the boundary measure) as a function
// of the active parameters of an affine transformation (rotation angles in
// degrees about the rotation centre, scalings, skew angles in degrees,
// translation in mm), each divided by a scale that makes one unit move the
// points at a typical radius by about one millimetre. The matrix is built
// in double with the composition of mevTransformAffine; its derivative by
// the parameters comes from central differences of that composition (no
// image is read), carrying the analytic matrix derivative to the variables.

#include <vector>

#include "metric/mevFastMatrixMeasure.h"

class mevTransformAffine;
struct mevImageInfo;

// Root mean square distance of an image's points from its centre (at least
// 10 mm): the radius at which one scaled unit of an angle moves a point by
// about 1 mm. Every user of the fast engine scales its angles by it.
double TypicalRadius(const mevImageInfo& info);

class mevFastAffineObjective
{
public:
  // The parameters of `start` are the fixed ones; `kind` chooses the
  // active ones (0 rigid, 1 rigid and scalings, 5 rigid and skews, 2
  // affine); `radius` (mm) sets the scales of angles and scalings.
  mevFastAffineObjective(mevFastMatrixMeasure& metric, const mevTransformAffine& start, int kind, double radius);

  int GetNumberOfVariables() const { return static_cast<int>(m_Active.size()); }
  // The variables of the start parameters.
  std::vector<double> StartVariables() const;
  // Minus the measure at x, and its gradient when asked; the metric must not
  // have been evaluated by anyone else since this object's last call.
  double Evaluate(const std::vector<double>& x, std::vector<double>* gradient);
  // Writes the parameters of x into a transformation (and updates its matrix).
  void WriteTo(const std::vector<double>& x, mevTransformAffine& transform) const;
  // Samples inside the ref image at the last evaluation.
  long long GetInsideCount() const { return m_Inside; }

  // The 3x4 matrix of the 22 affine parameters, in double.
  static void ComposeMatrix(const double parameters[22], double matrix[12]);

private:
  void Parameters(const std::vector<double>& x, double parameters[22]) const;

  mevFastMatrixMeasure& m_Metric;
  double m_Start[22] = {};
  std::vector<int> m_Active;
  std::vector<double> m_Scale;
  long long m_Inside = 0;
  std::vector<double> m_LastX;  // the variables of the metric's last value
  double m_LastValue = 0.0;
};

#endif
