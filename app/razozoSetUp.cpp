/*
 * Turns the parsed settings into a starting transformation. SetUpRegistration replaces the run's
 * transformation with an identity affine bound to the target and source images. It starts that
 * affine from an imported matrix, a transform file or a "-pre" code, places its rotation centre
 * and composes the "-pre" scaling, translation and rotation onto it. The CBPLUS4 path derives
 * pre-scaling, pre-translation and a region of interest from six landmarks. Multislice runs turn
 * image headers by R^-1 going forward and by R coming back, and conjugate the affine to match; R
 * is read from the target info that the "imageinfo" call of PrepareMultiSlice stores, so that call
 * comes first.
 */
#include "app/razozoSetUp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/console.h"
#include "cli/razozoCliErrors.h"
#include "image/mevMatrixArray.h"
#include "base/mevTextLine.h"
#include "interop/mevTransformImport.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

namespace {

[[noreturn]] void FatalError(const std::string& text)
{
  ExitWithError(text);
}

// Grid centre ((size - 1) / 2 on the axes below `dimension`) in world mm.
void ImageCentre(const mevImageDataT<short>& image, int dimension, float c[4])
{
  // Axes beyond `dimension` stay 0 before the world mapping; a 256x256 2-D image gives the grid
  // point (127.5, 127.5, 0, 0).
  c[0] = c[1] = c[2] = c[3] = 0.0f;
  for (int d = 0; d < dimension && d < 4; ++d)
    c[d] = (image.m_ImageInfo.m_iSize[d] - 1) * 0.5f;
  image.ImageToWorld(c);
}

// Returns false for an empty image or a failed grey-centre computation and then leaves `c`
// untouched, so callers that ignore the result keep the centre they passed in.
bool GreyCentre(mevImageDataT<short>& image, float c[4])
{
  if (image.IsEmpty() || !image.ComputeGreyCentre(true))
    return false;
  image.GetGreyCentre(c[0], c[1], c[2], c[3]);
  image.ImageToWorld(c);
  return true;
}

float Distance(const float* a, const float* b)
{
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Twice the mean of points 2 to 5, minus point 0; with point 0 at the origin and points 2 to 5
// averaging (10, 0, 0), the centre is (20, 0, 0).
void PointSetCentre(const float p[6][4], float c[3])
{
  for (int d = 0; d < 3; ++d)
    c[d] = (p[2][d] + p[3][d] + p[4][d] + p[5][d]) * 0.5f - p[0][d];
}

// The rotation centre becomes the target's landmark centre and the pre-translation the shift from
// it to the source's. The pre-scaling is the ratio of source to target distance between paired
// landmarks: 120 mm against 100 mm gives 1.2.
void InitialiseFromCBPlusFour(RunSettings& r, float centre[4])
{
  const float(&t)[6][4] = r.m_fCBPlusFourTarget;
  const float(&s)[6][4] = r.m_fCBPlusFourSource;
  float targetCentre[3], sourceCentre[3];
  PointSetCentre(t, targetCentre);
  PointSetCentre(s, sourceCentre);
  for (int d = 0; d < 3; ++d)
    centre[d] = targetCentre[d];
  const int pairs[3][2] = {{2, 3}, {4, 5}, {0, 1}};
  for (int d = 0; d < 3; ++d) {
    const float source = Distance(s[pairs[d][0]], s[pairs[d][1]]), target = Distance(t[pairs[d][0]], t[pairs[d][1]]);
    // A pair with a zero distance in either set leaves that axis's earlier pre-scaling as it was.
    if (source > 0.0f && target > 0.0f)
      r.m_fPreScaling[d] = source / target;
  }
  // Only the first axis keeps its ratio; the other two are reset to 1 whatever their pairs gave.
  r.m_fPreScaling[1] = r.m_fPreScaling[2] = 1.0f;
  for (int d = 0; d < 3; ++d)
    r.m_fPreTranslation[d] = sourceCentre[d] - targetCentre[d];

  const mevImageInfo& info = r.m_TestImage.m_ImageInfo;
  int grid[6][3];
  for (int k = 0; k < 6; ++k) {
    float p[4] = {t[k][0], t[k][1], t[k][2], 0.0f};
    info.WorldToImage(p);
    for (int d = 0; d < 3; ++d)
      grid[k][d] = static_cast<int>(p[d]);
  }
  // The in-plane box spans point 0 and points 2 to 5. The slice range runs from the first slice to
  // point 1 when point 0 lies at or below it in z; otherwise it runs from point 1 to the last
  // slice.
  int from[3] = {grid[0][0], grid[0][1], 0}, to[3] = {grid[0][0], grid[0][1], 0};
  for (int k = 2; k <= 5; ++k)
    for (int d = 0; d < 2; ++d) {
      from[d] = std::min(from[d], grid[k][d]);
      to[d] = std::max(to[d], grid[k][d]);
    }
  if (grid[0][2] <= grid[1][2]) {
    from[2] = 0;
    to[2] = grid[1][2];
  } else {
    from[2] = grid[1][2];
    to[2] = info.m_iSize[2] - 1;
  }
  for (int d = 0; d < info.m_iDimension && d < 3; ++d) {
    if (to[d] < from[d])
      std::swap(from[d], to[d]);
    // The lower bound is halved and the upper bound moved halfway to the last index, so the region
    // widens toward both ends: size 200 with 40..120 gives 20..159. Only the image's own axes, at
    // most three, are written.
    from[d] = from[d] / 2;
    to[d] = (to[d] + info.m_iSize[d] - 1) / 2;
    r.m_iROIFrom[d] = from[d];
    r.m_iROITo[d] = to[d];
  }
  std::ostringstream text;
  text << "success: PRE - Transformation is set from CBPlusFour:\n\t center(" << centre[0] << "," << centre[1] << ","
       << centre[2] << ") scaling(" << r.m_fPreScaling[0] << "," << r.m_fPreScaling[1] << "," << r.m_fPreScaling[2]
       << ") translate(" << r.m_fPreTranslation[0] << "," << r.m_fPreTranslation[1] << "," << r.m_fPreTranslation[2]
       << ") roi from (" << from[0] << "," << from[1] << "," << from[2] << ") to (" << to[0] << "," << to[1] << ","
       << to[2] << ")\n";
  if (g_iVerbose > 0)
    std::fputs(text.str().c_str(), stdout);
}

// Null or empty images are skipped, so the arrays below can list originals and masks that a run
// never loaded.
void ApplyToImage(mevImageDataT<short>* image, const float m[16])
{
  if (image && !image->IsEmpty())
    TransformImageHeader(image, m);
}

// R (the target's direction cosines as a 4x4 matrix) and its inverse.
void MultiSliceMatrices(const RunSettings& r, float R[16], float inverse[16])
{
  SetIdentityMatrix(R, 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R[i * 4 + j] = r.m_MultiSliceTestInfo.m_fOrientationRotationMatrix[i][j];
  SetIdentityMatrix(inverse, 4);
  InvertAffineMatrix(inverse, R, 4);
}

// Replaces the affine's matrix M with A·M·B, keeping its rotation centre through the null centre
// argument; a transformation that is not an affine is left alone.
void ConjugateTransform(mevTransformBase* transform, const float A[16], const float B[16])
{
  auto* affine = dynamic_cast<mevTransformAffine*>(transform);
  if (!affine)
    return;
  float m[16], left[16], result[16];
  affine->GetMatrix(m);
  MultiplyMatrix(left, A, m, 4);
  MultiplyMatrix(result, left, B, 4);
  affine->SetParametersFromMatrix(result, nullptr, 1e-7f);
}

// Geometry of an image as the conventions read it. Multislice runs turn the
// headers by R^-1 at parse time; the other tools saw them as stored.
mevExportGeometry StoredGeometry(const RunSettings& r, const mevImageDataT<short>& image)
{
  // Multislice parses other than FFD multislice have turned the headers by R^-1, so R is passed
  // along to recover the stored geometry.
  if (!r.m_bMultiSlice || r.m_bFFDMultiSlice)
    return GetExportGeometry(image);
  float R[16], inverse[16];
  MultiSliceMatrices(r, R, inverse);
  return GetExportGeometry(image, R);
}

// Another tool's result as the initial matrix, in parameters about the
// target's centre (the centre a run without "-pre" uses and writes in its
// .AFF), so that importing a run's own export starts where "-pre 0" of its
// .AFF would. Kinds that do not optimise scaling or skew keep the imported
// ones, as with a matrix file given to "-pre 0".
void ImportInitialTransformation(RunSettings& r, mevTransformAffine& affine)
{
  const std::string& option = r.m_strImportOption;
  const int dimension = r.m_TestImage.GetDimension();
  std::string text, why;
  double M[4][4] = {};
  // "-import-itk" text is parsed as an ITK transform and mapped out of the ITK worlds of the two
  // stored geometries. Any other option is read by ImportFlirtMatrix for "-import-fsl" and by
  // ImportWorldMatrix otherwise.
  bool read = ReadTransformText(r.m_strImportFile, text, why);
  if (read && option == "-import-itk") {
    int itkDimension = 3;
    read = ImportItkTransform(text, M, &itkDimension, why);
    // Images beyond 3-D are exported as 3-D transforms, so they take one.
    const int imageDimension = dimension == 2 ? 2 : 3;
    // A 2-D run given a 3-D ITK transform stops here, as does a 3-D or 4-D run given a 2-D one.
    if (read && itkDimension != imageDimension) {
      why = FormatText("a %d-D transform cannot start the registration of %d-D images", itkDimension, imageDimension);
      read = false;
    }
    if (read)
      FromItkWorlds(M, StoredGeometry(r, *r.m_pTestImageOriginal), StoredGeometry(r, *r.m_pRefImageOriginal), M);
  } else if (read) {
    const mevExportGeometry target = StoredGeometry(r, *r.m_pTestImageOriginal);
    const mevExportGeometry source = StoredGeometry(r, *r.m_pRefImageOriginal);
    read = option == "-import-fsl" ? ImportFlirtMatrix(text, target, source, M, why)
                                   : ImportWorldMatrix(text, target, source, M, why);
  }
  float matrix[16], centre[4];
  for (int k = 0; k < 16; ++k)
    matrix[k] = static_cast<float>(M[k / 4][k % 4]);
  ImageCentre(r.m_TestImage, dimension, centre);
  const int transformDimension = affine.GetDimension();
  // The parameters are taken about the target's grid centre, the centre a run without "-pre" uses.
  if (read && !affine.SetParametersFromMatrix(matrix, centre, 1e-7f)) {
    why = "the matrix is singular";
    read = false;
  }
  // ANTs writes its results as binary MATLAB .mat files by default.
  const std::string& file = r.m_strImportFile;
  if (!read && option == "-import-itk" && file.size() > 4 && file.compare(file.size() - 4, 4, ".mat") == 0)
    why += " (ANTs .mat files are binary: ConvertTransformFile 3 IN.mat OUT.txt writes the text form)";
  if (!read)
    FatalError("error: " + option + " " + file + ": " + why + "\n");
  // The decomposition works in 3-D; a 2-D run keeps its own dimension.
  affine.m_iDimension = transformDimension;
  affine.UpdateMatrix();
  PrintSuccess("import initial transformation %s (%s)\n", file.c_str(), option.c_str());
}

}  // namespace

// The six points are copied out only once all have been read, so on any failure `points` is left
// untouched; only a file that will not open prints a message. Each point's fourth coordinate stays
// 0. The negated range test also rejects NaN, which fails every comparison.
bool ReadCBPlusFourFile(const std::string& fileName, float points[6][4])
{
  std::ifstream file(fileName);
  if (!file.is_open()) {
    std::fprintf(stderr, "error: Open detect result CBPlusFour roi file: %s failed!\n", fileName.c_str());
    return false;
  }
  std::string line;
  if (!ReadValueLine(file, line) || line != "CBPLUS4")
    return false;
  float read[6][4] = {};
  for (auto& point : read) {
    if (!ReadValueLine(file, line))
      return false;
    std::istringstream values(line);
    if (!(values >> point[0] >> point[1] >> point[2]))
      return false;
    // Points far outside any scanner are damage, not positions.
    for (int d = 0; d < 3; ++d)
      if (!(std::fabs(point[d]) < 1e6f))
        return false;
  }
  std::memcpy(points, read, sizeof(read));
  return true;
}

void ZeroOutOfPlaneParameters(mevTransformBase* transform, bool keepZScaling)
{
  auto* affine = dynamic_cast<mevTransformAffine*>(transform);
  if (!affine)
    return;
  float angles[4], translation[4];
  affine->GetRotationAngles(angles);
  // Entries 0 and 1 are the out-of-plane angles; entry 2, the in-plane angle, is kept.
  angles[0] = angles[1] = 0.0f;
  affine->SetRotationAngles(angles);
  affine->GetTranslation(translation);
  translation[2] = 0.0f;
  affine->SetTranslation(translation);
  if (!keepZScaling) {
    // Entries 2 and 3 are zeroed together. The matrix is rebuilt here because these fields are
    // written directly rather than through a setter.
    affine->m_fScaling[2] = affine->m_fScaling[3] = 0.0f;
    affine->UpdateMatrix();
  }
  const float zero[2] = {0.0f, 0.0f};
  affine->SetSkewXY(zero);
  affine->SetSkewYZ(zero);
  affine->SetSkewZX(zero);
}

void SetUpRegistration(RunSettings& r)
{
  const mevTransformKindInfo* kind = FindTransformKind(r.iTransType);
  if (kind && !kind->linear)
    FatalError(std::string("error: ") + kind->message);
  if (!kind)
    FatalError(FormatText("error: unrecognized iTransType %d\n", r.iTransType));

  // The run owns the transformation: any earlier one is deleted and replaced by a fresh identity
  // affine.
  auto* affine = new mevTransformAffine;
  delete r.m_pTransform;
  r.m_pTransform = affine;
  affine->SetTransformImages(&r.m_TestImage, &r.m_RefImage);
  affine->SetIdentity();

  // An import takes precedence over a "-pre 0" file. Both then go through PrepareMultiSlice, which
  // conjugates the loaded matrix only when iPreType is 0.
  if (!r.m_strImportFile.empty()) {
    ImportInitialTransformation(r, *affine);
    if (r.m_bMultiSlice)
      PrepareMultiSlice(r, true, "pretransform");
  } else if (r.iPreType == 0) {
    if (!affine->ReadTransform(r.m_strPreTransformFile.c_str()))
      FatalError("error: read transform file " + r.m_strPreTransformFile + " fail \n");
    if (r.m_bMultiSlice)
      PrepareMultiSlice(r, true, "pretransform");
    PrintSuccess("Load in pre-transformation %s\n", r.m_strPreTransformFile.c_str());
    PrintDebug("\n %s", affine->GetPrintString().c_str());
  }
  // A transformation whose type name lacks "AFF" skips the centre placement and "-pre" composition
  // below.
  if (affine->GetTransformType().find("AFF") == std::string::npos)
    return;

  float centre[4] = {r.m_fRotationCentre[0], r.m_fRotationCentre[1], r.m_fRotationCentre[2], r.m_fRotationCentre[3]};
  const int dimension = r.m_TestImage.GetDimension();
  // Codes of 100 and above set no start. Only 100 with CBPLUS4 points moves the centre; any other
  // code keeps the stored rotation centre.
  if (r.iPreType >= 100) {
    if (r.iPreType == 100 && r.m_bCBPlusFour)
      InitialiseFromCBPlusFour(r, centre);
  } else {
    // The units digit picks the start and the tens digit the centre: 23 aligns grey centres (Y =
    // 3) about the target's grey centre (X = 2).
    const int X = r.iPreType / 10, Y = r.iPreType % 10;
    switch (Y) {
      case 0:
        PrintSuccess("PRE - Transformation is NO set or set from loaded file \n");
        break;
      case 1:
        affine->SetIdentity();
        PrintSuccess("PRE - Transformation is IDENTITY \n");
        break;
      case 2:
        affine->AlignCentres(2);
        PrintSuccess("PRE - Transformation is to align image centres \n");
        break;
      case 3:
        affine->AlignCentres(3);
        PrintSuccess("PRE - Transformation is to align image gray centres\n");
        break;
      default:
        FatalError(FormatText("error: unknown iPreType %d\n", r.iPreType));
    }
    if (X == 0 && r.iPreType == 0) {
      affine->GetRotationCenter(centre);
      PrintSuccess("PRE - Rotation central is No set or set from loaded file \n");
    } else if (X == 0) {
      ImageCentre(r.m_TestImage, dimension, centre);
      PrintSuccess("PRE - default rotation central is test image center\n");
    } else if (X == 1 || X > 6) {
      ImageCentre(r.m_TestImage, dimension, centre);
      PrintSuccess("PRE - Rotation center is set to test image center\n");
    } else if (X == 2) {
      GreyCentre(r.m_TestImage, centre);
      PrintSuccess("PRE - Rotation centre is set to test image gray centre\n");
    } else if (X == 3) {
      ImageCentre(r.m_RefImage, dimension, centre);
      PrintSuccess("PRE - Rotation centre is set to reference image centre\n");
    } else if (X == 4) {
      GreyCentre(r.m_RefImage, centre);
      PrintSuccess("PRE - Rotation centre is set to reference image gray centre\n");
    } else if (X == 5 || X == 6) {
      // Tens digit 5 uses the target mask and 6 the source mask; an empty mask leaves the centre
      // as stored in the run.
      mevImageDataT<short>& mask = X == 5 ? r.m_TestMask : r.m_RefMask;
      if (GreyCentre(mask, centre))
        PrintSuccess("PRE - Rotation centre is set to -maskt gray centre\n");
    }
  }
  // The chosen centre is written back so later stages use the same one.
  for (int d = 0; d < 4; ++d)
    r.m_fRotationCentre[d] = centre[d];
  affine->SetRotationCenter(centre);
  float scaling[4], translation[4], angles[4];
  affine->GetScaling(scaling);
  affine->GetTranslation(translation);
  affine->GetRotationAngles(angles);
  // The "-pre" values compose with the loaded parameters: scalings multiply, translations and
  // angles add. A loaded scaling of 1.1 with a "-pre" scaling of 2 gives 2.2.
  for (int d = 0; d < affine->GetDimension() && d < 4; ++d) {
    scaling[d] *= r.m_fPreScaling[d];
    translation[d] += r.m_fPreTranslation[d];
    angles[d] += r.m_fPreRotation[d];
  }
  // In 2-D the one rotation is the in-plane angle, entry 2 ("-pre r 0 0 a").
  if (affine->GetDimension() == 2)
    angles[2] += r.m_fPreRotation[2];
  affine->SetScaling(scaling);
  affine->SetTranslation(translation);
  affine->SetRotationAngles(angles);
}

// Does nothing unless the run is multislice and not FFD multislice. The "imageinfo" call only
// stores the original headers from which R is later built.
void PrepareMultiSlice(RunSettings& r, bool forward, const std::string& which)
{
  if (!r.m_bMultiSlice || r.m_bFFDMultiSlice)
    return;
  float R[16], inverse[16];
  if (forward && which == "imageinfo") {
    if (r.m_pTestImageOriginal)
      r.m_pTestImageOriginal->GetImageInfo(&r.m_MultiSliceTestInfo);
    if (r.m_pRefImageOriginal)
      r.m_pRefImageOriginal->GetImageInfo(&r.m_MultiSliceRefInfo);
    return;
  }
  MultiSliceMatrices(r, R, inverse);
  mevImageDataT<short>* testImages[] = {r.m_pTestImageOriginal, &r.m_TestImage, r.m_pTestMaskOriginal, &r.m_TestMask};
  mevImageDataT<short>* refImages[] = {r.m_pRefImageOriginal, &r.m_RefImage, r.m_pRefImageSmoothed,
                                       r.m_pRefMaskOriginal, &r.m_RefMask, r.m_pRefVolumeImage};
  // Forward calls turn one named group by R^-1; an unrecognised `which` changes nothing.
  if (forward) {
    if (which == "test")
      for (auto* image : testImages)
        ApplyToImage(image, inverse);
    else if (which == "ref")
      for (auto* image : refImages)
        ApplyToImage(image, inverse);
    else if ((which == "pretransform" || which == "preaffine") && r.iPreType == 0 && r.m_pTransform)
      ConjugateTransform(r.m_pTransform, inverse, R);
    else if (which == "mimgtest" || which == "mimgref")
      for (int i = 0; i < r.m_nMultiImages && i < kMaxMultiImages; ++i)
        ApplyToImage(which == "mimgtest" ? &r.m_MultiTestImages[i] : &r.m_MultiRefImages[i], inverse);
    return;
  }
  // The backward call needs a transformation. It turns every image back by R and conjugates with
  // R·M·R^-1, the inverse of the forward R^-1·M·R, so a matrix passed through both comes back
  // unchanged.
  if (!r.m_pTransform)
    return;
  for (auto* image : testImages)
    ApplyToImage(image, R);
  for (auto* image : refImages)
    ApplyToImage(image, R);
  for (int i = 0; i < r.m_nMultiImages && i < kMaxMultiImages; ++i) {
    ApplyToImage(&r.m_MultiTestImages[i], R);
    ApplyToImage(&r.m_MultiRefImages[i], R);
  }
  ConjugateTransform(r.m_pTransform, R, inverse);
}
