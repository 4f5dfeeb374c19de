#include "app/razozoOptions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "app/razozoNumberChecks.h"
#include "app/razozoSetUp.h"
#include "app/razozoWords.h"
#include "base/console.h"
#include "image/mevImageMorphology.h"
#include "interop/mevTransformExport.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIConstraint.h"
#include "metric/mevMetricMIMultiImage.h"
#include "metric/mevMetricPhase.h"
#include "metric/mevMetricRMS.h"
#include "optimizer/mevOptimizerGradientConjugate.h"

namespace {

// The argument vector as the parsers see it.
struct Arguments
{
  int argc;
  char** argv;
  bool Is(int i, const char* word) const { return std::strcmp(argv[i], word) == 0; }
  // True when at least `count` arguments follow index i.
  bool Has(int i, int count) const { return i + count < argc; }
  int Int(int i) const { return std::atoi(argv[i]); }
  float Float(int i) const { return static_cast<float>(std::atof(argv[i])); }
  // Index of the last element of a list starting after i: while a further
  // argument exists and is not an option name (or, numeric, is a number).
  int ListEnd(int i, bool numeric = false) const
  {
    int last = i;
    while (last + 1 < argc && (numeric ? IsNumberString(argv[last + 1]) : !IsOptionString(argv[last + 1])))
      ++last;
    return last;
  }
};

// The kind of a linear transformation word ("-rig" 0, "-scale" 1, "-aff" 2,
// "-skew" 5), or -1; both the general and the pre-alignment scans apply it.
int LinearKindOfWord(const char* word)
{
  const struct
  {
    const char* word;
    int kind;
  } kinds[] = {{"-rig", 0}, {"-scale", 1}, {"-aff", 2}, {"-skew", 5}};
  for (const auto& k : kinds)
    if (std::strcmp(word, k.word) == 0)
      return k.kind;
  return -1;
}

[[noreturn]] void FatalError(const char* text)
{
  std::fputs(text, stderr);
  std::exit(-1);
}

void ReadImageOrExit(mevImageDataT<short>& image, const char* name, const char* message)
{
  if (!image.OpenImage(name))
    FatalError(message);
}

mevImageDataT<short>* CopyOf(const mevImageDataT<short>& image, mevImageDataT<short>* previous)
{
  delete previous;
  mevImageDataT<short>* copy = nullptr;
  image.CloneTo(copy);
  return copy;
}

void DilateMask(mevImageDataT<short>& mask, float distance, const char* which)
{
  if (distance <= 0.0f || mask.IsEmpty())
    return;
  const int steps = static_cast<int>(std::ceil(distance / mask.m_ImageInfo.m_fSpacing[0]));
  DilateImage(&mask, static_cast<float>(steps), 0);
  PrintSuccess("dilate the %s mask image %d steps \n", which, steps);
}

bool IsKnownTransType(int type)
{
  return type == 0 || type == 1 || type == 2 || type == 3 || type == 5 || type == 10;
}

// Stores the values of a list option into consecutive per-level entries.
template <class Entry, class Convert>
int StoreList(const Arguments& a, int i, Entry* entries, int& next, const char* option, Convert convert)
{
  const int last = a.ListEnd(i);
  for (int k = i + 1; k <= last; ++k)
    StorePerLevelValue(entries, next, convert(k), option);
  return last;
}

// The three per-axis factors of "-dt", "-ds", "-dr": missing values repeat
// the last one given.
int MultiplyAxisFactors(const Arguments& a, int i, float* factors)
{
  const int last = std::min(a.ListEnd(i, true), i + 3);
  if (last == i)
    return i;
  float value = 1.0f;
  for (int d = 0; d < 3; ++d) {
    if (i + 1 + d <= last)
      value = a.Float(i + 1 + d);
    factors[d] *= value;
  }
  return last;
}

// A metric of another kind replaces the current one, keeping the settings
// common to all metrics (images, models, transformation, ROI, sampling, masks).
void ReplaceMetric(mevMetricBase** metric, mevMetricBase* replacement)
{
  if (*metric)
    (*metric)->mevMetricBase::CloneTo(replacement);
  delete *metric;
  *metric = replacement;
}

// "-mimg n test1..n ref1..n [w1..n]": the further pairs are loaded into the
// run settings and a multiple-image metric replaces the current one. Answers
// the index of the last argument used, or -1 when the option cannot be
// satisfied (the run then stops with status -1).
int ParseMultipleImages(const Arguments& a, int i, razOzoistrationStruct& r, mevMetricBase** metric)
{
  const int n = a.Has(i, 1) && IsNumberString(a.argv[i + 1]) ? a.Int(i + 1) : 0;
  if (n < 1 || n > kMaxMultiImages) {
    PrintError("-mimg needs a number of further image pairs between 1 and %d\n", kMaxMultiImages);
    return -1;
  }
  bool enoughNames = a.Has(i + 1, 2 * n);
  for (int k = 0; enoughNames && k < 2 * n; ++k)
    enoughNames = !IsOptionString(a.argv[i + 2 + k]);
  if (!enoughNames) {
    PrintError("-mimg %d needs %d target and %d source image files\n", n, n, n);
    return -1;
  }
  auto* multi = new mevMetricMIMultiImage;
  mevMetricBase* target = multi;
  if (dynamic_cast<mevMetricMIMultiImage*>(*metric) || dynamic_cast<mevMetricMIConstraint*>(*metric))
    (*metric)->CloneTo(target);
  delete *metric;
  *metric = multi;
  r.m_nMultiImages = n;
  i += 1;
  for (int k = 0; k < 2 * n; ++k) {
    const char* name = a.argv[i + 1 + k];
    mevImageDataT<short>& image = k < n ? r.m_MultiTestImages[k] : r.m_MultiRefImages[k - n];
    if (!image.OpenImage(name)) {
      PrintError("open multiple image %s \n", name);
      return -1;
    }
  }
  i += 2 * n;
  if (r.m_bMultiSlice) {
    PrepareMultiSlice(r, true, "mimgtest");
    PrepareMultiSlice(r, true, "mimgref");
  }
  for (int k = 0; k < n && a.Has(i, 1) && IsNumberString(a.argv[i + 1]); ++k)
    r.m_fMultiImageWeights[k] = a.Float(++i);
  multi->SetOtherImages(n, r.m_MultiTestImages, r.m_MultiRefImages);
  multi->SetOtherWeights(n, r.m_fMultiImageWeights);
  PrintSuccess("set metric for multiple input images (%d) rigid registration\n", n);
  return i;
}

}  // namespace

