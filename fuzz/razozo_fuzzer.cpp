// libFuzzer entry point for one target, chosen at compile time
// (RAZOZO_FUZZ_TARGET, a name of razozoFuzzTargets.cpp).
#include <cstdlib>

#include "razozoFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const FuzzTarget target = FindFuzzTarget(RAZOZO_FUZZ_TARGET);
  if (!target)
    std::abort();
  target(data, size);
  return 0;
}
