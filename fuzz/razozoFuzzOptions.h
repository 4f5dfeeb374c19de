#ifndef RAZOZO_FUZZ_RAZOZOFUZZOPTIONS_H
#define RAZOZO_FUZZ_RAZOZOFUZZOPTIONS_H

// The whole program as a fuzz target: the input is its argument vector,
// one word per line (or per NUL byte). "@T", "@S" and "@M" stand for a
// small target, source and mask image made once per process, "@O" for an
// output name; every run works in a scratch folder and leaves nothing there.

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown by the program's exit() in the libFuzzer build (linked with
// --wrap=exit), so a run that ends the process returns to the fuzzer.
struct FuzzExitRequest
{
  int status;
};

// Set by the libFuzzer program once exit() throws FuzzExitRequest; without
// it each run is a child process.
extern bool g_bFuzzExitThrows;

// Accepted when the run ends with status 0.
bool FuzzOptions(const std::uint8_t* data, std::size_t size);

// Seed argument vectors into folder.
bool WriteOptionSeeds(const std::string& folder);

#endif
