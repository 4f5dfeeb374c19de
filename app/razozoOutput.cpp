#include "app/razozoOutput.h"

#include <cstdio>
#include <iostream>

#include "app/razozoMeasureValues.h"
#include "app/razozoReport.h"
#include "app/razozoSetUp.h"
#include "base/console.h"
#include "base/mevProcessor.h"
#include "base/mevFileName.h"
#include "interop/mevTransformConventions.h"
#include "imageio/mevImageFile.h"
#include "interop/mevQualityPicture.h"
#include "interop/mevTransformExport.h"
#include "metric/mevMetricBase.h"
#include "metric/mevMetricMIBase.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevGridRecord.h"
#include "transform/mevTransformBase.h"

namespace {

// The grid of one of the run's images as it holds it (the worlds the
// transformation maps between); unknown without the image.
mevGridRecord RunGrid(const mevImageDataT<short>* image)
{
  return image ? GridRecordOf(image->m_ImageInfo) : mevGridRecord();
}

// One export, written atomically like the .AFF file; `recorded` exports end
// with the record of the two grids (forms with room for comment lines).
bool SaveExport(const RunSettings& r, const std::string& name,
                std::string (*format)(const double M[4][4], const mevExportGeometry& target,
                                      const mevExportGeometry& source),
                bool recorded = false)
{
  const auto* affine = dynamic_cast<const mevTransformAffine*>(r.m_pTransform);
  if (!affine || !r.m_pTestImageOriginal || !r.m_pRefImageOriginal) {
    PrintError("only an affine transformation between two images can be exported\n");
    return false;
  }
  double M[4][4];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      M[row][col] = affine->m_fMatrix[row][col];
  const std::string record =
      recorded ? FormatGridRecord(RunGrid(r.m_pTestImageOriginal), RunGrid(r.m_pRefImageOriginal)) : "";
  return WriteTextFile(name, format(M, GetExportGeometry(*r.m_pTestImageOriginal),
                                    GetExportGeometry(*r.m_pRefImageOriginal))
                                 + record);
}

// ITK's transform maps its fixed (target) points, in its own world, to
// moving (source) points.
std::string ItkText(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source)
{
  double T[4][4];
  ToItkWorlds(M, target, source, T);
  return FormatItkAffine(T, target.dimension);
}

bool SaveTransformResult(RunSettings& r)
{
  PrepareMultiSlice(r, false, "");
  const bool ok = r.m_pTransform
                && SaveTransformWithGrids(*r.m_pTransform, r.m_strSaveName, RunGrid(r.m_pTestImageOriginal),
                                          RunGrid(r.m_pRefImageOriginal));
  if (!ok)
    PrintError("the transformation of %s could not be written\n", r.m_strSaveName.c_str());
  return ok;
}

bool SaveResampledImage(RunSettings& r, int gzipLevel, bool sourceType)
{
  mevImageModelingLinearT<short, float> model;
  model.SetImage(r.m_pRefImageOriginal);
  model.TransformImageThreaded(r.m_pTestImageOriginal, r.m_pTransform, r.m_iThreads);
  // The pixels are source intensities now, so the file takes the source's
  // intensity scaling (the target's would misstate every value when the
  // two files were scaled differently).
  r.m_pTestImageOriginal->CopySlopeInterceptFrom(&r.m_pRefImageOriginal->m_ImageInfo);
  r.m_pTestImageOriginal->m_ImageInfo.m_bPixelsUnscaled = r.m_pRefImageOriginal->m_ImageInfo.m_bPixelsUnscaled;
  // The image writers name the file in their own error line.
  const bool bytes = sourceType && r.m_pRefImageOriginal->m_ImageInfo.m_usFileDataType == 8;
  return SaveImage(r.m_pTestImageOriginal, bytes ? 8 : 15, r.m_strSaveName + "." + "nii.gz", gzipLevel,
                   r.m_iThreads > 0 ? r.m_iThreads : ProcessorCores());
}

// The inverse of an affine result (source world to target world) in the
// same .AFF layout, its parameters about the forward centre's image, so that
// it composes with the result to the identity.
bool SaveInverse(const RunSettings& r)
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
  return SaveTransformWithGrids(inverted, InverseTransformName(r.m_strSaveName), RunGrid(r.m_pRefImageOriginal),
                                RunGrid(r.m_pTestImageOriginal));
}

}  // namespace

