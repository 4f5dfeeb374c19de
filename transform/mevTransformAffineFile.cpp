// The .AFF text of the affine transformation and the plain matrix text.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/console.h"
#include "base/mevFileName.h"
#include "base/mevTextLine.h"
#include "transform/mevTransformAffine.h"

namespace {

// The next value line, refused when the stream ends first or when it was the
// file's last line without a line end.
bool ReadCompleteValueLine(std::istream& in, std::istringstream& values)
{
  std::string text;
  if (!ReadValueLine(in, text) || in.eof())
    return false;
  // The stream is reused from line to line, and the previous line's extraction left it at
  // end-of-file; without clearing the flags every later >> would fail.
  values.clear();
  values.str(text);
  return true;
}

// Fewer numbers than needed leave the remaining members unchanged; a line
// with no number at all where numbers belong fails the read.
bool ExtractFloats(std::istringstream& values, float* out, int count)
{
  // Example with three axes: the line "10 20" sets out[0]=10 and out[1]=20, leaves out[2] as it
  // was and succeeds; an empty or non-numeric line fails at i=0.
  for (int i = 0; i < count; ++i) {
    float value;
    if (!(values >> value))
      return i > 0;
    out[i] = value;
  }
  return true;
}

void AppendValues(std::string& text, const float* values, int count)
{
  for (int i = 0; i < count; ++i)
    text += FormatText("%f\t", values[i]);
}

}  // namespace

std::string mevTransformAffine::GetPrintString() const
{
  // The dimension is clamped to 0..4 so the four-entry groups are never read past their end; a
  // dimension of 5 prints four values per group.
  const int n = m_iDimension < 0 ? 0 : (m_iDimension > 4 ? 4 : m_iDimension);
  std::string text = mevTransformBase::GetPrintString();
  text += "#rotation center#\n";
  AppendValues(text, m_fRotationCenter, n);
  text += "\n#rotation angle#\n";
  // In 2-D only the in-plane angle, stored at index 2, is written, and ReadFromStream reads a 2-D
  // angle line back into that same slot.
  if (n == 2)
    AppendValues(text, &m_fRotationAngle[2], 1);
  else
    AppendValues(text, m_fRotationAngle, n);
  text += "\n#scaling#\n";
  AppendValues(text, m_fScaling, n);
  text += "\n#translation#\n";
  AppendValues(text, m_fTranslation, n);
  // All six skews and all four matrix rows are written whatever the dimension, one skew per line,
  // the layout ReadFromStream expects.
  text += FormatText("\n#skew in x-y and y-x plane#\n%f\n%f", m_fSkew[0], m_fSkew[1]);
  text += FormatText("\n#skew in y-z and z-y plane#\n%f\n%f", m_fSkew[2], m_fSkew[3]);
  text += FormatText("\n#skew in z-x and x-z plane#\n%f\n%f", m_fSkew[4], m_fSkew[5]);
  text += "\n#matrix#\n";
  for (const auto& row : m_fMatrix) {
    AppendValues(text, row, 4);
    text += "\n";
  }
  return text;
}

namespace {

bool AllFinite(const float* values, int count)
{
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i]))
      return false;
  return true;
}

// A scaling this far from 1 is no registration result but a damaged file.
constexpr float kSmallestScaling = 1e-4f, kLargestScaling = 1e4f;

// Whether the parameters read for `axes` axes describe a usable mapping;
// otherwise one error line says why.
bool HasSoundParameters(const mevTransformAffine& t, int axes)
{
  // Every entry of every group is checked, inactive ones included, so a non-finite value in an
  // unused slot also rejects the file.
  if (!AllFinite(t.m_fRotationCenter, 4) || !AllFinite(t.m_fRotationAngle, 4) || !AllFinite(t.m_fTranslation, 4)
      || !AllFinite(t.m_fScaling, 4) || !AllFinite(t.m_fSkew, 6) || !AllFinite(&t.m_fMatrix[0][0], 16)) {
    PrintError("the affine transformation holds a value that is not a finite number\n");
    return false;
  }
  for (int d = 0; d < axes; ++d) {
    // Only the first `axes` scalings are bounded, and by absolute value: -0.5 passes, while 0 or
    // 2e5 fails.
    const float scaling = std::fabs(t.m_fScaling[d]);
    if (scaling < kSmallestScaling || scaling > kLargestScaling) {
      PrintError("the affine transformation's scaling %g is outside %g to %g\n", t.m_fScaling[d], kSmallestScaling,
                 kLargestScaling);
      return false;
    }
  }
  return true;
}

}  // namespace

