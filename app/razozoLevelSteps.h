#ifndef RAZOZO_APP_RAZOZOLEVELSTEPS_H
#define RAZOZO_APP_RAZOZOLEVELSTEPS_H

// The steps of one registration level that the levels loops share: the
// finite-difference engine's (razozoDriver.cpp) and the fast engine's
// (razozoFastLevels.cpp, razozoFastDriver.cpp). They read and change the
// run settings record only.

#include "app/razozoRunSettings.h"

class mevOptimizerBase;

void SetUpDifferentialStep(RunSettings& record);
void PrepareLevelImages(RunSettings& record);
void ConfigureOptimizer(mevOptimizerBase* optimizer, RunSettings& record);
// Hands "-MIIB" to a mutual-information metric; false when it refuses the range.
bool ApplyIntensityBinning(RunSettings& record);
// After level `level` (0-based) failed: one error line saying why no
// sample was left when that is the cause (an empty mask, a region or
// sampling with no sample, images that do not overlap); nothing otherwise.
void ExplainFailedLevel(RunSettings& record, int level);
// Gaussian widths in voxels of one image for the current level ("-smootht"
// or "-smoothr" value `smooth` in mm; below 0, from the sampling).
void SmoothingWidths(const RunSettings& record, const mevImageDataT<short>& image, float smooth,
                     float sigma[4]);

#endif
