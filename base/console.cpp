#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

int g_iVerbose = 1;

namespace {

int g_MutedErrors = 0;
int g_ErrorLinesPrinted = 0;

std::string FormatList(const char* format, va_list args)
{
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0)
    return std::string();
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// One fputs per line keeps lines whole when stdout and stderr are interleaved.
void WriteLine(std::FILE* stream, const char* prefix, const char* format, va_list args)
{
  const std::string line = prefix + FormatList(format, args);
  std::fputs(line.c_str(), stream);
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
  WriteLine(stderr, "warning: ", format, args);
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

void PrintError(const char* format, ...)
{
  if (g_MutedErrors > 0)
    return;
  va_list args;
  va_start(args, format);
  WriteLine(stderr, "error: ", format, args);
  va_end(args);
  ++g_ErrorLinesPrinted;
}

int ErrorLinesPrinted()
{
  return g_ErrorLinesPrinted;
}
