/*
 * Builds the HTML page of a finished run. SaveRunReport measures the metric before and after, then
 * adds in order: the facts, the warnings printed so far, the flicker views, the transformation,
 * the level and stage tables, and the run facts. WriteReportPage then writes the page. AddViews
 * samples the original images through linear models on one slice layout. AddLevels reads the
 * record a razozoProgress kept. The preset shown is the name ExpandedPreset returns.
 */
#include "app/razozoReport.h"

#include <future>

#include "app/razozoMeasureValues.h"
#include "app/razozoPresets.h"
#include "app/razozoProgress.h"
#include "base/console.h"
#include "base/programVersion.h"
#include "interop/mevQualityPicture.h"
#include "interop/mevReportPage.h"
#include "interop/mevReportPanels.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevTransformAffine.h"

namespace {

// Both go to mevReportSlices for every view, so the target and both moved panels share one layout.
constexpr int kSlicesPerPlane = 4;
constexpr int kPanelSide = 170;

// A null image is shown as "-".
std::string ImageText(const mevImageDataT<short>* image)
{
  if (!image)
    return "-";
  return image->m_ImageInfo.m_strFileName + ": " + GridDescription(image->m_ImageInfo);
}

void AddViews(mevReportPage& page, RunSettings& r, const mevTransformBase& initial)
{
  const mevImageDataT<short>& target = *r.m_pTestImageOriginal;
  // Both moved views are sampled on these same target slices.
  const mevReportSlices slices(target.m_ImageInfo, kSlicesPerPlane, kPanelSide);
  mevImageModelingLinearT<short, float> targetModel, sourceModel;
  targetModel.SetImage(r.m_pTestImageOriginal);
  sourceModel.SetImage(r.m_pRefImageOriginal);
  // Outside the source the panels are black: no scan of the source for its
  // smallest value, as a resampled image would need.
  const float outside = 0.0f;
  const mevSliceValues targetValues = slices.Sample(SamplerOfModel(targetModel, nullptr, 0.0f));
  // The boundary comes from the target's values only and is passed to every Png, so the same line
  // sits on the target and on both moved sources.
  const std::vector<uint8_t> boundary = slices.Boundary(targetValues);
  const std::string targetPng = slices.Png(targetValues, &boundary);
  const auto moved = [&](const mevTransformBase* transform) {
    return slices.Png(slices.Sample(SamplerOfModel(sourceModel, transform, outside)), &boundary);
  };
  // The two views are drawn side by side on two threads when the run may
  // use more than one; each picture is the same either way.
  std::future<std::string> beforeView;
  // A thread count of 0 (all cores) also differs from 1 and takes the second thread. The lambda
  // captures the slices and source model by reference, so both threads read them at once.
  if (r.m_iThreads != 1)
    beforeView = std::async(std::launch::async, moved, &initial);
  const std::string afterPng = moved(r.m_pTransform);
  // Without the async task the future is not valid, and the before view is drawn here after the
  // after view.
  const std::string beforePng = beforeView.valid() ? beforeView.get() : moved(&initial);
  const std::string letters = slices.LetterOverlay();
  page.Section("Target and moved source");
  page.Element("<p class=\"hint\">Each view toggles every second between the target and the source moved onto it; "
               "click to toggle by hand, hold the pointer over it to hold still. The line is the target's tissue "
               "boundary, drawn on both: after a good registration the source's edges sit on it.</p>");
  page.Element("<div class=\"views\">"
               + FlickerView("After registration", targetPng, "target", afterPng, "source, registered", letters)
               + FlickerView("Before registration (initial transformation)", targetPng, "target", beforePng,
                             "source, initial", letters)
               + "</div>");
}

// A transform that is not a mevTransformAffine gets one sentence naming its type, or "no
// transformation" when null.
void AddTransformation(mevReportPage& page, const mevTransformBase* transform)
{
  const auto* affine = dynamic_cast<const mevTransformAffine*>(transform);
  if (!affine) {
    page.Paragraph(transform ? "a " + transform->GetTransformType() + " transformation" : "no transformation");
    return;
  }
  const auto triple = [](const float* v) { return FormatText("%.4f  %.4f  %.4f", v[0], v[1], v[2]); };
  page.Facts({{"translation (mm)", triple(affine->m_fTranslation)},
              {"rotation (degrees)", triple(affine->m_fRotationAngle)},
              {"scaling", triple(affine->m_fScaling)},
              {"skew", FormatText("%.4f  %.4f  %.4f  %.4f  %.4f  %.4f", affine->m_fSkew[0], affine->m_fSkew[1],
                                  affine->m_fSkew[2], affine->m_fSkew[3], affine->m_fSkew[4], affine->m_fSkew[5])},
              {"rotation centre (mm)", triple(affine->m_fRotationCenter)}});
  std::string matrix;
  // Each row of m_fMatrix is printed as four fixed-width columns.
  for (const auto& row : affine->m_fMatrix)
    matrix += FormatText("%12.6f %12.6f %12.6f %12.6f\n", row[0], row[1], row[2], row[3]);
  page.Paragraph("Matrix (target world to source world, mm):");
  page.Preformatted(matrix);
}

void AddLevels(mevReportPage& page, const razozoProgress& steps)
{
  std::vector<std::vector<std::string>> rows;
  // One table row per finished level or stage, in the order EndStage recorded them.
  for (const razozoProgress::Row& row : steps.Rows())
    rows.push_back({row.label, row.summary, row.measure, FormatText("%.4f", row.start), FormatText("%.4f", row.end),
                    FormatText("%.2f", row.seconds)});
  page.Section("Levels");
  if (rows.empty())
    page.Paragraph("no level was recorded");
  else
    page.Table({"level", "steps", "measure", "before", "after", "time (s)"}, rows);
  std::vector<std::vector<std::string>> stages;
  for (const auto& [name, seconds] : steps.Stages())
    stages.push_back({name, FormatText("%.2f", seconds)});
  // SecondsSoFar is read now, so this total excludes anything done after the report, such as
  // writing the resampled image.
  stages.push_back({"total before the report", FormatText("%.2f", steps.SecondsSoFar())});
  page.Section("Time by stage");
  page.Table({"stage", "time (s)"}, stages);
}

}  // namespace

