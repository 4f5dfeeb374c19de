#include "app/razozoOutput.h"

#include <cstdio>
#include <iostream>

#include "app/razozoSetUp.h"
#include "base/console.h"
#include "image/mevFileName.h"
#include "interop/mevTransformConventions.h"
#include "imageio/mevImageFile.h"
#include "interop/mevQualityPicture.h"
#include "interop/mevTransformExport.h"
#include "metric/mevMetricBase.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricMIBase.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformBase.h"

namespace {

// The exports asked for, written atomically like the .AFF file.
bool SaveExports(const razOzoistrationStruct& r)
{
  if (r.m_strExportItk.empty() && r.m_strExportFsl.empty() && r.m_strExportRas.empty())
    return true;
  const auto* affine = dynamic_cast<const mevTransformAffine*>(r.m_pTransform);
  if (!affine || !r.m_pTestImageOriginal || !r.m_pRefImageOriginal) {
    PrintError("only an affine transformation between two images can be exported\n");
    return false;
  }
  double M[4][4];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      M[row][col] = affine->m_fMatrix[row][col];
  const mevExportGeometry target = GetExportGeometry(*r.m_pTestImageOriginal);
  const mevExportGeometry source = GetExportGeometry(*r.m_pRefImageOriginal);
  bool ok = true;
  if (!r.m_strExportItk.empty()) {
    double T[4][4];
    ToItkWorlds(M, target, source, T);
    ok = WriteTextFile(r.m_strExportItk, FormatItkAffine(T, target.dimension)) && ok;
  }
  if (!r.m_strExportFsl.empty())
    ok = WriteTextFile(r.m_strExportFsl, FormatFlirtMatrix(M, target, source)) && ok;
  if (!r.m_strExportRas.empty())
    ok = WriteTextFile(r.m_strExportRas, FormatWorldMatrix(M, target, source)) && ok;
  return ok;
}

// The inverse of an affine result (source world to target world) in the
// same .AFF layout, its parameters about the forward centre's image, so that
// it composes with the result to the identity.
bool SaveInverse(const razOzoistrationStruct& r)
{
  const auto* affine = dynamic_cast<const mevTransformAffine*>(r.m_pTransform);
  if (!affine) {
    PrintError("only an affine transformation can be inverted\n");
    return false;
  }
  double M[4][4], inverse[4][4];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      M[row][col] = affine->m_fMatrix[row][col];
  mevConventions::InvertAffine(M, inverse);
  float matrix[16], centre[4] = {0, 0, 0, 0};
  for (int k = 0; k < 16; ++k)
    matrix[k] = static_cast<float>(inverse[k / 4][k % 4]);
  const float* c = affine->m_fRotationCenter;
  for (int row = 0; row < 3; ++row)
    centre[row] = static_cast<float>(M[row][0] * c[0] + M[row][1] * c[1] + M[row][2] * c[2] + M[row][3]);
  mevTransformAffine inverted;
  if (!inverted.SetParametersFromMatrix(matrix, centre, 1e-7f)) {
    PrintError("the transformation is singular: no inverse is written\n");
    return false;
  }
  // The decomposition works in 3-D; a 2-D run keeps its own dimension.
  inverted.m_iDimension = affine->GetDimension();
  inverted.UpdateMatrix();
  return inverted.SaveTransform(InverseTransformName(r.m_strSaveName));
}

}  // namespace

std::string InverseTransformName(const std::string& saveName)
{
  const std::string stem = GetFileExtension(saveName) == "AFF" ? saveName.substr(0, saveName.size() - 4) : saveName;
  return stem + "INV.AFF";
}

