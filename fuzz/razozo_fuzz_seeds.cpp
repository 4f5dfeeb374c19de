// Writes the seed corpus of every fuzz target: razozo_fuzz_seeds <folder>.
#include <cstdio>

#include "razozoFuzzTargets.h"

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fputs("usage: razozo_fuzz_seeds <folder>\n", stderr);
    return 2;
  }
  return WriteFuzzSeeds(argv[1]) ? 0 : 1;
}
