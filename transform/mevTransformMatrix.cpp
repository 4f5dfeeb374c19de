/*
 * Implements the affine transformation whose twelve parameters are the entries of matrix rows
 * 0..2. Every change is written straight into the matrix, and the rotation, translation, scaling
 * and skew fields are then re-derived from it by a temporary mevTransformAffine. The vector
 * arithmetic the optimiser uses works entry by entry through one Combine template. Some operations
 * skip the re-derivation and leave those fields as they were until the next update. Saving writes
 * either bare matrix rows or the full print string, chosen by the file extension.
 */
#include "transform/mevTransformMatrix.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "base/console.h"
#include "base/mevFileName.h"

namespace {

// Takes the twelve parameters of any argument from its affine matrix pointer; the static cast
// requires every argument to be a mevTransformAffine or a class derived from it.
const float* EntriesOf(const mevTransformBase* t)
{
  return static_cast<const mevTransformAffine*>(t)->GetMatrixPointer();
}

// Row-major 4x4 product out = a·b. out is written while a and b are still being read, so it must
// be a separate array; every caller passes a local one.
void Multiply4(float out[16], const float a[16], const float b[16])
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        sum += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = sum;
    }
}

}  // namespace

mevTransformBase* mevTransformMatrix::CloneTo(mevTransformBase*& dst) const
{
  if (!dst)
    dst = new mevTransformMatrix;
  return mevTransformAffine::CloneTo(dst);
}

float mevTransformMatrix::GetParameterValue(int i) const
{
  // An index outside 0..11 reads as 0 instead of failing; for example, i = 5 reads row 1, column
  // 1.
  return (i >= 0 && i < kMatrixParameters) ? m_fMatrix[i / 4][i % 4] : 0.0f;
}

bool mevTransformMatrix::SetParameterValueNoUpdate(int i, float value)
{
  if (i < 0 || i >= kMatrixParameters)
    return false;
  m_fMatrix[i / 4][i % 4] = value;
  return true;
}

bool mevTransformMatrix::SetParameterValue(int i, float value)
{
  if (!SetParameterValueNoUpdate(i, value))
    return false;
  UpdateMatrix();
  return true;
}

bool mevTransformMatrix::SetAllParameters(float value)
{
  for (int i = 0; i < kMatrixParameters; ++i)
    SetParameterValueNoUpdate(i, value);
  return true;
}

bool mevTransformMatrix::UpdateMatrix()
{
  // Flattens the 4x4 member into the 16-float form the setter takes and re-derives the parameters
  // about the stored rotation centre.
  float m[16];
  std::memcpy(m, m_fMatrix, sizeof(m));
  return SetParametersFromMatrix(m, m_fRotationCenter, 1e-7f);
}

// The matrix is stored as given; the parameters are derived from it.
bool mevTransformMatrix::SetParametersFromMatrix(const float m[16], const float* centre, float tolerance)
{
  float given[16];
  // Copying first lets m point into this object's own matrix, which the loop below overwrites.
  std::memcpy(given, m, sizeof(given));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      m_fMatrix[r][c] = given[r * 4 + c];
  // The bottom row is forced to 0 0 0 1, so any fourth row in m is dropped.
  m_fMatrix[3][0] = m_fMatrix[3][1] = m_fMatrix[3][2] = 0.0f;
  m_fMatrix[3][3] = 1.0f;
  UpdateInverseMatrix();
  m_iDimension = 3;
  // Decompose with an affine copy, keeping this matrix untouched.
  mevTransformAffine decomposition;
  decomposition.m_fRotationCenter[0] = m_fRotationCenter[0];
  decomposition.m_fRotationCenter[1] = m_fRotationCenter[1];
  decomposition.m_fRotationCenter[2] = m_fRotationCenter[2];
  // The qualified call runs the affine decomposition itself rather than this override, which would
  // recurse. On failure the matrix above is already stored but the derived fields keep their old
  // values.
  if (!decomposition.mevTransformAffine::SetParametersFromMatrix(given, centre, tolerance))
    return false;
  // Only the derived fields are copied back; the stored matrix is not rebuilt from them.
  std::memcpy(m_fRotationAngle, decomposition.m_fRotationAngle, sizeof(m_fRotationAngle));
  std::memcpy(m_fTranslation, decomposition.m_fTranslation, sizeof(m_fTranslation));
  std::memcpy(m_fRotationCenter, decomposition.m_fRotationCenter, sizeof(m_fRotationCenter));
  std::memcpy(m_fScaling, decomposition.m_fScaling, sizeof(m_fScaling));
  std::memcpy(m_fSkew, decomposition.m_fSkew, sizeof(m_fSkew));
  return true;
}

