/*
 * Registers an affine symmetrically on the fast engine: both images are sampled in a halfway space
 * reached through two halves of the transformation. RunSymmetricLevels carries the pair of halves
 * (toTarget, toSource) from level to level. Each level resamples both images, lays a halfway grid,
 * prepares the symmetric NMI and minimises about the current halves. The run's metric is lent each
 * level's images and given the run's own images back at the end. SaveHalfwayResults splits the
 * final matrix by its principal square root and writes the files HalfwayOutputFiles names,
 * indexing into their order.
 */
#include "app/razozoSymmetric.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/razozoFastLevels.h"
#include "app/razozoProgress.h"
#include "base/console.h"
#include "base/mevFileName.h"
#include "base/mevProcessor.h"
#include "imageio/mevImageFile.h"
#include "interop/mevQualityPicture.h"
#include "metric/mevFastSymmetricNMI.h"
#include "metric/mevMetricMIBase.h"
#include "modeling/mevImageModelingLinearT.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "optimizer/mevSymmetricAffineObjective.h"
#include "transform/mevGridRecord.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

// Options start from their defaults on each call, and any other argument is passed over.
// "-halfway" consumes the next argument, which must be present and non-empty; if it is repeated,
// the last prefix is kept. The "-symmetric" check comes after the loop, so the two words may
// appear in either order.
bool ReadSymmetricOptions(int argc, char** argv, razozoSymmetricOptions& options)
{
  options = razozoSymmetricOptions();
  bool halfway = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-symmetric") == 0) {
      options.symmetric = true;
    } else if (std::strcmp(argv[i], "-halfway") == 0) {
      halfway = true;
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        PrintError("-halfway needs a file name prefix\n");
        return false;
      }
      options.halfwayPrefix = WithoutImageSuffix(argv[++i]);
    }
  }
  if (halfway && !options.symmetric) {
    PrintError("-halfway needs -symmetric\n");
    return false;
  }
  return true;
}

// Only the first failing condition is printed: the slow engine, then a target mask, then a region
// on any of the four axes.
bool SymmetricRunApplies(const RunSettings& r, bool fastEngine)
{
  const char* why = nullptr;
  if (!fastEngine)
    why = "-symmetric runs on the fast engine only (-engine fast or a preset)";
  else if (!r.m_TestMask.IsEmpty())
    why = "-symmetric does not take a target mask: it would favour the target";
  for (int a = 0; !why && a < 4; ++a)
    if (r.m_iROIFrom[a] || r.m_iROITo[a])
      why = "-symmetric does not take a target region: it would favour the target";
  if (why)
    PrintError("%s\n", why);
  return !why;
}

namespace {


void MatrixOf(const float (&m)[4][4], double out[16])
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out[4 * r + c] = m[r][c];
}

// Sets a transformation to a matrix (its centre kept); rigid runs keep unit
// scalings and no skews, which their matrix has up to rounding.
bool SetTransformation(mevTransformAffine& transform, const double m[16], bool rigid)
{
  float f[16];
  for (int k = 0; k < 16; ++k)
    f[k] = static_cast<float>(m[k]);
  // A matrix the affine cannot decompose returns false before anything rigid is forced.
  if (!transform.SetParametersFromMatrix(f, nullptr, 1e-7f))
    return false;
  // Only the first three scalings are reset. A matrix with no rotation, last column (5, 0, 0) and
  // centre (10, 10, 10) gives t = (10 + 5 - 10, 0, 0) = (5, 0, 0).
  if (rigid) {
    for (int a = 0; a < 3; ++a)
      transform.m_fScaling[a] = 1.0f;
    for (float& skew : transform.m_fSkew)
      skew = 0.0f;
    const float centre[3] = {transform.m_fRotationCenter[0], transform.m_fRotationCenter[1],
                             transform.m_fRotationCenter[2]};
    // The translation that keeps the rigid matrix: t = M c + m - c.
    for (int k = 0; k < 3; ++k)
      transform.m_fTranslation[k] = static_cast<float>(m[4 * k] * centre[0] + m[4 * k + 1] * centre[1]
                                                       + m[4 * k + 2] * centre[2] + m[4 * k + 3] - centre[k]);
    transform.UpdateMatrix();
  }
  return true;
}


