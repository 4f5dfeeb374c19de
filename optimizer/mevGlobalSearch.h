#ifndef RAZOZO_OPTIMIZER_MEVGLOBALSEARCH_H
#define RAZOZO_OPTIMIZER_MEVGLOBALSEARCH_H

// A deterministic global search for a rigid start, whatever the pose of the
// source: the levels' local optimiser only finds the optimum whose basin
// holds its start, and real scans come prone or supine, with swapped or
// mirrored header axes.
//
// The candidates are the run's own start, the image centres matched, the
// principal axes of the intensity moments matched (every sign choice of the
// axes) and a fixed grid of 216 rotations about the centres of mass: the 24
// rotations of the cube, each composed with the identity and with 30-degree
// turns about the eight cube diagonals, so that every orientation lies
// within kGridCoveringDegrees of a grid rotation. With flips, every
// candidate also comes mirrored along the target's x axis (together with
// the rotations this reaches every improper orientation). Each candidate's
// translation is optimised briefly on the coarse NMI; the run's start and
// the best few distinct candidates are then refined with rigid L-BFGS
// steps, and the best refined one wins (the start on ties). A winner that
// ends within 2 mm of where the refined start ended is the start's own
// basin; if the refined start also lies within 30 degrees and 30 mm of the
// start (the levels' own reach), the start is kept exactly as it was, so
// that the levels run as they would without the search. The candidates
// are visited in a fixed order and the NMI is bit-identical for every
// thread count, so the result is too.

#include <array>
#include <vector>

#include "image/mevImageDataT.h"

class mevFastNMI;
class mevStepObserver;

// Intensity moments of an image in world millimetres: the grid centre, the
// centre of mass of the intensities above the image minimum, and the
// principal axes (the eigenvectors of the second moments about that
// centre, columns of a rotation, largest spread first).
struct mevImageMoments
{
  double centre[3] = {0, 0, 0};
  double mass[3] = {0, 0, 0};
  double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double spreads[3] = {0, 0, 0};  // eigenvalues, mm^2
};

// False for an empty or non-3-D image or one without contrast.
bool ComputeImageMoments(const mevImageDataT<short>& image, mevImageMoments& moments);

struct mevGlobalSearchSettings
{
  bool flips = false;            // also the improper candidates
  double radius = 50.0;          // mm: one scaled unit of an angle moves a point there by 1 mm
  int translationIterations = 4; // brief translation steps of every candidate
  double translationStep = 8.0;  // mm, largest translation move of one of them
  int refined = 6;               // best distinct candidates refined beside the start
  int refineIterations = 30;
  double refineStep = 8.0;       // scaled units, largest move of a refinement step
  mevStepObserver* observer = nullptr;  // told the best NMI after every candidate
};

struct mevGlobalSearchResult
{
  double matrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // winner, target world -> source world, 3x4
  double parameters[22] = {};  // the same as parameters about the start's centre (rigid, scaling -1 on x for a flip)
  double value = 0.0;          // NMI of the winner at the coarse level
  double startValue = 0.0;     // NMI of the run's start there
  bool startWon = false;       // the refined start won (its scalings and skews kept)
  bool startKept = false;      // ... near enough the start that the levels start from the start itself
  bool flipped = false;        // the winner mirrors the target's x axis
  int candidates = 0;
  int evaluations = 0;         // NMI passes
};

class mevGlobalSearch
{
public:
  // Every orientation is within this angle of one of RotationGrid()'s.
  static constexpr double kGridCoveringDegrees = 37.0;

  // The grid's rotation matrices (row major), in their fixed order.
  static const std::vector<std::array<double, 9>>& RotationGrid();

  // Searches from the run's start (the 22 parameters of an affine
  // transformation, whose rotation centre the result keeps); `fast` is
  // prepared on the coarse images the moments were taken from, `scout`
  // (null: `fast` itself) on the same images with fewer samples, for the
  // brief steps of every candidate.
  static mevGlobalSearchResult Run(mevFastNMI& fast, mevFastNMI* scout, const double start[22],
                                   const mevImageMoments& target, const mevImageMoments& source,
                                   const mevGlobalSearchSettings& settings);

  // The rotation angles (degrees, in the composition of the affine
  // transformation) of a rotation matrix.
  static void RotationAngles(const double rotation[9], double angles[3]);
  // Rigid parameters (22, as the affine transformation orders them) about
  // `centre` of a matrix whose linear part is a rotation, or a rotation
  // times a flip of x when `flipped`.
  static void RigidParameters(const double matrix[12], const double centre[3], bool flipped, double parameters[22]);
};

#endif
