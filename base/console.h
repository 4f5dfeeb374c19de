#ifndef RAZOZO_BASE_CONSOLE_H
#define RAZOZO_BASE_CONSOLE_H

// Console conventions shared by every library of the project. Every line
// starts with its kind: "success: " (shown when g_iVerbose > 0), "debug: "
// (g_iVerbose > 1), "warning: " and "error: " (both on standard error, at
// every level). The helpers take the text after the prefix, printf style.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// Verbosity level of the process; set once by the "-v" scan at start-up.
extern int g_iVerbose;

// printf-style formatting into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

void PrintSuccess(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The warning lines printed so far by this process, in order (for a run's
// report).
const std::vector<std::string>& WarningLinesSoFar();

// How many error lines the process has printed: a caller whose callee may
// fail without a word adds its own line only then.
int ErrorLinesPrinted();

// While one lives, PrintError prints nothing: for a check whose failure the
// caller reports itself, in its own words (a file read back after writing
// it under a temporary name, say). One thread only.
class ErrorLinesMuted
{
public:
  ErrorLinesMuted();
  ~ErrorLinesMuted();
  ErrorLinesMuted(const ErrorLinesMuted&) = delete;
  ErrorLinesMuted& operator=(const ErrorLinesMuted&) = delete;
};

// While one lives, PrintError keeps its lines instead of printing them: for
// a reader that reports a failure through PrintError, whose caller gives
// the reason in its own one line. One thread only; the innermost one keeps.
class ErrorLinesCaught
{
public:
  ErrorLinesCaught();
  ~ErrorLinesCaught();
  ErrorLinesCaught(const ErrorLinesCaught&) = delete;
  ErrorLinesCaught& operator=(const ErrorLinesCaught&) = delete;
  // The first line kept, without "error: " and its line end; empty when none.
  const std::string& First() const { return m_First; }
  void Keep(const std::string& line);

private:
  std::string m_First;
  ErrorLinesCaught* m_pOuter;
};

// A "success"-level line assembled from parts written with the stream's
// default formatting (numbers as std::ostream prints them); no prefix added.
template <class... Parts>
void PrintProgress(const Parts&... parts)
{
  if (g_iVerbose <= 0)
    return;
  std::ostringstream text;
  (text << ... << parts);
  std::fputs(text.str().c_str(), stdout);
}

#endif