// The halfway matrices of a starting transformation: its principal square
// root H and H^-1. A pure translation (the usual start) is halved exactly,
// so the swapped pair, starting from the negated translation, starts from
// the two matrices exchanged.
bool StartingHalves(const double m[16], double toTarget[16], double toSource[16])
{
  // The test is exact: any rounding away from the identity 3x3 block takes the square-root path.
  bool translation = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      translation = translation && m[4 * r + c] == (r == c ? 1.0 : 0.0);
  if (translation) {
    for (int k = 0; k < 16; ++k)
      toTarget[k] = toSource[k] = (k % 5 == 0) ? 1.0 : 0.0;
    // A translation of (4, -2, 0) gives toSource (2, -1, 0) and toTarget (-2, 1, 0), each the
    // exact inverse of the other.
    for (int r = 0; r < 3; ++r) {
      toSource[4 * r + 3] = 0.5 * m[4 * r + 3];
      toTarget[4 * r + 3] = -toSource[4 * r + 3];
    }
    return true;
  }
  // Fails when no principal square root exists or it cannot be inverted; toSource is H and
  // toTarget its inverse.
  return mevHalfway::SquareRoot(m, toSource) && mevHalfway::Invert(toSource, toTarget);
}

}  // namespace

bool RunSymmetricLevels(RunSettings& r, int levels, int rigidLevels, razozoProgress* progress)
{
  auto* transform = static_cast<mevTransformAffine*>(r.m_pTransform);
  double m[16], toTarget[16], toSource[16];
  MatrixOf(transform->m_fMatrix, m);
  if (!StartingHalves(m, toTarget, toSource)) {
    PrintError("the starting transformation has no halfway square root (a half turn or a reflection)\n");
    return false;
  }
  // The mean of the two images' typical radii, shared by every level's objective.
  const double radius =
      0.5 * (TypicalRadius(r.m_TestImage.m_ImageInfo) + TypicalRadius(r.m_RefImage.m_ImageInfo));
  mevFastSymmetricNMI fast;
  fast.SetNumberOfThreads(r.m_iThreads);
  mevImageDataT<short> keptTest, keptRef;
  bool ok = true;
  int lastKind = r.iTransType;
  for (int k = 0; k < levels && ok; ++k) {
    // The first rigidLevels levels are rigid; the rest use the run's own kind.
    const int kind = k < rigidLevels ? KindValue(mevTransformKind::kRigid) : r.iTransType;
    lastKind = kind;
    r.m_iCurrentLevel = k;
    PrintProgress("\nsuccess: *** Registration ", k + 1, " *** (fast engine, symmetric, ",
                  IsKind(kind, mevTransformKind::kRigid) ? "rigid" : "linear", " parameters)\n");
    ResolveFastSampling(r, k);
    const float* s = r.m_fSampling[k];
    mevMetricBase* metric = r.m_pMetric;
    metric->SetSamplingSpacing(s[0], s[1], s[2], s[3]);
    PrintProgress("success: physical sampling ", s[0], "x", s[1], "x", s[2], " mm in halfway space\n");
    if (progress)
      progress->BeginLevel(k, levels, s, 3, "NMI");
    mevImageDataT<short>* test = FastLevelImage(r, *r.m_pTestImageOriginal, r.m_fSmoothTest[k], keptTest);
    mevImageDataT<short>* ref = FastLevelImage(r, *r.m_pRefImageOriginal, r.m_fSmoothRef[k], keptRef);
    if (!test || !ref || !metric->SetImages(test, ref))
      return false;
    auto* mi = static_cast<mevMetricMIBase*>(metric);
    // The metric's grey ranges feed the fast NMI below; ranges already marked as set are not
    // recomputed.
    if (!mi->m_bGrayRangeSet && !mi->PrecomputeGrayLevelRange())
      return false;
    double fromTarget[16], fromSource[16];
    // The grid is laid out from the maps out of halfway space, which are the inverses of the
    // current halves.
    if (!mevHalfway::Invert(toTarget, fromTarget) || !mevHalfway::Invert(toSource, fromSource))
      return false;
    const double step[3] = {s[0], s[1], s[2]};
    const mevHalfway::Grid grid = mevHalfway::GridOf(fromTarget, fromSource, r.m_pTestImageOriginal->m_ImageInfo,
                                                     r.m_pRefImageOriginal->m_ImageInfo, step, false);
    // Grey ranges and bin count come from the MI metric, so the fast NMI bins the way the metric
    // would.
    mevSymmetricNMISetup setup;
    setup.image[0] = test;
    setup.image[1] = ref;
    setup.low[0] = mi->m_sTestMin;
    setup.high[0] = mi->m_sTestMax;
    setup.low[1] = mi->m_sRefMin;
    setup.high[1] = mi->m_sRefMax;
    setup.bins = mi->m_iNumberOfBins;
    for (int a = 0; a < 3; ++a) {
      setup.origin[a] = grid.origin[a];
      setup.step[a] = grid.step[a];
      setup.count[a] = grid.count[a];
    }
    // Samples reach the level's end only near the overlap it starts from.
    setup.start[0] = toTarget;
    setup.start[1] = toSource;
    // Twice the coarsest step: steps of 2, 2 and 3 mm give a 6 mm margin.
    setup.margin = 2.0 * std::max({step[0], step[1], step[2]});
    if (!fast.Prepare(setup))
      return false;
    mevSymmetricAffineObjective objective(fast, toTarget, toSource, grid.centre, radius, kind);
    // The objective measures its variables about the halves it was built from; they start at 0 on
    // every level.
    std::vector<double> x(static_cast<size_t>(objective.GetNumberOfVariables()), 0.0);
    const mevLBFGSResult result = MinimiseFastLevel(
        r, k, progress, "symmetric",
        [&](const std::vector<double>& v, std::vector<double>* g) { return objective.Evaluate(v, g); }, x);
    // The next level starts from the halfway matrices this one ended with.
    objective.HalfwayMatrices(x, toTarget, toSource);
    objective.Transformation(x, m);
    // The minimised value is the negated NMI, hence the sign.
    PrintProgress("success: NMI ", -result.value, " after ", result.iterations, " steps (", result.evaluations,
                  " value passes over ", fast.GetNumberOfSamples(), " halfway samples, ", result.gradientEvaluations,
                  " gradients): ", result.reason, "\n");
    if (progress)
      progress->EndLevel(result.iterations, -result.value);
    // A level whose objective counts nothing inside ends the loop, and the run then returns false.
    ok = objective.GetInsideCount() > 0;
  }
  // Whether or not the levels succeeded, the metric goes back to the run's own images.
  r.m_pMetric->SetImages(&r.m_TestImage, &r.m_RefImage);
  if (!ok)
    return false;
  // The result is stored as rigid only when both the last level and the run's kind are rigid. A
  // run where only the first levels were rigid keeps the full linear decomposition.
  if (!SetTransformation(*transform, m, IsKind(lastKind, mevTransformKind::kRigid) && IsKind(r.iTransType, mevTransformKind::kRigid))) {
    PrintError("the symmetric result could not be taken apart into parameters\n");
    return false;
  }
  return true;
}

