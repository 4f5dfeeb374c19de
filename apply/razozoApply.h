#ifndef RAZOZO_APPLY_RAZOZOAPPLY_H
#define RAZOZO_APPLY_RAZOZOAPPLY_H

// razozo-apply: resamples an image onto a reference grid through a chain of
// transformations. Answers the exit status: 0 when the output was written,
// 255 after one "error: " line when nothing was.

#include "apply/razozoApplyRecord.h"

int RunApply(int argc, char** argv);
// The run itself, for a parsed record.
int RunApply(const razozoApplyRecord& record);

#endif
