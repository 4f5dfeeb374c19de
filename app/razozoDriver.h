#ifndef RAZOZO_APP_RAZOZODRIVER_H
#define RAZOZO_APP_RAZOZODRIVER_H

// The registration driver: creates the run settings record, parses the
// options, sets up the transformation, runs the levels and writes the
// results. Returns the exit status: 0, or -1 on failure.

#include "app/razozoRunSettings.h"

int RunRegistration(int argc, char** argv);

#endif
