/*
 * Reads the fast engine's extra measure options, checks that they can run, and runs the boundary
 * stage. The driver calls ReadFastMeasureOptions and FastMeasuresApply before any level.
 * RunFastLevels calls RunBoundaryStage after its levels whenever a white-matter map is named. Both
 * the check and the stage read and test the map through ReadWhiteMatter, so it is read twice. The
 * stage thins the map's boundary points and minimises the cost in two passes with more points each
 * time. Each pass writes its result into the record's affine transformation, and the stage keeps
 * the start and end cost for the picture.
 */
#include "app/razozoBoundary.h"

#include <cmath>
#include <cstring>

#include "app/razozoFastLevels.h"
#include "app/razozoProgress.h"
#include "base/console.h"
#include "cli/razozoCliInputs.h"
#include "metric/mevBoundaryPoints.h"
#include "metric/mevFastBoundary.h"
#include "optimizer/mevFastAffineObjective.h"
#include "transform/mevTransformAffine.h"

namespace {

// Points of the two passes of the boundary stage: a few to come near,
// more to settle. The cost of a pass grows with its points only (two
// reads each), so even the second is cheap beside an NMI level.
constexpr size_t kPassPoints[] = {4000, 20000};

// Compares the sizes along three axes, and the first three rows of the voxel-to-world matrix entry
// by entry within 1e-3; the fourth row is not compared.
bool SameGrid(const mevImageInfo& a, const mevImageInfo& b)
{
  for (int k = 0; k < 3; ++k)
    if (a.m_iSize[k] != b.m_iSize[k])
      return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a.m_fImageToWorldMatrix[r][c] - b.m_fImageToWorldMatrix[r][c]) > 1e-3f)
        return false;
  return true;
}

// False, after an error line, unless the name is readable, opens as a 3-D image on the target's
// grid, and holds at least one voxel above zero after scaling. For example, slope 1, intercept 0
// and all voxels 0 fail the last test.
bool ReadWhiteMatter(const RunSettings& r, const std::string& name, mevImageDataT<short>& map)
{
  const std::string why = ExplainUnreadableImageName("white-matter map", name);
  if (!why.empty())
    PrintError("%s\n", why.c_str());
  // The explanation line comes first; the short-circuit skips opening a name already known to be
  // unreadable.
  if (!why.empty() || !map.OpenImage(name)) {
    PrintError("-bbr cannot read the white-matter map %s\n", name.c_str());
    return false;
  }
  if (map.GetDimension() != 3 || !SameGrid(map.m_ImageInfo, r.m_pTestImageOriginal->m_ImageInfo)) {
    PrintError("-bbr needs the white-matter map on the target's grid (same size and voxel-to-world matrix): %s\n",
               name.c_str());
    return false;
  }
  const double slope = map.m_ImageInfo.m_fSlope, intercept = map.m_ImageInfo.m_fIntercept;
  const int count = map.GetNumberOfPixels();
  bool any = false;
  // Stops at the first voxel whose scaled value slope*v+intercept is positive.
  for (int i = 0; i < count && !any; ++i)
    any = slope * map.m_pImageData[i] + intercept > 0.0;
  if (!any) {
    PrintError("-bbr: the white-matter map %s holds nothing above zero\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Resets the options first, so nothing from an earlier call survives; a later occurrence of an
// option overwrites an earlier one.
bool ReadFastMeasureOptions(int argc, char** argv, razozoFastMeasureOptions& options)
{
  options = razozoFastMeasureOptions();
  bool contrastGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-cr") == 0) {
      options.correlationRatio = true;
    } else if (std::strcmp(argv[i], "-bbr") == 0) {
      // An empty word, or one starting with '-', counts as a missing map, so a map name beginning
      // with '-' cannot be given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-') {
        PrintError("-bbr needs a white-matter segmentation or probability map on the target's grid\n");
        return false;
      }
      options.whiteMatter = argv[++i];
    } else if (std::strcmp(argv[i], "-bbr-contrast") == 0) {
      // A missing word compares as empty and fails the test below.
      const char* word = i + 1 < argc ? argv[i + 1] : "";
      if (std::strcmp(word, "t2") != 0 && std::strcmp(word, "t1") != 0) {
        PrintError("-bbr-contrast needs t2 or t1\n");
        return false;
      }
      options.t1Contrast = std::strcmp(word, "t1") == 0;
      contrastGiven = true;
      ++i;
    }
  }
  // Checked after the scan, so "-bbr-contrast" may come before or after "-bbr".
  if (contrastGiven && options.whiteMatter.empty()) {
    PrintError("-bbr-contrast needs -bbr WMSEG\n");
    return false;
  }
  return true;
}

