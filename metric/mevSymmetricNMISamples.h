#ifndef RAZOZO_METRIC_MEVSYMMETRICNMISAMPLES_H
#define RAZOZO_METRIC_MEVSYMMETRICNMISAMPLES_H

// The per-pass data of the symmetric fast NMI that its sample loops read:
// one record per image side and the x-runs of the halfway grid. They stand
// apart from the measure so that its loops (mevFastSymmetricNMIKernel.h)
// and the measure both use them without using each other.

#include <vector>

struct mevSymmetricNMISide
{
  const short* data = nullptr;
  int sizeX = 0, slice = 0;
  int lastIndex[3] = {0, 0, 0};
  float last[3] = {0, 0, 0};
  float low = 0, high = 0, minimum = 0, scale = 0;  // clamp range, range start, bins per level
  double grid[12] = {};  // halfway grid index -> image grid
  double worldToGrid[16] = {};
  std::vector<int> bin;  // -1: the sample lies outside one of the images
  std::vector<float> fraction, gradient[3];
};

struct mevSymmetricNMIRun
{
  int i0, j, k, count;
  long long first;
};

#endif
