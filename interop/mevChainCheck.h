#ifndef RAZOZO_INTEROP_MEVCHAINCHECK_H
#define RAZOZO_INTEROP_MEVCHAINCHECK_H

// The check of a chain against the grids its files record: the two
// everyday mistakes, steps given in the reverse order and a step given
// without ",inv" (or with one too many), resample into a plausible but
// wrong image, so they are refused before anything is written, with the
// step and the likely fix named in one line.

#include <string>
#include <vector>

#include "interop/mevTransformChain.h"

// Checks the recorded grids against the chain's ends (`start` and `end`,
// either unknown when not given, named in messages by their options, e.g.
// "-ref" and "-in") and against each other. False with one line (no "error: ", no line end):
// "step 1 maps from the T1 grid, but -ref is the MNI grid: the steps look
// reversed", "...: add ,inv". A step without a record is not checked, and
// the check starts afresh after it.
bool CheckChainGrids(const std::vector<mevChainStep>& steps, const mevGridRecord& start, const char* startOption,
                     const mevGridRecord& end, const char* endOption, std::string& why);

#endif
