#ifndef RAZOZO_BASE_PROGRAMVERSION_H
#define RAZOZO_BASE_PROGRAMVERSION_H

// "--version" for every program of the project: one line, the program's
// name and the project's version, so scripts and interfaces can check what
// they run.

// The project's version ("0.1").
const char* ProjectVersion();

// True, after printing "<program> <version>" on standard output, when the
// only argument is "--version".
bool AnswerVersionRequest(int argc, char** argv, const char* program);

#endif
