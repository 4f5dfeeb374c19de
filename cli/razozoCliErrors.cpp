/*
 * Builds one complete error line, adding a missing "error: " prefix and newline, and prints it on
 * standard error before exiting with status -1.
 */
#include "cli/razozoCliErrors.h"

#include <cstdio>
#include <cstdlib>

std::string ErrorLine(const std::string& text)
{
  static const std::string prefix = "error: ";
  std::string line = text.compare(0, prefix.size(), prefix) == 0 ? text : prefix + text;
  if (line.empty() || line.back() != '\n')
    line += '\n';
  return line;
}

void ExitWithError(const std::string& text)
{
  std::fputs(ErrorLine(text).c_str(), stderr);
  std::fflush(stderr);
  std::exit(-1);
}
