#ifndef RAZOZO_APP_RAZOZOENTRY_H
#define RAZOZO_APP_RAZOZOENTRY_H

// Program entry: verbosity scan, banner and notice, the two usage texts and
// the argument echo. RunProgram is what main runs; its result is the exit
// status.

int RunProgram(int argc, char** argv);

void PrintBanner(int argc, char** argv);
void ParseVerbose(int argc, char** argv);
// Prints the short usage, then waits for one integer on standard input.
void PrintUsage();
void PrintFullUsage();
void EchoArguments(int argc, char** argv);

#endif
