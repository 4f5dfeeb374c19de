/*
 * Default behaviour shared by the transformations. Grid points become world points through the
 * test image, are mapped by the virtual TransformWorldToWorld and, when asked, become reference
 * grid points. SetTransformImages must come first, as the grid methods end the process without an
 * image. The Jacobian and gradient helpers probe that mapping half a millimetre either side of a
 * point. The parameter arithmetic walks every index through the virtual Get/SetParameterValue, so
 * each write passes through the derived class. Reading, printing and saving handle the dimension
 * and one-to-one header, and free helpers classify transformations by type tag and chain several
 * mappings.
 */
#include "transform/mevTransformBase.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/console.h"
#include "base/mevFileName.h"
#include "base/mevTextLine.h"

namespace {

// Writes the message to stderr and ends the process with status 1, where a missing image or a
// dimension mismatch leaves no result to return.
[[noreturn]] void ExitWith(const char* message)
{
  std::fputs(message, stderr);
  std::exit(1);
}

}  // namespace

bool mevTransformBase::SetTransformImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  if (!test || !ref)
    return false;
  m_pTestImage = test;
  m_pRefImage = ref;
  // A dimension already set between 1 and 4 is kept; only otherwise is it taken from the images,
  // and differing image dimensions end the process.
  if (m_iDimension >= 1 && m_iDimension <= 4)
    return true;
  if (test->GetDimension() != ref->GetDimension())
    ExitWith("error: test image and ref image should have same dimension\n");
  SetDimension(test->GetDimension());
  return true;
}

bool mevTransformBase::SetDimension(int dimension)
{
  m_iDimension = dimension;
  return true;
}

bool mevTransformBase::IsSameTransformType(const mevTransformBase* other) const
{
  return other && GetTransformType() == other->GetTransformType();
}

void mevTransformBase::CopyBaseTo(mevTransformBase* dst) const
{
  dst->m_pTestImage = m_pTestImage;
  dst->m_pRefImage = m_pRefImage;
  dst->m_iDimension = m_iDimension;
  dst->m_bOneToOne = m_bOneToOne;
  dst->m_strTransformFileName = m_strTransformFileName;
}

mevTransformBase* mevTransformBase::CloneTo(mevTransformBase*& dst) const
{
  // Copies only the base fields into an existing object; a null target is not allocated here and
  // yields null.
  if (!dst)
    return nullptr;
  CopyBaseTo(dst);
  return dst;
}

void mevTransformBase::TransformTestGridToRefWorld(const float grid[4], float refWorld[4]) const
{
  if (!m_pTestImage)
    ExitWith("error: no set transform images to AdjustTestToworld\n");
  // The grid point is copied because ImageToWorld converts its argument in place.
  float world[4] = {grid[0], grid[1], grid[2], grid[3]};
  m_pTestImage->ImageToWorld(world);
  TransformWorldToWorld(world, refWorld);
}

bool mevTransformBase::TransformTestGridToRefGrid(const float grid[4], float refGrid[4]) const
{
  TransformTestGridToRefWorld(grid, refGrid);
  if (!m_pRefImage)
    ExitWith("error: no set transform images to AdjustToRefGrid\n");
  // refGrid is converted in place; the result is true when the mapped point lies outside the
  // reference image, as the negated InsideImage gives.
  m_pRefImage->WorldToImage(refGrid);
  return !m_pRefImage->InsideImage(static_cast<const float*>(refGrid));
}

void mevTransformBase::TransformWorldToWorldInverse(const float*, float*) const
{
  std::fputs("error: inverse transform world has not be implemented.\n", stderr);
}

void mevTransformBase::GetJacobianMatrixAtTestGrid(const float grid[4], float J[16]) const
{
  if (!m_pTestImage)
    ExitWith("error: no set transform images to AdjustTestToworld\n");
  float world[4] = {grid[0], grid[1], grid[2], grid[3]};
  m_pTestImage->ImageToWorld(world);
  GetJacobianMatrix(world, J);
}

