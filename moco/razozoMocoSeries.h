#ifndef RAZOZO_MOCO_RAZOZOMOCOSERIES_H
#define RAZOZO_MOCO_RAZOZOMOCOSERIES_H

// The volumes of a series: taken apart into 3-D images, registered to one
// reference with the fast rigid registration, resampled and averaged.
//
// Registration order: chains of consecutive volumes run away from a start
// volume (the reference's index, or the middle), each volume started from
// its neighbour's result, so a slow drift is followed from a near start.
// The chains are cut into pieces of kChainLength volumes, fixed by the
// series alone; a piece's first volume starts from the identity. Threads
// take whole pieces, and every piece is computed alike whoever takes it, so
// the result is the same for every thread count.

#include <memory>
#include <vector>

#include "image/mevImageDataT.h"
#include "modeling/mevVolumeResampler.h"
#include "registration/mevRigidRegistration.h"

using razozoMocoVolumes = std::vector<std::unique_ptr<mevImageDataT<short>>>;

constexpr int kChainLength = 5;

// Volume t of a 4-D series as a 3-D image with the series' geometry,
// slope and intercept.
bool ExtractVolume(const mevImageDataT<short>& series, int t, mevImageDataT<short>& volume);
bool HoldsOneValue(const mevImageDataT<short>& image);

struct razozoMocoReference
{
  const mevRigidPyramid* pyramid = nullptr;
  const mevImageDataT<short>* mask = nullptr;
  mevRigidSettings settings;
  double centre[3] = {0, 0, 0};  // the parameters' centre, reference world mm
  int threads = 1;
};

// Registers every volume. With `starts` every volume starts from its own
// entry (no chains); else chains run from `chainStart`. False when a volume
// failed (its error line printed).
bool RegisterVolumes(const razozoMocoVolumes& volumes, const razozoMocoReference& reference, int chainStart,
                     const std::vector<mevRigidParameters>* starts, std::vector<mevRigidParameters>& result);

// Fills `out` (allocated, with its grid) with `volume` read through
// `toVolume` (4x4 row major, output world -> volume world) in one
// resampling of the kind chosen, 0 outside the volume, rounded half away
// from zero. The one place the corrected series is resampled.
bool ResampleCorrected(const mevImageDataT<short>& volume, const double toVolume[16], mevInterpolation kind,
                       mevImageDataT<short>& out);

// Runs task(i) for i in [0, count) on up to `threads` threads (0: one a
// core); each task must write only its own results.
template <class Task>
void ForEachShared(int count, int threads, const Task& task);
int ThreadsToUse(int requested, int tasks);

// Voxel-wise mean of 3-D images on one grid (accumulated in volume order),
// rounded half away from zero, into `mean` (allocated like the first).
bool MeanOfVolumes(const razozoMocoVolumes& volumes, mevImageDataT<short>& mean);
// Voxel-wise standard deviation over time, in tenths of the stored values
// (for pictures), into `deviation` (allocated like the first volume).
bool TemporalDeviation(const razozoMocoVolumes& volumes, mevImageDataT<short>& deviation);

#include "moco/razozoMocoSeries.txx"

#endif