bool SaveResults(razOzoistrationStruct& r, int gzipLevel)
{
  PrepareMultiSlice(r, false, "");
  bool ok = r.m_pTransform && r.m_pTransform->SaveTransform(r.m_strSaveName);
  if (!ok)
    PrintError("the transformation of %s could not be written\n", r.m_strSaveName.c_str());
  ok = SaveExports(r) && ok;
  if (r.m_bComputeInverse)
    ok = SaveInverse(r) && ok;
  if (r.m_bSaveImage && r.m_pRefImageOriginal && r.m_pTestImageOriginal) {
    mevImageModelingLinearT<short, float> model;
    model.SetImage(r.m_pRefImageOriginal);
    model.TransformImage(r.m_pTestImageOriginal, r.m_pTransform);
    // The pixels are source intensities now, so the file takes the source's
    // intensity scaling (the target's would misstate every value when the
    // two files were scaled differently).
    r.m_pTestImageOriginal->CopySlopeInterceptFrom(&r.m_pRefImageOriginal->m_ImageInfo);
    r.m_pTestImageOriginal->m_ImageInfo.m_bPixelsUnscaled = r.m_pRefImageOriginal->m_ImageInfo.m_bPixelsUnscaled;
    if (!SaveImage(r.m_pTestImageOriginal, 15, r.m_strSaveName + "." + "nii.gz", gzipLevel)) {
      PrintError("the resampled image %s.nii.gz could not be written\n", r.m_strSaveName.c_str());
      ok = false;
    }
  }
  return ok;
}

bool AppendTextToFile(const std::string& text, const std::string& fileName)
{
  std::FILE* file = std::fopen(fileName.c_str(), "a");
  if (!file) {
    std::fprintf(stderr, "error: open file name %s fail! ", fileName.c_str());
    return false;
  }
  // One write, so a line is never split between runs appending to one file.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    PrintError("writing to %s failed\n", fileName.c_str());
    return false;
  }
  return true;
}

bool SaveValueOnly(razOzoistrationStruct& r, const std::string& word)
{
  double value = 0.0;
  const int samples = r.m_pMetric ? r.m_pMetric->GetValue(value) : 0;
  if (samples <= 0) {
    // Without a sample the value means nothing; no line is appended.
    PrintError("no sample of the target maps into the source: no similarity value\n");
    return false;
  }
  const bool ok = AppendTextToFile(FormatText("%f\t%s\n", static_cast<float>(value), word.c_str()), r.m_strSaveName);
  std::cout << value << "\n";
  std::cout.flush();
  return ok;
}

std::string MeasureName(const mevMetricBase* metric)
{
  if (const auto* mi = dynamic_cast<const mevMetricMIBase*>(metric))
    return mi->m_iMIType == 1 ? "MI" : "NMI";
  if (const auto* cc = dynamic_cast<const mevMetricCC*>(metric))
    return cc->IsCorrelationMode() ? "CC" : "SSD";
  // "_RMS__FFD_" and the like: the first word of the type.
  std::string type = metric ? metric->GetMetricType() : "";
  const size_t first = type.find_first_not_of('_');
  if (first == std::string::npos)
    return "";
  const size_t end = type.find('_', first);
  return type.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

namespace {

// The metric's value (at the last level's sampling) under `transform`,
// leaving the run's transformation as it was.
double ValueUnder(razOzoistrationStruct& r, const mevTransformBase& transform)
{
  mevTransformBase* saved = nullptr;
  r.m_pTransform->CloneTo(saved);
  transform.CloneTo(r.m_pTransform);
  double value = 0.0;
  r.m_pMetric->GetValue(value);
  saved->CloneTo(r.m_pTransform);
  delete saved;
  return value;
}

}  // namespace

bool SaveQualityPicture(razOzoistrationStruct& r, const mevTransformBase& initial)
{
  if (r.m_strQcPicture.empty() || !r.m_pTransform || !r.m_pMetric || !r.m_pTestImageOriginal || !r.m_pRefImageOriginal)
    return true;
  mevImageDataT<short> before, after;
  before.CloneFrom(r.m_pTestImageOriginal);
  after.CloneFrom(r.m_pTestImageOriginal);
  mevImageModelingLinearT<short, float> model;
  model.SetImage(r.m_pRefImageOriginal);
  model.TransformImage(&before, &initial);
  model.TransformImage(&after, r.m_pTransform);
  const double valueBefore = ValueUnder(r, initial), valueAfter = ValueUnder(r, *r.m_pTransform);
  const std::string caption =
      FormatText("%s BEFORE %.4f AFTER %.4f", MeasureName(r.m_pMetric).c_str(), valueBefore, valueAfter);
  return WriteQualityPicture(r.m_strQcPicture, *r.m_pTestImageOriginal, before, after, caption);
}
