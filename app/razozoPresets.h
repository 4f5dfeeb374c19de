#ifndef RAZOZO_APP_RAZOZOPRESETS_H
#define RAZOZO_APP_RAZOZOPRESETS_H

// Recommended schedules: "-preset NAME" stands for a list of ordinary
// options (levels, sampling, smoothing, step lengths, steps, the progress
// report and all cores), measured on
// real pairs to recover misalignments up to 15 degrees and 15 mm. The
// defaults of a bare run (one level, step length 0.2, 50 steps) barely move
// the transformation.

#include <string>
#include <vector>

// The options a preset stands for, or null for an unknown name.
const char* PresetOptions(const std::string& name);

// The threads a preset runs on: every core, at most as many as "-threads"
// accepts.
int PresetThreadCount();

// The arguments with every "-preset NAME" replaced by its options, followed
// by "-progress" and, unless "-threads" appears anywhere on the command
// line, "-threads `threads`". The later of two settings wins whole, even for
// options that accumulate over levels: an option of the preset that also
// appears after it is left out of the preset, and one written before it is
// removed with its values (with a warning when it had values). Answers
// false, with an error line, for an unknown or missing name.
// True when the command line gives a preset or any option of a schedule
// (the levels, sampling, smoothing, steps, step lengths, line search or
// engine a preset would set), or asks only for the measure ("-value").
bool ChoosesSchedule(int argc, char** argv);

bool ExpandPresets(int argc, char** argv, std::vector<std::string>& expanded, int threads = PresetThreadCount());

// The name of the last preset the last ExpandPresets expanded; empty when
// it expanded none. The run sizes a preset's levels by it.
const std::string& ExpandedPreset();

#endif
