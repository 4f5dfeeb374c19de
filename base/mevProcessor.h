#ifndef RAZOZO_BASE_MEVPROCESSOR_H
#define RAZOZO_BASE_MEVPROCESSOR_H

// Everything the project asks of the processor, in one place: whether the
// AVX2 builds of the hot loops may run, the hint a spinning thread gives,
// and how many cores there are. The architecture is tested here and in the
// AVX2 files only; everywhere else the code is plain C++, so the project
// builds for any processor (x86-64, aarch64, ...), where the portable
// builds of the loops run.

#if defined(__x86_64__) || defined(__i386__)
#define RAZOZO_X86 1
// Compiles one function for AVX2 inside a file built for the baseline
// processor; it is called only when ProcessorHasAVX2() says so.
#define RAZOZO_AVX2 __attribute__((target("avx2")))
#else
#define RAZOZO_X86 0
#endif

// True on an x86 processor (and system) with AVX2; false on every other.
bool ProcessorHasAVX2();

// Tells the processor that this thread waits in a loop for another one:
// a pause on x86, a yield on aarch64 (letting a sibling hardware thread
// run), nothing elsewhere.
void SpinHint();

// The cores of the machine, at least 1.
int ProcessorCores();

// Lets freed volume-sized blocks (up to 32 MiB) be reused by the next
// allocation instead of going back to the system: a program that allocates
// and frees a few whole volumes in turn (read, copy, resample, encode) then
// touches fresh pages only up to its peak, not for every buffer. Call once,
// at the start of a program; glibc only, nothing elsewhere.
void KeepFreedVolumesForReuse();

#endif
