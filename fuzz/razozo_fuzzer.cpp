// libFuzzer entry point for one target, chosen at compile time
// (RAZOZO_FUZZ_TARGET, a name of razozoFuzzTargets.cpp).
#include <cstdlib>

#include "razozoFuzzOptions.h"
#include "razozoFuzzTargets.h"

#ifdef RAZOZO_FUZZ_EXIT_THROWS
extern "C" [[noreturn]] void __real_exit(int status);

// exit() of the program under test returns to the fuzzer as an exception;
// the fuzzer's own exit (end of the run) goes through.
extern "C" [[noreturn]] void __wrap_exit(int status)
{
  if (g_bFuzzExitThrows)
    throw FuzzExitRequest{status};
  __real_exit(status);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const FuzzTarget target = FindFuzzTarget(RAZOZO_FUZZ_TARGET);
  if (!target)
    std::abort();
#ifdef RAZOZO_FUZZ_EXIT_THROWS
  g_bFuzzExitThrows = true;
  target(data, size);
  g_bFuzzExitThrows = false;
#else
  target(data, size);
#endif
  return 0;
}
