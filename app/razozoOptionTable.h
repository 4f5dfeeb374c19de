#ifndef RAZOZO_APP_RAZOZOOPTIONTABLE_H
#define RAZOZO_APP_RAZOZOOPTIONTABLE_H

// Every option razozo accepts: one entry each in the table of
// razozoOptionTable.cpp, with the shape and kinds of its arguments and, for
// the options the long-standing usage text does not describe, one help
// line. The shared machinery of cli/ reads it for the argument checks, the
// unknown-option warnings and the "Further options" block, so a new option
// cannot be accepted without being listed (a test holds each entry either
// to the usage text or to a help line).

#include <string>
#include <vector>

#include "cli/razozoCliOptionTable.h"

using OptionShape = razozoCliShape;
using OptionEntry = razozoCliOption;

// The table, in the order of the "Further options" block.
const std::vector<OptionEntry>& OptionTable();

// The machinery over razozo's table.
const razozoCliOptionTable& RazozoOptionTable();

// The entry of an option name, or null.
const OptionEntry* FindOption(const std::string& name);

// How many words after argv[i] (an option of the table) are its arguments.
int ArgumentCount(const OptionEntry& entry, int argc, char** argv, int i);

// The known option closest to a mistyped name, or an empty text.
std::string SuggestOption(const std::string& word);

// The "Further options" block: a heading and one aligned line per option the
// usage text leaves out.
std::vector<std::string> FurtherOptionLines();

// One "warning: unknown option" line (standard error) per word that looks
// like an option name, is no option and no option's argument; answers the
// number of warnings. Reads the arguments as given, before presets expand.
int WarnUnknownOptions(int argc, char** argv);

// False, after one error line naming the option and its values, when an
// argument is not what the option takes ("-steps nan", "-Reg 2.9").
bool CheckOptionArguments(int argc, char** argv);

#endif
