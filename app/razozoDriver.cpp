#include "app/razozoDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>

#include "base/console.h"
#include "base/outputFiles.h"
#include "app/razozoBoundary.h"
#include "app/razozoFastDriver.h"
#include "app/razozoLevelSteps.h"
#include "app/razozoMeasureValues.h"
#include "app/razozoSymmetric.h"
#include "app/razozoNumberChecks.h"
#include "app/razozoOptions.h"
#include "app/razozoOutput.h"
#include "app/razozoOutputGuard.h"
#include "app/razozoPresets.h"
#include "app/razozoProgress.h"
#include "app/razozoSearch.h"
#include "app/razozoSetUp.h"
#include "image/mevImageMorphology.h"
#include "metric/mevMetricMIConstraint.h"
#include "modeling/mevImageModelingLinearT.h"
#include "optimizer/mevOptimizerGradient.h"
#include "process/mevImageProcessGaussianT.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

namespace {

int LevelCount(const RunSettings& r)
{
  if (r.m_nRegistrations > kMaxLevels) {
    PrintWarning("-Reg %d: at most %d levels are run\n", r.m_nRegistrations, kMaxLevels);
    return kMaxLevels;
  }
  return r.m_nRegistrations;
}

}  // namespace

namespace {

void RunLevel(RunSettings& r, mevOptimizerBase* optimizer, int k, int levels, razozoProgress* progress)
{
  r.m_iCurrentLevel = k;
  PrintProgress("\nsuccess: *** Registration ", k + 1, " *** \n");
  SetUpDifferentialStep(r);
  if (r.m_iDimension == 2) {
    ZeroOutOfPlaneParameters(r.m_pTransform, true);
    ZeroOutOfPlaneParameters(r.m_pDifferentialStep, false);
  }
  if (g_iVerbose > 1)
    PrintProgress("debug: differential dimension ", r.m_pDifferentialStep->GetDimension(), "\n");
  if (r.m_fMixtureLambda[k] != 1e20f) {
    if (auto* mi = dynamic_cast<mevMetricMI*>(r.m_pMetric)) {
      mi->m_iMIMode = 3;
      mi->m_fLambda = r.m_fMixtureLambda[k];
      PrintProgress("success: Mixture probability Mutual Information registration with Lambda ",
                    r.m_fMixtureLambda[k], "\n");
    }
  }
  for (int d = 0; d < r.m_pTestImageOriginal->GetDimension() && d < 4; ++d)
    if (r.m_fSampling[k][d] < 0.0f)
      r.m_fSampling[k][d] = std::fabs(r.m_fSampling[k][d]) * r.m_pTestImageOriginal->m_ImageInfo.m_fSpacing[d];
  const float* s = r.m_fSampling[k];
  r.m_pMetric->SetSamplingSpacing(s[0], s[1], s[2], s[3]);
  PrintProgress("success: physical sampling ", s[0], "x", s[1], "x", s[2], " mm ", "x", s[3], " ms\n");
  if (progress)
    progress->BeginLevel(k, levels, s, std::min(r.m_pTestImageOriginal->GetDimension(), 3), MeasureName(r.m_pMetric));
  if (r.m_iQuickNormalisation[k] == 1)
    PrintSuccess("\t using quick optimization step normalization for heart images \n");
  PrepareLevelImages(r);
  ConfigureOptimizer(optimizer, r);
  optimizer->SetStepObserver(progress);
  const std::time_t t0 = std::time(nullptr);
  optimizer->Run();
  const std::time_t t1 = std::time(nullptr);
  PrintProgress("\nsuccess: Run over! from ", static_cast<int>(t0), " to ", static_cast<int>(t1), " using ",
                static_cast<int>(t1 - t0), "seconds!\n");
  if (progress) {
    // The optimiser's last value was taken before its last move: the
    // level's end value is one more evaluation, made only for this line
    // (none after a failed evaluation, which would only fail again).
    double value = optimizer->GetValue();
    if (!optimizer->m_bFailed)
      r.m_pMetric->GetValue(value);
    progress->EndLevel(optimizer->GetCurrentStep(), value);
  }
}

// The word after the first "-value", or null.
const char* ValueWord(int argc, char** argv)
{
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-value") == 0)
      return argv[i + 1];
  return nullptr;
}

// The outputs the run will write, the halfway ones included.
std::vector<std::string> PlannedOutputs(const RunSettings& r, bool valueOnly,
                                        const razozoSymmetricOptions& symmetric)
{
  std::vector<std::string> outputs = PlannedOutputFiles(r, valueOnly);
  if (!valueOnly)
    for (const std::string& name : HalfwayOutputFiles(symmetric.halfwayPrefix))
      outputs.push_back(name);
  return outputs;
}

// The files of a finished run with their writers. The halfway images need
// the target, which the resampled source replaces, so they come first
// after the picture; their one writer writes all five.
std::vector<OutputFile> RunFiles(RunSettings& r, const mevTransformBase* initial, int gzipLevel,
                                 const std::string& halfwayPrefix, bool sourceType, const razozoProgress* steps)
{
  std::vector<OutputFile> files = ResultFiles(r, initial, gzipLevel, sourceType, steps);
  const std::vector<std::string> halfway = HalfwayOutputFiles(halfwayPrefix);
  std::vector<OutputFile> halfwayFiles;
  for (size_t i = 0; i < halfway.size(); ++i)
    halfwayFiles.push_back({halfway[i], i == 0 ? std::function<bool()>([&r, halfwayPrefix] {
                                          return SaveHalfwayResults(r, halfwayPrefix);
                                        })
                                                : [] { return true; }});
  const bool picture = !r.m_strQcPicture.empty() && initial;
  files.insert(files.begin() + (picture ? 1 : 0), halfwayFiles.begin(), halfwayFiles.end());
  return files;
}

// The picture's time is its own stage of the progress summary; the rest of
// the files are the write stage.
void MarkPictureStage(std::vector<OutputFile>& files, const std::string& picture, razozoProgress* progress)
{
  if (!progress || files.empty() || picture.empty() || files.front().name != picture)
    return;
  const std::function<bool()> draw = files.front().write;
  files.front().write = [draw, progress] {
    const bool ok = draw();
    progress->MarkStage("qc");
    return ok;
  };
}

// The report's time likewise; what was written before it is the write stage.
void MarkReportStage(std::vector<OutputFile>& files, const std::string& report, razozoProgress* progress)
{
  for (OutputFile& file : files)
    if (progress && !report.empty() && file.name == report) {
      const std::function<bool()> write = file.write;
      file.write = [write, progress] {
        progress->MarkStage("write");
        const bool ok = write();
        progress->MarkStage("report");
        return ok;
      };
    }
}

// Whether the command line asks for a report: the run then keeps the
// record of its levels, printed or not.
bool ReportAsked(int argc, char** argv)
{
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-report") == 0)
      return true;
  return false;
}

std::string CommandLine(int argc, char** argv)
{
  std::string line;
  for (int i = 0; i < argc; ++i)
    line += (i ? " " : "") + std::string(argv[i]);
  return line;
}

}  // namespace