bool mevTransformAffine::ReadFromStream(std::istream& in)
{
  if (!mevTransformBase::ReadFromStream(in)) {
    PrintError("Open Affine Transformation Failed in reading base stream!\n");
    return false;
  }
  if (m_iDimension < 2 || m_iDimension > 4) {
    PrintError("the affine transformation's dimension %d is not 2, 3 or 4\n", m_iDimension);
    return false;
  }
  if (!in.good())
    return false;
  const int n = m_iDimension < 0 ? 0 : (m_iDimension > 4 ? 4 : m_iDimension);
  std::istringstream values;
  if (!ReadCompleteValueLine(in, values) || !ExtractFloats(values, m_fRotationCenter, n))
    return false;
  if (!ReadCompleteValueLine(in, values))
    return false;
  // The line order is fixed: centre, angles, scalings, translation, skews, matrix. A 2-D file
  // carries one angle, stored as the in-plane angle at index 2.
  if (!(n == 2 ? ExtractFloats(values, &m_fRotationAngle[2], 1) : ExtractFloats(values, m_fRotationAngle, n)))
    return false;
  if (!ReadCompleteValueLine(in, values) || !ExtractFloats(values, m_fScaling, n))
    return false;
  std::string text;
  // The translation line skips the end-of-file test, so a file may stop right after it, with or
  // without a final line end.
  if (!ReadValueLine(in, text))
    return false;
  values.clear();
  values.str(text);
  if (!ExtractFloats(values, m_fTranslation, n))
    return false;

  bool allSkews = true;
  // Each skew sits on its own line. Running out of lines stops the loop and keeps the remaining
  // skews as they were; a line that is not a number fails the read.
  for (float& skew : m_fSkew) {
    if (!ReadValueLine(in, text)) {
      allSkews = false;
      break;
    }
    std::istringstream line(text);
    if (!(line >> skew)) {
      PrintError("the affine transformation's skew \"%s\" is not a number\n", text.c_str());
      return false;
    }
  }
  if (!allSkews && g_iVerbose > 0)
    std::fputs("success: warning affine transformation without skew degree \n", stdout);
  // A stream that is no longer good means the matrix section is absent; the parameters alone are
  // accepted, and ReadTransform and ReadAffineFile rebuild the matrix from them.
  if (!in.good())
    return HasSoundParameters(*this, n);  // files without a matrix section are accepted

  // All four rows must be complete lines of four numbers; the inverse is then recomputed from the
  // rows read.
  for (auto& row : m_fMatrix)
    if (!ReadCompleteValueLine(in, values) || !ExtractFloats(values, row, 4))
      return false;
  UpdateInverseMatrix();
  return HasSoundParameters(*this, n);
}

bool mevTransformAffine::ResolveFileName(std::string& name) const
{
  // A name that exists is kept; otherwise the base from RemoveFileExtension is tried with .MTX,
  // then .AFF, so a missing "reg.txt" can resolve to "reg.MTX".
  if (FileExists(name))
    return true;
  const std::string base = RemoveFileExtension(name);
  for (const char* extension : {".MTX", ".AFF"})
    if (FileExists(base + extension)) {
      name = base + extension;
      return true;
    }
  return false;
}

bool mevTransformAffine::ReadTransform(const char* fileName)
{
  std::string extension = GetFileExtension(fileName);
  ToLowerCase(extension);
  // The extension is compared in lower case, so .MAT and .Matrix files also take the matrix-file
  // path, which skips name resolution.
  if (extension == "matrix" || extension == "mat")
    return ReadMatrixFile(fileName);
  m_strTransformFileName = fileName;
  std::string resolved = m_strTransformFileName;
  if (!ResolveFileName(resolved)) {
    PrintError("can not find Affine Transformation:%s!\n", fileName);
    return false;
  }
  std::ifstream file(resolved);
  if (!file.is_open()) {
    PrintError("Open Affine Transformation:%s Failed!\n", resolved.c_str());
    return false;
  }
  if (!ReadFromStream(file)) {
    PrintError("Open Affine Transformation:%s Failed in reading affine stream!\n", resolved.c_str());
    return false;
  }
  // The matrix is rebuilt from the parameters just read.
  UpdateMatrix();
  return true;
}

bool mevTransformAffine::ReadAffineFile(const char* fileName)
{
  // Unlike ReadTransform, the name is opened exactly as given, with no extension check or
  // resolution.
  m_strTransformFileName = fileName;
  std::ifstream file(fileName);
  if (!file.is_open()) {
    PrintError("Open Affine Transformation:%s Failed!\n", fileName);
    return false;
  }
  if (!ReadFromStream(file)) {
    PrintError("Open Affine Transformation:%s Failed in reading affine stream!\n", fileName);
    return false;
  }
  UpdateMatrix();
  return true;
}

bool mevTransformAffine::ReadMatrixFile(const char* fileName)
{
  std::string extension = GetFileExtension(fileName);
  ToLowerCase(extension);
  if (extension != "matrix" && extension != "mat")
    return false;
  m_strTransformFileName = fileName;
  std::ifstream file(fileName);
  if (!file.is_open()) {
    PrintError("Open matrix affine transformation:%s Failed!\n", fileName);
    return false;
  }
  // Rows are read into a scratch matrix so that a short file leaves the
  // transformation as it was.
  float matrix[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::istringstream values;
  // Only three rows are read; the fourth stays 0 0 0 1. Each row must be a complete line holding
  // four numbers.
  for (int row = 0; row < 3; ++row) {
    if (!ReadCompleteValueLine(file, values))
      return false;
    for (int c = 0; c < 4; ++c)
      if (!(values >> matrix[row * 4 + c]))
        return false;
  }
  if (!AllFinite(matrix, 16)) {
    PrintError("the matrix in %s holds a value that is not a finite number\n", fileName);
    return false;
  }
  // A matrix file is always taken as 3-D; the parameters are derived from the matrix with no
  // centre and a tolerance of 1e-7, then bounded like an .AFF file.
  m_iDimension = 3;
  std::memcpy(m_fMatrix, matrix, sizeof(matrix));
  return SetParametersFromMatrix(matrix, nullptr, 1e-7f) && HasSoundParameters(*this, 3);
}
