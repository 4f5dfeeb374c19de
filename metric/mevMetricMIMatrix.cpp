/*
 * Builds a joint histogram of test intensities against the ref image warped through the current
 * transformation, and its derivative with respect to the twelve entries of the affine matrix.
 * ComputeGlobalPDF walks every voxel of the resampled test grid and fills the joint table. As it
 * goes, it stores per voxel the warped ref value, a used mark and, when asked, the ref gradient in
 * the auxiliary images. GetDerivativeAndValue runs that pass with gradients switched on, then
 * reads only those stored images to sum the matrix derivative. That derivative goes straight into
 * a matrix-parameterised derivative after extent scaling, or through finite matrix differences
 * into any other affine parameterisation.
 */
#include "metric/mevMetricMIMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "image/mevPixelConversion.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformMatrix.h"

namespace {

// Written into m_ImageAuxShort[1] for each voxel that reached the joint table; the derivative pass
// treats any other value, including the 0 written first for every voxel, as a skipped voxel.
constexpr short kUsedMark = 100;

// Re-creates a working image only when its geometry differs.
template <class T>
void GiveGeometry(mevImageDataT<T>& image, const mevImageInfo& info)
{
  // When the geometry already matches, the image and its old pixel values are kept, which is why
  // the sampling pass overwrites or resets every voxel it relies on.
  if (image.IsEmpty() || !image.m_ImageInfo.SameDimSizeSpacing(&info) || !image.m_ImageInfo.SameOrientation(&info))
    image.NewImage(&info);
}

}  // namespace

mevMetricBase* mevMetricMIMatrix::CloneTo(mevMetricBase*& dst) const
{
  // A null target gets a fresh object of this class; an existing target of another class is filled
  // only as far as its own type allows.
  if (!dst)
    dst = new mevMetricMIMatrix;
  // A target from the MI family receives all MI settings; any other metric receives only the base
  // settings.
  if (auto* mi = dynamic_cast<mevMetricMIBase*>(dst))
    CopyMIBaseTo(mi);
  else
    CopyBaseTo(dst);
  return dst;
}

void mevMetricMIMatrix::DetachImages()
{
  // Only the pointers are dropped here; the pointed-to images themselves are not deleted.
  m_pImageTest = m_pImageRef = m_pMaskTest = m_pMaskRef = nullptr;
  for (auto& image : m_ImageAuxShort)
    image.ReleaseImage();
  for (auto& image : m_ImageAuxFloat)
    image.ReleaseImage();
  m_bTransformationFieldsSet = false;
  InvalidateTestSamples();
}

// The positions in single precision, unlike the sampled measures.
void mevMetricMIMatrix::AddSampleToPDF(double& total, double* pdf, int n, double testValue, double refValue,
                                       double weight) const
{
  AddSampleToTable<float>(mevBinAxis(m_sTestMin, m_sTestMax, m_fTestBinWidth, m_iNumberOfBins),
                          mevBinAxis(m_sRefMin, m_sRefMax, m_fRefBinWidth, m_iNumberOfBins), m_iPDFType == 1, n, pdf,
                          total, testValue, refValue, weight);
}

