// The similarity options (group D): the measure and its settings, the
// mixture and multiple-image forms, the volume-preserving terms.
#include "app/razozoOptions.h"

#include <sstream>
#include <string>

#include "app/razozoArguments.h"
#include "app/razozoSetUp.h"
#include "base/console.h"
#include "cli/razozoCliInputs.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIConstraint.h"
#include "metric/mevMetricMIMultiImage.h"
#include "metric/mevMetricPhase.h"
#include "metric/mevMetricRMS.h"

namespace {

// A metric of another kind replaces the current one, keeping the settings
// common to all metrics (images, models, transformation, ROI, sampling, masks).
void ReplaceMetric(mevMetricBase** metric, mevMetricBase* replacement)
{
  // The qualified call copies only the base-class settings; with no current metric there is
  // nothing to copy.
  if (*metric)
    (*metric)->mevMetricBase::CloneTo(replacement);
  // The replaced metric is deleted, and the caller's pointer then owns the new one.
  delete *metric;
  *metric = replacement;
}

// "-mimg n test1..n ref1..n [w1..n]": the further pairs are loaded into the
// run settings and a multiple-image metric replaces the current one. Answers
// the index of the last argument used, or -1 when the option cannot be
// satisfied (the run then stops with status -1).
int ParseMultipleImages(const Arguments& a, int i, RunSettings& r, mevMetricBase** metric)
{
  // A missing or non-numeric count reads as 0 and falls into the error below.
  const int n = a.Has(i, 1) && IsNumberString(a.argv[i + 1]) ? a.Int(i + 1) : 0;
  if (n < 1 || n > kMaxMultiImages) {
    PrintError("-mimg needs a number of further image pairs between 1 and %d\n", kMaxMultiImages);
    return -1;
  }
  // Needs 2n further arguments after the count, none looking like an option; for example, "-mimg 2
  // t1 t2 r1 r2" uses i+2 to i+5.
  bool enoughNames = a.Has(i + 1, 2 * n);
  for (int k = 0; enoughNames && k < 2 * n; ++k)
    enoughNames = !IsOptionString(a.argv[i + 2 + k]);
  if (!enoughNames) {
    PrintError("-mimg %d needs %d target and %d source image files\n", n, n, n);
    return -1;
  }
  auto* multi = new mevMetricMIMultiImage;
  mevMetricBase* target = multi;
  // Earlier multi-image or constraint settings are carried over through the full CloneTo; any
  // other metric's settings are dropped.
  if (dynamic_cast<mevMetricMIMultiImage*>(*metric) || dynamic_cast<mevMetricMIConstraint*>(*metric))
    (*metric)->CloneTo(target);
  delete *metric;
  *metric = multi;
  r.m_nMultiImages = n;
  // i now points at the count, so the names start at i+1+k: the first n are targets and the next n
  // are sources.
  i += 1;
  for (int k = 0; k < 2 * n; ++k) {
    const char* name = a.argv[i + 1 + k];
    mevImageDataT<short>& image = k < n ? r.m_MultiTestImages[k] : r.m_MultiRefImages[k - n];
    const std::string why = ExplainUnreadableImageName(k < n ? "further target" : "further source", name);
    if (!why.empty())
      PrintError("%s\n", why.c_str());
    // Stops at the first name that is rejected or fails to open; images already opened stay in the
    // run settings.
    if (!why.empty() || !image.OpenImage(name)) {
      PrintError("open multiple image %s \n", name);
      return -1;
    }
  }
  i += 2 * n;
  if (r.m_bMultiSlice) {
    PrepareMultiSlice(r, true, "mimgtest");
    PrepareMultiSlice(r, true, "mimgref");
  }
  // Reads up to n optional weights and stops at the first non-number; i ends on the last argument
  // consumed.
  for (int k = 0; k < n && a.Has(i, 1) && IsNumberString(a.argv[i + 1]); ++k)
    r.m_fMultiImageWeights[k] = a.Float(++i);
  multi->SetOtherImages(n, r.m_MultiTestImages, r.m_MultiRefImages);
  multi->SetOtherWeights(n, r.m_fMultiImageWeights);
  PrintSuccess("set metric for multiple input images (%d) rigid registration\n", n);
  return i;
}

}  // namespace

void EnsureMetricKind(mevMetricBase** metric)
{
  // An already-constrained metric is recognised by its type string containing this type's string.
  const mevMetricMIConstraint reference;
  if (*metric && (*metric)->GetMetricType().find(reference.GetMetricType()) != std::string::npos)
    return;
  mevMetricBase* replacement = new mevMetricMIConstraint;
  if (*metric) {
    // An MI metric passes on its MI settings (bins, kinds), and any other metric only its base
    // settings; a null metric yields a fresh constraint metric.
    if ((*metric)->GetMetricType().find("_MI_") != std::string::npos)
      static_cast<mevMetricMIBase*>(*metric)->mevMetricMIBase::CloneTo(replacement);
    else
      (*metric)->mevMetricBase::CloneTo(replacement);
  }
  delete *metric;
  *metric = replacement;
}

