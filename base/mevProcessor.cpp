#include "base/mevProcessor.h"

#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

void KeepFreedVolumesForReuse()
{
#if defined(__GLIBC__)
  // Above the mmap threshold every block is mapped afresh and unmapped when
  // freed; 32 MiB is glibc's largest threshold. The trim threshold keeps
  // the freed top of the heap instead of giving it back at once.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}
