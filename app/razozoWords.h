#ifndef RAZOZO_APP_RAZOZOWORDS_H
#define RAZOZO_APP_RAZOZOWORDS_H

// The word tests live with the shared command-line machinery.
#include "cli/razozoCliWords.h"

#endif
