#ifndef RAZOZO_APP_RAZOZOOPTIONS_H
#define RAZOZO_APP_RAZOZOOPTIONS_H

// The five option parsers. Each scans the whole command line and takes only
// the words it knows, so options of the groups may be mixed freely. An
// option is recognised only when it is matched exactly and all its fixed
// arguments follow; numbers are read with atoi/atof without checks. Fatal
// errors (unreadable images, refused kinds) print one "error: " line and end
// the process with status -1.

#include "app/razozoRunSettings.h"

class mevMetricBase;
class mevOptimizerBase;

// Group A: images, masks, kind, output name, ROI, smoothing, intensity
// binning, threads.
void ParseGeneralOptions(int argc, char** argv, RunSettings& record, int* dimension);
// Starts reading the NIfTI images of the command line after the first
// (source and masks) on a helper thread, so that they are in memory when the
// general options read them; what is read and reported does not change.
void PrefetchLaterImages(int argc, char** argv);
// The optimiser for the transformation kind (any previous one is released).
void CreateOptimizer(const RunSettings& record, mevOptimizerBase** optimizer);
// Group B: pre-alignment and differential steps.
void ParsePreAlignmentOptions(int argc, char** argv, RunSettings& record);
// Group C: per-level optimisation settings.
void ParseOptimizationOptions(int argc, char** argv, RunSettings& record);
// Group D: similarity options; 0, or -1 when "-mimg" cannot be satisfied.
int ParseMetricOptions(int argc, char** argv, RunSettings& record, mevMetricBase** metric);
// Dilates a non-empty mask by a distance in mm (steps of the first spacing).
void DilateMask(mevImageDataT<short>& mask, float distance, const char* which);
// Makes *metric a constrained MI metric, copying what settings it can.
void EnsureMetricKind(mevMetricBase** metric);
// "-Reg i" as the general parser reads it (the driver reads it again).
void ReadRegistrationCount(int argc, char** argv, RunSettings& record);
// The "-progress" flag. Read before the other general options, whose image
// reads already print the chatter the flag switches off.
void ReadProgressFlag(int argc, char** argv, RunSettings& record);

#endif
