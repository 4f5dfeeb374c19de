#ifndef RAZOZO_APP_RAZOZOFASTDRIVER_H
#define RAZOZO_APP_RAZOZOFASTDRIVER_H

// The fast engine's levels loop ("-engine fast", used by the presets):
// the same levels, images, smoothing, sampling and intensity ranges as the
// finite-difference engine, but each level minimises minus the fast NMI
// with L-BFGS steps on its analytic gradient and stops on the relative
// gain instead of idle steps. With "-rigidfirst N" the first N levels of a
// run with scalings or skews move only the rigid parameters; later levels
// start from their matrix.

#include "app/razozoRunSettings.h"

class razozoProgress;

// The engine chosen by "-engine fast|fd" (the last one given wins; fd
// without one). Answers false, with an error line, for another word.
bool ReadEngineChoice(int argc, char** argv, bool& fast);

// Whether the fast engine can run this configuration (3-D images, the
// default NMI with a Parzen window, an affine-family kind, no source mask,
// no pre-alignment field); prints a warning naming what it cannot run.
bool FastEngineApplies(const RunSettings& record);

// Runs the levels with the fast engine; false when a level had no sample
// inside the source image. `progress` (null for none) reports each level.
// With `initial` (the run's starting transformation, for the picture), the
// record keeps the last level's measure there and at the end.
bool RunFastLevels(RunSettings& record, int levels, int argc, char** argv,
                   razozoProgress* progress, const mevTransformBase* initial = nullptr);

#endif
