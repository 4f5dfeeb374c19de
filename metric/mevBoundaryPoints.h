#ifndef RAZOZO_METRIC_MEVBOUNDARYPOINTS_H
#define RAZOZO_METRIC_MEVBOUNDARYPOINTS_H

// Points on the white-matter boundary of a target image and the normals
// there, from a white-matter segmentation or probability map on the
// target's grid (any tool's: a 0/1 mask, a 0..1 probability, a 0/255
// mask). The boundary is the map's half-maximum level: one point on every
// voxel edge that crosses it (placed where the map crosses it along the
// edge), with the normal from the gradient of the map smoothed by a
// binomial filter of one voxel's width, pointing out of the white matter.
// Positions and normals are in the map's world (mm).

#include <vector>

#include "image/mevImageDataT.h"

struct mevBoundaryPoint
{
  double position[3];
  double normal[3];  // unit length, from white matter outwards
};

// Every boundary point of the map, in a fixed order (z, y, x, then axis);
// empty when the map is not 3-D or holds nothing above zero.
std::vector<mevBoundaryPoint> WhiteMatterBoundary(const mevImageDataT<short>& map);

// At most `count` of the points, spread evenly over the order above (the
// same ones on every run).
std::vector<mevBoundaryPoint> ThinBoundary(const std::vector<mevBoundaryPoint>& points, size_t count);

#endif
