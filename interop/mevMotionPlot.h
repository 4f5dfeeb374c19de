#ifndef RAZOZO_INTEROP_MEVMOTIONPLOT_H
#define RAZOZO_INTEROP_MEVMOTIONPLOT_H

// The motion plot of a corrected series: three panels over the volumes,
// the translations (mm), the rotations (degrees) and the framewise
// displacement (mm, its axis from zero) with its threshold as a dashed line
// and every volume above it marked in red; each panel has value ticks with
// labels and a zero line, and the volume axis is ticked under them.

#include <string>
#include <vector>

struct mevMotionTraces
{
  std::vector<double> translation[3];  // mm, x y z
  std::vector<double> rotation[3];     // degrees, about x y z
  std::vector<double> fd;              // mm
  double threshold = 0.5;              // mm
};

// Answers false, with an error line, when the traces differ in length or
// are empty, or the PNG cannot be written.
bool WriteMotionPlot(const std::string& fileName, const mevMotionTraces& traces);

// The volumes whose FD lies above the threshold, in order.
std::vector<int> VolumesAboveThreshold(const mevMotionTraces& traces);

#endif
