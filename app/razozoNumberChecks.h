#ifndef RAZOZO_APP_RAZOZONUMBERCHECKS_H
#define RAZOZO_APP_RAZOZONUMBERCHECKS_H

// Refusal of numbers no run can use: not finite, negative where a negative
// means nothing, or a width or radius beyond the image. Each refusal is one
// error line naming the option, and the run then ends with status -1.

#include "app/razozoRunSettings.h"

class mevMetricBase;

// The mask dilation of "-masktdi"/"-maskrdi" (mm) against the mask it grows.
bool CheckMaskDilation(float distance, const mevImageDataT<short>& mask, const char* option);

// Every numeric setting of the record and of the metric, once both images
// are read.
bool CheckNumericSettings(const RunSettings& r, const mevMetricBase* metric);

// Sizes the run would allocate (samples, histogram tables, threads),
// estimated before anything is allocated, against the memory the process
// may use.
bool CheckRunSizes(const RunSettings& r, const mevMetricBase* metric);

// The levels of a preset run on a series (a 4-D target), sized to pass
// CheckRunSizes: no level samples finer than a target voxel, and a level
// that would still not fit samples twice as coarsely in space, again until
// it fits (with a warning naming its new spacing).
void FitPresetLevels(RunSettings& r, const mevMetricBase* metric);

// Refuses a target or source whose pixels all hold one value.
bool CheckImagesHaveContrast(const RunSettings& r);

#endif
