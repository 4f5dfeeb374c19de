#ifndef RAZOZO_APP_RAZOZOOUTPUTGUARD_H
#define RAZOZO_APP_RAZOZOOUTPUTGUARD_H

// The files around a run, for the output guard of base/outputFiles.h: no
// output may name a file the run reads.

#include <string>
#include <vector>

#include "app/razozoRunSettings.h"

// The files the run will write: in value-only mode the value file, otherwise
// the transformation file, the resampled image (unless switched off), the
// exports and the quality-control picture.
std::vector<std::string> PlannedOutputFiles(const RunSettings& r, bool valueOnly);

// The files the run has read: images, masks, further image pairs, volume
// images, the pre-transformation file, the imported transformation file and
// the region files of "-pre cbplus4".
std::vector<std::string> InputFiles(const RunSettings& r, int argc, char** argv);

// Refuses a quality-control picture name that does not end in ".png" (the
// picture is always PNG).
bool CheckPictureName(const RunSettings& r);
// The same for the report's name and ".html".
bool CheckReportName(const RunSettings& r);

// Whether every entry of the run's final transformation matrix is finite.
bool IsFiniteTransform(const RunSettings& r);

#endif