int mevMetricMIMatrix::ComputeGlobalPDF()
{
  // Zero means nothing was sampled, and GetDerivativeAndValue treats a result of zero or less as
  // failure.
  if (!m_pImageTest || !m_pImageRef || !m_pModelingRef || m_iNumberOfBins < 1)
    return 0;
  // The resampling runs before info is taken, so every working image below follows the resampled
  // test grid rather than the loaded one.
  ResampleTestToSamplingSpacing();
  ResampleAndReRoiToMaskTest();
  const mevImageInfo& info = m_pImageTest->m_ImageInfo;
  GiveGeometry(m_ImageAuxShort[1], info);
  GiveGeometry(m_ImageAuxShort[0], info);
  // Gradient images exist only for the first min(dimension, 3) axes; a 4D image still gets three.
  const int axes = std::min(m_iDimension, 3);
  for (int d = 0; d < axes; ++d)
    GiveGeometry(m_ImageAuxFloat[d], info);
  m_bTransformationFieldsSet = false;
  if (!m_bGrayRangeSet)
    PrecomputeGrayLevelRange();
  UpdateBinWidths();
  const int n = GetTableSide();
  EnsureJointTable();
  // The product is formed in size_t so a large bin count cannot overflow int before the fill; with
  // 64 bins the table holds 4096 entries.
  std::fill(m_pJointPDF, m_pJointPDF + static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
  m_dTotalFrequency = 0.0;
  const int* s = info.m_iSize;
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          const int index = m_pImageTest->Offset(x, y, z, t);
          // Cleared before any of the skips below, so a voxel that fails the masks or leaves the
          // ref image cannot keep the mark from an earlier evaluation.
          m_ImageAuxShort[1].SetPixelByIndex(index, 0);
          if (!IsInMaskGrid(m_pMaskTest, x, y, z, t))
            continue;
          float world[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          // The voxel indices become world coordinates of the test image and are then mapped by
          // the transformation; the ref mask is tested on that mapped world point.
          info.ImageToWorld(world);
          float mapped[4] = {world[0], world[1], world[2], world[3]};
          TransformWorld(world, mapped);
          if (!IsInMaskWorld(m_pMaskRef, mapped[0], mapped[1], mapped[2], mapped[3]))
            continue;
          float g[4] = {mapped[0], mapped[1], mapped[2], mapped[3]};
          // Converted to ref voxel coordinates, where the model is interpolated; a point outside
          // the ref image is dropped.
          m_pImageRef->WorldToImage(g);
          if (!m_pImageRef->InsideImage(static_cast<const float*>(g)))
            continue;
          const short warped = TruncateToShort(m_pModelingRef->GetPixelFloatValue(g[0], g[1], g[2], g[3]));
          m_ImageAuxShort[0].SetPixelByIndex(index, warped);
          // The gradient is taken at the same grid point as the value, so the derivative pass
          // pairs them without interpolating again.
          if (m_bStoreGradient) {
            float gradient[4] = {0, 0, 0, 0};
            m_pModelingRef->GetGradientAtGrid(gradient, g[0], g[1], g[2], g[3]);
            for (int d = 0; d < axes; ++d)
              m_ImageAuxFloat[d].SetPixelByIndex(index, gradient[d]);
          }
          AddSampleToPDF(m_dTotalFrequency, m_pJointPDF, n, m_pImageTest->GetPixelByIndex(index), warped, 1.0);
          // Set only after the sample entered the table, so the marked voxels and the counted
          // samples match.
          m_ImageAuxShort[1].SetPixelByIndex(index, kUsedMark);
        }
  return ComputeConstanceForGradient(m_pJointPDF, m_dTotalFrequency);
}

bool mevMetricMIMatrix::GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                                              const mevTransformBase* steps)
{
  auto* affine = dynamic_cast<mevTransformAffine*>(derivative);
  if (!affine) {
    PrintError("derivative transform object in get derivative and value\n");
    return false;
  }
  // Switched on only for this pass and off right after, so later value-only evaluations skip the
  // gradient lookups.
  m_bStoreGradient = true;
  const int sampled = ComputeGlobalPDF();
  m_bStoreGradient = false;
  if (sampled <= 0)
    return false;
  count = static_cast<int>(m_dTotalFrequency);
  const double N = m_dTotalFrequency;
  const int n = GetTableSide();
  double J[12] = {}, R[12] = {};
  const mevImageInfo& info = m_pImageTest->m_ImageInfo;
  const int* s = info.m_iSize;
  const int axes = std::min(m_iDimension, 3);
  // Built with the same bounds and widths as in AddSampleToPDF, so each voxel falls in the bins it
  // was counted in.
  const mevBinAxis testAxis(m_sTestMin, m_sTestMax, m_fTestBinWidth, m_iNumberOfBins);
  const mevBinAxis refAxis(m_sRefMin, m_sRefMax, m_fRefBinWidth, m_iNumberOfBins);
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          const int index = m_pImageTest->Offset(x, y, z, t);
          if (m_ImageAuxShort[1].GetPixelByIndex(index) != kUsedMark)
            continue;
          const float xT = testAxis.Position<float>(m_pImageTest->GetPixelByIndex(index));
          const float xR = refAxis.Position<float>(m_ImageAuxShort[0].GetPixelByIndex(index));
          const int bT = testAxis.Bin(xT), bR = refAxis.Bin(xR);
          // uT and uR are the offsets of the positions from the first bin of a four-bin window.
          // a[k] weights test row bT + k and c[l] ref column bR + l, the derivative scaled by the
          // inverse ref bin width.
          const float uT = xT - static_cast<float>(bT), uR = xR - static_cast<float>(bR);
          double a[4], c[4];
          for (int k = 0; k < 4; ++k) {
            a[k] = CubicBSpline(uT - (k - 1));
            c[k] = CubicBSplineDerivative(uR - (k - 1)) / m_fRefBinWidth;
          }
          double sumJoint = 0.0, sumRef = 0.0;
          for (int l = 0; l < 4; ++l) {
            const int column = bR + l;
            if (column >= n)  // only the plain-binned table is narrower than the window
              continue;
            sumRef += c[l] * m_pLogRef[column];
            for (int k = 0; k < 4; ++k)
              if (bT + k < n)
                sumJoint += a[k] * c[l] * m_pLogJoint[(bT + k) * n + column];
          }
          // Axes beyond the image dimension keep a zero gradient, so their matrix rows get no
          // contribution.
          float g[3] = {0, 0, 0};
          for (int d = 0; d < axes; ++d)
            g[d] = m_ImageAuxFloat[d].GetPixelByIndex(index);
          float q[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          info.ImageToWorld(q);
          // The mapped point's row r depends on the matrix entry (r, c)
          // through the homogeneous position q_c alone, so g . d(mapped)/dp
          // is g_r q_c.
          const double homogeneous[4] = {q[0], q[1], q[2], 1.0};
          // Both sums are divided by the sample count N and negated; J collects the joint part and
          // R the ref part of each of the twelve entries.
          const double joint = -sumJoint / N, ref = -sumRef / N;
          for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 4; ++col) {
              const double dp = g[r] * homogeneous[col];
              J[r * 4 + col] += dp * joint;
              R[r * 4 + col] += dp * ref;
            }
        }
  // Row-major 4x4 with the bottom row fixed at 0 0 0 1; only the first twelve entries receive
  // derivatives.
  float D[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (m_iMIType == 1) {
    value = m_dMI;
    for (int p = 0; p < 12; ++p)
      D[p] = static_cast<float>(R[p] - J[p]);
  } else if (m_iMIType == 2) {
    value = m_dNMI;
    // A zero joint entropy leaves the twelve entries of the normalised form at zero.
    if (m_dEntropyJoint != 0.0)
      for (int p = 0; p < 12; ++p)
        D[p] = static_cast<float>((R[p] - J[p] * m_dNMI) / m_dEntropyJoint);
  } else {
    PrintError("unrecognized MITYPE\n");
  }
  // A matrix-parameterised derivative receives the scaled D directly; every other affine transform
  // goes through finite matrix differences of its own parameters.
  if (auto* matrix = dynamic_cast<mevTransformMatrix*>(affine)) {
    ScaleByImageExtent(D);
    matrix->SetParametersFromMatrix(D, nullptr, 1e-7f);
  } else {
    WriteParameterDerivative(D, affine, steps);
  }
  return true;
}

