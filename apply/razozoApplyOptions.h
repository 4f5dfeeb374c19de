#ifndef RAZOZO_APPLY_RAZOZOAPPLYOPTIONS_H
#define RAZOZO_APPLY_RAZOZOAPPLYOPTIONS_H

// razozo-apply's options as one table of the shared command-line layer (name,
// arguments with their kinds and ranges, help) read by its strict reader:
// a missing argument, a number that does not parse whole or
// lies out of range, an unknown word or a missing required option is
// refused with one line naming the option and the value.

#include <string>

#include "apply/razozoApplyRecord.h"
#include "cli/razozoCliManPage.h"

// False with the reason (no "error: " prefix, no line end).
bool ParseApplyOptions(int argc, char** argv, razozoApplyRecord& record, std::string& why);
std::string ApplyUsage();

// The option table the parser and the help read, and the manual page made
// from the same texts.
const razozoCliOptionTable& ApplyOptionTable();
razozoManPage ApplyManPage();

#endif