void mevTransformMatrix::SetIdentity()
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m_fMatrix[r][c] = r == c ? 1.0f : 0.0f;
  UpdateMatrix();
}

template <class Op>
void mevTransformMatrix::Combine(const mevTransformBase* a, const mevTransformBase* b, Op op)
{
  const float* x = EntriesOf(a);
  // With b null, the second operand of op is this object's own entry, read just before that same
  // entry is overwritten. This lets a be this object.
  const float* y = b ? EntriesOf(b) : nullptr;
  for (int i = 0; i < kMatrixParameters; ++i)
    m_fMatrix[i / 4][i % 4] = op(x[i], y ? y[i] : m_fMatrix[i / 4][i % 4]);
}

bool mevTransformMatrix::Add(const mevTransformBase* a, const mevTransformBase* b)
{
  Combine(a, b, [](float x, float y) { return x + y; });
  UpdateMatrix();
  return true;
}

bool mevTransformMatrix::Add(const mevTransformBase* a)
{
  Combine(a, nullptr, [](float x, float own) { return own + x; });
  UpdateMatrix();
  return true;
}

bool mevTransformMatrix::Subtract(const mevTransformBase* a, const mevTransformBase* b)
{
  Combine(a, b, [](float x, float y) { return x - y; });
  UpdateMatrix();
  return true;
}

bool mevTransformMatrix::Subtract(const mevTransformBase* a)
{
  Combine(a, nullptr, [](float x, float own) { return own - x; });
  UpdateMatrix();
  return true;
}

bool mevTransformMatrix::AddScaled(const mevTransformBase* a, float s)
{
  Combine(a, nullptr, [s](float x, float own) { return own + x * s; });
  UpdateMatrix();
  return true;
}

bool mevTransformMatrix::Multiply(const mevTransformBase* a, float s)
{
  // Like both forms of MultiplyElementwise and SetSignOf, this leaves the derived affine fields
  // unchanged until a later UpdateMatrix.
  Combine(a, nullptr, [s](float x, float) { return x * s; });
  return true;
}

bool mevTransformMatrix::Multiply(float s)
{
  for (int i = 0; i < kMatrixParameters; ++i)
    m_fMatrix[i / 4][i % 4] *= s;
  return true;
}

bool mevTransformMatrix::MultiplyElementwise(const mevTransformBase* a, const mevTransformBase* b)
{
  Combine(a, b, [](float x, float y) { return x * y; });
  return true;
}

bool mevTransformMatrix::MultiplyElementwise(const mevTransformBase* a)
{
  Combine(a, nullptr, [](float x, float own) { return x * own; });
  return true;
}

bool mevTransformMatrix::SetSignOf(const mevTransformAffine* src, float x)
{
  // Each entry becomes 1 if it exceeds x, -1 if it is below x, and 0 if neither holds. With x = 0,
  // an entry of -2 gives -1; a NaN entry gives 0.
  Combine(src, nullptr, [x](float entry, float) { return x < entry ? 1.0f : (x > entry ? -1.0f : 0.0f); });
  return true;
}

