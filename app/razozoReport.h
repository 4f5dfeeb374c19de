#ifndef RAZOZO_APP_RAZOZOREPORT_H
#define RAZOZO_APP_RAZOZOREPORT_H

// "-report FILE.html": the run as one page to look at. A flicker of the
// target and the source moved onto it, three planes through several
// slices, with the target's tissue boundary drawn on both, after
// registration and (beside it) before; then the facts of the run: command
// line, version, images, preset, each level's measure before -> after with
// its steps and time, the time by stage, the transformation as parameters
// and matrix, and the warnings printed.

#include <string>

#include "app/razozoRunSettings.h"

class mevTransformBase;
class razozoProgress;

// Writes the report of a finished run (call before the resampled image is
// written, which overwrites the target copy). `steps` is the run's record
// of levels and stages, `initial` its starting transformation.
bool SaveRunReport(RunSettings& record, const mevTransformBase& initial, const razozoProgress& steps);

#endif