// Central differences with a 1 mm step: row j holds the derivatives of output
// component j, column i the derivative along input axis i.
bool mevTransformBase::GetJacobianMatrix(const float testWorld[4], float J[16]) const
{
  // J starts as the 4x4 identity (entries 0, 5, 10, 15), so rows and columns beyond the dimension
  // stay identity.
  for (int i = 0; i < 16; ++i)
    J[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  for (int i = 0; i < m_iDimension && i < 4; ++i) {
    float plus[4] = {testWorld[0], testWorld[1], testWorld[2], testWorld[3]};
    float minus[4] = {testWorld[0], testWorld[1], testWorld[2], testWorld[3]};
    // Points 0.5 either side give a total step of 1, so the plain difference of the mapped points
    // is already the derivative: for y = 2x the entry is 2.
    plus[i] += 0.5f;
    minus[i] -= 0.5f;
    float mappedPlus[4] = {0, 0, 0, 0}, mappedMinus[4] = {0, 0, 0, 0};
    TransformWorldToWorld(plus, mappedPlus);
    TransformWorldToWorld(minus, mappedMinus);
    for (int j = 0; j < m_iDimension && j < 4; ++j)
      J[j * 4 + i] = mappedPlus[j] - mappedMinus[j];
  }
  return true;
}

void mevTransformBase::ApplyJacobianTranspose(const float v[3], float out[4], const float testWorld[4]) const
{
  float J[16];
  GetJacobianMatrix(testWorld, J);
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  // out[i] sums column i of J's first three rows times v, that is J transposed times v; entries
  // past the dimension stay zero.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    out[i] = J[0 * 4 + i] * v[0] + J[1 * 4 + i] * v[1] + J[2 * 4 + i] * v[2];
}

// A gradient keeps its direction through the mapping; its length shrinks
// where the transformation stretches.
void mevTransformBase::TransformGradientVector(const float g[4], float out[4], const float testWorld[4]) const
{
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  const int n = m_iDimension < 4 ? m_iDimension : 4;
  float length = 0.0f;
  for (int i = 0; i < n; ++i)
    length += g[i] * g[i];
  length = std::sqrt(length);
  // A zero gradient maps to zero without calling the transformation.
  if (length == 0.0f)
    return;
  // Example: g = (3, 4, 0) has length 5; under a scaling by 2 the mapped difference is (1.2, 1.6,
  // 0) with squared length 4, so out = 5 * (1.2, 1.6, 0) / 4 = (1.5, 2, 0), of length 2.5.
  float a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    a[i] = testWorld[i] + 0.5f * g[i] / length;
    b[i] = testWorld[i] - 0.5f * g[i] / length;
  }
  float ta[4] = {0, 0, 0, 0}, tb[4] = {0, 0, 0, 0};
  TransformWorldToWorld(a, ta);
  TransformWorldToWorld(b, tb);
  float mapped = 0.0f;
  for (int i = 0; i < n; ++i) {
    out[i] = ta[i] - tb[i];
    mapped += out[i] * out[i];
  }
  if (mapped != 0.0f)
    for (int i = 0; i < n; ++i)
      out[i] = length * out[i] / mapped;
}

bool mevTransformBase::SetAllParameters(float value)
{
  // Each SetParameterValue call runs the derived class's update, once per parameter.
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    SetParameterValue(i, value);
  return true;
}

bool mevTransformBase::SetAllParametersNoUpdate(float value)
{
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    SetParameterValueNoUpdate(i, value);
  return true;
}

bool mevTransformBase::Add(const mevTransformBase* a, const mevTransformBase* b)
{
  bool ok = true;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    ok = SetParameterValue(i, a->GetParameterValue(i) + b->GetParameterValue(i)) && ok;
  return ok;
}

bool mevTransformBase::Add(const mevTransformBase* a)
{
  bool ok = true;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    ok = SetParameterValue(i, GetParameterValue(i) + a->GetParameterValue(i)) && ok;
  return ok;
}

bool mevTransformBase::Subtract(const mevTransformBase* a, const mevTransformBase* b)
{
  bool ok = true;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    ok = SetParameterValue(i, a->GetParameterValue(i) - b->GetParameterValue(i)) && ok;
  return ok;
}

bool mevTransformBase::Subtract(const mevTransformBase* a)
{
  bool ok = true;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    ok = SetParameterValue(i, GetParameterValue(i) - a->GetParameterValue(i)) && ok;
  return ok;
}

bool mevTransformBase::Multiply(const mevTransformBase* a, float s)
{
  bool ok = true;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    ok = SetParameterValue(i, a->GetParameterValue(i) * s) && ok;
  return ok;
}

bool mevTransformBase::Multiply(float s)
{
  // Failures are ignored here and in both MultiplyElementwise forms, which return true.
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    SetParameterValue(i, GetParameterValue(i) * s);
  return true;
}

bool mevTransformBase::MultiplyElementwise(const mevTransformBase* a, const mevTransformBase* b)
{
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    SetParameterValue(i, a->GetParameterValue(i) * b->GetParameterValue(i));
  return true;
}

bool mevTransformBase::MultiplyElementwise(const mevTransformBase* a)
{
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    SetParameterValue(i, a->GetParameterValue(i) * GetParameterValue(i));
  return true;
}

float mevTransformBase::GetNorm() const
{
  float sum = 0.0f;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    sum += GetParameterValue(i) * GetParameterValue(i);
  return std::sqrt(sum);
}

float mevTransformBase::Normalise(bool)
{
  // The per-group flag is ignored; a zero norm leaves the parameters unchanged.
  const float norm = GetNorm();
  if (norm > 0.0f)
    Multiply(1.0f / norm);
  return norm;
}

