#ifndef RAZOZO_MODELING_MEVVOLUMERESAMPLER_H
#define RAZOZO_MODELING_MEVVOLUMERESAMPLER_H

// Resampling of one 3-D volume of float samples (x fastest) onto another
// grid through an affine voxel map, with the interpolations a user applying
// a registration needs:
// - nearest: the voxel whose centre is nearest (halves round up);
// - linear: trilinear;
// - cubic: cubic B-spline on coefficients prefiltered with mirror
//   boundaries (an interpolating spline: it passes through the samples);
// - sinc: Lanczos-windowed sinc of radius 3, weights normalised per axis;
// - label: each output voxel takes the label with the largest summed
//   trilinear weight among its 8 neighbours (a partial-volume vote; the
//   nearest voxel's label wins a tie), so only labels of the input appear
//   and an output voxel whose 8 neighbours agree takes their label.
// A point is inside the input when every index lies within half a voxel of
// the grid ([-0.5, n - 0.5]); reads beyond the outermost centres take the
// border samples. Points outside get the pad value.
//
// Each output voxel's input point is computed from its own row's start in
// double precision, and rows are shared among threads by whole slices, so
// the output is bit-identical for every thread count. The input and output
// buffers are not owned.
//
// The nearest, linear and label kinds have an AVX2 build beside the
// portable one: four output voxels along x at a time in double lanes, the
// same operations in the same order, so the output is the portable one bit
// for bit.

#include <string>
#include <vector>

#include "modeling/mevResamplePath.h"

enum class mevInterpolation { kNearest, kLinear, kCubic, kSinc, kLabel };

// "nearest", "linear", "cubic", "sinc" or "label"; false for any other word.
bool ParseInterpolation(const std::string& word, mevInterpolation& kind);
const char* InterpolationName(mevInterpolation kind);

class mevVolumeResampler
{
public:
  // Keeps `data` (size[0] * size[1] * size[2] samples); the cubic kind
  // computes its coefficients here, on `threads` threads.
  mevVolumeResampler(const float* data, const int size[3], mevInterpolation kind, int threads = 1);

  // Fills out[outSize[0] * outSize[1] * outSize[2]]: output voxel (i, j, k)
  // reads the input at index A (i, j, k, 1), A the first three rows of a
  // 4x4 row-major matrix. `threads` < 1 means 1. `path` chooses the build;
  // returns false, writing nothing, when AVX2 is forced on a case or a
  // processor the AVX2 build does not cover.
  bool Resample(const double A[12], const int outSize[3], float pad, float* out, int threads,
                mevResamplePath path = mevResamplePath::Automatic) const;

  // Whether the AVX2 build takes this resampler: the nearest kind, or the
  // linear or label kind with at least two voxels along x (one 64-bit
  // gather brings both x neighbours); every voxel's offset within a 32-bit
  // index.
  bool AVX2Covers() const;

  // The value at one input index (x, y, z), or `pad` outside.
  float ValueAt(double x, double y, double z, float pad) const;

private:
  float Nearest(double x, double y, double z) const;
  float Linear(double x, double y, double z) const;
  float Cubic(double x, double y, double z) const;
  float Sinc(double x, double y, double z) const;
  float Label(double x, double y, double z) const;
  void ResampleSlices(const double A[12], const int outSize[3], float pad, float* out, int firstSlice,
                      int endSlice, bool avx2) const;
  // The AVX2 build of that loop (defined only on x86; called only when
  // ProcessorHasAVX2() and AVX2Covers()).
  void ResampleSlicesAVX2(const double A[12], const int outSize[3], float pad, float* out, int firstSlice,
                          int endSlice) const;

  const float* m_pData;
  int m_iSize[3];
  long long m_iSlice;
  mevInterpolation m_Kind;
  std::vector<float> m_Coefficients;  // cubic kind only
};

#endif
