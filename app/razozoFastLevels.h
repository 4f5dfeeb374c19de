#ifndef RAZOZO_APP_RAZOZOFASTLEVELS_H
#define RAZOZO_APP_RAZOZOFASTLEVELS_H

// What every level of the fast engine does the same way, whichever
// objective it minimises (the one-way fast NMI or the symmetric halfway
// NMI): the level's sampling in mm, its smoothed and coarsened images and
// the L-BFGS settings and reporting of its minimisation.

#include <vector>

#include "app/razozoRunSettings.h"
#include "base/mevBlockRunner.h"
#include "optimizer/mevOptimizerLBFGS.h"

class razozoProgress;

// Turns the level's sampling given in voxels (negative) into mm.
void ResolveFastSampling(RunSettings& record, int level);

// The smoothed image of a level, kept on a grid coarsened by an integer
// factor (`kept` holds it); the original itself when neither smoothing nor
// coarsening applies; null when the smoothing failed.
mevImageDataT<short>* FastLevelImage(const RunSettings& record, mevImageDataT<short>& original, float smooth,
                                     mevImageDataT<short>& kept, mevBlockRunner& runner);
// The same with a runner of the run's threads made for this image.
mevImageDataT<short>* FastLevelImage(const RunSettings& record, mevImageDataT<short>& original, float smooth,
                                     mevImageDataT<short>& kept);

// Minimises one level's objective (minus the measure) from x with the fast
// engine's L-BFGS settings for level k; `progress` (null for none) sees the
// measure itself, and debug lines name each pass after `engine` and the
// measure after `measure`.
mevLBFGSResult MinimiseFastLevel(const RunSettings& r, int k, razozoProgress* progress, const char* engine,
                                 const mevOptimizerLBFGS::Function& objective, std::vector<double>& x,
                                 const char* measure = "NMI");

#endif
