#ifndef RAZOZO_APP_RAZOZOPRESETS_H
#define RAZOZO_APP_RAZOZOPRESETS_H

// Recommended schedules: "-preset NAME" stands for a list of ordinary
// options (levels, sampling, smoothing, step lengths, steps), measured on
// real pairs to recover misalignments up to 15 degrees and 15 mm. The
// defaults of a bare run (one level, step length 0.2, 50 steps) barely move
// the transformation.

#include <string>
#include <vector>

// The options a preset stands for, or null for an unknown name.
const char* PresetOptions(const std::string& name);

// The arguments with every "-preset NAME" replaced by its options. An
// option of the preset that also appears after it is left out, so what the
// user writes after the preset wins even for options that accumulate over
// levels. Answers false, with an error line, for an unknown or missing name.
bool ExpandPresets(int argc, char** argv, std::vector<std::string>& expanded);

#endif