void ReadRegistrationCount(int argc, char** argv, razOzoistrationStruct& record)
{
  const Arguments a{argc, argv};
  for (int i = 1; i < argc; ++i)
    if (a.Is(i, "-Reg") && a.Has(i, 1)) {
      record.m_nRegistrations = a.Int(i + 1);
      ++i;
    }
}

void ParseGeneralOptions(int argc, char** argv, razOzoistrationStruct& r, int* dimension)
{
  const Arguments a{argc, argv};
  int smoothTestNext = 0, smoothRefNext = 0;
  int smoothTestCount = 0, smoothRefCount = 0;
  for (int i = 1; i < argc; ++i) {
    if (const int kind = LinearKindOfWord(argv[i]); kind >= 0) {
      r.iTransType = kind;
    } else if (a.Is(i, "-localaffines") || a.Is(i, "-localaffine")) {
      r.m_iLocalMatrix = -1;
      r.iTransType = 10;
    } else if (a.Is(i, "-localmatrix")) {
      r.m_iLocalMatrix = 1;
      r.iTransType = 10;
    } else if (a.Is(i, "-ffd")) {
      r.iTransType = 3;
    } else if (a.Is(i, "-computeinverse")) {
      r.m_bComputeInverse = true;
      PrintSuccess("will save inverse transformation, stringoutputINV.FLD\n");
    } else if (a.Is(i, "-dim") && a.Has(i, 1)) {
      *dimension = a.Int(++i);
    } else if (a.Is(i, "-multislice")) {
      r.m_bMultiSlice = true;
      PrintSuccess("treat images as multislice data\n");
    } else if (a.Is(i, "-ffdmultislice") || a.Is(i, "-multisliceffd")) {
      r.m_bFFDMultiSlice = true;
      PrintSuccess("treat images as multislice data\n");
    } else if ((a.Is(i, "-test") || a.Is(i, "-target")) && a.Has(i, 1)) {
      ReadImageOrExit(r.m_TestImage, argv[++i], "error: open test image \n");
      r.m_pTestImageOriginal = CopyOf(r.m_TestImage, r.m_pTestImageOriginal);
      if (*dimension < 1)
        *dimension = r.m_TestImage.GetDimension();
    } else if ((a.Is(i, "-ref") || a.Is(i, "-source")) && a.Has(i, 1)) {
      ReadImageOrExit(r.m_RefImage, argv[++i], "error: open ref image \n");
      r.m_pRefImageOriginal = CopyOf(r.m_RefImage, r.m_pRefImageOriginal);
      r.m_pRefImageSmoothed = CopyOf(r.m_RefImage, r.m_pRefImageSmoothed);
    } else if (a.Is(i, "-o") && a.Has(i, 1)) {
      r.m_strSaveName = argv[++i];
    } else if (a.Is(i, "-export-itk") && a.Has(i, 1)) {
      r.m_strExportItk = argv[++i];
      if (!IsItkTransformFileName(r.m_strExportItk))
        FatalError("error: -export-itk needs a file name ending in .txt or .tfm (ITK reads no other)\n");
    } else if (a.Is(i, "-export-fsl") && a.Has(i, 1)) {
      r.m_strExportFsl = argv[++i];
    } else if (a.Is(i, "-export-ras") && a.Has(i, 1)) {
      r.m_strExportRas = argv[++i];
    } else if (a.Is(i, "-qc") && a.Has(i, 1)) {
      r.m_strQcPicture = argv[++i];
    } else if (a.Is(i, "-savelocalaffines")) {
      r.m_bSaveLocalAffines = true;
    } else if (a.Is(i, "-notsaveimage")) {
      r.m_bSaveImage = false;
    } else if (a.Is(i, "-maskt") && a.Has(i, 1)) {
      ReadImageOrExit(r.m_TestMask, argv[++i], "error: open mask image test \n");
      r.m_pTestMaskOriginal = CopyOf(r.m_TestMask, r.m_pTestMaskOriginal);
    } else if (a.Is(i, "-maskr") && a.Has(i, 1)) {
      ReadImageOrExit(r.m_RefMask, argv[++i], "error: open mask image ref \n");
      r.m_pRefMaskOriginal = CopyOf(r.m_RefMask, r.m_pRefMaskOriginal);
    } else if (a.Is(i, "-masktdi") && a.Has(i, 1)) {
      r.m_fTestMaskDilation = a.Float(++i);
    } else if (a.Is(i, "-maskrdi") && a.Has(i, 1)) {
      r.m_fRefMaskDilation = a.Float(++i);
    } else if (a.Is(i, "-roi") && a.Has(i, 3)) {
      for (int d = 0; d < 3; ++d)
        r.m_iROIFrom[d] = a.Int(i + 1 + d);
      i += 3;
    } else if (a.Is(i, "-ROI") && a.Has(i, 3)) {
      for (int d = 0; d < 3; ++d)
        r.m_iROITo[d] = a.Int(i + 1 + d);
      i += 3;
    } else if (a.Is(i, "-diffeom") && a.Has(i, 1)) {
      const int flag = a.Int(++i);
      if (flag == 1 || flag == 0)
        r.m_bDiffeomorphic = flag == 1;
    } else if (a.Is(i, "-regridding") && a.Has(i, 3)) {
      for (int d = 0; d < 3; ++d)
        r.m_fRegridding[d] = a.Float(i + 1 + d);
      i += 3;
    } else if (a.Is(i, "-Reg") && a.Has(i, 1)) {
      r.m_nRegistrations = a.Int(++i);
    } else if (a.Is(i, "-smootht") && a.Has(i, 1)) {
      smoothTestNext = 0;
      const int before = i;
      i = StoreList(a, i, r.m_fSmoothTest, smoothTestNext, "-smootht", [&](int k) { return a.Float(k); });
      smoothTestCount = std::min(i - before, kMaxLevels);
    } else if (a.Is(i, "-smoothr") && a.Has(i, 1)) {
      smoothRefNext = 0;
      const int before = i;
      i = StoreList(a, i, r.m_fSmoothRef, smoothRefNext, "-smoothr", [&](int k) { return a.Float(k); });
      smoothRefCount = std::min(i - before, kMaxLevels);
    } else if (a.Is(i, "-MIIB") && a.Has(i, 1)) {
      r.m_iMIIntensityBinning = a.Int(++i);
      if (r.m_iMIIntensityBinning == 5 && a.Has(i, 2)) {
        r.m_sMIBinRangeA[0] = r.m_sMIBinRangeB[0] = static_cast<short>(a.Int(i + 1));
        r.m_sMIBinRangeA[1] = r.m_sMIBinRangeB[1] = static_cast<short>(a.Int(i + 2));
        i += 2;
      }
    } else if (a.Is(i, "-threads") && a.Has(i, 1)) {
      r.m_iThreads = a.Int(++i);
    }
  }
  FillPerLevelArray(r.m_fSmoothTest, smoothTestCount);
  FillPerLevelArray(r.m_fSmoothRef, smoothRefCount);

  if (!CheckMaskDilation(r.m_fTestMaskDilation, r.m_TestMask, "-masktdi"))
    std::exit(-1);
  DilateMask(r.m_TestMask, r.m_fTestMaskDilation, "test");
  if (!IsKnownTransType(r.iTransType)) {
    std::fprintf(stderr, "error: unrecognized iTransType %d\n", r.iTransType);
    std::exit(-1);
  }
  if (r.iTransType == 3)
    PrintSuccess("free form deformation registration\n");
  if (r.iTransType == 10)
    PrintSuccess("locally affine registration \n");
  if (r.m_bMultiSlice) {
    PrepareMultiSlice(r, true, "imageinfo");
    PrepareMultiSlice(r, true, "test");
    PrepareMultiSlice(r, true, "ref");
  }
  if (r.m_TestImage.IsEmpty())
    std::fputs("error: please set -target ", stderr);
}

