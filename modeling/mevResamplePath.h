#ifndef RAZOZO_MODELING_MEVRESAMPLEPATH_H
#define RAZOZO_MODELING_MEVRESAMPLEPATH_H

// Which build of a resampling loop runs: Automatic takes the AVX2 build
// where it covers the case and the processor has AVX2, else the portable
// one; the other two force a build (tests and benchmarks compare them).
// Both builds do the same operations in the same order per voxel, so they
// give identical output.
enum class mevResamplePath { Automatic, Portable, AVX2 };

#endif
