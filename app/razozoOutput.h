#ifndef RAZOZO_APP_RAZOZOOUTPUT_H
#define RAZOZO_APP_RAZOZOOUTPUT_H

// The results of a run: the transformation file (output name + ".AFF") and
// the source resampled into the target grid (output name + ".nii.gz"), or,
// in value-only mode, one line "value<TAB>word" appended to the output name.

#include <string>
#include <vector>

#include "app/razozoRunSettings.h"
#include "base/outputFiles.h"

class mevTransformBase;
class razozoProgress;

// The files of a finished run with their writers, in the order they are
// written: the quality-control picture (with `initial`, which must outlive
// the list), the transformation (output name + ".AFF"), the exports and the
// resampled image (`gzipLevel` 1-9, 0 for the default, 6; `sourceType`
// stores it in the pixel type the source file had: 8-bit sources stay 8-bit
// where every value fits, else 16-bit). Each writer answers false after an
// "error: " line. For WriteOutputFiles. The report ("-report") comes
// after the picture and needs `steps`, the run's record of its levels.
std::vector<OutputFile> ResultFiles(RunSettings& record, const mevTransformBase* initial, int gzipLevel,
                                    bool sourceType = false, const razozoProgress* steps = nullptr);
// "-computeinverse" writes the inverse transformation as NAMEINV.AFF (the
// name without its .AFF, then INV.AFF): source world to target world.
std::string InverseTransformName(const std::string& saveName);
bool AppendTextToFile(const std::string& text, const std::string& fileName);
// Evaluates the metric, appends the value line and prints the value.
bool SaveValueOnly(RunSettings& record, const std::string& word);
// Draws the quality-control picture of the run: the source resampled by
// `initial` and by the final transformation over the target, with the
// measure's value for each. Call before the resampled image is written,
// which overwrites the target copy with the resampled source.
bool SaveQualityPicture(RunSettings& record, const mevTransformBase& initial);

#endif