std::vector<std::string> HalfwayOutputFiles(const std::string& prefix)
{
  // Without a prefix there are no outputs. SaveHalfwayResults relies on this order: images at 2
  // and 3, the picture at 4.
  if (prefix.empty())
    return {};
  return {prefix + "_target.AFF", prefix + "_source.AFF", prefix + "_target.nii.gz", prefix + "_source.nii.gz",
          prefix + "_qc.png"};
}

namespace {

// One image resampled into the halfway grid through `toImage` (halfway
// world -> the image's world), with its own intensity scaling. The
// resampling of the outputs does it, so the halfway images interpolate as
// the resampled source does.
bool ResampleIntoHalfway(const mevImageDataT<short>& image, const mevTransformAffine& toImage,
                         mevImageDataT<short>& out)
{
  mevImageModelingLinearT<short, float> model;
  model.SetImage(const_cast<mevImageDataT<short>*>(&image));
  if (!model.TransformImage(&out, &toImage))
    return false;
  // Slope, intercept and the unscaled flag are copied so the halfway voxels keep the image's
  // intensity scale.
  out.CopySlopeInterceptFrom(&image.m_ImageInfo);
  out.m_ImageInfo.m_bPixelsUnscaled = image.m_ImageInfo.m_bPixelsUnscaled;
  return true;
}

}  // namespace

