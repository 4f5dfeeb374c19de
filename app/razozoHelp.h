#ifndef RAZOZO_APP_RAZOZOHELP_H
#define RAZOZO_APP_RAZOZOHELP_H

// What "-h" shows first and razozo's manual page, both made from the usage
// texts of razozoUsage.cpp and the option table, so neither can say what
// the other does not.

#include <string>
#include <utility>
#include <vector>

#include "cli/razozoCliManPage.h"

// The options most runs need, in the order "-h" shows them: syntax and
// help, from the table where it has them.
std::vector<std::pair<std::string, std::string>> QuickOptions();

// The head of "-h": the usage line of a run with a preset, one aligned line
// an option of QuickOptions and an example run.
std::vector<std::string> QuickUsageLines();

// The page "razozo --man-page" prints and the build installs.
razozoManPage RazozoManPage();

#endif
