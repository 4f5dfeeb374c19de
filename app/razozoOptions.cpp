/*
 * Fills a RunSettings record from the command line in several passes. Each pass scans argv from
 * index 1, acts only on its own options and steps over their argument words. ParseGeneralOptions
 * reads the images, masks, output names and per-level smoothing, ending the process on an
 * unreadable image. ParsePreAlignmentOptions sets the initial transformation and the
 * difference-step factors. ParseOptimizationOptions fills the per-level optimisation lists.
 * Per-level values go through StoreList and then FillPerLevelArray once the scan ends.
 * "-scaleimagesize" uses the images' extents, so it has an effect only if ParseGeneralOptions has
 * already read both images.
 */
#include "app/razozoOptions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/razozoArguments.h"
#include "app/razozoNumberChecks.h"
#include "app/razozoSetUp.h"
#include "app/razozoWords.h"
#include "base/console.h"
#include "cli/razozoCliErrors.h"
#include "cli/razozoCliInputs.h"
#include "base/mevFileName.h"
#include "image/mevImageMorphology.h"
#include "imageio/mevFilePrefetch.h"
#include "interop/mevTransformExport.h"
#include "metric/mevMetricMIConstraint.h"
#include "optimizer/mevOptimizerGradientConjugate.h"
#include "transform/mevTransformKind.h"

namespace {

// The kind of a linear transformation word ("-rig", "-scale", "-aff",
// "-skew"), or -1; both the general and the pre-alignment scans apply it.
int LinearKindOfWord(const char* word)
{
  // Any word that names no linear kind gives -1.
  const mevTransformKindInfo* info = FindLinearKindWord(word);
  return info ? KindValue(info->kind) : -1;
}

constexpr int kLocalAffine = KindValue(mevTransformKind::kLocalAffine);

// The options that start the registration from another tool's result.
bool IsImportOption(const char* word)
{
  return std::strcmp(word, "-import-itk") == 0 || std::strcmp(word, "-import-fsl") == 0
      || std::strcmp(word, "-import-ras") == 0;
}

// The three per-axis factors of "-dt", "-ds", "-dr": missing values repeat
// the last one given.
int MultiplyAxisFactors(const Arguments& a, int i, float* factors)
{
  // At most the three words after the option are read. When last equals i, no values follow and
  // the factors are left unchanged.
  const int last = std::min(a.ListEnd(i, true), i + 3);
  if (last == i)
    return i;
  float value = 1.0f;
  // A missing value repeats the last one given. For example, "-dt 2" multiplies all three factors
  // by 2, and "-dt 2 3" multiplies them by 2, 3 and 3. Repeated options compound.
  for (int d = 0; d < 3; ++d) {
    if (i + 1 + d <= last)
      value = a.Float(i + 1 + d);
    factors[d] *= value;
  }
  // Returns the index of the last word consumed, so the caller's loop continues after it.
  return last;
}

}  // namespace

[[noreturn]] void FatalError(const char* text)
{
  ExitWithError(text);
}

void ReadImageOrExit(mevImageDataT<short>& image, const char* name, const char* message, const char* role)
{
  // A name no reader can take is explained first (whose file, what is
  // wrong with the name); a reader explains what is wrong inside a file.
  const std::string why = ExplainUnreadableImageName(role, name);
  // A name refused here ends the run before any reader is tried.
  if (!why.empty()) {
    PrintError("%s\n", why.c_str());
    FatalError(message);
  }
  if (!image.OpenImage(name))
    FatalError(message);
}

static bool IsNiftiName(const std::string& name)
{
  // Only the "nii" and "nii.gz" extensions count.
  const std::string extension = GetFileExtension(name);
  return extension == "nii" || extension == "nii.gz";
}

mevImageDataT<short>* CopyOf(const mevImageDataT<short>& image, mevImageDataT<short>* previous)
{
  // The earlier copy is freed first, so naming "-target" twice keeps only the latest original. A
  // null previous is allowed, since deleting null does nothing.
  delete previous;
  mevImageDataT<short>* copy = nullptr;
  image.CloneTo(copy);
  return copy;
}

void DilateMask(mevImageDataT<short>& mask, float distance, const char* which)
{
  // A distance of zero or less, or an empty mask, leaves the mask unchanged.
  if (distance <= 0.0f || mask.IsEmpty())
    return;
  // The number of steps comes from the spacing of the first axis only, rounded up. For example,
  // 2.5 mm on 1.2 mm voxels gives ceil(2.08) = 3 steps.
  const int steps = static_cast<int>(std::ceil(distance / mask.m_ImageInfo.m_fSpacing[0]));
  DilateImage(&mask, static_cast<float>(steps), 0);
  PrintSuccess("dilate the %s mask image %d steps \n", which, steps);
}