float mevTransformBase::GetMaxAbsParameter() const
{
  float largest = 0.0f;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    largest = std::fmax(largest, std::fabs(GetParameterValue(i)));
  return largest;
}

float mevTransformBase::DotProduct(const mevTransformBase* other) const
{
  float sum = 0.0f;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    sum += other->GetParameterValue(i) * GetParameterValue(i);
  return sum;
}

bool mevTransformBase::AddScaled(const mevTransformBase* a, float s)
{
  // Relies on a's CloneTo to allocate a new object into the null pointer; when it stays null, as
  // the base CloneTo leaves it, the method fails without changing this. The copy is owned here and
  // deleted after the Add.
  mevTransformBase* scaled = nullptr;
  a->CloneTo(scaled);
  if (!scaled)
    return false;
  scaled->Multiply(a, s);
  const bool ok = Add(scaled);
  delete scaled;
  return ok;
}

int mevTransformBase::CountParametersAtLeast(float x) const
{
  int count = 0;
  for (int i = 0; i < GetNumberOfParameters(); ++i)
    if (GetParameterValue(i) >= x)
      ++count;
  return count;
}

bool mevTransformBase::ReadFromStream(std::istream& in)
{
  int dimension = 0, oneToOne = 0;
  if (!ReadIntValue(in, dimension))
    return false;
  SetDimension(dimension);
  if (!ReadIntValue(in, oneToOne))
    return false;
  // Any nonzero flag is stored as 1.
  m_bOneToOne = oneToOne != 0 ? 1 : 0;
  return true;
}

bool mevTransformBase::ReadTransform(const char* fileName)
{
  m_strTransformFileName = fileName;
  std::ifstream file(fileName);
  if (!file.is_open()) {
    PrintError("fail in opening transformation file %s!\n", fileName);
    return false;
  }
  const bool ok = ReadFromStream(file);
  if (!ok) {
    // A failed read clears the stored name, though a dimension already read stays set.
    m_strTransformFileName.clear();
    PrintError("failed in reading file stream of %s\n", fileName);
  }
  return ok;
}

std::string mevTransformBase::GetPrintString() const
{
  return FormatText("#dimension#\n%i\n#one to one#\n%i\n", m_iDimension, m_bOneToOne);
}

bool mevTransformBase::SaveTransform(std::string fileName) const
{
  const std::string tag = GetTransformType();
  // The type tag becomes the extension unless already there: "result" is saved as "result.AFF" for
  // an affine transformation, "result.AFF" as it is.
  if (GetFileExtension(fileName) != tag)
    fileName += "." + tag;
  return WriteTextFile(fileName, GetPrintString());
}

bool WriteTextFile(const std::string& fileName, const std::string& text)
{
  // The text goes to a temporary file that CommitTemporaryFile moves to the target only after a
  // complete write; on any failure the temporary is removed.
  const std::string temporary = TemporaryNameFor(fileName);
  std::ofstream file(temporary, std::ios::trunc);
  if (!file.is_open()) {
    std::fprintf(stderr, "error: save to file name %s fail! ", fileName.c_str());
    return false;
  }
  file << text;
  file.close();
  if (file.fail() || !CommitTemporaryFile(temporary, fileName)) {
    std::remove(temporary.c_str());
    PrintError("writing %s failed\n", fileName.c_str());
    return false;
  }
  return true;
}

bool IsAffineTransform(const mevTransformBase* t)
{
  if (!t)
    return false;
  std::string tag = t->GetTransformType();
  ToUpperCase(tag);
  // The tag is upper-cased first, so any tag containing "aff" in any case counts.
  return tag.find("AFF") != std::string::npos;
}

bool IsFFDTransform(const mevTransformBase* t)
{
  if (!t)
    return false;
  std::string tag = t->GetTransformType();
  ToUpperCase(tag);
  const size_t dot = tag.rfind('.');
  // The tag matches whole or by its part after the last dot: "x.grid" becomes "X.GRID", whose
  // extension GRID matches.
  const std::string extension = dot == std::string::npos ? std::string() : tag.substr(dot + 1);
  for (const char* kind : {"FFD", "GRID", "FBS"})
    if (tag == kind || extension == kind)
      return true;
  return false;
}

bool TransformPointByFieldList(mevTransformBase* const* fields, int count, int dimension, const float* in, float* out)
{
  // The input is copied through first, so a null or empty list returns false with the first
  // `dimension` entries of out equal to in.
  for (int i = 0; i < dimension && i < 4; ++i)
    out[i] = in[i];
  if (!fields || count <= 0)
    return false;
  for (int i = 0; i < count; ++i)
    if (fields[i]) {
      // Each non-null field maps the previous field's result, in list order; the copy gives each
      // call an input array apart from out.
      const float point[4] = {out[0], out[1], out[2], out[3]};
      fields[i]->TransformWorldToWorld(point, out);
    }
  return true;
}
