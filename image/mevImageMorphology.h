#ifndef RAZOZO_IMAGE_MEVIMAGEMORPHOLOGY_H
#define RAZOZO_IMAGE_MEVIMAGEMORPHOLOGY_H

// Growing and shrinking of label images by a ball of a radius in voxels, and
// the Euclidean distance map of a thresholded region. `background` marks the
// outside; every other value is a label. Growing copies a boundary label
// outward into background voxels only; shrinking writes background. Both
// work from an unchanged copy of the input.

#include "image/mevImageDataT.h"

// Grows for radius >= 1, shrinks by |radius| for radius <= -1; false (nothing
// changed) for a null image, dimension below 2, or -1 < radius < 1.
bool DilateImage(mevImageDataT<short>* image, float radius, short background);
// Shrinks for radius >= 1 (ball of radius - 1 around each boundary voxel,
// after clearing the outermost voxels); grows by |radius| for radius <= -1.
bool ErodeImage(mevImageDataT<short>* image, float radius, short background);

// Distance (mm, anisotropic spacing) from every voxel to the nearest voxel of
// value 0 after thresholding: voxels within [lower, upper] become 1 when
// insideIsOne, else 0, and the others the opposite. Squared when asked. The
// output takes the input's grid and position. Exact, linear time.
bool ComputeDistanceMap(const mevImageDataT<short>* image, mevImageDataT<float>* out, int lower, int upper,
                        bool insideIsOne, bool squared);

#endif
