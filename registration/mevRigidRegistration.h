#ifndef RAZOZO_REGISTRATION_MEVRIGIDREGISTRATION_H
#define RAZOZO_REGISTRATION_MEVRIGIDREGISTRATION_H

// Rigid registration of a ref (moving) image to a test (fixed) image, both
// 3-D and held in memory, with razozo's fast engine: per level the fast NMI
// of the two level images and its analytic gradient, minimised (as minus
// NMI) by L-BFGS over the six rigid parameters. The result maps test world
// points (mm) to ref world points.
//
// One object serves one thread: it owns its metric (run on one thread, so
// that callers share whole registrations among threads and the result does
// not depend on how many there are). The pyramids are read, never changed,
// and may be shared by every thread.

#include <memory>
#include <vector>

#include "metric/mevFastNMI.h"
#include "registration/mevRigidPyramid.h"

class mevTransformAffine;

// Six rigid parameters in the composition of mevTransformAffine: the
// translation in mm (t) and the rotation angles in degrees (r) about a
// centre given in test world mm: x -> R(r) (x - centre) + centre + t.
struct mevRigidParameters
{
  double t[3] = {0, 0, 0};
  double r[3] = {0, 0, 0};
};

// What a registration moves, level by level: `kind` (0 rigid, 1 rigid and
// scalings, 5 rigid and skews, 2 affine) on every level from `rigidLevels`
// on, the rigid parameters alone on the levels before; levels before
// `firstLevel` are skipped (a run refining an earlier result).
struct mevLinearSchedule
{
  int kind = 0;
  int rigidLevels = 0;
  int firstLevel = 0;
};

struct mevRigidOutcome
{
  double value = 0.0;   // NMI at the end of the last level
  int iterations = 0;   // L-BFGS iterations over all levels
  int evaluations = 0;  // value passes over all levels
};

class mevRigidRegistration
{
public:
  // Registers `ref` to `test` (built with the same settings) starting from
  // `parameters`, which receive the result. `mask` (optional, on any grid)
  // keeps the test samples whose world point it holds non-zero. False, with
  // an error line, when a level has no test sample inside the ref image.
  bool Register(const mevRigidPyramid& test, const mevRigidPyramid& ref, const mevImageDataT<short>* mask,
                const mevRigidSettings& settings, const double centre[3], mevRigidParameters& parameters,
                mevRigidOutcome* outcome = nullptr);

  // The same with any linear kind: `transform` (3-D, its rotation centre
  // set) is the start and receives the result.
  bool RegisterLinear(const mevRigidPyramid& test, const mevRigidPyramid& ref, const mevImageDataT<short>* mask,
                      const mevRigidSettings& settings, const mevLinearSchedule& schedule,
                      mevTransformAffine& transform, mevRigidOutcome* outcome = nullptr);

  // The 4x4 test world -> ref world matrix (row major) of the parameters.
  static void Matrix(const mevRigidParameters& parameters, const double centre[3], double matrix[16]);

private:
  // One measure a level. The samples of the test side are built once and
  // kept for the next Register with the same test pyramid build, mask and
  // bins (a series registered to one reference): only the ref changes.
  std::vector<std::unique_ptr<mevFastNMI>> m_Levels;
  unsigned long long m_iTestBuild = 0;
  const mevImageDataT<short>* m_pTestMask = nullptr;
  int m_iBins = 0;
};

#endif