bool mevTransformMatrix::SetSignOf(float x)
{
  return SetSignOf(this, x);
}

void mevTransformMatrix::WriteSteps(const mevImageInfo* info, float translation, float scaling, float length)
{
  float factor[3] = {1.0f, 1.0f, 1.0f};
  // Without image information, every column factor stays 1.
  if (info) {
    if (info->m_iDimension != 2 && info->m_iDimension != 3) {
      PrintError("only works with dimension 2 or 3\n");
      return;
    }
    float extent[3] = {0, 0, 0};
    float low[4], high[4];
    info->GetWorldBoundingBox(low, high);
    float largest = 0.0f;
    for (int d = 0; d < 3; ++d) {
      extent[d] = high[d] - low[d];
      largest = std::fmax(largest, extent[d]);
    }
    // Each column is scaled so that shorter axes take larger steps. For extents 200, 100 and 50 mm
    // the factors are 1, 2 and 4, so scaling 0.01 and length 1 give column steps of 0.01, 0.02 and
    // 0.04.
    for (int d = 0; d < 3; ++d)
      factor[d] = extent[d] > 0.0f ? largest / extent[d] : 1.0f;
  }
  // Row 3 is not written, and nothing is written at all when the dimension check fails.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      m_fMatrix[r][c] = scaling * length * factor[c];
    m_fMatrix[r][3] = translation * length;
  }
}

void mevTransformMatrix::SetDifferentialSteps(const mevImageInfo* info, mevTransformAffine*, float translation, float,
                                              float scaling, float length) const
{
  // The steps argument and the rotation step are ignored; the step values are written into this
  // object.
  const_cast<mevTransformMatrix*>(this)->WriteSteps(info, translation, scaling, length);
}

std::string mevTransformMatrix::GetMatrixString() const
{
  std::string text;
  for (const auto& row : m_fMatrix)
    text += FormatText("%f\t%f\t%f\t%f\t\n", row[0], row[1], row[2], row[3]);
  return text;
}

bool mevTransformMatrix::SetMatrixToProduct(const float a[16], const float b[16])
{
  float m[16];
  // The order b·a means a is applied first to column vectors. No centre is passed, unlike the
  // composition path, which keeps the stored rotation centre.
  Multiply4(m, b, a);
  SetParametersFromMatrix(m, nullptr, 1e-7f);
  return true;
}

bool mevTransformMatrix::SetMatrixToComposition(const mevTransformAffine* first, const mevTransformAffine* second)
{
  float a[16], b[16], m[16];
  first->GetMatrix(a);
  second->GetMatrix(b);
  // As in SetMatrixToProduct, first is applied first: the result maps a point through first, then
  // through second.
  Multiply4(m, b, a);
  std::memcpy(m_fMatrix, m, sizeof(m));
  UpdateMatrix();
  return true;
}

void mevTransformMatrix::SetMatrixToProductWithOwn(const float b[16])
{
  float own[16];
  GetMatrix(own);
  SetMatrixToProduct(own, b);
}

void mevTransformMatrix::SetMatrixToCompositionWithOwn(const mevTransformAffine* second)
{
  // The copy stands for the current transformation as the first step; this object then becomes
  // that copy followed by second.
  const mevTransformMatrix copy = *this;
  SetMatrixToComposition(&copy, second);
}

bool mevTransformMatrix::SaveTransform(std::string fileName) const
{
  std::string extension = GetFileExtension(fileName);
  ToUpperCase(extension);
  // MTX, MAT and MATRIX names get the bare matrix rows. Any other extension that is not the type
  // tag gets the tag appended, so "out.txt" becomes "out.txt." followed by the tag.
  const bool matrixOnly = extension == "MTX" || extension == "MAT" || extension == "MATRIX";
  if (!matrixOnly && extension != GetTransformType())
    fileName += "." + GetTransformType();
  return WriteTextFile(fileName, matrixOnly ? GetMatrixString() : GetPrintString());
}
