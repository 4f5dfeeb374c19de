#ifndef RAZOZO_METRIC_MEVMETRICMIMULTIIMAGE_H
#define RAZOZO_METRIC_MEVMETRICMIMULTIIMAGE_H

// Several image pairs registered with one transformation: the main pair is
// this object's own matrix MI metric, the further pairs are managed by the
// multiple-image base. Value and derivative are the weighted averages over
// the pairs (weighted also by their sample counts unless told otherwise).

#include "metric/mevMetricMIMatrix.h"
#include "metric/mevMetricMultiImageBase.h"

class mevMetricMIMultiImage : public mevMetricMIMatrix, public mevMetricMultiImageBase
{
public:
  mevMetricMIMultiImage() { m_pOwner = this; }

  using mevMetricMultiImageBase::CloneTo;  // the copy of the further pairs alone
  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override
  {
    return mevMetricMIMatrix::GetMetricType() + "_" + GetMultiImageType();
  }
  int GetValue(double& value) override;
  bool GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                             const mevTransformBase* steps) override;
  bool SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref) override;
  bool SetMaskImages(mevImageDataT<short>* maskTest, mevImageDataT<short>* maskRef) override;
  void SetSamplingSpacing(float sx, float sy, float sz, float st) override;
  void SetTransform(mevTransformBase* t) override;
};

#endif
