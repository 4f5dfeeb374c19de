#include "interop/mevTransformExport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/mevImageInfo.h"
#include "imageio/mevNiftiIO.h"
#include "imageio/mevNiftiWorlds.h"
#include "interop/mevTransformConventions.h"

using mevConventions::InvertAffine;
using mevConventions::Matrix;
using mevConventions::Multiply;
using mevConventions::ScaledVoxelMatrix;

namespace {

// Numbers as C's "%.*g", with a negative zero written as 0; digits 0 asks
// for the shortest text that reads back as the same double.
std::string Number(double value, int digits)
{
  // The equality also holds for -0.0, and assigning 0.0 drops the sign, so "-0" is never written.
  if (value == 0.0)
    value = 0.0;
  char text[64];
  // With digits 0 the loop tries 15, 16, then 17 significant digits and stops at the first text
  // strtod reads back exactly; 17 suffices for any double.
  for (int precision = digits ? digits : 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof(text), "%.*g", precision, value);
    if (digits || std::strtod(text, nullptr) == value)
      break;
  }
  return text;
}

std::string MatrixRows(const Matrix m)
{
  std::string text;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      text += Number(m[r][c], 10) + (c == 3 ? "\n" : " ");
  return text;
}

}  // namespace

mevExportGeometry GetExportGeometry(const mevImageDataT<short>& image, const float* restore)
{
  return GetExportGeometry(image.m_ImageInfo, restore);
}

mevExportGeometry GetExportGeometry(const mevImageInfo& info, const float* restore)
{
  mevExportGeometry g;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      g.G[r][c] = info.m_fImageToWorldMatrix[r][c];
  if (restore) {
    const Matrix held = {{restore[0], restore[1], restore[2], restore[3]},
                         {restore[4], restore[5], restore[6], restore[7]},
                         {restore[8], restore[9], restore[10], restore[11]},
                         {restore[12], restore[13], restore[14], restore[15]}};
    // G becomes restore·G, so the held header's world is mapped back to the file's own.
    Multiply(held, g.G, g.G);
  }
  std::memcpy(g.W, g.G, sizeof(g.W));
  for (int d = 0; d < 3; ++d) {
    g.size[d] = info.m_iSize[d];
    g.spacing[d] = std::fabs(info.m_fSpacing[d]);
  }
  g.dimension = info.m_iDimension == 2 ? 2 : 3;
  std::memcpy(g.I, g.G, sizeof(g.I));
  if (!info.m_strFileName.empty()) {
    ReadNiftiSformMatrix(info.m_strFileName, g.W);
    mevNiftiWorlds worlds;
    if (g.dimension == 3 && ReadNiftiWorlds(info.m_strFileName, worlds) && worlds.itkReadable)
      std::memcpy(g.I, worlds.itk, sizeof(g.I));
  }
  return g;
}

void ToItkWorlds(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source,
                 double out[4][4])
{
  // Rightmost first: a point in the target's ITK world goes to its voxel, into our target world,
  // through M, to the source voxel, then into the source's ITK world.
  Matrix GsInverse, ItInverse, T;
  InvertAffine(source.G, GsInverse);
  InvertAffine(target.I, ItInverse);
  Multiply(source.I, GsInverse, T);
  Multiply(T, M, T);
  Multiply(T, target.G, T);
  Multiply(T, ItInverse, T);
  std::memcpy(out, T, sizeof(T));
}

void FromItkWorlds(const double T[4][4], const mevExportGeometry& target, const mevExportGeometry& source,
                   double M[4][4])
{
  // The reverse conjugation, G_s I_s^-1 T I_t G_t^-1, so it undoes ToItkWorlds for the same pair
  // of geometries.
  Matrix IsInverse, GtInverse, product;
  InvertAffine(source.I, IsInverse);
  InvertAffine(target.G, GtInverse);
  Multiply(source.G, IsInverse, product);
  Multiply(product, T, product);
  Multiply(product, target.I, product);
  Multiply(product, GtInverse, product);
  std::memcpy(M, product, sizeof(product));
}

std::string FormatItkAffine(const double M[4][4], int dimension)
{
  std::string text = "#Insight Transform File V1.0\n#Transform 0\n";
  if (dimension == 2) {
    // F = diag(-1, -1): the 2x2 block keeps its signs, the shift flips.
    text += "Transform: AffineTransform_double_2_2\nParameters:";
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c)
        text += " " + Number(M[r][c], 0);
    // FixedParameters put the centre at the origin, so the whole offset is written as the
    // translation.
    text += " " + Number(-M[0][3], 0) + " " + Number(-M[1][3], 0);
    return text + "\nFixedParameters: 0 0\n";
  }
  // Conjugating by F negates entries where exactly one of r and c is 2, such as M[0][2]; M[0][1]
  // keeps its sign.
  const double flip[3] = {-1.0, -1.0, 1.0};
  text += "Transform: AffineTransform_double_3_3\nParameters:";
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      text += " " + Number(flip[r] * M[r][c] * flip[c], 0);
  for (int r = 0; r < 3; ++r)
    text += " " + Number(flip[r] * M[r][3], 0);
  return text + "\nFixedParameters: 0 0 0\n";
}

std::string FormatFlirtMatrix(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source)
{
  // FLIRT maps source scaled voxels to target ones, opposite to M, hence M^-1 between S_s^-1 G_s
  // on the right and S_t G_t^-1 on the left.
  Matrix St, Ss, SsInverse, GtInverse, MInverse, X;
  ScaledVoxelMatrix(target, St);
  ScaledVoxelMatrix(source, Ss);
  InvertAffine(Ss, SsInverse);
  InvertAffine(target.G, GtInverse);
  InvertAffine(M, MInverse);
  Multiply(St, GtInverse, X);
  Multiply(X, MInverse, X);
  Multiply(X, source.G, X);
  Multiply(X, SsInverse, X);
  return MatrixRows(X);
}

std::string FormatWorldMatrix(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source)
{
  Matrix GsInverse, WtInverse, N;
  // The same conjugation as the ITK worlds, but with the sform-first worlds W and no axis flip.
  InvertAffine(source.G, GsInverse);
  InvertAffine(target.W, WtInverse);
  Multiply(source.W, GsInverse, N);
  Multiply(N, M, N);
  Multiply(N, target.G, N);
  Multiply(N, WtInverse, N);
  return MatrixRows(N);
}

bool IsItkTransformFileName(const std::string& name)
{
  auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The name must be longer than the suffix, so a bare ".txt" is refused, and the match is
    // case-sensitive.
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  };
  return endsWith(".txt") || endsWith(".tfm");
}
