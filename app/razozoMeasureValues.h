#ifndef RAZOZO_APP_RAZOZOMEASUREVALUES_H
#define RAZOZO_APP_RAZOZOMEASUREVALUES_H

// The similarity measure as the outputs show it (the picture's caption,
// the report, the progress lines): its short name and its values before
// and after the registration.

#include <string>

#include "app/razozoRunSettings.h"

class mevMetricBase;
class mevTransformBase;

// The measure's short name: NMI, MI, CC, SSD, JE, RMS, PHASE.
std::string MeasureName(const mevMetricBase* metric);

// The measure under `initial` and under the final transformation (known
// from the levels, or evaluated at the last level's sampling, leaving the
// run's transformation as it was).
void MeasureBeforeAndAfter(RunSettings& record, const mevTransformBase& initial, double& before, double& after);

#endif
