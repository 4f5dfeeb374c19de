#ifndef RAZOZO_APP_RAZOZOOUTPUTGUARD_H
#define RAZOZO_APP_RAZOZOOUTPUTGUARD_H

// Protection of the files around a run: no output may name a file the run
// reads, and the outputs of a run are written together or not at all.

#include <string>
#include <vector>

#include "app/razOzoistrationStruct.h"

// The files the run will write: in value-only mode the value file, otherwise
// the transformation file, the resampled image (unless switched off), the
// exports and the quality-control picture.
std::vector<std::string> PlannedOutputFiles(const razOzoistrationStruct& r, bool valueOnly);

// The files the run has read: images, masks, further image pairs, volume
// images, the pre-transformation file, the imported transformation file and
// the region files of "-pre cbplus4".
std::vector<std::string> InputFiles(const razOzoistrationStruct& r, int argc, char** argv);

// Refuses, with one error line, an output that is the same file as an input
// (after links: same device and inode) or that two outputs share.
bool CheckOutputsAgainstInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

// Refuses a quality-control picture name that does not end in ".png" (the
// picture is always PNG).
bool CheckPictureName(const razOzoistrationStruct& r);

// Whether every entry of the run's final transformation matrix is finite.
bool IsFiniteTransform(const razOzoistrationStruct& r);

#endif
