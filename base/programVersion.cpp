/*
 * Supplies the project version and prints it with the program name when "--version" is the only
 * argument.
 */
#include "base/programVersion.h"

#include <cstdio>
#include <cstring>

const char* ProjectVersion()
{
  return RAZOZO_VERSION;
}

bool AnswerVersionRequest(int argc, char** argv, const char* program)
{
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0)
    return false;
  std::printf("%s %s\n", program, ProjectVersion());
  return true;
}