int RunRegistration(int argc, char** argv)
{
  auto record = std::make_unique<RunSettings>();
  RunSettings& r = *record;
  InitRegistrationStruct(r);
  r.m_iDimension = 3;
  r.m_nRegistrations = 1;
  r.m_fTestMaskDilation = r.m_fRefMaskDilation = 0.0f;
  for (float& length : r.m_fStepLength)
    length = 0.2f;
  r.m_pMetric = new mevMetricMIConstraint;
  mevOptimizerBase* optimizerPointer = nullptr;

  int status = 0;
  ReadProgressFlag(argc, argv, r);
  const razozoQuietChatter quiet(r.m_bProgress, argc, argv);
  std::unique_ptr<razozoProgress> progress;
  if (r.m_bProgress)
    progress = std::make_unique<razozoProgress>(stderr, razozoProgress::StandardErrorIsTerminal());
  else if (ReportAsked(argc, argv))
    progress = std::make_unique<razozoProgress>(nullptr, false);
  r.m_strCommandLine = CommandLine(argc, argv);
  bool fastEngine = false;
  razozoSymmetricOptions symmetric;
  if (!ReadEngineChoice(argc, argv, fastEngine) || !ReadSymmetricOptions(argc, argv, symmetric)) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  PrefetchLaterImages(argc, argv);
  ParseGeneralOptions(argc, argv, r, &r.m_iDimension);
  CreateOptimizer(r, &optimizerPointer);
  std::unique_ptr<mevOptimizerBase> optimizer(optimizerPointer);
  ParsePreAlignmentOptions(argc, argv, r);
  ParseOptimizationOptions(argc, argv, r);
  if (ParseMetricOptions(argc, argv, r, &r.m_pMetric) != 0) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  // Without both images nothing can be registered; the parser has reported
  // a missing target.
  if (!r.m_TestImage.IsEmpty() && r.m_RefImage.IsEmpty())
    PrintError("please set -source\n");
  const char* valueWord = ValueWord(argc, argv);
  if (!ExpandedPreset().empty() && !r.m_TestImage.IsEmpty())
    FitPresetLevels(r, r.m_pMetric);
  if (r.m_TestImage.IsEmpty() || r.m_RefImage.IsEmpty() || !CheckNumericSettings(r, r.m_pMetric)
      || !CheckRunSizes(r, r.m_pMetric) || !CheckPictureName(r) || !CheckReportName(r)
      || !(valueWord ? CheckOutputsAgainstInputs : CheckOutputFiles)(PlannedOutputs(r, valueWord != nullptr, symmetric),
                                                                     InputFiles(r, argc, argv))) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  if (progress)
    progress->MarkStage("read");
  r.m_pMetric->SetNumberOfThreads(r.m_iThreads);
  SetUpRegistration(r);
  if (!CheckImagesHaveContrast(r)) {
    ReleaseRegistrationStruct(r);
    return -1;
  }

  mevImageModelingLinearT<short, float> testModel, refModel;
  testModel.SetImage(&r.m_TestImage);
  refModel.SetImage(&r.m_RefImage);
  PrintSuccess("interpolation linear model!\n");
  mevMetricBase* metric = r.m_pMetric;
  metric->SetDimension(r.m_TestImage.GetDimension());
  if (!metric->SetImages(&r.m_TestImage, &r.m_RefImage) || !metric->SetImageModeling(&testModel, &refModel)) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  metric->SetTransform(r.m_pTransform);

  DilateMask(r.m_TestMask, r.m_fTestMaskDilation, "test");
  DilateMask(r.m_RefMask, r.m_fRefMaskDilation, "ref");
  metric->SetMaskImages(&r.m_TestMask, &r.m_RefMask);

  const int* from = r.m_iROIFrom;
  const int* to = r.m_iROITo;
  if (from[0] || from[1] || from[2] || to[0] || to[1] || to[2]) {
    float f[4] = {static_cast<float>(from[0]), static_cast<float>(from[1]), static_cast<float>(from[2]),
                  static_cast<float>(from[3])};
    float t[4] = {static_cast<float>(to[0]), static_cast<float>(to[1]), static_cast<float>(to[2]),
                  static_cast<float>(to[3])};
    r.m_pTestImageOriginal->ImageToWorld(f);
    r.m_pTestImageOriginal->ImageToWorld(t);
    if (metric->SetTestRoi(f[0], t[0], f[1], t[1], f[2], t[2], f[3], t[3]))
      PrintProgress("success: roi set (", f[0], ",", f[1], ",", f[2], ") (", t[0], ",", t[1], ",", t[2], ")\n");
  }

  ReadRegistrationCount(argc, argv, r);
  if (!ApplyIntensityBinning(r)) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  const int levels = LevelCount(r);
  std::unique_ptr<mevTransformBase> initial;
  if (!r.m_strQcPicture.empty() || !r.m_strReport.empty()) {
    mevTransformBase* copy = nullptr;
    r.m_pTransform->CloneTo(copy);
    initial.reset(copy);
  }
  if (progress)
    progress->MarkStage("set-up");
  bool failedLevel = false;
  // The fast engine writes the resampled image with gzip level 1: about 3.5
  // times faster than the default level for about 1 % more bytes.
  int gzipLevel = 0;
  fastEngine = fastEngine && FastEngineApplies(r);
  if (symmetric.symmetric && !SymmetricRunApplies(r, fastEngine)) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  razozoFastMeasureOptions measures;
  if (!ReadFastMeasureOptions(argc, argv, measures)
      || !FastMeasuresApply(r, measures, fastEngine, symmetric.symmetric)) {
    ReleaseRegistrationStruct(r);
    return -1;
  }
  RunSearchStage(r, ReadSearchChoice(argc, argv), progress.get());
  if (fastEngine) {
    failedLevel = !RunFastLevels(r, levels, argc, argv, progress.get(), initial.get());
    gzipLevel = 1;
  } else {
    for (int k = 0; k < levels; ++k) {
      RunLevel(r, optimizer.get(), k, levels, progress.get());
      if (optimizer->m_bFailed)
        ExplainFailedLevel(r, k);
      failedLevel = failedLevel || optimizer->m_bFailed;
    }
  }

  if (progress)
    progress->MarkStage("levels");
  // A level whose metric could not be evaluated (no sample in the images'
  // overlap, say) or a transformation that is not finite fails the run, and
  // a failed run writes nothing: earlier results stay as they were.
  const bool finite = IsFiniteTransform(r);
  if (!finite)
    PrintError("the final transformation is not finite: nothing is written\n");
  else if (failedLevel)
    PrintError("a registration level failed: nothing is written\n");
  bool saved = finite && !failedLevel;
  std::vector<std::string> written;
  if (saved && valueWord) {
    saved = SaveValueOnly(r, valueWord);
    if (progress)
      progress->MarkStage("write");
  } else if (saved) {
    // The outputs appear together: all are written under temporary names,
    // then put in place, and none is when one of them fails. The fast
    // engine's runs (the presets) keep an 8-bit source 8-bit on disk; the
    // finite-difference engine writes 16-bit pixels as specified.
    std::vector<OutputFile> files =
        RunFiles(r, initial.get(), gzipLevel, symmetric.halfwayPrefix, fastEngine, progress.get());
    MarkPictureStage(files, initial ? r.m_strQcPicture : std::string(), progress.get());
    MarkReportStage(files, initial ? r.m_strReport : std::string(), progress.get());
    saved = WriteOutputFiles(files, &written);
    if (progress)
      progress->MarkStage("write");
  }
  if (!saved)
    status = -1;
  if (progress) {
    if (saved && valueWord)
      written = {r.m_strSaveName};
    progress->Finish(saved ? written : std::vector<std::string>());
  }
  ReleaseRegistrationStruct(r);
  return status;
}
