#ifndef RAZOZO_APP_RAZOZODRIVER_H
#define RAZOZO_APP_RAZOZODRIVER_H

// The registration driver: creates the run settings record, parses the
// options, sets up the transformation, runs the levels and writes the
// results. Returns the exit status: 0, or -1 on failure.

#include "app/razozoRunSettings.h"

class mevOptimizerBase;

int RunRegistration(int argc, char** argv);

// Per-level helpers of the levels loop.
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
