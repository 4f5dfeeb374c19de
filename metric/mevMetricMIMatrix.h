#ifndef RAZOZO_METRIC_MEVMETRICMIMATRIX_H
#define RAZOZO_METRIC_MEVMETRICMIMATRIX_H

// Mutual information with an analytic derivative with respect to the twelve
// entries of the affine matrix, the basis of the multiple-image metric. The
// test image is first resampled to the sampling spacing (and cropped to the
// test mask); every voxel is then a sample. The ref image warped into the
// test grid, the marks of the used voxels and the ref gradient are kept in
// the auxiliary images, so the derivative pass needs no interpolation.
// The used voxels are marked with or without masks: a voxel whose mapped
// point left the ref image must not bring a stale warped value and gradient
// from an earlier evaluation into the derivative.
// A derivative object parameterised by the matrix entries receives the
// extent-scaled matrix derivative itself; any other affine-family object
// receives it carried through the chain rule to its own parameters.

#include "metric/mevMetricMIBase.h"

class mevTransformAffine;

class mevMetricMIMatrix : public mevMetricMIBase
{
public:
  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return mevMetricMIBase::GetMetricType() + "_MI_MATRIX_"; }
  bool GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                             const mevTransformBase* steps) override;
  int ComputeGlobalPDF() override;
  void AddSampleToPDF(double& total, double* pdf, int rowLength, double testValue, double refValue,
                      double weight) const override;
  // Clears the image and mask pointers and releases the working images,
  // keeping every setting: what is left is a template for another pair.
  void DetachImages();

protected:
  // The ref gradient is stored only on the way to a derivative: a value
  // alone (the line searches) does not need it.
  bool m_bStoreGradient = false;

  // Columns of the matrix derivative scaled by the image extent, so that the
  // linear and the translation entries are comparable.
  void ScaleByImageExtent(float D[16]) const;
  // The matrix derivative carried to the parameters of the transformation.
  void WriteParameterDerivative(const float D[16], mevTransformAffine* derivative, const mevTransformBase* steps) const;
};

#endif