std::vector<OutputFile> ResultFiles(RunSettings& r, const mevTransformBase* initial, int gzipLevel,
                                    bool sourceType, const razozoProgress* steps)
{
  std::vector<OutputFile> files;
  if (!r.m_strQcPicture.empty() && initial)
    files.push_back({r.m_strQcPicture, [&r, initial] { return SaveQualityPicture(r, *initial); }});
  if (!r.m_strReport.empty() && initial && steps)
    files.push_back({r.m_strReport, [&r, initial, steps] { return SaveRunReport(r, *initial, *steps); }});
  const std::string transformName =
      GetFileExtension(r.m_strSaveName) == "AFF" ? r.m_strSaveName : r.m_strSaveName + ".AFF";
  files.push_back({transformName, [&r] { return SaveTransformResult(r); }});
  if (!r.m_strExportItk.empty())
    files.push_back({r.m_strExportItk, [&r] { return SaveExport(r, r.m_strExportItk, ItkText, true); }});
  if (!r.m_strExportFsl.empty())
    files.push_back({r.m_strExportFsl, [&r] { return SaveExport(r, r.m_strExportFsl, FormatFlirtMatrix); }});
  if (!r.m_strExportRas.empty())
    files.push_back({r.m_strExportRas, [&r] { return SaveExport(r, r.m_strExportRas, FormatWorldMatrix); }});
  if (r.m_bComputeInverse)
    files.push_back({InverseTransformName(r.m_strSaveName), [&r] { return SaveInverse(r); }});
  if (r.m_bSaveImage && r.m_pRefImageOriginal && r.m_pTestImageOriginal)
    files.push_back({r.m_strSaveName + ".nii.gz",
                     [&r, gzipLevel, sourceType] { return SaveResampledImage(r, gzipLevel, sourceType); }});
  return files;
}

std::string InverseTransformName(const std::string& saveName)
{
  const std::string stem = GetFileExtension(saveName) == "AFF" ? saveName.substr(0, saveName.size() - 4) : saveName;
  return stem + "INV.AFF";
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

bool SaveValueOnly(RunSettings& r, const std::string& word)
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

bool SaveQualityPicture(RunSettings& r, const mevTransformBase& initial)
{
  if (r.m_strQcPicture.empty() || !r.m_pTransform || !r.m_pMetric || !r.m_pTestImageOriginal || !r.m_pRefImageOriginal)
    return true;
  mevImageModelingLinearT<short, float> model;
  model.SetImage(r.m_pRefImageOriginal);
  if (!r.m_strBoundaryMap.empty()) {
    mevImageDataT<short> map;
    if (!map.OpenImage(r.m_strBoundaryMap))
      return false;
    const std::string caption = FormatText("WHITE-MATTER BOUNDARY ON THE SOURCE: BBR COST BEFORE %.4f AFTER %.4f",
                                           r.m_dPictureValues[0], r.m_dPictureValues[1]);
    return WriteBoundaryPicture(r.m_strQcPicture, *r.m_pTestImageOriginal, map, *r.m_pRefImageOriginal, model,
                                initial, *r.m_pTransform, caption);
  }
  double valueBefore, valueAfter;
  MeasureBeforeAndAfter(r, initial, valueBefore, valueAfter);
  const std::string caption =
      FormatText("%s BEFORE %.4f AFTER %.4f", MeasureName(r.m_pMetric).c_str(), valueBefore, valueAfter);
  return WriteQualityPicture(r.m_strQcPicture, *r.m_pTestImageOriginal, model, initial, *r.m_pTransform, caption);
}
