/*
 * Gathers the names of the files a run will write and the files it has read, so the output guard
 * can compare the two lists. Each read file is listed with the names a reader may have taken for
 * it, and the helpers also check the picture and report extensions and whether the final matrix is
 * finite.
 */
#include "app/razozoOutputGuard.h"

#include "app/razozoOutput.h"

#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/mevFileName.h"
#include "transform/mevTransformAffine.h"

namespace {

// Both strings are taken by value and lowercased, so "scan.HDR" matches ".hdr" without changing
// the caller's strings.
bool EndsWithNoCase(std::string text, std::string tail)
{
  ToLowerCase(text);
  ToLowerCase(tail);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A name together with the files a reader may have taken for it: the
// other half of an Analyze pair, the other form of a NIfTI name.
void AddWithCompanions(std::vector<std::string>& names, const std::string& name)
{
  if (name.empty())
    return;
  names.push_back(name);
  // Four characters is the length of ".hdr" and ".img". For example, "brain.hdr" gives the stem
  // "brain" and adds "brain.img" and "brain.IMG".
  const std::string stem = name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
  if (EndsWithNoCase(name, ".hdr")) {
    names.push_back(stem + ".img");
    names.push_back(stem + ".IMG");
  } else if (EndsWithNoCase(name, ".img")) {
    names.push_back(stem + ".hdr");
    names.push_back(stem + ".HDR");
  }
  // The resolved name is added only when it differs, so the list gets no duplicate of the name
  // itself.
  const std::string resolved = ResolveNiftiFileName(name);
  if (resolved != name)
    names.push_back(resolved);
}

void AddImage(std::vector<std::string>& names, const mevImageDataT<short>* image)
{
  // Null and empty images add no names.
  if (image && !image->IsEmpty())
    AddWithCompanions(names, image->m_ImageInfo.m_strFileName);
}

}  // namespace

std::vector<std::string> PlannedOutputFiles(const RunSettings& r, bool valueOnly)
{
  // A value-only run writes just the value file, so nothing else is listed.
  if (valueOnly)
    return {r.m_strSaveName};
  std::vector<std::string> outputs;
  // This is the same naming rule ResultFiles uses, so the guard checks the exact name that will be
  // written.
  outputs.push_back(GetFileExtension(r.m_strSaveName) == "AFF" ? r.m_strSaveName : r.m_strSaveName + ".AFF");
  if (r.m_bComputeInverse)
    outputs.push_back(InverseTransformName(r.m_strSaveName));
  if (r.m_bSaveImage)
    outputs.push_back(r.m_strSaveName + ".nii.gz");
  for (const std::string* name : {&r.m_strExportItk, &r.m_strExportFsl, &r.m_strExportRas, &r.m_strQcPicture,
                                  &r.m_strReport})
    if (!name->empty())
      outputs.push_back(*name);
  return outputs;
}

std::vector<std::string> InputFiles(const RunSettings& r, int argc, char** argv)
{
  std::vector<std::string> inputs;
  const mevImageDataT<short>* images[] = {r.m_pTestImageOriginal, r.m_pRefImageOriginal, &r.m_TestImage,
                                          &r.m_RefImage,           &r.m_TestMask,         &r.m_RefMask,
                                          &r.m_VolumeImageRef,     &r.m_VolumeImageTest};
  for (const mevImageDataT<short>* image : images)
    AddImage(inputs, image);
  // The loop is bounded by both the count and kMaxMultiImages, so a larger count never indexes
  // past the image arrays.
  for (int i = 0; i < r.m_nMultiImages && i < kMaxMultiImages; ++i) {
    AddImage(inputs, &r.m_MultiTestImages[i]);
    AddImage(inputs, &r.m_MultiRefImages[i]);
  }
  if (r.iPreType == 0)
    AddWithCompanions(inputs, r.m_strPreTransformFile);
  AddWithCompanions(inputs, r.m_strImportFile);
  // The "-bbr" files are taken straight from the command line. The bound i + 1 < argc ensures the
  // value word exists.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-bbr") == 0)
      inputs.push_back(argv[i + 1]);
  // "-pre cbplus4" needs two region files after it, hence the bound i + 3 < argc.
  for (int i = 1; i + 3 < argc; ++i)
    if (std::strcmp(argv[i], "-pre") == 0 && std::strcmp(argv[i + 1], "cbplus4") == 0) {
      inputs.push_back(argv[i + 2]);
      inputs.push_back(argv[i + 3]);
    }
  return inputs;
}

bool CheckPictureName(const RunSettings& r)
{
  if (r.m_strQcPicture.empty() || EndsWithNoCase(r.m_strQcPicture, ".png"))
    return true;
  PrintError("-qc %s: the picture is written as PNG, so its name must end in .png\n", r.m_strQcPicture.c_str());
  return false;
}

bool CheckReportName(const RunSettings& r)
{
  if (r.m_strReport.empty() || EndsWithNoCase(r.m_strReport, ".html"))
    return true;
  PrintError("-report %s: the report is written as HTML, so its name must end in .html\n", r.m_strReport.c_str());
  return false;
}

bool IsFiniteTransform(const RunSettings& r)
{
  const auto* affine = dynamic_cast<const mevTransformAffine*>(r.m_pTransform);
  // Non-affine transformations are not inspected: any non-null one passes, and a null one fails.
  if (!affine)
    return r.m_pTransform != nullptr;
  for (const auto& row : affine->m_fMatrix)
    for (const float value : row)
      if (!std::isfinite(value))
        return false;
  return true;
}
