#ifndef RAZOZO_TRANSFORM_MEVTRANSFORMMATRIX_H
#define RAZOZO_TRANSFORM_MEVTRANSFORMMATRIX_H

// The affine transformation parameterised directly by the twelve entries of
// rows 0..2 of its matrix (parameter i is m_fMatrix[i / 4][i % 4]). The
// matrix is the authority: after every change the affine parameters are
// re-derived from it, the reverse of mevTransformAffine. Used by the
// multiple-image registration; the tool's own registrations never create it.

#include <string>

#include "transform/mevTransformAffine.h"

class mevTransformMatrix : public mevTransformAffine
{
public:
  static constexpr int kMatrixParameters = 12;

  mevTransformBase* CloneTo(mevTransformBase*& dst) const override;
  bool UpdateMatrix() override;
  bool SetParametersFromMatrix(const float m[16], const float* centre, float tolerance) override;
  int GetNumberOfParameters() const override { return kMatrixParameters; }
  int GetNumberOfActiveParameters() const override { return kMatrixParameters; }
  float GetParameterValue(int i) const override;
  bool SetParameterValue(int i, float value) override;
  bool SetParameterValueNoUpdate(int i, float value) override;
  bool SetAllParameters(float value) override;
  void SetIdentity() override;
  bool Add(const mevTransformBase* a, const mevTransformBase* b) override;
  bool Add(const mevTransformBase* a) override;
  bool Subtract(const mevTransformBase* a, const mevTransformBase* b) override;
  bool Subtract(const mevTransformBase* a) override;
  bool AddScaled(const mevTransformBase* a, float s) override;
  bool Multiply(const mevTransformBase* a, float s) override;
  bool Multiply(float s) override;
  bool MultiplyElementwise(const mevTransformBase* a, const mevTransformBase* b) override;
  bool MultiplyElementwise(const mevTransformBase* a) override;
  bool SetSignOf(const mevTransformAffine* src, float x) override;
  bool SetSignOf(float x) override;
  float GetNorm() const override { return mevTransformBase::GetNorm(); }
  float DotProduct(const mevTransformBase* other) const override { return mevTransformBase::DotProduct(other); }
  float GetMaxAbsParameter() const override { return mevTransformBase::GetMaxAbsParameter(); }
  int CountParametersAtLeast(float x) const override { return mevTransformBase::CountParametersAtLeast(x); }
  void SetDifferentialSteps(const mevImageInfo* info, mevTransformAffine* steps, float translation, float rotation,
                            float scaling, float length) const override;
  bool SaveTransform(std::string fileName) const override;

  virtual std::string GetMatrixString() const;
  virtual bool SetMatrixToProduct(const float a[16], const float b[16]);
  virtual bool SetMatrixToComposition(const mevTransformAffine* first, const mevTransformAffine* second);
  virtual void SetMatrixToProductWithOwn(const float b[16]);
  virtual void SetMatrixToCompositionWithOwn(const mevTransformAffine* second);

private:
  // Entry-wise on the 12 entries: this[i] = op(a[i], b[i]).
  template <class Op>
  void Combine(const mevTransformBase* a, const mevTransformBase* b, Op op);
  // The step entries are written into this object (the step form of the
  // matrix class), hence a mutable path for the const interface.
  void WriteSteps(const mevImageInfo* info, float translation, float scaling, float length);
};

#endif