void ReadRegistrationCount(int argc, char** argv, RunSettings& record)
{
  const Arguments a{argc, argv};
  for (int i = 1; i < argc; ++i)
    if (a.Takes(i, "-Reg")) {
      // When "-Reg" is given more than once, the last one wins.
      record.m_nRegistrations = a.Int(i + 1);
      ++i;
    }
}

void ReadProgressFlag(int argc, char** argv, RunSettings& record)
{
  const Arguments a{argc, argv};
  for (int i = 1; i < argc; ++i)
    if (a.Is(i, "-progress"))
      record.m_bProgress = true;
}

void PrefetchLaterImages(int argc, char** argv)
{
  static const char* const imageOptions[] = {"-test", "-target", "-ref", "-source", "-maskt", "-maskr"};
  std::vector<std::string> images;
  // The bound i + 1 < argc ensures the name after the option exists, and ++i then skips that name.
  for (int i = 1; i + 1 < argc; ++i)
    for (const char* option : imageOptions)
      if (std::strcmp(argv[i], option) == 0) {
        images.push_back(argv[++i]);
        break;
      }
  // The first image named is left out, and only the later names ending in "nii" or "nii.gz" are
  // prefetched.
  if (images.size() < 2)
    return;
  std::vector<std::string> later;
  for (size_t k = 1; k < images.size(); ++k)
    if (IsNiftiName(images[k]))
      later.push_back(images[k]);
  PrefetchFiles(later);
}

