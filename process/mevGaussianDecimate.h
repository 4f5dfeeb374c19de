#ifndef RAZOZO_PROCESS_MEVGAUSSIANDECIMATE_H
#define RAZOZO_PROCESS_MEVGAUSSIANDECIMATE_H

// Gaussian smoothing of a 3-D short image evaluated only at every f-th voxel
// along each axis: output voxel i is the smoothed input at voxel f i (edge
// voxels repeated, kernel radius twice sigma, weights summing to 1). The
// output keeps the input's origin and directions with f times the spacing.
// Smoothing wide enough for a coarse level removes what the coarser grid
// could not hold, and each axis pass works on what the previous one kept,
// so the cost falls with f^2 to f^3 against smoothing at full resolution.
// An AVX2 build (eight voxels at once along every axis) runs where the
// processor has it; it adds the same products in the same order as the
// portable build (plain C++, any processor), with no multiply-add fused, so
// both give the same values.

#include "base/mevBlockRunner.h"
#include "image/mevImageDataT.h"

// Sigma in input voxels per axis (0: no smoothing along that axis);
// factor >= 1. Answers false for an empty or non-3-D input. vectorPath
// false keeps to the portable build; each pass is shared among the threads
// of `runner` (the calling thread alone without one), every voxel computed
// by one of them alone, so the result is the same for every thread count.
bool SmoothAndDecimate(const mevImageDataT<short>& input, const float sigma[3], int factor,
                       mevImageDataT<short>& output, bool vectorPath = true, mevBlockRunner* runner = nullptr);
bool GaussianDecimateVectorPathAvailable();

#endif