bool SaveHalfwayResults(RunSettings& r, const std::string& prefix)
{
  const auto* transform = AsPlainAffine(r.m_pTransform);
  // With no prefix, a transformation that is not a plain affine or a missing original, nothing is
  // written and the call counts as a success.
  if (prefix.empty() || !transform || !r.m_pTestImageOriginal || !r.m_pRefImageOriginal)
    return true;
  const mevImageDataT<short>& target = *r.m_pTestImageOriginal;
  const mevImageDataT<short>& source = *r.m_pRefImageOriginal;
  double m[16], root[16], rootInverse[16];
  MatrixOf(transform->m_fMatrix, m);
  // The halves come from the final matrix: root maps the halfway grid into the source, and its
  // inverse maps it into the target.
  if (!mevHalfway::SquareRoot(m, root) || !mevHalfway::Invert(root, rootInverse)) {
    PrintError("the transformation has no halfway square root (a half turn or a reflection)\n");
    return false;
  }
  // The halfway grid: world axes, the finest spacing of the two images,
  // covering both; the same grid for the swapped pair.
  double spacing = 1e30;
  // Spacings of 0.8, 1, 1 and 1, 1, 1.2 give an isotropic 0.8 mm grid.
  for (int a = 0; a < 3; ++a)
    spacing = std::min({spacing, static_cast<double>(target.m_ImageInfo.m_fSpacing[a]),
                        static_cast<double>(source.m_ImageInfo.m_fSpacing[a])});
  const double step[3] = {spacing, spacing, spacing};
  const mevHalfway::Grid grid = mevHalfway::GridOf(root, rootInverse, target.m_ImageInfo, source.m_ImageInfo, step, true);
  mevImageInfo orientation;
  // Only the offset is set, placing the grid's first voxel at the grid origin.
  for (int a = 0; a < 3; ++a)
    orientation.m_fQuaternOffset[a] = static_cast<float>(grid.origin[a]);
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  const int size[4] = {grid.count[0], grid.count[1], grid.count[2], 1};
  const float voxel[4] = {static_cast<float>(spacing), static_cast<float>(spacing), static_cast<float>(spacing), 1};
  mevImageDataT<short> halfTarget, halfSource;
  mevTransformAffine toTarget, toSource;
  // Both copies start from the run's parameters, centre included, before their matrices are
  // replaced by the halves.
  toTarget.CopyParametersFrom(*transform);
  toSource.CopyParametersFrom(*transform);
  const std::vector<std::string> names = HalfwayOutputFiles(prefix);
  bool ok = halfTarget.NewImage(3, size, voxel, &orientation) && halfSource.NewImage(3, size, voxel, &orientation)
            && SetTransformation(toTarget, rootInverse, false) && SetTransformation(toSource, root, false);
  if (!ok) {
    PrintError("the halfway grid of %s could not be made\n", prefix.c_str());
    return false;
  }
  // Each maps the halfway grid (the grid of its halfway image) into its image.
  ok = SaveTransformWithGrids(toTarget, prefix + "_target", GridRecordOf(halfTarget.m_ImageInfo, names[2]),
                              GridRecordOf(target.m_ImageInfo))
       && SaveTransformWithGrids(toSource, prefix + "_source", GridRecordOf(halfSource.m_ImageInfo, names[3]),
                                 GridRecordOf(source.m_ImageInfo));
  // A failed transformation write is reported, but the images are still resampled; `ok` carries
  // the failure to the result.
  if (!ok)
    PrintError("the halfway transformations of %s could not be written\n", prefix.c_str());
  ok = ResampleIntoHalfway(target, toTarget, halfTarget) && ResampleIntoHalfway(source, toSource, halfSource) && ok;
  // Images are saved only if both resamplings succeeded; the thread count falls back to the
  // processor cores when none was given.
  for (int s = 0; s < 2 && ok; ++s)
    if (!SaveImage(s == 0 ? &halfTarget : &halfSource, 15, names[static_cast<size_t>(2 + s)], 1,
                  r.m_iThreads > 0 ? r.m_iThreads : ProcessorCores())) {
      PrintError("the halfway image %s could not be written\n", names[static_cast<size_t>(2 + s)].c_str());
      ok = false;
    }
  // Both rows show the halfway target: the top one with its own edges, the
  // bottom one with the halfway source's, so a misalignment shows as edges
  // that move between the rows.
  static const char* const kRows[2] = {"TARGET", "SOURCE"};
  // The picture is written only when every earlier step succeeded.
  return ok && WriteQualityPicture(names[4], halfTarget, halfTarget, halfSource, "HALFWAY SPACE: EDGES OF EACH IMAGE",
                                   kRows);
}
