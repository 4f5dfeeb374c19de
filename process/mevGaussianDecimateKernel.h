#ifndef RAZOZO_PROCESS_MEVGAUSSIANDECIMATEKERNEL_H
#define RAZOZO_PROCESS_MEVGAUSSIANDECIMATEKERNEL_H

// The loops of the decimating smoother, in a portable build (plain C++, any
// processor) and an AVX2 build; both add the same products in the same
// order, so they give the same voxels.

// One axis pass over a buffer: `outer` blocks of n positions along the
// axis, each position a row of `run` contiguous voxels (1 for x); keeps
// every factor-th position. Every kept voxel is 0 plus the products of its
// clamped neighbours and the kernel taps, added in tap order, in both builds.
struct mevAxisPass
{
  const float* in;
  float* out;
  long long outer;
  int n, kept;
  long long run;
  const float* k;
  int radius, factor;
};

// A pass is cut into units, each written by one call only: a row along x,
// or one kept position of one block for the other axes.
inline long long PassUnits(const mevAxisPass& p)
{
  return p.run == 1 ? p.outer : p.outer * p.kept;
}

// Position j clamped into 0..n-1 (edge voxels repeated).
inline int ClampToAxis(int j, int n)
{
  return j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
}

// The loops of one build; each pass call covers units [begin, end).
struct mevDecimateKernels
{
  void (*toFloat)(const short* in, float* out, long long count);
  void (*passAlongX)(const mevAxisPass& p, long long begin, long long end);
  void (*passAlongRows)(const mevAxisPass& p, long long begin, long long end);
  // RoundToShort of every value.
  void (*toShort)(const float* in, short* out, long long count);
};

extern const mevDecimateKernels kDecimateKernelsPortable;
// Null in a build for a processor other than x86; only for a processor
// that has AVX2.
const mevDecimateKernels* DecimateKernelsAVX2();

#endif
