#include "base/mevProcessor.h"

#include <thread>

#if RAZOZO_X86
#include <immintrin.h>
#endif

bool ProcessorHasAVX2()
{
#if RAZOZO_X86
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void SpinHint()
{
#if RAZOZO_X86
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

int ProcessorCores()
{
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return cores > 0 ? cores : 1;
}
