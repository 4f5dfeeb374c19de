#ifndef RAZOZO_MOCO_RAZOZOMOCOMOTION_H
#define RAZOZO_MOCO_RAZOZOMOCOMOTION_H

// The motion of a series in the forms people and pipelines read: the six
// parameters of every volume, framewise displacement (Power et al. 2012:
// the sum of the absolute frame-to-frame changes of the six parameters,
// rotations taken as arc length on a sphere of a given radius) and the RMS
// deviation of Jenkinson (1999: the root mean square displacement of the
// points of an 80 mm sphere about the centre, against the previous volume
// and against the reference), and the text of the .par, table and matrix
// list files.

#include <string>
#include <vector>

// One volume: translation in mm and rotation angles in radians about the
// reference's grid centre (the rotation of razozo's affine composition),
// and the 4x4 matrix (row major) taking reference world points to the
// volume's world points.
struct razozoMocoVolumeMotion
{
  double t[3] = {0, 0, 0};
  double r[3] = {0, 0, 0};
  double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct razozoMocoMeasures
{
  std::vector<double> fd, rmsRelative, rmsAbsolute;  // one a volume; the first volume's fd and rmsRelative are 0
};

constexpr double kRmsRadius = 80.0;  // Jenkinson's sphere, as FSL's tools take it

// Framewise displacement of every volume (0 for the first).
std::vector<double> FramewiseDisplacement(const std::vector<razozoMocoVolumeMotion>& motion, double radius);

// RMS displacement between two matrices over a ball of `radius` about
// `centre`: sqrt(radius^2 / 5 tr(D^T D) + |D centre + d|^2), D the difference
// of their 3x3 blocks and d of their translations.
double RmsDeviation(const double a[16], const double b[16], const double centre[3], double radius);

razozoMocoMeasures MeasureMotion(const std::vector<razozoMocoVolumeMotion>& motion, const double centre[3],
                                 double fdRadius);

// DVARS (Power et al. 2012) of a series: for every volume after the first,
// the root mean square over `voxels` (indices into each volume) of its
// change from the previous volume, as a percentage of the mean signal over
// those voxels and volumes; 0 for the first volume.
std::vector<double> DvarsPercent(const std::vector<const short*>& volumes, const std::vector<long long>& voxels);

// The same DVARS over its expected value in a series without artefacts
// (Nichols 2013): sqrt(mean over the voxels of 2 s^2 (1 - r)), s a voxel's
// temporal standard deviation and r its lag-one autocorrelation. About 1
// for an ordinary volume; 0 for the first.
std::vector<double> StandardizedDvars(const std::vector<const short*>& volumes, const std::vector<long long>& voxels);

// "rx ry rz tx ty tz" a line, radians and mm, two spaces apart.
std::string FormatParFile(const std::vector<razozoMocoVolumeMotion>& motion);
// The tab-separated table with its header line.
std::string FormatMotionTable(const std::vector<razozoMocoVolumeMotion>& motion, const razozoMocoMeasures& measures);

#endif