void ParseGeneralOptions(int argc, char** argv, RunSettings& r, int* dimension)
{
  const Arguments a{argc, argv};
  // The Next indices are StoreList's write positions, and the Counts record how many values were
  // given, for FillPerLevelArray. Each new "-smootht" or "-smoothr" resets its index, so the later
  // list replaces the earlier one from level 0.
  int smoothTestNext = 0, smoothRefNext = 0;
  int smoothTestCount = 0, smoothRefCount = 0;
  for (int i = 1; i < argc; ++i) {
    if (const int kind = LinearKindOfWord(argv[i]); kind >= 0) {
      r.iTransType = kind;
    } else if (a.Is(i, "-localaffines") || a.Is(i, "-localaffine")) {
      r.m_iLocalMatrix = -1;
      r.iTransType = kLocalAffine;
    } else if (a.Is(i, "-localmatrix")) {
      r.m_iLocalMatrix = 1;
      r.iTransType = kLocalAffine;
    } else if (a.Is(i, "-ffd")) {
      r.iTransType = KindValue(mevTransformKind::kDeformation);
    } else if (a.Is(i, "-computeinverse")) {
      r.m_bComputeInverse = true;
      PrintSuccess("will save inverse transformation, stringoutputINV.FLD\n");
    } else if (a.Takes(i, "-dim")) {
      *dimension = a.Int(++i);
    } else if (a.Is(i, "-multislice")) {
      r.m_bMultiSlice = true;
      PrintSuccess("treat images as multislice data\n");
    } else if (a.Is(i, "-ffdmultislice") || a.Is(i, "-multisliceffd")) {
      r.m_bFFDMultiSlice = true;
      PrintSuccess("treat images as multislice data\n");
    } else if (a.Takes(i, "-test") || a.Takes(i, "-target")) {
      ReadImageOrExit(r.m_TestImage, argv[++i], "error: open test image \n", "target");
      r.m_pTestImageOriginal = CopyOf(r.m_TestImage, r.m_pTestImageOriginal);
      // The dimension is taken from the target only while no positive "-dim" has been read. A
      // "-dim" written after the target still overrides it.
      if (*dimension < 1)
        *dimension = r.m_TestImage.GetDimension();
    } else if (a.Takes(i, "-ref") || a.Takes(i, "-source")) {
      ReadImageOrExit(r.m_RefImage, argv[++i], "error: open ref image \n", "source");
      r.m_pRefImageOriginal = CopyOf(r.m_RefImage, r.m_pRefImageOriginal);
      // Two separate copies are kept for the source: the original and the one to be smoothed.
      r.m_pRefImageSmoothed = CopyOf(r.m_RefImage, r.m_pRefImageSmoothed);
    } else if (a.Takes(i, "-o")) {
      r.m_strSaveName = argv[++i];
    } else if (a.Takes(i, "-export-itk")) {
      r.m_strExportItk = argv[++i];
      // A wrong extension ends the run during parsing, before any registration.
      if (!IsItkTransformFileName(r.m_strExportItk))
        FatalError("error: -export-itk needs a file name ending in .txt or .tfm (ITK reads no other)\n");
    } else if (a.Takes(i, "-export-fsl")) {
      r.m_strExportFsl = argv[++i];
    } else if (a.Takes(i, "-export-ras")) {
      r.m_strExportRas = argv[++i];
    } else if (a.Takes(i, "-qc")) {
      r.m_strQcPicture = argv[++i];
    } else if (a.Takes(i, "-report")) {
      r.m_strReport = argv[++i];
    } else if (a.Is(i, "-savelocalaffines")) {
      r.m_bSaveLocalAffines = true;
    } else if (a.Is(i, "-notsaveimage")) {
      r.m_bSaveImage = false;
    } else if (a.Takes(i, "-maskt")) {
      ReadImageOrExit(r.m_TestMask, argv[++i], "error: open mask image test \n", "target mask");
      r.m_pTestMaskOriginal = CopyOf(r.m_TestMask, r.m_pTestMaskOriginal);
    } else if (a.Takes(i, "-maskr")) {
      ReadImageOrExit(r.m_RefMask, argv[++i], "error: open mask image ref \n", "source mask");
      r.m_pRefMaskOriginal = CopyOf(r.m_RefMask, r.m_pRefMaskOriginal);
    } else if (a.Takes(i, "-masktdi")) {
      r.m_fTestMaskDilation = a.Float(++i);
    } else if (a.Takes(i, "-maskrdi")) {
      r.m_fRefMaskDilation = a.Float(++i);
    } else if (a.Takes(i, "-roi")) {
      for (int d = 0; d < 3; ++d)
        r.m_iROIFrom[d] = a.Int(i + 1 + d);
      // Skips the three corner words, which were read by position.
      i += 3;
    } else if (a.Takes(i, "-ROI")) {
      for (int d = 0; d < 3; ++d)
        r.m_iROITo[d] = a.Int(i + 1 + d);
      i += 3;
    } else if (a.Takes(i, "-diffeom")) {
      const int flag = a.Int(++i);
      // Any value other than 0 or 1 leaves the diffeomorphic setting as it was.
      if (flag == 1 || flag == 0)
        r.m_bDiffeomorphic = flag == 1;
    } else if (a.Takes(i, "-regridding")) {
      for (int d = 0; d < 3; ++d)
        r.m_fRegridding[d] = a.Float(i + 1 + d);
      i += 3;
    } else if (a.Takes(i, "-Reg")) {
      r.m_nRegistrations = a.Int(++i);
    } else if (a.Takes(i, "-smootht")) {
      smoothTestNext = 0;
      const int before = i;
      i = StoreList(a, i, r.m_fSmoothTest, smoothTestNext, "-smootht", [&](int k) { return a.Float(k); });
      // i - before is the number of words the list consumed, capped at kMaxLevels.
      smoothTestCount = std::min(i - before, kMaxLevels);
    } else if (a.Takes(i, "-smoothr")) {
      smoothRefNext = 0;
      const int before = i;
      i = StoreList(a, i, r.m_fSmoothRef, smoothRefNext, "-smoothr", [&](int k) { return a.Float(k); });
      smoothRefCount = std::min(i - before, kMaxLevels);
    } else if (a.Takes(i, "-MIIB")) {
      r.m_iMIIntensityBinning = a.Int(++i);
      // The range is read only for code 5 with two more words, and it sets both the A and the B
      // range.
      if (r.m_iMIIntensityBinning == 5 && a.Has(i, 2)) {
        r.m_sMIBinRangeA[0] = r.m_sMIBinRangeB[0] = static_cast<short>(a.Int(i + 1));
        r.m_sMIBinRangeA[1] = r.m_sMIBinRangeB[1] = static_cast<short>(a.Int(i + 2));
        i += 2;
      }
    } else if (a.Takes(i, "-threads")) {
      r.m_iThreads = a.Int(++i);
    }
  }
  FillPerLevelArray(r.m_fSmoothTest, smoothTestCount);
  FillPerLevelArray(r.m_fSmoothRef, smoothRefCount);

  // The check prints its own error line before the exit. The test mask is dilated only after the
  // check passes.
  if (!CheckMaskDilation(r.m_fTestMaskDilation, r.m_TestMask, "-masktdi"))
    std::exit(-1);
  DilateMask(r.m_TestMask, r.m_fTestMaskDilation, "test");
  if (!FindTransformKind(r.iTransType)) {
    std::fprintf(stderr, "error: unrecognized iTransType %d\n", r.iTransType);
    std::exit(-1);
  }
  if (IsKind(r.iTransType, mevTransformKind::kDeformation))
    PrintSuccess("free form deformation registration\n");
  if (IsKind(r.iTransType, mevTransformKind::kLocalAffine))
    PrintSuccess("locally affine registration \n");
  // The three preparation calls run in this order: image info, test, then ref.
  if (r.m_bMultiSlice) {
    PrepareMultiSlice(r, true, "imageinfo");
    PrepareMultiSlice(r, true, "test");
    PrepareMultiSlice(r, true, "ref");
  }
  // The long-standing text, now ended like every error line.
  if (r.m_TestImage.IsEmpty())
    std::fputs(ErrorLine("please set -target ").c_str(), stderr);
}

