#ifndef RAZOZO_MOCO_RAZOZOMOCOREPORT_H
#define RAZOZO_MOCO_RAZOZOMOCOREPORT_H

// "-report FILE.html" of razozo-moco: the run as one page. The six motion
// parameters, FD and DVARS over the volumes as plots with their
// thresholds; carpets of the head's voxels before and after correction
// above the FD trace; temporal SNR before and after in one flicker, the
// reference and the corrected mean in another; the summary figures and
// the run's facts. The series come in as plain arrays, so the page does
// not depend on how they were computed.

#include <string>
#include <vector>

#include "interop/mevMotionPlot.h"
#include "moco/razozoMocoSeries.h"

struct razozoMocoReportInputs
{
  std::string fileName, title, commandLine;
  std::vector<std::pair<std::string, std::string>> facts;  // series, reference, ...
  mevMotionTraces traces;  // mm, degrees, FD with its threshold
  std::vector<double> dvarsBefore, dvarsAfter;  // standardized
  double dvarsThreshold = 1.5;
  std::vector<double> dvarsPercent;  // after, % of the mean signal
  const razozoMocoVolumes* before = nullptr;  // the volumes as read
  const razozoMocoVolumes* after = nullptr;   // corrected, on the reference's grid
  const mevImageDataT<short>* reference = nullptr;
  const mevImageDataT<short>* mean = nullptr;  // corrected mean, reference grid
  const mevImageDataT<short>* mask = nullptr;  // the voxels of the carpet (non-zero)
  int threads = 0;  // 1: one thread; else the two series are measured side by side
};

// The indices of the non-zero voxels of a mask.
std::vector<long long> MaskVoxels(const mevImageDataT<short>& mask);

// Writes the page (inside the run's output batch); false after an error line.
bool WriteMocoReport(const razozoMocoReportInputs& inputs);

#endif
