#ifndef RAZOZO_TEMPLATE_RAZOZOTEMPLATEBUILD_H
#define RAZOZO_TEMPLATE_RAZOZOTEMPLATEBUILD_H

// An unbiased template of several 3-D images: every image registered to an
// evolving template in a space at the centre of all of them.
//
// 1. Start: the images are put in an order of their own (by a digest of
//    their pixels and grids, so the order they are given in changes
//    nothing); every image is registered to the first, and the space is
//    moved to the centre of those results (the log-domain mean of the
//    template -> image maps is the identity), so no image is the reference.
// 2. Each round resamples every image into the template space (linear),
//    takes the voxel-wise median (or mean) as the template (each image
//    scaled so that its 98th percentile is the images' mean one), registers every
//    image to it (starting from its last map), and moves the space to the
//    centre of the results again. Rounds stop when no map moves a corner of
//    the template box by more than kTemplateTolerance mm, or after the
//    rounds allowed. Last, every image is resampled once through its final
//    map with the interpolation asked for, and the template is the median
//    (or mean) of those images.
//
// The template grid has the size and spacing of the image with the
// smallest voxels (the first of equals in that order), placed in template
// space by the rotation of its map (a rigid grid, also for affine maps). Each registration runs on one thread and the
// images are shared among threads whole, so the result is the same for
// every thread count.

#include <memory>
#include <string>
#include <vector>

#include "image/mevImageDataT.h"
#include "modeling/mevVolumeResampler.h"
#include "registration/mevLogDomainMean.h"

constexpr double kTemplateTolerance = 0.01;

using razozoFloatImages = std::vector<std::unique_ptr<mevImageDataT<float>>>;

enum class razozoTemplateAverage { kMedian, kMean };

struct razozoTemplateOptions
{
  int kind = 0;        // 0 rigid, 2 affine (the first level rigid)
  int rounds = 6;      // most rounds of registration to the template
  razozoTemplateAverage average = razozoTemplateAverage::kMedian;
  int threads = 0;     // 0: one a core
};

struct razozoTemplateResult
{
  std::vector<mevMatrix4> toImage;   // template world -> each image's world, in the order given
  mevImageDataT<float> image;        // the template, real values, on its grid
  razozoFloatImages resampled;       // each image on the grid, real values, NaN outside it
  int rounds = 0;                    // rounds run
  double lastChange = 0.0;           // mm, the largest corner move of the last round
};

// False, after an error line, for fewer than two images, an image that is
// not 3-D or holds one value, or a registration or centring that fails.
bool BuildTemplate(const std::vector<const mevImageDataT<short>*>& images, const razozoTemplateOptions& options,
                   mevInterpolation interpolation, razozoTemplateResult& result);

// `image` read through `toImage` (output world -> image world) onto the
// grid of `out` (allocated), in real values (slope and intercept applied),
// `pad` outside the image.
bool ResampleReal(const mevImageDataT<short>& image, const mevMatrix4& toImage, mevInterpolation kind, float pad,
                  int threads, mevImageDataT<float>& out);

#endif