void CreateOptimizer(const razOzoistrationStruct& r, mevOptimizerBase** optimizer)
{
  delete *optimizer;
  *optimizer = nullptr;
  switch (r.iTransType) {
    case 0:
    case 1:
    case 2:
    case 5:
      *optimizer = new mevOptimizerGradientConjugate;
      break;
    case 3:
    case 10:
      // Deformation and locally affine kinds are refused at set-up; their
      // own optimisers are not part of this tool.
      *optimizer = new mevOptimizerGradient;
      break;
    default:
      std::fprintf(stderr, "error: unrecognized iTransType %d\n", r.iTransType);
      std::exit(-1);
  }
}

void ParsePreAlignmentOptions(int argc, char** argv, razOzoistrationStruct& r)
{
  const Arguments a{argc, argv};
  for (int i = 1; i < argc; ++i) {
    if (const int kind = LinearKindOfWord(argv[i]); kind >= 0) {
      r.iTransType = kind;
    } else if (a.Is(i, "-localaffines") || a.Is(i, "-localaffine") || a.Is(i, "-localmatrix")) {
      r.iTransType = 10;
    } else if (a.Is(i, "-pre") && a.Has(i, 1)) {
      const char* form = argv[i + 1];
      if (form[0] == 'r' && a.Has(i, 4)) {
        for (int d = 0; d < 3; ++d)
          r.m_fPreRotation[d] = a.Float(i + 2 + d);
        i += 4;
      } else if (std::strcmp(form, "s") == 0 && a.Has(i, 4)) {
        for (int d = 0; d < 3; ++d)
          r.m_fPreScaling[d] *= a.Float(i + 2 + d);
        i += 4;
      } else if (std::strcmp(form, "t") == 0 && a.Has(i, 4)) {
        for (int d = 0; d < 3; ++d)
          r.m_fPreTranslation[d] = a.Float(i + 2 + d);
        i += 4;
      } else if (std::strcmp(form, "cbplus4") == 0 && a.Has(i, 3)) {
        if (ReadCBPlusFourFile(argv[i + 2], r.m_fCBPlusFourTarget)
            && ReadCBPlusFourFile(argv[i + 3], r.m_fCBPlusFourSource)) {
          r.iPreType = 100;
          r.m_bCBPlusFour = true;
          i += 3;
        } else {
          FatalError("error: set CBPlusFour parameters failed\n");
        }
      } else {
        r.iPreType = a.Int(++i);
        if (r.iPreType == 0 && a.Has(i, 1))
          r.m_strPreTransformFile = argv[++i];
      }
    } else if (a.Is(i, "-scaleimagesize") && a.Has(i, 3)) {
      if (!r.m_TestImage.IsEmpty() && !r.m_RefImage.IsEmpty())
        for (int d = 0; d < 3; ++d) {
          const float factor = a.Float(i + 1 + d);
          const mevImageInfo& t = r.m_TestImage.m_ImageInfo;
          const mevImageInfo& s = r.m_RefImage.m_ImageInfo;
          const float testExtent = (t.m_iSize[d] - 1) * t.m_fSpacing[d];
          const float refExtent = (s.m_iSize[d] - 1) * s.m_fSpacing[d];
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
    } else if (a.Is(i, "-dk") && a.Has(i, 1)) {
      r.m_fDiffStepSkew *= a.Float(++i);
    }
  }
}

void ParseOptimizationOptions(int argc, char** argv, razOzoistrationStruct& r)
{
  const Arguments a{argc, argv};
  int subNext = 0, lengthNext = 0, lineNext = 0, regularNext = 0, stepsNext = 0;
  for (int i = 1; i < argc; ++i) {
    if (a.Is(i, "-sub") && a.Has(i, 3)) {
      float entry[4] = {a.Float(i + 1), a.Float(i + 2), a.Float(i + 3), 3.0f};
      entry[3] = subNext < kMaxLevels ? r.m_fSampling[subNext][3] : 3.0f;
      i += 3;
      if (a.Has(i, 1) && !IsOptionString(argv[i + 1]) && IsNumberString(argv[i + 1]))
        entry[3] = a.Float(++i);
      StorePerLevelValue(r.m_fSampling, subNext, entry, "-sub");
    } else if (a.Is(i, "-length") && a.Has(i, 1)) {
      i = StoreList(a, i, r.m_fStepLength, lengthNext, "-length", [&](int k) { return a.Float(k); });
    } else if ((a.Is(i, "-linesearch") || a.Is(i, "-line") || a.Is(i, "-linearsearch")) && a.Has(i, 1)) {
      i = StoreList(a, i, r.m_iLineSearch, lineNext, "-linesearch",
                    [&](int k) {
                      // Truncated like any count; NaN and values beyond int read as off / on.
                      const double v = std::atof(argv[k]);
                      return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : (v > 0.0 ? 1 : 0);
                    });
    } else if (a.Is(i, "-regular") && a.Has(i, 1)) {
      i = StoreList(a, i, r.m_fRegularRate, regularNext, "-regular", [&](int k) { return a.Float(k); });
    } else if (a.Is(i, "-steps") && a.Has(i, 1)) {
      i = StoreList(a, i, r.m_iSteps, stepsNext, "-steps", [&](int k) { return a.Int(k); });
    }
  }
  FillPerLevelArray(r.m_fSampling, subNext);
  FillPerLevelArray(r.m_fStepLength, lengthNext);
  FillPerLevelArray(r.m_iLineSearch, lineNext);
  FillPerLevelArray(r.m_fRegularRate, regularNext);
  FillPerLevelArray(r.m_iSteps, stepsNext);
}

void EnsureMetricKind(mevMetricBase** metric)
{
  const mevMetricMIConstraint reference;
  if (*metric && (*metric)->GetMetricType().find(reference.GetMetricType()) != std::string::npos)
    return;
  mevMetricBase* replacement = new mevMetricMIConstraint;
  if (*metric) {
    if ((*metric)->GetMetricType().find("_MI_") != std::string::npos)
      static_cast<mevMetricMIBase*>(*metric)->mevMetricMIBase::CloneTo(replacement);
    else
      (*metric)->mevMetricBase::CloneTo(replacement);
  }
  delete *metric;
  *metric = replacement;
}

int ParseMetricOptions(int argc, char** argv, razOzoistrationStruct& r, mevMetricBase** metric)
{
  const Arguments a{argc, argv};
  int mixtureNext = 0;
  for (int i = 1; i < argc; ++i) {
    if (a.Is(i, "-nmi") || a.Is(i, "-NMI")) {
      EnsureMetricKind(metric);
      static_cast<mevMetricMIBase*>(*metric)->m_iMIType = 2;
    } else if (a.Is(i, "-mmi") && a.Has(i, 1)) {
      i = StoreList(a, i, r.m_fMixtureLambda, mixtureNext, "-mmi", [&](int k) { return a.Float(k); });
      EnsureMetricKind(metric);
    } else if (a.Is(i, "-FDMI") || a.Is(i, "-fdmi")) {
      EnsureMetricKind(metric);
      PrintSuccess("use finite difference to compute derivative for MI registration\n");
    } else if (a.Is(i, "-MI") && a.Has(i, 3)) {
      EnsureMetricKind(metric);
      auto* mi = static_cast<mevMetricMIBase*>(*metric);
      mi->m_iPDFType = a.Int(i + 1);
      mi->m_iMIType = a.Int(i + 2);
      mi->m_iNumberOfBins = a.Int(i + 3);
      i += 3;
    } else if (a.Is(i, "-je")) {
      ReplaceMetric(metric, new mevMetricJE);
    } else if (a.Is(i, "-JE") && a.Has(i, 1)) {
      auto* je = new mevMetricJE;
      ReplaceMetric(metric, je);
      je->m_iNumberOfBins = a.Int(++i);
    } else if (a.Is(i, "-cc") || a.Is(i, "-ssd")) {
      auto* cc = new mevMetricCC;
      ReplaceMetric(metric, cc);
      if (a.Is(i, "-cc"))
        cc->SetCorrelationMode();
      else
        cc->SetSquaredDifferenceMode();
    } else if (a.Is(i, "-rms")) {
      ReplaceMetric(metric, new mevMetricRMS);
    } else if (a.Is(i, "-phase") && a.Has(i, 1)) {
      auto* phase = new mevMetricPhase;
      delete *metric;  // the settings of the previous metric are not kept
      *metric = phase;
      r.m_bPhase = true;
      phase->SetPhaseScale(a.Float(i + 1));
      PrintSuccess("registration using feature intensity with scale %s\n", argv[i + 1]);
      ++i;
      if (a.Has(i, 3) && IsNumberString(argv[i + 1]) && IsNumberString(argv[i + 2]) && IsNumberString(argv[i + 3])) {
        for (int k = 0; k < 3; ++k)
          r.m_fPhaseWeights[k] = a.Float(i + 1 + k);
        phase->SetWeights(r.m_fPhaseWeights[0], r.m_fPhaseWeights[1], r.m_fPhaseWeights[2]);
        i += 3;
      }
      const bool useMask = a.Has(i, 1) && !IsOptionString(argv[i + 1]) && argv[i + 1][0] == 'm';
      phase->SetUsePhaseMask(useMask ? 1 : 0);
    } else if (a.Is(i, "-mimg")) {
      const int last = ParseMultipleImages(a, i, r, metric);
      if (last < 0)
        return -1;
      i = last;
    }
  }
  FillPerLevelArray(r.m_fMixtureLambda, mixtureNext);

  auto* constraint = dynamic_cast<mevMetricMIConstraint*>(*metric);
  for (int i = 1; i < argc; ++i) {
    const bool ref = a.Is(i, "-vpref"), test = a.Is(i, "-vptest");
    if ((!ref && !test) || !a.Has(i, 3))
      continue;
    const float weight = a.Float(i + 1), tolerance = a.Float(i + 3);
    mevImageDataT<short>& volume = ref ? r.m_VolumeImageRef : r.m_VolumeImageTest;
    ReadImageOrExit(volume, argv[i + 2], "error: open volume preserve image \n");
    for (int k = 0; k < volume.GetNumberOfPixels(); ++k) {
      const short v = volume.GetPixelByIndex(k);
      volume.SetPixelByIndex(k, (v > 0 && v <= 32000) ? 1 : 0);
    }
    if (!constraint) {
      PrintWarning("%s is ignored: it applies to the mutual-information measure only\n", argv[i]);
    } else if (ref) {
      constraint->SetRefVolumeWeight(weight);
      r.m_fVolumePreserveWeightRef = weight;
      constraint->SetRefVolumeImage(&r.m_VolumeImageRef);
      r.m_pRefVolumeImage = CopyOf(r.m_VolumeImageRef, r.m_pRefVolumeImage);
      constraint->SetRefVolumeTolerance(tolerance);
      std::ostringstream text;
      text << weight;
      PrintSuccess("set volume preserve impressibility weighting %s and reference volume image\n", text.str().c_str());
    } else {
      constraint->SetTestVolumeWeight(weight);
      r.m_fVolumePreserveWeightTest = weight;
      constraint->SetTestVolumeImage(&r.m_VolumeImageTest);
      constraint->SetTestVolumeTolerance(tolerance);
      std::ostringstream text;
      text << weight;
      PrintSuccess("set volume preserve impressibility weighting %s and test volume image\n", text.str().c_str());
    }
    i += 3;
  }
  if ((*metric)->GetMetricType().find("_MI_") != std::string::npos)
    static_cast<mevMetricMIBase*>(*metric)->SetGrayLevelRangeType(0, nullptr, nullptr);
  return 0;
}
