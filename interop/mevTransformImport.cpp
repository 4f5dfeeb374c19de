#include "interop/mevTransformImport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/mevTextLine.h"
#include "interop/mevTransformConventions.h"

using mevConventions::Determinant3;
using mevConventions::InvertAffine;
using mevConventions::Matrix;
using mevConventions::Multiply;
using mevConventions::ScaledVoxelMatrix;

namespace {

// The words of `text` as numbers, read like C's strtod (so "nan" and "inf"
// are recognised, and refused: a transformation holds finite values only).
bool ReadNumbers(const std::string& text, std::vector<double>& numbers, std::string& why)
{
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') {
      why = "\"" + word + "\" is not a number";
      return false;
    }
    if (!std::isfinite(value)) {
      why = "the value " + word + " is not a finite number";
      return false;
    }
    numbers.push_back(value);
  }
  return true;
}

// A 3x3 block whose volume is negligible against its column lengths maps no
// image onto another; the test is free of the units the convention uses.
bool IsUsable(const Matrix m, std::string& why)
{
  double lengths = 1.0;
  for (int c = 0; c < 3; ++c)
    lengths *= std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) {
        why = "the transformation it gives is not finite";
        return false;
      }
  if (!(std::fabs(Determinant3(m)) > 1e-9 * lengths)) {
    why = "the matrix is singular";
    return false;
  }
  return true;
}

// Four lines of four numbers, the last 0 0 0 1; blank lines are skipped.
bool ReadMatrixRows(const std::string& text, Matrix m, std::string& why)
{
  std::istringstream in(text);
  std::string line;
  Matrix read = {};
  int rows = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<double> values;
    if (!ReadNumbers(line, values, why))
      return false;
    if (values.empty())
      continue;
    if (values.size() != 4) {
      why = "line " + std::to_string(number) + " holds " + std::to_string(values.size()) + " numbers, not 4";
      return false;
    }
    if (rows == 4) {
      why = "it holds more than 4 rows of numbers";
      return false;
    }
    for (int c = 0; c < 4; ++c)
      read[rows][c] = values[c];
    ++rows;
  }
  if (rows != 4) {
    why = "it holds " + std::to_string(rows) + " rows of numbers, not 4";
    return false;
  }
  if (read[3][0] != 0.0 || read[3][1] != 0.0 || read[3][2] != 0.0 || read[3][3] != 1.0) {
    why = "its last row is not 0 0 0 1";
    return false;
  }
  if (!IsUsable(read, why))
    return false;
  std::memcpy(m, read, sizeof(read));
  return true;
}

// The ITK transform types read here, by their parameter layout.
enum class ItkForm
{
  kMatrix,        // 3x3 (2x2) row by row, then the translation
  kEuler3D,       // angles about x, y, z (radians), then the translation
  kVersor,        // versor (vector part), then the translation
  kSimilarity3D,  // versor, translation, then one scale
  kAngle2D,       // angle, then the translation
  kSimilarity2D,  // scale, angle, then the translation
};

struct ItkType
{
  const char* name;
  int dimension;
  ItkForm form;
  int parameters;
};

const ItkType kItkTypes[] = {
    {"AffineTransform", 3, ItkForm::kMatrix, 12},
    {"AffineTransform", 2, ItkForm::kMatrix, 6},
    {"MatrixOffsetTransformBase", 3, ItkForm::kMatrix, 12},
    {"MatrixOffsetTransformBase", 2, ItkForm::kMatrix, 6},
    {"Rigid3DTransform", 3, ItkForm::kMatrix, 12},
    {"Euler3DTransform", 3, ItkForm::kEuler3D, 6},
    {"VersorRigid3DTransform", 3, ItkForm::kVersor, 6},
    {"Similarity3DTransform", 3, ItkForm::kSimilarity3D, 7},
    {"Euler2DTransform", 2, ItkForm::kAngle2D, 3},
    {"Rigid2DTransform", 2, ItkForm::kAngle2D, 3},
    {"Similarity2DTransform", 2, ItkForm::kSimilarity2D, 4},
};

// "Name_double_3_3" or "Name_float_2_2" of a type in the table, or null.
const ItkType* FindItkType(const std::string& text)
{
  for (const ItkType& type : kItkTypes)
    for (const char* scalar : {"double", "float"}) {
      const std::string d = std::to_string(type.dimension);
      if (text == std::string(type.name) + "_" + scalar + "_" + d + "_" + d)
        return &type;
    }
  return nullptr;
}

