#ifndef RAZOZO_REGISTRATION_MEVRIGIDPYRAMID_H
#define RAZOZO_REGISTRATION_MEVRIGIDPYRAMID_H

// The levels of a coarse-to-fine rigid registration and the images of one
// side kept for them: each level smooths the image and keeps it on a grid
// coarsened by an integer factor (at most the smoothing width and half the
// sampling step, in voxels), as razozo's fast engine does, so a coarse level
// reads few voxels and still sees what the smoothing left.

#include <memory>
#include <vector>

#include "image/mevImageDataT.h"

struct mevRigidLevel
{
  double sampling = 4.0;    // sampling step in mm
  double smoothing = 2.0;   // Gaussian sigma in mm (0: none)
  int steps = 40;           // most L-BFGS iterations
  double stepLength = 2.0;  // largest move in one iteration (mm, and degrees at the typical radius)
};

struct mevRigidSettings
{
  std::vector<mevRigidLevel> levels;  // coarse to fine
  int bins = 64;
  // The default schedule: 8, 4 and 2.5 mm sampling, all smoothed (sigma
  // 4, 2 and 3 mm), measured on EPI series of 3-3.4 mm voxels. The last
  // level samples between the voxels (2.5 mm steps starting half a voxel
  // in) and smooths by about a voxel: sampled on the voxels of two images
  // of one grid, NMI peaks where the grids coincide and pulls every result
  // toward no motion (by a third of a 0.6 mm shift, measured).
  static mevRigidSettings Default();
  // The test samples of a level keep this many smoothing sigmas (the reach
  // of the smoothing kernel), plus how far the motion carries the faces,
  // away from the faces of the grid: nearer, both images hold repeated
  // edge voxels and a moved volume content the reference lacks, which
  // biased every moved volume along the slices by 0.03-0.05 mm.
  static constexpr double kFaceMargin = 2.0;
};

class mevRigidPyramid
{
public:
  // Smooths and coarsens `image` for every level (the image must outlive
  // this object: a level that needs neither keeps pointing at it). False,
  // with an error line, for an empty or non-3-D image or a failed smoothing.
  bool Build(const mevImageDataT<short>& image, const mevRigidSettings& settings);

  int GetNumberOfLevels() const { return static_cast<int>(m_Levels.size()); }
  const mevImageDataT<short>& GetLevelImage(int level) const { return *m_Levels[level]; }
  // The sampling step of a level in voxels of its image, per axis.
  const double* GetSamplingStep(int level) const { return m_Steps[level].data(); }
  const mevImageDataT<short>& GetImage() const { return *m_pImage; }
  // The range of the whole image, as the default measure bins it: the
  // smallest value and the largest plus one.
  short GetMin() const { return m_sMin; }
  short GetMax() const { return m_sMax; }
  // A number no other Build of any pyramid in the process had: what was
  // computed from one build (the samples of a registration's test side)
  // can be kept while the number stays the same.
  unsigned long long GetBuildNumber() const { return m_iBuildNumber; }

private:
  const mevImageDataT<short>* m_pImage = nullptr;
  std::vector<std::unique_ptr<mevImageDataT<short>>> m_Kept;
  std::vector<const mevImageDataT<short>*> m_Levels;
  std::vector<std::vector<double>> m_Steps;
  short m_sMin = 0, m_sMax = 1;
  unsigned long long m_iBuildNumber = 0;
};

#endif