int ParseMetricOptions(int argc, char** argv, RunSettings& r, mevMetricBase** metric)
{
  const Arguments a{argc, argv};
  int mixtureNext = 0;
  // The first pass picks the measure, and a later option replaces an earlier one. The volume
  // options are handled in a second pass so that they see the final metric.
  for (int i = 1; i < argc; ++i) {
    if (a.Is(i, "-nmi") || a.Is(i, "-NMI")) {
      EnsureMetricKind(metric);
      // MeasureName reads any MI type other than 1 as NMI.
      static_cast<mevMetricMIBase*>(*metric)->m_iMIType = 2;
    } else if (a.Takes(i, "-mmi")) {
      i = StoreList(a, i, r.m_fMixtureLambda, mixtureNext, "-mmi", [&](int k) { return a.Float(k); });
      EnsureMetricKind(metric);
    } else if (a.Is(i, "-FDMI") || a.Is(i, "-fdmi")) {
      EnsureMetricKind(metric);
      PrintSuccess("use finite difference to compute derivative for MI registration\n");
    } else if (a.Takes(i, "-MI")) {
      EnsureMetricKind(metric);
      auto* mi = static_cast<mevMetricMIBase*>(*metric);
      mi->m_iPDFType = a.Int(i + 1);
      mi->m_iMIType = a.Int(i + 2);
      mi->m_iNumberOfBins = a.Int(i + 3);
      // The three numbers are the PDF type, the MI type and the bin count, in that order.
      i += 3;
    } else if (a.Is(i, "-je")) {
      ReplaceMetric(metric, new mevMetricJE);
    } else if (a.Takes(i, "-JE")) {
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
    } else if (a.Takes(i, "-phase")) {
      auto* phase = new mevMetricPhase;
      // Unlike the other measures, phase keeps nothing of the previous metric.
      delete *metric;  // the settings of the previous metric are not kept
      *metric = phase;
      r.m_bPhase = true;
      phase->SetPhaseScale(a.Float(i + 1));
      PrintSuccess("registration using feature intensity with scale %s\n", argv[i + 1]);
      ++i;
      // The weights are taken only when all three following arguments are numbers.
      if (a.Has(i, 3) && IsNumberString(argv[i + 1]) && IsNumberString(argv[i + 2]) && IsNumberString(argv[i + 3])) {
        for (int k = 0; k < 3; ++k)
          r.m_fPhaseWeights[k] = a.Float(i + 1 + k);
        phase->SetWeights(r.m_fPhaseWeights[0], r.m_fPhaseWeights[1], r.m_fPhaseWeights[2]);
        i += 3;
      }
      // A following word starting with 'm' turns the phase mask on; i is not advanced past it
      // here.
      const bool useMask = a.Has(i, 1) && !IsOptionString(argv[i + 1]) && argv[i + 1][0] == 'm';
      phase->SetUsePhaseMask(useMask ? 1 : 0);
    } else if (a.Is(i, "-mimg")) {
      const int last = ParseMultipleImages(a, i, r, metric);
      // A failed -mimg ends the parse at once with -1.
      if (last < 0)
        return -1;
      i = last;
    }
  }
  FillPerLevelArray(r.m_fMixtureLambda, mixtureNext);

  // Null unless the final metric is the mutual-information constraint kind.
  auto* constraint = dynamic_cast<mevMetricMIConstraint*>(*metric);
  for (int i = 1; i < argc; ++i) {
    const bool ref = a.Is(i, "-vpref");
    if (!a.Takes(i, "-vpref") && !a.Takes(i, "-vptest"))
      continue;
    // The layout is weight at i+1, image at i+2 and tolerance at i+3.
    const float weight = a.Float(i + 1), tolerance = a.Float(i + 3);
    mevImageDataT<short>& volume = ref ? r.m_VolumeImageRef : r.m_VolumeImageTest;
    // The image is read even when the option is then ignored for lack of a constraint metric.
    ReadImageOrExit(volume, argv[i + 2], "error: open volume preserve image \n",
                    ref ? "source volume" : "target volume");
    for (int k = 0; k < volume.GetNumberOfPixels(); ++k) {
      const short v = volume.GetPixelByIndex(k);
      // Binarises the image: values 1 to 32000 become 1 and everything else 0; for example, 5
      // gives 1, and -3 or 32767 give 0.
      volume.SetPixelByIndex(k, (v > 0 && v <= 32000) ? 1 : 0);
    }
    if (!constraint) {
      PrintWarning("%s is ignored: it applies to the mutual-information measure only\n", argv[i]);
    } else if (ref) {
      constraint->SetRefVolumeWeight(weight);
      r.m_fVolumePreserveWeightRef = weight;
      constraint->SetRefVolumeImage(&r.m_VolumeImageRef);
      // Only the source-side volume image is also copied into its own settings field.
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
  // Resets an MI metric's intensity range to type 0 with no bounds; ApplyIntensityBinning hands
  // the "-MIIB" range over later, at each level.
  if ((*metric)->GetMetricType().find("_MI_") != std::string::npos)
    static_cast<mevMetricMIBase*>(*metric)->SetGrayLevelRangeType(0, nullptr, nullptr);
  return 0;
}
