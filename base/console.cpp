/*
 * Prints prefixed console lines and keeps the process-wide state behind them: the verbosity level,
 * the warnings kept for reports, the count of printed error lines, and two scoped guards that mute
 * or capture error lines. PrintError first checks for a muting guard and then for the innermost
 * capturing guard. Only when neither exists does it write to stderr and count the line, so
 * ErrorLinesPrinted counts printed lines only. All this state is plain globals with no locking.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

int g_iVerbose = 1;

namespace {

// A counter rather than a flag, so nested guards work: muting ends only when the last guard is
// destroyed.
int g_MutedErrors = 0;
// The innermost capturing guard; each guard saves the previous one in m_pOuter, so the guards form
// a stack.
ErrorLinesCaught* g_Caught = nullptr;

std::vector<std::string>& KeptWarnings()
{
  static std::vector<std::string> lines;
  return lines;
}
int g_ErrorLinesPrinted = 0;

std::string FormatList(const char* format, va_list args)
{
  va_list copy;
  va_copy(copy, args);
  // The length is measured on a copy, because vsnprintf uses up the va_list it reads; the second
  // call then uses the original. An empty result or a formatting failure gives "".
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0)
    return std::string();
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// One fputs per line keeps lines whole when stdout and stderr are interleaved.
void WriteLine(std::FILE* stream, const char* prefix, const char* format, va_list args, bool keep = false)
{
  const std::string line = prefix + FormatList(format, args);
  if (keep)
    KeptWarnings().push_back(line);
  std::fputs(line.c_str(), stream);
  // Only stderr is flushed after every line; stdout keeps its buffering.
  if (stream == stderr)
    std::fflush(stream);
}

}  // namespace

std::string FormatText(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

void PrintSuccess(const char* format, ...)
{
  if (g_iVerbose <= 0)
    return;
  va_list args;
  va_start(args, format);
  WriteLine(stdout, "success: ", format, args);
  va_end(args);
}

void PrintDebug(const char* format, ...)
{
  if (g_iVerbose <= 1)
    return;
  va_list args;
  va_start(args, format);
  WriteLine(stdout, "debug: ", format, args);
  va_end(args);
}

void PrintWarning(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  WriteLine(stderr, "warning: ", format, args, true);
  va_end(args);
}

ErrorLinesMuted::ErrorLinesMuted()
{
  ++g_MutedErrors;
}

ErrorLinesMuted::~ErrorLinesMuted()
{
  --g_MutedErrors;
}

ErrorLinesCaught::ErrorLinesCaught() : m_pOuter(g_Caught)
{
  g_Caught = this;
}

ErrorLinesCaught::~ErrorLinesCaught()
{
  g_Caught = m_pOuter;
}

void ErrorLinesCaught::Keep(const std::string& line)
{
  // Only the first line is kept. Trailing line ends are stripped, so "cannot read x\n" becomes
  // "cannot read x". A line made only of line ends leaves this empty, and a later line can still
  // fill it.
  if (!m_First.empty())
    return;
  m_First = line;
  while (!m_First.empty() && (m_First.back() == '\n' || m_First.back() == '\r'))
    m_First.pop_back();
}

void PrintError(const char* format, ...)
{
  if (g_MutedErrors > 0)
    return;
  va_list args;
  va_start(args, format);
  // Captured lines get no prefix and are not counted by ErrorLinesPrinted.
  if (g_Caught) {
    g_Caught->Keep(FormatList(format, args));
    va_end(args);
    return;
  }
  WriteLine(stderr, "error: ", format, args);
  va_end(args);
  ++g_ErrorLinesPrinted;
}

int ErrorLinesPrinted()
{
  return g_ErrorLinesPrinted;
}

const std::vector<std::string>& WarningLinesSoFar()
{
  return KeptWarnings();
}
