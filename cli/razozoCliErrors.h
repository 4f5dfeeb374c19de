#ifndef RAZOZO_CLI_RAZOZOCLIERRORS_H
#define RAZOZO_CLI_RAZOZOCLIERRORS_H

// Error lines of the programs: each starts with "error: " and ends with a
// newline on standard error, whatever the text handed in, so the next
// output never runs onto it.

#include <string>

// The text as one complete error line ("error: " added when missing, a
// newline added when missing).
std::string ErrorLine(const std::string& text);

// Prints ErrorLine(text) and ends the process with status -1 (255), the
// status of every fatal command-line, set-up and file error.
[[noreturn]] void ExitWithError(const std::string& text);

#endif
