#ifndef RAZOZO_METRIC_MEVMETRICMICONSTRAINT_H
#define RAZOZO_METRIC_MEVMETRICMICONSTRAINT_H

// The default metric of the tool: normalised MI with a B-spline Parzen
// window and 64 bins, plus the settings and penalties of a
// volume-preservation constraint ("-vpref", "-vptest"). The affine
// registration stores and copies the constraint settings but never
// evaluates the penalties (they serve the locally affine registration), so
// its values are those of mevMetricMI. The volume images are not owned.

#include "metric/mevMetricMI.h"

class mevMetricMIConstraint : public mevMetricMI
{
public:
  float m_fRefVolumeWeight = 0.0f;
  float m_fRefVolumeTolerance = 0.0083f;
  float m_fConstraintSettingA = -1.0f;
  float m_fConstraintSettingB = -1.0f;
  mevImageDataT<short>* m_pRefVolumeImage = nullptr;  // not owned
  float m_fTestVolumeWeight = 0.0f;
  float m_fTestVolumeTolerance = 0.0f;
  void* m_pConstraintObject = nullptr;  // not owned
  float m_fConstraintSettingC = -1.0f;
  mevImageDataT<short>* m_pTestVolumeImage = nullptr;  // not owned

  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return mevMetricMI::GetMetricType() + "_CNST_"; }

  virtual double GetRefVolumePenalty(double a, double b) const;
  virtual double ComputeRefVolume(const mevTransformBase* t, float fromX, float toX, float fromY, float toY,
                                  float fromZ, float toZ, float fromT, float toT) const;
  virtual void SetRefVolumeWeight(float w) { m_fRefVolumeWeight = w; }
  virtual float GetRefVolumeWeight() const { return m_fRefVolumeWeight; }
  virtual void SetConstraintSettingA(float a) { m_fConstraintSettingA = a; }
  virtual float GetConstraintSettingA() const { return m_fConstraintSettingA; }
  virtual void SetRefVolumeTolerance(float f) { m_fRefVolumeTolerance = f; }
  virtual float GetRefVolumeTolerance() const { return m_fRefVolumeTolerance; }
  virtual void SetRefVolumeImage(mevImageDataT<short>* image) { m_pRefVolumeImage = image; }
  virtual mevImageDataT<short>* GetRefVolumeImage() const { return m_pRefVolumeImage; }
  virtual double GetTestVolumePenalty(float jacobianDeterminant) const;
  virtual double ComputeTestVolumePenalty(float& count, const mevTransformBase* t1, const mevTransformBase* t2,
                                          const mevImageDataT<short>* image, float fromX, float toX, float fromY,
                                          float toY, float fromZ, float toZ, float fromT, float toT) const;
  virtual void SetTestVolumeWeight(float w) { m_fTestVolumeWeight = w; }
  virtual float GetTestVolumeWeight() const { return m_fTestVolumeWeight; }
  virtual void SetTestVolumeTolerance(float f) { m_fTestVolumeTolerance = f; }
  virtual float GetTestVolumeTolerance() const { return m_fTestVolumeTolerance; }
  virtual void SetConstraintObject(void* object) { m_pConstraintObject = object; }
  virtual void* GetConstraintObject() const { return m_pConstraintObject; }
  virtual void SetTestVolumeImage(mevImageDataT<short>* image) { m_pTestVolumeImage = image; }
  virtual mevImageDataT<short>* GetTestVolumeImage() const { return m_pTestVolumeImage; }
};

#endif
