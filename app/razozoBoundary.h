#ifndef RAZOZO_APP_RAZOZOBOUNDARY_H
#define RAZOZO_APP_RAZOZOBOUNDARY_H

// The fast engine's measures beside the NMI: the correlation ratio ("-cr",
// for every level) and the boundary stage ("-bbr WMSEG", after the levels):
// a T2*- or T2-weighted source (EPI) is moved so that its contrast across
// the target's white-matter boundary is strong and consistent, starting
// from the levels' result.

#include <string>

#include "app/razozoRunSettings.h"

class razozoProgress;

struct razozoFastMeasureOptions
{
  bool correlationRatio = false;
  std::string whiteMatter;   // "-bbr WMSEG"; empty: no boundary stage
  bool t1Contrast = false;   // "-bbr-contrast t1": white brighter than grey in the source
};

// Reads "-cr", "-bbr WMSEG" and "-bbr-contrast t2|t1" (the last of each
// wins). False, with an error line, for a missing or wrong word or
// "-bbr-contrast" without "-bbr".
bool ReadFastMeasureOptions(int argc, char** argv, razozoFastMeasureOptions& options);

// Whether the options can run: false, with an error line, when they ask
// for a measure of the fast engine and it does not run, with "-symmetric",
// or when the white-matter map cannot be read or is not on the target's
// grid.
bool FastMeasuresApply(const RunSettings& record, const razozoFastMeasureOptions& options, bool fastEngine,
                       bool symmetric);

// The boundary stage: moves the record's transformation (its kind's
// parameters) to the least boundary cost. With `initial` (the run's
// starting transformation, for the picture) the record keeps the cost
// there and at the end; `progress` (null for none) shows a line a pass.
// False after an error line.
bool RunBoundaryStage(RunSettings& record, const razozoFastMeasureOptions& options,
                      const mevTransformBase* initial = nullptr, razozoProgress* progress = nullptr);

#endif
