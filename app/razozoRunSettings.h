#ifndef RAZOZO_APP_RAZOZORUNSETTINGS_H
#define RAZOZO_APP_RAZOZORUNSETTINGS_H

// Everything one run needs: images as read and as smoothed for the current
// level, the metric, transformation and step objects, and every command-line
// setting. Exactly one exists per run; the driver creates it, the option
// parsers fill it, the set-up completes it, the levels loop reads it and
// ReleaseRegistrationStruct frees what it owns: the metric, the
// transformation, the differential-step object and the six image copies.
//
// Per-level settings hold kMaxLevels entries; entries after the last value
// given repeat it (FillPerLevelArray). Values beyond the last entry are
// ignored with a warning, so no entry outside an array is ever touched.

#include <cstring>
#include <string>

#include "base/console.h"
#include "image/mevImageDataT.h"
#include "image/mevImageInfo.h"

class mevMetricBase;
class mevTransformBase;

constexpr int kMaxLevels = 20;
constexpr int kMaxMultiImages = 9;
// The most threads "-threads" may ask for.
constexpr int kMaxThreads = 256;
// Histogram bins of the information measures: beyond this the joint table
// outgrows any sample count a registration has.
constexpr int kMaxHistogramBins = 4096;

struct RunSettings
{
  bool m_bMultiSlice;
  mevImageInfo m_MultiSliceTestInfo;
  mevImageInfo m_MultiSliceRefInfo;
  bool m_bFFDMultiSlice;
  mevImageDataT<short>* m_pTestImageOriginal;  // owned
  mevImageDataT<short>* m_pTestMaskOriginal;   // owned
  mevImageDataT<short>* m_pRefImageOriginal;   // owned
  mevImageDataT<short>* m_pRefImageSmoothed;   // owned
  mevImageDataT<short>* m_pRefMaskOriginal;    // owned
  mevImageDataT<short>* m_pRefVolumeImage;     // owned
  int m_iLocalMatrix;
  int m_iMIIntensityBinning;
  short m_sMIBinRangeA[2];
  short m_sMIBinRangeB[2];
  float m_fMixtureLambda[kMaxLevels + 1];
  bool m_bPhase;
  float m_fPhaseWeights[3];
  mevMetricBase* m_pMetric;                // owned
  mevTransformBase* m_pTransform;          // owned
  mevTransformBase* m_pDifferentialStep;   // owned
  mevImageDataT<short> m_TestImage;
  mevImageDataT<short> m_TestMask;
  float m_fTestMaskDilation;
  mevImageDataT<short> m_RefImage;
  mevImageDataT<short> m_RefMask;
  float m_fRefMaskDilation;
  int m_nMultiImages;
  mevImageDataT<short> m_MultiTestImages[kMaxMultiImages];
  mevImageDataT<short> m_MultiRefImages[kMaxMultiImages];
  float m_fMultiImageWeights[kMaxMultiImages];
  float m_fSmoothTest[kMaxLevels];
  float m_fSmoothRef[kMaxLevels];
  int m_iDimension;
  std::string m_strPreTransformFile;
  // Another tool's result as the initial transformation ("-import-itk",
  // "-import-fsl" or "-import-ras" in m_strImportOption, its file in
  // m_strImportFile); empty = none. Read like "-pre 0 FILE" at set-up.
  std::string m_strImportOption;
  std::string m_strImportFile;
  int m_iROIFrom[4];
  int m_iROITo[4];
  std::string m_strSaveName;
  bool m_bSaveImage;
  bool m_bComputeInverse;
  int m_nRegistrations;
  int m_iCurrentLevel;
  float m_fSampling[kMaxLevels][4];
  float m_fVolumePreserveWeightRef;
  mevImageDataT<short> m_VolumeImageRef;
  float m_fVolumePreserveWeightTest;
  mevImageDataT<short> m_VolumeImageTest;
  int iTransType;
  int iPreType;
  float m_fPreScaling[4];
  float m_fPreRotation[4];
  float m_fPreTranslation[4];
  float m_fRotationCentre[4];
  float m_fDiffStepSkew;
  float m_fDiffStepTranslation[4];
  float m_fDiffStepScaling[4];
  float m_fDiffStepRotation[4];
  bool m_bCBPlusFour;
  float m_fCBPlusFourTarget[6][4];
  float m_fCBPlusFourSource[6][4];
  bool m_bSaveLocalAffines;
  bool m_bDiffeomorphic;
  float m_fRegridding[3];
  float m_fRegularRate[kMaxLevels];
  float m_fStepLength[kMaxLevels];
  int m_iLineSearch[kMaxLevels];
  int m_iSteps[kMaxLevels];
  int m_iQuickNormalisation[kMaxLevels];
  // Threads of the metric evaluation ("-threads", 0 = all cores); speed only.
  int m_iThreads;
  // Copies of the final transformation in other tools' conventions
  // ("-export-itk", "-export-fsl", "-export-ras"); empty = not written.
  std::string m_strExportItk;
  std::string m_strExportFsl;
  std::string m_strExportRas;
  // Quality-control picture ("-qc FILE.png"); empty = not drawn.
  std::string m_strQcPicture;
  // The run's page ("-report FILE.html"); empty = not written. The command
  // line is kept for it.
  std::string m_strReport;
  std::string m_strCommandLine;
  // The measure before (initial transformation) and after registration for
  // the picture's caption, when the levels already know them (the fast
  // engine's last level); otherwise the metric is evaluated for it.
  bool m_bPictureValuesKnown = false;
  double m_dPictureValues[2] = {0.0, 0.0};
  // The white-matter map of a boundary stage ("-bbr WMSEG"): the picture
  // then draws its boundary on the source, and its values are the
  // boundary cost. Empty without one.
  std::string m_strBoundaryMap;
  // "-progress": one line per level and a summary on standard error
  // instead of the chatter on standard output.
  bool m_bProgress;
};

// Sets every default of the record (pointers null, images left as they are).
void InitRegistrationStruct(RunSettings& record);

// Releases, in this order, the six image copies, the metric, the
// transformation and the differential-step object.
void ReleaseRegistrationStruct(RunSettings& record);

// Stores `value` at entries[next] and advances `next`. An option that
// accumulates passes the same `next` for all its occurrences; one that
// restarts resets it to 0 first. A value beyond the last entry is ignored
// with one warning naming the option; answers whether it was stored.
template <class Entry>
bool StorePerLevelValue(Entry* entries, int& next, const Entry& value, const char* option)
{
  if (next >= kMaxLevels) {
    if (next == kMaxLevels)
      PrintWarning("%s: only %d levels can be set, further values are ignored\n", option, kMaxLevels);
    next = kMaxLevels + 1;
    return false;
  }
  std::memcpy(&entries[next], &value, sizeof(Entry));
  ++next;
  return true;
}

// "Use the setting of the previous level when un-set": after parsing, with
// `count` values stored, every entry from `count` on repeats entry count-1.
// With no value stored the defaults stay. The unit is the whole entry (for
// the sampling spacing, all four components).
template <class Entry>
void FillPerLevelArray(Entry* entries, int count)
{
  if (count < 1)
    return;
  if (count > kMaxLevels)
    count = kMaxLevels;
  for (int i = count; i < kMaxLevels; ++i)
    std::memcpy(&entries[i], &entries[count - 1], sizeof(Entry));
}

#endif
