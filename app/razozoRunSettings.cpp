/*
 * Gives the run record its defaults and frees the objects it owns. Every per-level array is filled
 * in all entries, so FillPerLevelArray can leave them as they are when an option gives no value.
 * Releasing deletes each owned pointer and sets it to null; deleting a null pointer does nothing,
 * so a second release frees nothing again.
 */
#include "app/razozoRunSettings.h"

#include "metric/mevMetricBase.h"
#include "transform/mevTransformBase.h"
#include "transform/mevTransformKind.h"

namespace {

// Taking the array by reference makes N its declared size, so every entry is set.
template <class T, size_t N>
void FillArray(T (&array)[N], T value)
{
  for (T& entry : array)
    entry = value;
}

// Nulling after delete keeps the record from holding a dangling pointer.
template <class T>
void Release(T*& pointer)
{
  delete pointer;
  pointer = nullptr;
}

}  // namespace

// The image members, the fields with in-class initializers and m_strBoundaryMap are not touched
// here. A bare run gets one rigid transformation, 3 mm sampling in all four components of every
// level, step length 0.2, 50 steps and one thread.
void InitRegistrationStruct(RunSettings& r)
{
  r.m_bMultiSlice = false;
  r.m_bFFDMultiSlice = false;
  r.m_pTestImageOriginal = r.m_pTestMaskOriginal = nullptr;
  r.m_pRefImageOriginal = r.m_pRefImageSmoothed = r.m_pRefMaskOriginal = r.m_pRefVolumeImage = nullptr;
  r.m_iLocalMatrix = 0;
  r.m_iMIIntensityBinning = 1;
  FillArray(r.m_sMIBinRangeA, short(0));
  FillArray(r.m_sMIBinRangeB, short(0));
  FillArray(r.m_fMixtureLambda, 1e20f);  // 1e20: not set
  r.m_bPhase = false;
  FillArray(r.m_fPhaseWeights, 0.33333334f);
  r.m_pMetric = nullptr;
  r.m_pTransform = nullptr;
  r.m_pDifferentialStep = nullptr;
  r.m_fTestMaskDilation = 0.0f;
  r.m_fRefMaskDilation = 0.0f;
  r.m_nMultiImages = 0;
  FillArray(r.m_fMultiImageWeights, 1.0f);
  FillArray(r.m_fSmoothTest, 0.0f);
  FillArray(r.m_fSmoothRef, 0.0f);
  r.m_iDimension = 3;
  r.m_strPreTransformFile.clear();
  r.m_strImportOption.clear();
  r.m_strImportFile.clear();
  FillArray(r.m_iROIFrom, 0);
  FillArray(r.m_iROITo, 0);
  r.m_strSaveName.clear();
  r.m_bSaveImage = true;
  r.m_bComputeInverse = false;
  r.m_nRegistrations = 1;
  r.m_iCurrentLevel = 0;
  // Each level's four sampling components are set, not just the first level.
  for (auto& sampling : r.m_fSampling)
    FillArray(sampling, 3.0f);
  r.m_fVolumePreserveWeightRef = 0.0f;
  r.m_fVolumePreserveWeightTest = 0.0f;
  // A rigid transformation unless an option changes it.
  r.iTransType = KindValue(mevTransformKind::kRigid);
  r.iPreType = 11;
  FillArray(r.m_fPreScaling, 1.0f);
  FillArray(r.m_fPreRotation, 0.0f);
  FillArray(r.m_fPreTranslation, 0.0f);
  FillArray(r.m_fRotationCentre, 0.0f);
  r.m_fDiffStepSkew = 1.0f;
  FillArray(r.m_fDiffStepTranslation, 1.0f);
  FillArray(r.m_fDiffStepScaling, 0.01f);
  FillArray(r.m_fDiffStepRotation, 1.0f);
  r.m_bCBPlusFour = false;
  for (auto& point : r.m_fCBPlusFourTarget)
    FillArray(point, 0.0f);
  for (auto& point : r.m_fCBPlusFourSource)
    FillArray(point, 0.0f);
  r.m_bSaveLocalAffines = false;
  r.m_bDiffeomorphic = true;
  FillArray(r.m_fRegridding, 2.0f);
  FillArray(r.m_fRegularRate, 1.0f);
  FillArray(r.m_fStepLength, 0.2f);
  FillArray(r.m_iLineSearch, 0);
  FillArray(r.m_iSteps, 50);
  FillArray(r.m_iQuickNormalisation, -1);
  r.m_iThreads = 1;
  r.m_strExportItk.clear();
  r.m_strExportFsl.clear();
  r.m_strExportRas.clear();
  r.m_strQcPicture.clear();
  r.m_strReport.clear();
  r.m_strCommandLine.clear();
  r.m_bProgress = false;
}

// Every owned pointer is deleted, then set to null by Release.
void ReleaseRegistrationStruct(RunSettings& r)
{
  Release(r.m_pTestImageOriginal);
  Release(r.m_pTestMaskOriginal);
  Release(r.m_pRefImageOriginal);
  Release(r.m_pRefImageSmoothed);
  Release(r.m_pRefMaskOriginal);
  Release(r.m_pRefVolumeImage);
  Release(r.m_pMetric);
  Release(r.m_pTransform);
  Release(r.m_pDifferentialStep);
}
