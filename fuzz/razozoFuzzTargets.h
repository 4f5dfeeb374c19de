#ifndef RAZOZO_FUZZ_RAZOZOFUZZTARGETS_H
#define RAZOZO_FUZZ_RAZOZOFUZZTARGETS_H

// One entry point per reader of outside input, fed with arbitrary bytes.
// The fuzzers call them; the regression test replays the inputs kept in
// fuzz/regressions/<target>/ through them. Readers may refuse the bytes;
// they must never crash, hang or allocate what the bytes do not justify.
// A target answers whether its reader accepted the bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzTarget = bool (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTargetEntry
{
  const char* name;
  FuzzTarget run;
};

// Every target, by name (nifti, gipl, analyze, aff, matrix, cbplus4, dumps,
// options, import, mats, volumes, chain).
const std::vector<FuzzTargetEntry>& FuzzTargets();
FuzzTarget FindFuzzTarget(const std::string& name);

// Writes a seed corpus made by the project's own writers into
// folder/<target>/.
bool WriteFuzzSeeds(const std::string& folder);

#endif