// Answers true without writing anything when the target, source or transformation is missing;
// otherwise answers what WriteReportPage answers.
bool SaveRunReport(RunSettings& r, const mevTransformBase& initial, const razozoProgress& steps)
{
  if (!r.m_pTestImageOriginal || !r.m_pRefImageOriginal || !r.m_pTransform)
    return true;
  mevReportPage page("razozo: " + r.m_strSaveName);
  double before = 0.0, after = 0.0;
  // Fills `before` (initial transformation) and `after` (r.m_pTransform), which start at 0.0.
  MeasureBeforeAndAfter(r, initial, before, after);
  const std::string measure = MeasureName(r.m_pMetric);
  page.Facts({{"measure", FormatText("%s %.4f \u2192 %.4f", measure.c_str(), before, after)},
              {"target", ImageText(r.m_pTestImageOriginal)},
              {"source", ImageText(r.m_pRefImageOriginal)},
              {"preset", ExpandedPreset().empty() ? "none (the options as given)" : ExpandedPreset()},
              {"result", r.m_strSaveName}});
  page.Warnings(WarningLinesSoFar());
  AddViews(page, r, initial);
  page.Section("Transformation");
  AddTransformation(page, r.m_pTransform);
  AddLevels(page, steps);
  page.Section("Run");
  // The label says whether the kept command line is the expanded one. A thread count of 0 is shown
  // as "all cores".
  page.Facts({{ExpandedPreset().empty() ? "command line" : "command line (the preset expanded)", r.m_strCommandLine}, {"program", std::string("razozo ") + ProjectVersion()},
              {"threads", r.m_iThreads > 0 ? std::to_string(r.m_iThreads) : "all cores"}});
  return WriteReportPage(r.m_strReport, page);
}
