#ifndef RAZOZO_APPLY_RAZOZOAPPLYREPORT_H
#define RAZOZO_APPLY_RAZOZOAPPLYREPORT_H

// "-report FILE.html" of razozo-apply: the reference and the resampled
// input in one flicker (the first volume of a series), with the
// reference's tissue boundary on both, beside the input as its header
// alone places it; then the chain as read and checked, its product, the
// images and the command line.

#include <string>
#include <vector>

#include "apply/razozoApplyRecord.h"
#include "image/mevImageInfo.h"
#include "interop/mevTransformChain.h"

struct razozoApplyReportInputs
{
  const razozoApplyRecord* record;
  mevImageInfo outputGrid;            // the output's grid (3-D)
  const std::vector<float>* output;   // its first volume, stored values
  mevImageInfo inputGrid;             // the input's grid (3-D)
  const std::vector<float>* input;    // its first volume, stored values
  const std::vector<mevChainStep>* steps;
  double chain[4][4];                 // reference world to input world
  int volumes;
  std::string interpolation;
};

// Writes the page (inside the run's output batch); false after an error
// line.
bool WriteApplyReport(const razozoApplyReportInputs& inputs);

#endif
