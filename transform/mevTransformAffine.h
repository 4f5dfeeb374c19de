#ifndef RAZOZO_TRANSFORM_MEVTRANSFORMAFFINE_H
#define RAZOZO_TRANSFORM_MEVTRANSFORMAFFINE_H

// The transformation optimised for every accepted registration type: rotation
// angles (degrees) about a rotation centre, scalings, six skew angles and a
// translation, kept in step with the 4x4 world-to-world matrix and its
// inverse. The mapping is y = L (x - c) + c + t with L = R Kyz Kzx Kxy S.
// The same class serves as derivative, step and direction vector of the
// optimiser; its arithmetic works on the active parameters only (the first
// m_iDimension entries of each group, the 2-D in-plane angle, all skews).
//
// Parameter vector (22 entries): 0-3 translation, 4-7 rotation angles,
// 8-11 scalings, 12-15 rotation centre, 16-21 skews (x-y, y-x, y-z, z-y,
// z-x, x-z).

#include <string>

#include "transform/mevGradientBase.h"

class mevTransformAffine : public mevGradientBase
{
public:
  float m_fRotationAngle[4] = {0, 0, 0, 0};
  float m_fTranslation[4] = {0, 0, 0, 0};
  float m_fRotationCenter[4] = {0, 0, 0, 0};
  float m_fScaling[4] = {1, 1, 1, 1};
  float m_fSkew[6] = {0, 0, 0, 0, 0, 0};
  float m_fMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float m_fInverseMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float m_fDerivativeTable[9][3][3] = {};

  static constexpr int kNumberOfParameters = 22;

  // Transformation interface.
  std::string GetTransformType() const override { return "AFF"; }
  mevTransformBase* CloneTo(mevTransformBase*& dst) const override;
  void TransformWorldToWorld(const float testWorld[4], float refWorld[4]) const override;
  void TransformWorldToWorldInverse(const float refWorld[4], float testWorld[4]) const override;
  void GetJacobianMatrixAtTestGrid(const float grid[4], float J[16]) const override;
  bool GetJacobianMatrix(const float testWorld[4], float J[16]) const override;
  bool SetAllParameters(float value) override;
  bool Add(const mevTransformBase* a, const mevTransformBase* b) override;
  bool Add(const mevTransformBase* a) override;
  bool Subtract(const mevTransformBase* a, const mevTransformBase* b) override;
  bool Subtract(const mevTransformBase* a) override;
  bool Multiply(const mevTransformBase* a, float s) override;
  bool Multiply(float s) override;
  bool MultiplyElementwise(const mevTransformBase* a, const mevTransformBase* b) override;
  bool MultiplyElementwise(const mevTransformBase* a) override;
  float GetNorm() const override;
  float Normalise(bool perGroup) override;
  float GetMaxAbsParameter() const override;
  float DotProduct(const mevTransformBase* other) const override;
  void SetIdentity() override;
  bool ReadFromStream(std::istream& in) override;
  bool ReadTransform(const char* fileName) override;
  std::string GetPrintString() const override;
  bool AddScaled(const mevTransformBase* a, float s) override;
  int GetNumberOfParameters() const override { return kNumberOfParameters; }
  float GetParameterValue(int i) const override;
  bool SetParameterValue(int i, float value) override;
  bool SetParameterValueNoUpdate(int i, float value) override;
  int GetNumberOfActiveParameters() const override;
  int CountParametersAtLeast(float x) const override;
  bool ComputeGradientByDifference(mevObjective* metric, const mevTransformBase* steps) override;

  // Affine operations.
  virtual bool ReadAffineFile(const char* fileName);
  virtual bool AlignCentresByKeyword(std::string key);
  virtual bool AlignCentres(int type);
  virtual void CopyParametersFrom(mevTransformAffine src);
  virtual bool SetSignOf(const mevTransformAffine* src, float x);
  virtual bool SetSignOf(float x);
  virtual void GetMatrix(float m[16]) const;
  virtual bool UpdateMatrix();
  virtual bool SetParametersFromMatrix(const float m[16], const float* centre, float tolerance);
  virtual const float* GetMatrixPointer() const { return &m_fMatrix[0][0]; }
  virtual const float* GetInverseMatrixPointer() const { return &m_fInverseMatrix[0][0]; }
  virtual void GetPointDerivativeWrtMatrix(float d0[12], float d1[12], float d2[12], const float p[3]) const;
  virtual void GetDerivativeTableColumn(float* out, int index) const;
  virtual void GetDerivativeTableProductA(float out[3], int index, const float p[3]) const;
  virtual void GetDerivativeTableProductB(float out[3], int index, const float p[3]) const;
  virtual bool Invert();
  virtual bool SquareRoot();
  virtual bool ResolveFileName(std::string& name) const;
  virtual bool ReadMatrixFile(const char* fileName);
  virtual void SetDifferentialSteps(const mevImageInfo* info, mevTransformAffine* steps, const float translation[4],
                                    const float rotation[4], const float scaling[4], float skew, float length) const;
  virtual void SetDifferentialSteps(const mevImageInfo* info, mevTransformAffine* steps, float translation,
                                    float rotation, float scaling, float length) const;

  void SetRotationAngles(const float a[4]);
  void SetScaling(const float s[4]);
  void SetTranslation(const float t[4]);
  void SetRotationCenter(const float c[4]);
  void SetSkewXY(const float k[2]);
  void SetSkewYZ(const float k[2]);
  void SetSkewZX(const float k[2]);
  void GetRotationAngles(float a[4]) const;
  void GetTranslation(float t[4]) const;
  void GetRotationCenter(float c[4]) const;
  void GetScaling(float s[4]) const;

  // The forward mapping without a virtual call, for per-voxel loops.
  __attribute__((always_inline)) void MapPoint(const float in[4], float out[4]) const
  {
    for (int k = 0; k < 3; ++k)
      out[k] = m_fMatrix[k][0] * in[0] + m_fMatrix[k][1] * in[1] + m_fMatrix[k][2] * in[2] + m_fMatrix[k][3];
    if (m_iDimension == 4)
      out[3] = in[3] * m_fScaling[3] + m_fTranslation[3];
  }

  // Rebuilds m_fInverseMatrix from m_fMatrix.
  void UpdateInverseMatrix();

private:
  float* ParameterPointer(int i);
  const float* ParameterPointer(int i) const;
  // Indices of the active parameters; returns their count.
  int ActiveParameterIndices(int indices[kNumberOfParameters]) const;
  template <class Update>
  bool UpdateActiveParameters(Update update);
};

// The transformation as a plain mevTransformAffine (not a derived class that
// may map differently), for loops that inline MapPoint; null otherwise.
const mevTransformAffine* AsPlainAffine(const mevTransformBase* t);

#endif