void CreateOptimizer(const RunSettings& r, mevOptimizerBase** optimizer)
{
  // Any optimiser already in place is freed. The caller owns the new one.
  delete *optimizer;
  *optimizer = nullptr;
  const mevTransformKindInfo* kind = FindTransformKind(r.iTransType);
  if (!kind) {
    std::fprintf(stderr, "error: unrecognized iTransType %d\n", r.iTransType);
    std::exit(-1);
  }
  // Deformation and locally affine kinds are refused at set-up; their own
  // optimisers are not part of this tool.
  if (kind->linear)
    *optimizer = new mevOptimizerGradientConjugate;
  else
    *optimizer = new mevOptimizerGradient;
}

void ParsePreAlignmentOptions(int argc, char** argv, RunSettings& r)
{
  const Arguments a{argc, argv};
  // The options that each set the initial transformation, as given; with
  // an import among them only one may be given.
  std::vector<std::string> starts;
  bool imported = false;
  for (int i = 1; i < argc; ++i) {
    if (const int kind = LinearKindOfWord(argv[i]); kind >= 0) {
      r.iTransType = kind;
    } else if (a.Is(i, "-localaffines") || a.Is(i, "-localaffine") || a.Is(i, "-localmatrix")) {
      r.iTransType = kLocalAffine;
    } else if (a.Takes(i, "-pre")) {
      const char* form = argv[i + 1];
      // The three rotation values follow the form word, so they are read from i + 2 onward.
      if (form[0] == 'r' && a.Has(i, 4)) {
        for (int d = 0; d < 3; ++d)
          r.m_fPreRotation[d] = a.Float(i + 2 + d);
        i += 4;
      } else if (std::strcmp(form, "s") == 0 && a.Has(i, 4)) {
        // Scaling multiplies, so repeated "-pre s" options and "-scaleimagesize" compound.
        for (int d = 0; d < 3; ++d)
          r.m_fPreScaling[d] *= a.Float(i + 2 + d);
        i += 4;
      } else if (std::strcmp(form, "t") == 0 && a.Has(i, 4)) {
        for (int d = 0; d < 3; ++d)
          r.m_fPreTranslation[d] = a.Float(i + 2 + d);
        i += 4;
      } else if (std::strcmp(form, "cbplus4") == 0 && a.Has(i, 3)) {
        // Both files must read. iPreType 100 then marks the cbplus4 start.
        if (ReadCBPlusFourFile(argv[i + 2], r.m_fCBPlusFourTarget)
            && ReadCBPlusFourFile(argv[i + 3], r.m_fCBPlusFourSource)) {
          starts.push_back("-pre cbplus4");
          r.iPreType = 100;
          r.m_bCBPlusFour = true;
          i += 3;
        } else {
          FatalError("error: set CBPlusFour parameters failed\n");
        }
      } else {
        starts.push_back(std::string("-pre ") + argv[i + 1]);
        // Any other form is recorded as a start and read as a number. For example, "-pre 0
        // init.txt" takes init.txt as the transformation file.
        r.iPreType = a.Int(++i);
        if (r.iPreType == 0 && a.Has(i, 1)) {
          r.m_strPreTransformFile = argv[++i];
          starts.back() += " " + r.m_strPreTransformFile;
        }
      }
    } else if (IsImportOption(argv[i]) && a.Takes(i, argv[i])) {
      r.m_strImportOption = argv[i];
      r.m_strImportFile = argv[++i];
      starts.push_back(r.m_strImportOption + " " + r.m_strImportFile);
      imported = true;
    } else if (a.Takes(i, "-scaleimagesize")) {
      // Ignored unless both images are already read. Even then, i still skips the three factor
      // words.
      if (!r.m_TestImage.IsEmpty() && !r.m_RefImage.IsEmpty())
        for (int d = 0; d < 3; ++d) {
          const float factor = a.Float(i + 1 + d);
          const mevImageInfo& t = r.m_TestImage.m_ImageInfo;
          const mevImageInfo& s = r.m_RefImage.m_ImageInfo;
          const float testExtent = (t.m_iSize[d] - 1) * t.m_fSpacing[d];
          const float refExtent = (s.m_iSize[d] - 1) * s.m_fSpacing[d];
          // The factor is scaled by the ratio of extents, each (size - 1) * spacing. For example,
          // a source of 255 mm, a target of 170 mm and a factor of 1 multiply the pre-scaling by
          // 1.5. A zero extent or a factor of zero or less leaves that axis unchanged.
          if (testExtent * refExtent != 0.0f && factor > 0.0f)
            r.m_fPreScaling[d] *= factor * refExtent / testExtent;
        }
      i += 3;
    } else if (a.Is(i, "-dt")) {
      i = MultiplyAxisFactors(a, i, r.m_fDiffStepTranslation);
    } else if (a.Is(i, "-ds")) {
      i = MultiplyAxisFactors(a, i, r.m_fDiffStepScaling);
    } else if (a.Is(i, "-dr")) {
      i = MultiplyAxisFactors(a, i, r.m_fDiffStepRotation);
    } else if (a.Takes(i, "-dk")) {
      r.m_fDiffStepSkew *= a.Float(++i);
    }
  }
  // Only the first two starts are named in the error. With no import, several starts are accepted.
  if (imported && starts.size() > 1)
    FatalError(("error: " + starts[0] + " and " + starts[1]
                + " both give the initial transformation: give one of them\n")
                   .c_str());
  // The imported matrix is then loaded as "-pre 0 FILE" loads a file.
  if (imported)
    r.iPreType = 0;
}