void mevMetricMIMatrix::ScaleByImageExtent(float D[16]) const
{
  // Any other dimension leaves D unscaled.
  if (m_iDimension != 2 && m_iDimension != 3) {
    PrintError("only works with dimension 2 or 3\n");
    return;
  }
  const mevImageInfo& info = m_pImageTest->m_ImageInfo;
  const int* s = info.m_iSize;
  // Origin, centre and far corner of the test grid, all taken at t = 0.
  float corners[3][4] = {{0, 0, 0, 0},
                         {(s[0] - 1) * 0.5f, (s[1] - 1) * 0.5f, (s[2] - 1) * 0.5f, 0},
                         {static_cast<float>(s[0] - 1), static_cast<float>(s[1] - 1), static_cast<float>(s[2] - 1), 0}};
  float extent[3] = {0, 0, 0};
  for (auto& corner : corners) {
    info.ImageToWorld(corner);
    for (int j = 0; j < 3; ++j)
      extent[j] = std::fmax(extent[j], std::fabs(corner[j]));
  }
  float m = 1.0f;
  // m starts at 1, so it never exceeds 1. For world extents 100 and 50 in 2D, m stays 1, the
  // linear columns are scaled by 0.01 and 0.02, the third column by 0, and the translation column
  // by 1.
  for (int j = 0; j < m_iDimension; ++j)
    m = std::fmin(m, extent[j]);
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 3; ++j) {
      // A zero extent on a used axis keeps that column unchanged rather than dividing by zero.
      const float factor = j >= m_iDimension ? 0.0f : (extent[j] > 0.0f ? m / extent[j] : 1.0f);
      D[r * 4 + j] *= factor;
    }
    D[r * 4 + 3] *= m;
  }
}

// Parameter i receives sum_p D[p] (M_p(theta + b_i) - M_p(theta - b_i)),
// the first-order form of metric(theta + b_i) - metric(theta - b_i) that the
// finite-difference gradient gives, so the optimiser sees the same scale.
void mevMetricMIMatrix::WriteParameterDerivative(const float D[16], mevTransformAffine* derivative,
                                                 const mevTransformBase* steps) const
{
  // All parameters are zeroed first, so a skipped parameter or a non-affine current transformation
  // leaves zero entries.
  derivative->SetAllParameters(0.0f);
  auto* current = dynamic_cast<const mevTransformAffine*>(m_pTransform);
  if (!current)
    return;
  mevTransformBase* probe = nullptr;
  // The perturbations happen on a clone, so the transformation in use is never changed during the
  // loop.
  current->CloneTo(probe);
  auto* affine = static_cast<mevTransformAffine*>(probe);
  for (int i = 0; i < affine->GetNumberOfParameters(); ++i) {
    // Without a steps object every parameter uses a step of 1; a zero, negative or NaN step skips
    // that parameter.
    const float b = steps ? steps->GetParameterValue(i) : 1.0f;
    if (!(b > 0.0f))
      continue;
    const float original = affine->GetParameterValue(i);
    float plus[16], minus[16];
    affine->SetParameterValue(i, original + b);
    affine->GetMatrix(plus);
    affine->SetParameterValue(i, original - b);
    affine->GetMatrix(minus);
    // Restored before the next parameter so each difference perturbs one parameter alone.
    affine->SetParameterValue(i, original);
    double entry = 0.0;
    for (int p = 0; p < 12; ++p)
      entry += static_cast<double>(D[p]) * (static_cast<double>(plus[p]) - minus[p]);
    derivative->SetParameterValue(i, static_cast<float>(entry));
  }
  delete probe;
}