void MultiplyBlocks(const double a[3][3], const double b[3][3], double out[3][3])
{
  double product[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      product[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  std::memcpy(out, product, sizeof(product));
}

// ITK's Euler3DTransform: R = Rz Rx Ry, or Rz Ry Rx when the fourth fixed
// parameter (ComputeZYX) is set.
void EulerMatrix(const double angle[3], bool zyx, double A[3][3])
{
  const double cx = std::cos(angle[0]), sx = std::sin(angle[0]), cy = std::cos(angle[1]), sy = std::sin(angle[1]);
  const double cz = std::cos(angle[2]), sz = std::sin(angle[2]);
  const double x[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  const double y[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  const double z[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
  MultiplyBlocks(z, zyx ? y : x, A);
  MultiplyBlocks(A, zyx ? x : y, A);
}

// ITK's versor (unit quaternion) from its vector part, as its rotation matrix.
bool VersorMatrix(const double v[3], double A[3][3], std::string& why)
{
  const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (squared > 1.0 + 1e-9) {
    why = "the versor is longer than 1";
    return false;
  }
  const double w = std::sqrt(std::fmax(0.0, 1.0 - squared));
  const double x = v[0], y = v[1], z = v[2];
  const double rotation[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                 {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                 {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  std::memcpy(A, rotation, sizeof(rotation));
  return true;
}

// The linear part A (z left as it is for 2-D) and the translation t of the
// type's parameters.
bool LinearPart(const ItkType& type, const std::vector<double>& p, const std::vector<double>& fixed, double A[3][3],
                double t[3], std::string& why)
{
  const int d = type.dimension;
  int shift = 0;  // index of the translation in the parameters
  double scale = 1.0;
  switch (type.form) {
    case ItkForm::kMatrix:
      for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c)
          A[r][c] = p[r * d + c];
      shift = d * d;
      break;
    case ItkForm::kEuler3D:
      EulerMatrix(&p[0], fixed.size() == 4 && fixed[3] != 0.0, A);
      shift = 3;
      break;
    case ItkForm::kVersor:
    case ItkForm::kSimilarity3D:
      if (!VersorMatrix(&p[0], A, why))
        return false;
      shift = 3;
      scale = type.form == ItkForm::kSimilarity3D ? p[6] : 1.0;
      break;
    case ItkForm::kAngle2D:
    case ItkForm::kSimilarity2D: {
      const bool scaled = type.form == ItkForm::kSimilarity2D;
      const double angle = p[scaled ? 1 : 0];
      A[0][0] = A[1][1] = std::cos(angle);
      A[1][0] = std::sin(angle);
      A[0][1] = -A[1][0];
      shift = scaled ? 2 : 1;
      scale = scaled ? p[0] : 1.0;
      break;
    }
  }
  for (int r = 0; r < d; ++r) {
    for (int c = 0; c < d; ++c)
      A[r][c] *= scale;
    t[r] = p[shift + r];
  }
  return true;
}

}  // namespace

bool ReadTransformText(const std::string& fileName, std::string& text, std::string& why)
{
  // A transformation is a few hundred bytes; an image named by mistake is
  // refused before it is read whole.
  constexpr std::streamsize kLongest = 1 << 16;
  std::ifstream file(fileName, std::ios::binary);
  std::string read(static_cast<size_t>(kLongest) + 1, '\0');
  if (file.is_open())
    file.read(&read[0], kLongest + 1);
  // A folder opens but reads nothing and sets the bad bit.
  if (!file.is_open() || file.bad()) {
    why = "the file cannot be read";
    return false;
  }
  if (file.gcount() > kLongest) {
    why = "the file is too long for a transformation";
    return false;
  }
  read.resize(static_cast<size_t>(file.gcount()));
  text.swap(read);
  return true;
}

bool ImportItkTransform(const std::string& text, double M[4][4], int* dimension, std::string& why)
{
  std::istringstream in(text);
  std::string line, typeName;
  std::vector<double> parameters, fixed;
  bool hasParameters = false, hasFixed = false;
  int transforms = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    line = TrimBlanks(line);
    if (line.empty() || line[0] == '#')
      continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      why = "line " + std::to_string(number) + " is not \"Name: values\"";
      return false;
    }
    const std::string name = TrimBlanks(line.substr(0, colon)), values = line.substr(colon + 1);
    if (name == "Transform") {
      ++transforms;
      typeName = TrimBlanks(values);
    } else if (name == "Parameters") {
      hasParameters = true;
      parameters.clear();
      if (!ReadNumbers(values, parameters, why))
        return false;
    } else if (name == "FixedParameters") {
      hasFixed = true;
      fixed.clear();
      if (!ReadNumbers(values, fixed, why))
        return false;
    }
  }
  // With more than one transform the file is a composition whose order and
  // roles we cannot take for the fixed-to-moving mapping of one matrix.
  if (transforms != 1) {
    why = transforms == 0 ? "it has no \"Transform:\" line"
                          : "it holds " + std::to_string(transforms) + " transforms, not one";
    return false;
  }
  const ItkType* type = FindItkType(typeName);
  if (!type) {
    why = "the transform type " + typeName
        + " is not read (affine, matrix-offset, rigid, Euler, versor-rigid and similarity transforms are)";
    return false;
  }
  if (!hasParameters || !hasFixed) {
    why = std::string("it has no \"") + (hasParameters ? "FixedParameters" : "Parameters") + ":\" line";
    return false;
  }
  const int d = type->dimension;
  if (static_cast<int>(parameters.size()) != type->parameters) {
    why = "Parameters holds " + std::to_string(parameters.size()) + " numbers, " + typeName + " has "
        + std::to_string(type->parameters);
    return false;
  }
  const bool zyxFlag = type->form == ItkForm::kEuler3D && fixed.size() == 4;
  if (static_cast<int>(fixed.size()) != d && !zyxFlag) {
    why = "FixedParameters holds " + std::to_string(fixed.size()) + " numbers, " + typeName + " has "
        + std::to_string(d);
    return false;
  }
  double A[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, t[3] = {0, 0, 0}, c[3] = {0, 0, 0};
  if (!LinearPart(*type, parameters, fixed, A, t, why))
    return false;
  for (int r = 0; r < d; ++r)
    c[r] = fixed[r];
  // x -> A (x - c) + c + t in LPS, then M = F T F with F = diag(-1, -1, 1).
  const double flip[3] = {-1.0, -1.0, 1.0};
  Matrix read = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    double offset = t[r] + c[r];
    for (int k = 0; k < 3; ++k) {
      offset -= A[r][k] * c[k];
      read[r][k] = flip[r] * A[r][k] * flip[k];
    }
    read[r][3] = flip[r] * offset;
  }
  if (!IsUsable(read, why))
    return false;
  std::memcpy(M, read, sizeof(read));
  *dimension = d;
  return true;
}

bool ImportFlirtMatrix(const std::string& text, const mevExportGeometry& target, const mevExportGeometry& source,
                       double M[4][4], std::string& why)
{
  Matrix X, St, Ss, StInverse, GsInverse, product;
  if (!ReadMatrixRows(text, X, why))
    return false;
  ScaledVoxelMatrix(target, St);
  ScaledVoxelMatrix(source, Ss);
  InvertAffine(St, StInverse);
  InvertAffine(source.G, GsInverse);
  Multiply(target.G, StInverse, product);
  Multiply(product, X, product);
  Multiply(product, Ss, product);
  Multiply(product, GsInverse, product);
  InvertAffine(product, product);
  if (!IsUsable(product, why))
    return false;
  std::memcpy(M, product, sizeof(product));
  return true;
}

bool ImportWorldMatrix(const std::string& text, const mevExportGeometry& target, const mevExportGeometry& source,
                       double M[4][4], std::string& why)
{
  Matrix N, WsInverse, GtInverse, product;
  if (!ReadMatrixRows(text, N, why))
    return false;
  InvertAffine(source.W, WsInverse);
  InvertAffine(target.G, GtInverse);
  Multiply(source.G, WsInverse, product);
  Multiply(product, N, product);
  Multiply(product, target.W, product);
  Multiply(product, GtInverse, product);
  if (!IsUsable(product, why))
    return false;
  std::memcpy(M, product, sizeof(product));
  return true;
}