void ParseOptimizationOptions(int argc, char** argv, RunSettings& r)
{
  const Arguments a{argc, argv};
  int subNext = 0, lengthNext = 0, lineNext = 0, regularNext = 0, stepsNext = 0;
  for (int i = 1; i < argc; ++i) {
    if (a.Takes(i, "-sub")) {
      float entry[4] = {a.Float(i + 1), a.Float(i + 2), a.Float(i + 3), 3.0f};
      // The fourth value defaults to the current level's own value, so leaving it out keeps that
      // value.
      entry[3] = subNext < kMaxLevels ? r.m_fSampling[subNext][3] : 3.0f;
      i += 3;
      if (a.Has(i, 1) && !IsOptionString(argv[i + 1]) && IsNumberString(argv[i + 1]))
        entry[3] = a.Float(++i);
      StorePerLevelValue(r.m_fSampling, subNext, entry, "-sub");
    } else if (a.Takes(i, "-length")) {
      i = StoreList(a, i, r.m_fStepLength, lengthNext, "-length", [&](int k) { return a.Float(k); });
    } else if (a.Takes(i, "-linesearch") || a.Takes(i, "-line") || a.Takes(i, "-linearsearch")) {
      i = StoreList(a, i, r.m_iLineSearch, lineNext, "-linesearch",
                    [&](int k) {
                      // Truncated like any count; NaN and values beyond int read as off / on.
                      const double v = std::atof(argv[k]);
                      // NaN fails both comparisons and also v > 0, so it gives 0. For example,
                      // "1e20" gives 1, "-1e20" gives 0 and "2.7" gives 2.
                      return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : (v > 0.0 ? 1 : 0);
                    });
    } else if (a.Takes(i, "-regular")) {
      i = StoreList(a, i, r.m_fRegularRate, regularNext, "-regular", [&](int k) { return a.Float(k); });
    } else if (a.Takes(i, "-steps")) {
      i = StoreList(a, i, r.m_iSteps, stepsNext, "-steps", [&](int k) { return a.Int(k); });
    }
  }
  // Runs after the whole scan, so that each list covers the levels beyond those written on the
  // command line.
  FillPerLevelArray(r.m_fSampling, subNext);
  FillPerLevelArray(r.m_fStepLength, lengthNext);
  FillPerLevelArray(r.m_iLineSearch, lineNext);
  FillPerLevelArray(r.m_fRegularRate, regularNext);
  FillPerLevelArray(r.m_iSteps, stepsNext);
}
