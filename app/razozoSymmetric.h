#ifndef RAZOZO_APP_RAZOZOSYMMETRIC_H
#define RAZOZO_APP_RAZOZOSYMMETRIC_H

// Symmetric registration ("-symmetric", fast engine): each level moves both
// images halfway, onto one grid of samples in a halfway space, so swapping
// target and source gives the inverse transformation; "-halfway PREFIX"
// also writes the two halfway transformations, both images resampled once
// into halfway space and a picture of the two.

#include <string>
#include <vector>

#include "app/razozoRunSettings.h"

class razozoProgress;

struct razozoSymmetricOptions
{
  bool symmetric = false;
  std::string halfwayPrefix;  // empty: no halfway outputs
};

// Reads "-symmetric" and "-halfway PREFIX" (the last prefix wins). Answers
// false, with an error line, for "-halfway" without a prefix or without
// "-symmetric".
bool ReadSymmetricOptions(int argc, char** argv, razozoSymmetricOptions& options);

// Whether a symmetric run can go ahead on the engine chosen; false, with an
// error line, when the fast engine does not run or a target mask or region
// is set (either would favour one image).
bool SymmetricRunApplies(const RunSettings& record, bool fastEngine);

// The levels of a symmetric run on the fast engine; the first `rigidLevels`
// move only the rigid parameters. False (with an error line) when a level
// had no sample inside both images or a transformation has no halfway root.
bool RunSymmetricLevels(RunSettings& record, int levels, int rigidLevels, razozoProgress* progress);

// The files "-halfway PREFIX" writes: PREFIX_target.AFF and
// PREFIX_source.AFF (halfway world -> target or source world, so each
// resamples its image into halfway space as a .AFF does), the two images
// PREFIX_target.nii.gz and PREFIX_source.nii.gz and PREFIX_qc.png.
std::vector<std::string> HalfwayOutputFiles(const std::string& prefix);
// Writes them for the run's final transformation; false after an error line.
bool SaveHalfwayResults(RunSettings& record, const std::string& prefix);

#endif
