#ifndef RAZOZO_APP_RAZOZOSEARCH_H
#define RAZOZO_APP_RAZOZOSEARCH_H

// The global search stage ("-search", "-search-flips"): before the levels,
// and with either engine, a search over every orientation for the start of
// the levels (optimizer/mevGlobalSearch.h), on a coarse copy of both
// images, scored with the fast NMI.

#include "app/razozoRunSettings.h"

class razozoProgress;

struct razozoSearchChoice
{
  bool search = false;
  bool flips = false;  // also the mirrored candidates
};

// The words "-search" and "-search-flips" (which implies "-search").
razozoSearchChoice ReadSearchChoice(int argc, char** argv);

// Runs the search and writes its winner into the run's transformation;
// a configuration it cannot search (not 3-D, a pre-alignment field, a
// transformation that is not affine) is left as it was, with a warning.
// `progress` (null for none) shows the search as a stage of its own.
void RunSearchStage(RunSettings& record, const razozoSearchChoice& choice, razozoProgress* progress);

#endif