bool FastMeasuresApply(const RunSettings& r, const razozoFastMeasureOptions& o, bool fastEngine, bool symmetric)
{
  const bool asked = o.correlationRatio || !o.whiteMatter.empty();
  if (!asked)
    return true;
  // When both "-cr" and "-bbr" are given, errors name "-bbr".
  const char* option = o.whiteMatter.empty() ? "-cr" : "-bbr";
  if (!fastEngine) {
    PrintError("%s needs the fast engine (-preset rigid, or -engine fast)\n", option);
    return false;
  }
  if (symmetric) {
    PrintError("%s does not run with -symmetric\n", option);
    return false;
  }
  mevImageDataT<short> map;
  // This map is read only to check it and is then dropped; RunBoundaryStage reads it again.
  return o.whiteMatter.empty() || ReadWhiteMatter(r, o.whiteMatter, map);
}

bool RunBoundaryStage(RunSettings& r, const razozoFastMeasureOptions& o, const mevTransformBase* initial,
                      razozoProgress* progress)
{
  mevImageDataT<short> map;
  if (!ReadWhiteMatter(r, o.whiteMatter, map))
    return false;
  const std::vector<mevBoundaryPoint> boundary = WhiteMatterBoundary(map);
  if (boundary.empty()) {
    PrintError("-bbr found no white-matter boundary in %s\n", o.whiteMatter.c_str());
    return false;
  }
  mevBoundarySettings settings;
  // Sign -1 for T1 contrast (white brighter than grey in the source), +1 for T2.
  settings.sign = o.t1Contrast ? -1.0 : 1.0;
  PrintProgress("\nsuccess: *** Boundary stage *** (fast engine, ", boundary.size(), " white-matter boundary points, ",
                o.t1Contrast ? "T1" : "T2", " contrast)\n");
  mevFastBoundary measure;
  measure.SetNumberOfThreads(r.m_iThreads);
  // The static cast assumes that the record's transformation is a mevTransformAffine.
  auto* transform = static_cast<mevTransformAffine*>(r.m_pTransform);
  // The last level's settings drive the minimiser; with no levels, level 0 is used.
  const int last = r.m_nRegistrations > 0 ? r.m_nRegistrations - 1 : 0;
  const double radius = TypicalRadius(r.m_TestImage.m_ImageInfo);
  double cost = 0.0;
  // Two passes, of 4000 and then 20000 points; the second starts from the transformation the first
  // wrote.
  for (size_t count : kPassPoints) {
    if (!measure.Prepare(ThinBoundary(boundary, count), r.m_pRefImageOriginal, settings))
      return false;
    mevFastAffineObjective objective(measure, *transform, r.iTransType, radius);
    std::vector<double> x = objective.StartVariables();
    if (progress) {
      progress->BeginStage(FormatText("boundary, %lld points", measure.GetNumberOfPoints()), "BBR cost");
      // The starting cost shows as step 0 of the stage.
      progress->OnStep(0, objective.Evaluate(x, nullptr));
    }
    const mevLBFGSResult result = MinimiseFastLevel(
        r, last, nullptr, "boundary",
        [&](const std::vector<double>& v, std::vector<double>* g) { return objective.Evaluate(v, g); }, x,
        "minus BBR cost");
    // When no point lands inside the source, the stage fails before the transformation is written.
    if (objective.GetInsideCount() == 0) {
      PrintError("-bbr: no boundary point falls inside the source image\n");
      return false;
    }
    // The second pass builds its objective from this transformation.
    objective.WriteTo(x, *transform);
    PrintProgress("success: BBR cost ", result.value, " over ", objective.GetInsideCount(), " of ",
                  measure.GetNumberOfPoints(), " points after ", result.iterations, " steps (", result.evaluations,
                  " value passes, ", result.gradientEvaluations, " gradients): ", result.reason, "\n");
    cost = result.value;
    if (progress)
      progress->EndStage(FormatText("%d steps", result.iterations), cost);
  }
  // The picture draws the boundary on the source, captioned with the cost
  // of the last pass's points at the start and at the end.
  const auto* start = dynamic_cast<const mevTransformAffine*>(initial);
  // The start cost uses the measure as the last pass prepared it (20000 points), so the two values
  // compare on the same points.
  if (start) {
    mevFastAffineObjective objective(measure, *start, r.iTransType, radius);
    r.m_dPictureValues[0] = objective.Evaluate(objective.StartVariables(), nullptr);
    r.m_dPictureValues[1] = cost;
    r.m_strBoundaryMap = o.whiteMatter;
  }
  return true;
}
