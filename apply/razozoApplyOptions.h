#ifndef RAZOZO_APPLY_RAZOZOAPPLYOPTIONS_H
#define RAZOZO_APPLY_RAZOZOAPPLYOPTIONS_H

// razozo-apply's options as one table (name, arguments, help) read by one
// strict parser: a missing argument, a number that does not parse whole or
// lies out of range, an unknown word or a missing required option is
// refused with one line naming the option and the value.

#include <string>

#include "apply/razozoApplyRecord.h"

// False with the reason (no "error: " prefix, no line end).
bool ParseApplyOptions(int argc, char** argv, razozoApplyRecord& record, std::string& why);
std::string ApplyUsage();

#endif
