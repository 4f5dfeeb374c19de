#ifndef RAZOZO_TRANSFORM_MEVTRANSFORMBASE_H
#define RAZOZO_TRANSFORM_MEVTRANSFORMBASE_H

// Interface of every spatial transformation: maps a world point (mm) of the
// test (target) image to a world point of the ref (source) image. A
// transformation doubles as a vector of parameters, so the optimiser's
// derivative, step and direction vectors are instances of the same class;
// the arithmetic here is written once through the parameter accessors.
// Images are shared, not owned. Every transformation file starts with the
// common head written by GetPrintString.

#include <istream>
#include <string>

#include "image/mevImageDataT.h"

class mevTransformBase
{
public:
  int m_iDimension = 0;
  int m_bOneToOne = 1;
  mevImageDataT<short>* m_pTestImage = nullptr;  // not owned
  mevImageDataT<short>* m_pRefImage = nullptr;   // not owned
  std::string m_strTransformFileName;

  virtual ~mevTransformBase() = default;
  virtual bool SetTransformImages(mevImageDataT<short>* test, mevImageDataT<short>* ref);
  virtual mevImageDataT<short>* GetTestImage() const { return m_pTestImage; }
  virtual mevImageDataT<short>* GetRefImage() const { return m_pRefImage; }
  virtual int GetDimension() const { return m_iDimension; }
  virtual bool SetDimension(int dimension);
  virtual std::string GetTransformType() const { return "TFM"; }
  virtual bool IsSameTransformType(const mevTransformBase* other) const;
  virtual mevTransformBase* CloneTo(mevTransformBase*& dst) const;
  virtual bool TransformTestGridToRefGrid(const float grid[4], float refGrid[4]) const;
  virtual void TransformTestGridToRefWorld(const float grid[4], float refWorld[4]) const;
  virtual void TransformWorldToWorld(const float testWorld[4], float refWorld[4]) const = 0;
  virtual void TransformWorldToWorldInverse(const float refWorld[4], float testWorld[4]) const;
  virtual void GetJacobianMatrixAtTestGrid(const float grid[4], float J[16]) const;
  virtual bool GetJacobianMatrix(const float testWorld[4], float J[16]) const;
  virtual void TransformGradientVector(const float g[4], float out[4], const float testWorld[4]) const;
  virtual void ApplyJacobianTranspose(const float v[3], float out[4], const float testWorld[4]) const;
  virtual bool SetAllParameters(float value);
  virtual bool SetAllParametersNoUpdate(float value);
  virtual bool Add(const mevTransformBase* a, const mevTransformBase* b);
  virtual bool Add(const mevTransformBase* a);
  virtual bool Subtract(const mevTransformBase* a, const mevTransformBase* b);
  virtual bool Subtract(const mevTransformBase* a);
  virtual bool Multiply(const mevTransformBase* a, float s);
  virtual bool Multiply(float s);
  virtual bool MultiplyElementwise(const mevTransformBase* a, const mevTransformBase* b);
  virtual bool MultiplyElementwise(const mevTransformBase* a);
  virtual float GetNorm() const;
  virtual float Normalise(bool perGroup);
  virtual float GetMaxAbsParameter() const;
  virtual float DotProduct(const mevTransformBase* other) const;
  virtual void SetIdentity() = 0;
  virtual bool ReadFromStream(std::istream& in);
  virtual bool ReadTransform(const char* fileName);
  virtual std::string GetTransformFileName() const { return m_strTransformFileName; }
  virtual std::string GetPrintString() const;
  virtual bool SaveTransform(std::string fileName) const;
  virtual float GetOneToOneMeasure() const { return -1.0f; }
  virtual void SetOneToOne(int flag) { m_bOneToOne = flag; }
  virtual bool AddScaled(const mevTransformBase* a, float s);
  virtual int GetNumberOfParameters() const = 0;
  virtual float GetParameterValue(int i) const = 0;
  virtual bool SetParameterValue(int i, float value) = 0;
  virtual bool SetParameterValueNoUpdate(int i, float value) { return SetParameterValue(i, value); }
  virtual int GetNumberOfActiveParameters() const { return GetNumberOfParameters(); }
  virtual int CountParametersAtLeast(float x) const;
  virtual int GetNumberOfPositiveParameters() const { return CountParametersAtLeast(1e-20f); }

protected:
  // Copies the members of this base part into dst.
  void CopyBaseTo(mevTransformBase* dst) const;
};

// Writes a transformation text through a temporary file renamed when
// complete; a failure prints one line and answers false.
bool WriteTextFile(const std::string& fileName, const std::string& text);

// True when the upper-cased type tag contains "AFF".
bool IsAffineTransform(const mevTransformBase* t);
// True when the upper-cased type tag, or its extension, is FFD, GRID or FBS.
bool IsFFDTransform(const mevTransformBase* t);
// Composes the transformations of the list left to right (the first is
// applied first), copying `dimension` floats of `in` to `out` first.
bool TransformPointByFieldList(mevTransformBase* const* fields, int count, int dimension, const float* in, float* out);

#endif
