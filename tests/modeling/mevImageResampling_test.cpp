/*
 * Checks resampling of an image through transforms: the plain, clamped and inverse mappings,
 * transform lists, in-place respacing, the free TransformImageFrom and the threaded path. Most
 * tests follow one order: build the input, give the output the same geometry with NewLike, set the
 * input on a model, resample, then compare voxels with values derived by hand from the pixel
 * formula. Outside the input, a voxel takes either a background of min(0, input minimum) or a
 * border value, depending on the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ModelingFixtures.h"
#include "modeling/mevImageModelingLinearT.h"
#include "modeling/mevTransformImageFrom.h"
#include "transform/mevTransformAffine.h"

namespace {

using Linear = mevImageModelingLinearT<short, float>;
using LinearFloat = mevImageModelingLinearT<float, float>;

const int kSize[3] = {8, 7, 6};
const float kUnit[3] = {1, 1, 1};

// Allocates out with the same image info as like, so identity mappings line up voxel for voxel.
void NewLike(mevImageDataT<short>& out, const mevImageDataT<short>& like)
{
  out.NewImage(&like.m_ImageInfo);
}

// A 3-D affine carrying only a translation; the fourth component is 0.
mevTransformAffine Shift(float dx, float dy, float dz)
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float shift[4] = {dx, dy, dz, 0};
  t.SetTranslation(shift);
  return t;
}

TEST(Resampling, IdentityReproducesAShortImageExactly)
{
  mevImageDataT<short> image, out;
  MakeShortImage(image, 3, kSize, kUnit, [](int x, int y, int z) { return x * 37 - y * 11 + z * z - 50; });
  NewLike(out, image);
  Linear model;
  model.SetImage(&image);
  mevTransformAffine identity = Shift(0, 0, 0);
  // Both a null transform and a zero shift must act as the identity, copying every short pixel
  // unchanged.
  for (const mevTransformBase* t : {static_cast<const mevTransformBase*>(nullptr), static_cast<const mevTransformBase*>(&identity)}) {
    ASSERT_TRUE(model.TransformImage(&out, t));
    for (int i = 0; i < image.GetNumberOfPixels(); ++i)
      ASSERT_EQ(out.GetPixelByIndex(i), image.GetPixelByIndex(i)) << i;
  }
}

TEST(Resampling, OutsideTheInputGivesBackgroundOrBorder)
{
  mevImageDataT<short> image, out;
  // Voxel x = 0 holds -1000 and the others hold 100 + x, so the image minimum, and therefore the
  // background, is -1000.
  MakeShortImage(image, 3, kSize, kUnit, [](int x, int, int) { return x == 0 ? -1000 : 100 + x; });
  NewLike(out, image);
  Linear model;
  model.SetImage(&image);
  const mevTransformAffine half = Shift(0.5f, 0, 0);  // the last column maps half a voxel outside
  model.TransformImage(&out, &half);
  // Output x = 7 maps to 7.5, past the last index 7.
  EXPECT_EQ(out.GetPixelByGreyscale(7, 2, 2), -1000);  // the background, min(0, minimum)
  // Output x = 1 maps to 1.5, midway between 101 and 102.
  EXPECT_EQ(out.GetPixelByGreyscale(1, 2, 2), 102);   // 101.5 rounded half away from zero
  model.TransformImageClamped(&out, &half);
  EXPECT_EQ(out.GetPixelByGreyscale(7, 2, 2), 107);   // the border value instead
  // The inverse shifts by -0.5. Output x = 0 maps to -0.5, which is outside, and x = 7 maps to
  // 6.5, between 106 and 107.
  model.TransformImageInverse(&out, &half);
  EXPECT_EQ(out.GetPixelByGreyscale(0, 2, 2), -1000);
  EXPECT_EQ(out.GetPixelByGreyscale(7, 2, 2), 107);   // 106.5 rounded

  mevImageDataT<short> positive;
  MakeShortImage(positive, 3, kSize, kUnit, [](int, int, int) { return 5; });
  model.SetImage(&positive);
  const mevTransformAffine far = Shift(100, 0, 0);
  model.TransformImage(&out, &far);
  // All pixels are 5, so the background is min(0, 5) = 0.
  EXPECT_EQ(out.GetPixelByGreyscale(3, 3, 3), 0);  // background is min(0, minimum)
}

TEST(Resampling, ConversionRulesForIntegerAndFloatData)
{
  // A float image of non-integer type: 2.7 stays 2.7 in a float output.
  mevImageDataT<float> input, output;
  const int size[4] = {2, 1, 1, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  input.NewImage(3, size, spacing, &orientation);
  output.NewImage(3, size, spacing, &orientation);
  input.SetPixelByIndex(0, 2.7f);
  input.SetPixelByIndex(1, 2.6f);
  LinearFloat model;
  model.SetImage(&input);
  model.TransformImage(&output, nullptr);
  EXPECT_FLOAT_EQ(output.GetPixelByIndex(0), 2.7f);
  // Marks the data as integer, which switches the output step from keeping the fraction to
  // rounding half away from zero: 2.6 becomes 3.
  input.SetDataType(8);  // integer data: rounded half away from zero
  model.TransformImage(&output, nullptr);
  EXPECT_EQ(output.GetPixelByIndex(1), 3.0f);
  input.SetPixelByIndex(1, -2.7f);
  model.TransformImage(&output, nullptr);
  EXPECT_EQ(output.GetPixelByIndex(1), -3.0f);
  // A short input with non-integer type code: the integer part of v.
  mevImageDataT<short> shortIn, shortOut;
  // Here x = 0 holds -3 and the rest hold -2.
  MakeShortImage(shortIn, 3, kSize, kUnit, [](int x, int, int) { return x == 0 ? -3 : -2; });
  NewLike(shortOut, shortIn);
  // With a non-integer type code, a short input is truncated instead of rounded.
  shortIn.SetDataType(64);
  Linear shortModel;
  shortModel.SetImage(&shortIn);
  const mevTransformAffine third = Shift(0.3f, 0, 0);
  // Output x = 0 reads 0.3, giving 0.7*(-3) + 0.3*(-2) = -2.7, which truncates toward zero to -2.
  shortModel.TransformImage(&shortOut, &third);
  EXPECT_EQ(shortOut.GetPixelByGreyscale(0, 0, 0), -2);  // -2.7 truncated toward zero
}

TEST(Resampling, RotationMatchesAnIndependentTrilinearReading)
{
  mevImageDataT<short> image, out;
  const int size[3] = {20, 18, 16};
  const float spacing[3] = {1.5f, 1.0f, 2.0f};
  MakeShortImage(image, 3, size, spacing, [](int x, int y, int z) { return 3 * x * y - 5 * z * x + 2 * y; });
  NewLike(out, image);
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float angles[4] = {4, -3, 7, 0}, centre[4] = {14, 9, 15, 0};
  t.SetRotationAngles(angles);
  t.SetRotationCenter(centre);
  Linear model;
  model.SetImage(&image);
  ASSERT_TRUE(model.TransformImage(&out, &t));
  int inside = 0;
  for (int z = 0; z < size[2]; z += 3)
    for (int y = 0; y < size[1]; y += 3)
      for (int x = 0; x < size[0]; x += 3) {
        // Takes the world position as index times spacing per axis and maps it through the same
        // transform.
        float w[4] = {x * 1.5f, y * 1.0f, z * 2.0f, 0}, m[4];
        t.TransformWorldToWorld(w, m);
        const float g[3] = {m[0] / 1.5f, m[1] / 1.0f, m[2] / 2.0f};
        // Only points inside the index range [0, size-1] on every axis are checked, because
        // outside ones get the background.
        if (g[0] < 0 || g[1] < 0 || g[2] < 0 || g[0] > 19 || g[1] > 17 || g[2] > 15)
          continue;
        ++inside;
        // Trilinear reading written out independently.
        const int x0 = static_cast<int>(g[0]), y0 = static_cast<int>(g[1]), z0 = static_cast<int>(g[2]);
        double v = 0;
        for (int c = 0; c < 8; ++c) {
          // Bits 0, 1 and 2 of c choose the upper or lower neighbour along x, y and z for the
          // eight corners.
          const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
          const double wx = dx ? g[0] - x0 : 1 - (g[0] - x0);
          const double wy = dy ? g[1] - y0 : 1 - (g[1] - y0);
          const double wz = dz ? g[2] - z0 : 1 - (g[2] - z0);
          // The clamped read keeps x0 + 1 in the image when a point sits exactly on the last
          // index.
          v += wx * wy * wz * image.GetPixelClamped(x0 + dx, y0 + dy, z0 + dz);
        }
        // trunc(v + 0.5) rounds half away from zero for positive v. The tolerance of 1 allows one
        // grey level of difference between the float and double arithmetic.
        EXPECT_NEAR(out.GetPixelByGreyscale(x, y, z), std::trunc(v + 0.5), 1.0) << x << "," << y << "," << z;
      }
  // More than 100 sampled points must land inside, so that the comparison covers a real part of
  // the volume.
  EXPECT_GT(inside, 100);
}

TEST(Resampling, ListWithNoTransformationIsTheIdentity)
{
  mevImageDataT<short> image, out;
  MakeShortImage(image, 3, kSize, kUnit, [](int x, int y, int) { return x + y; });
  NewLike(out, image);
  Linear model;
  model.SetImage(&image);
  // An empty list with the flag set gives the identity; at (3, 4) the value is 3 + 4 = 7.
  ASSERT_TRUE(model.TransformImageByList(&out, nullptr, 0, true, -7));
  EXPECT_EQ(out.GetPixelByGreyscale(3, 4, 1), 7);
  const mevTransformAffine far = Shift(50, 0, 0);
  mevTransformBase* list[1] = {const_cast<mevTransformAffine*>(&far)};
  // A shift of 50 maps every voxel outside; with the flag true the given value -7 is written.
  model.TransformImageByList(&out, list, 1, true, -7);
  EXPECT_EQ(out.GetPixelByGreyscale(3, 4, 1), -7);
  // With the flag false the nearest border pixel is used instead: x clamps to 7, giving 7 + 4 =
  // 11.
  model.TransformImageByList(&out, list, 1, false, -7);
  EXPECT_EQ(out.GetPixelByGreyscale(3, 4, 1), 7 + 4);  // nearest border pixel
  mevImageDataT<short> empty;
  // An output image with no pixels makes the call fail.
  EXPECT_FALSE(model.TransformImage(&empty, nullptr));
}

TEST(Resampling, InPlaceResamplingKeepsPlacementAndSkipsNoOps)
{
  mevImageDataT<short> image;
  const int size[3] = {9, 9, 9};
  MakeShortImage(image, 3, size, kUnit, [](int x, int, int) { return 10 * x; });
  Linear model;
  model.SetImage(&image);
  const short* before = image.GetImageData();
  const int same[4] = {9, 9, 9, 1};
  const float unit[4] = {1, 1, 1, 1};
  ASSERT_TRUE(model.ResampleToSizeSpacing(same, unit));
  EXPECT_EQ(image.GetImageData(), before);
  const float two[4] = {2, 2, 2, 1};
  // Nine 1 mm voxels span 0 to 8 mm, and at 2 mm that takes 5 voxels (0, 2, 4, 6 and 8 mm).
  ASSERT_TRUE(model.ResampleToSpacing(two));
  EXPECT_EQ(image.m_ImageInfo.m_iSize[0], 5);
  EXPECT_EQ(image.m_ImageInfo.m_fSpacing[0], 2.0f);
  // New voxel 3 lies at 6 mm, where old voxel 6 held 60.
  EXPECT_EQ(image.GetPixelByGreyscale(3, 1, 1), 60);  // voxel 3 now lies at old voxel 6
  float origin[4] = {0, 0, 0, 0};
  image.ImageToWorld(origin);
  EXPECT_EQ(origin[0], 0.0f);

  mevImageDataT<short> target;
  MakeShortImage(target, 3, size, kUnit, [](int, int, int) { return 0; });
  // Moves the target origin 2 mm along x; UpdateOrientation then recomputes the orientation from
  // the quaternion fields.
  target.m_ImageInfo.m_fQuaternOffset[0] = 2;
  target.m_ImageInfo.UpdateOrientation(kOrientationFromQuaternion);
  ASSERT_TRUE(model.ResampleToImageInfo(&target.m_ImageInfo));
  EXPECT_EQ(image.m_ImageInfo.m_iSize[0], 9);
  // Target voxel 1 lies at world x = 3, between the 2 mm samples 20 (at 2 mm) and 40 (at 4 mm),
  // giving 30.
  EXPECT_EQ(image.GetPixelByGreyscale(1, 4, 4), 30);  // world x = 3
}

TEST(Resampling, ImageSideResamplingWithChosenInterpolation)
{
  mevImageDataT<short> source, out;
  MakeShortImage(source, 3, kSize, kUnit, [](int x, int, int) { return 10 * x; });
  NewLike(out, source);
  const mevTransformAffine shift = Shift(0.3f, 0, 0);
  mevTransformBase* list[1] = {const_cast<mevTransformAffine*>(&shift)};
  struct Case
  {
    int interpolation;
    short expected;  // at output x = 2 (source x = 2.3)
  };
  // Source x is 2.3 on a ramp of 10 per voxel. Code 0 rounds to voxel 2 and gives 20, while codes
  // 1 and 3 both give 23.
  for (const Case& c : {Case{0, 20}, Case{1, 23}, Case{3, 23}}) {
    SCOPED_TRACE(c.interpolation);
    ASSERT_TRUE(TransformImageFrom(&out, &source, list, 1, c.interpolation, true, -1));
    EXPECT_EQ(out.GetPixelByGreyscale(2, 3, 3), c.expected);
    // Output x = 7 maps to 7.3, past the last index 7, so with the flag true it gets the
    // background -1.
    EXPECT_EQ(out.GetPixelByGreyscale(7, 3, 3), -1);  // 7.3 lies outside
  }
  testing::internal::CaptureStderr();
  // Code 9 is not defined: the call falls back to linear with a message. With the flag false, the
  // outside voxel takes the border value 70.
  TransformImageFrom(&out, &source, list, 1, 9, false, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: undefined interpolation (force into use linear) \n");
  EXPECT_EQ(out.GetPixelByGreyscale(7, 3, 3), 70);
}

}  // namespace

// The output resampled on several threads, each a run of whole slices (runs
// that cross from one time point to the next included), is the one-thread
// output voxel for voxel.
TEST(Resampling, ThreadedOutputIsTheOneThreadOutputForEveryThreadCount)
{
  struct Case
  {
    const char* name;
    int frames;
  };
  // Runs one 3-D volume and one 4-D volume with three time points, so that slice runs can cross
  // from one frame to the next.
  for (const Case& c : {Case{"3-D", 1}, Case{"4-D, 3 time points", 3}}) {
    SCOPED_TRACE(c.name);
    const int size[4] = {17, 13, 11, c.frames};
    const float spacing[4] = {1.5f, 1.0f, 2.0f, 1};
    mevImageInfo orientation;
    mevImageDataT<short> image;
    ASSERT_TRUE(image.NewImage(c.frames > 1 ? 4 : 3, size, spacing, &orientation));
    for (int i = 0; i < image.GetNumberOfPixels(); ++i)
      image.SetPixelByIndex(i, static_cast<short>((i * 7919) % 2003 - 400));
    mevTransformAffine t;
    t.m_iDimension = 3;
    const float angles[4] = {4, -3, 7, 0}, shift[4] = {1.5f, -2, 0.5f, 0};
    t.SetRotationAngles(angles);
    t.SetTranslation(shift);
    Linear model;
    model.SetImage(&image);
    mevImageDataT<short> one;
    // The clone gives the reference output the input's geometry.
    one.CloneFrom(&image);
    ASSERT_TRUE(model.TransformImage(&one, &t));
    // 64 threads is more than the 11 or 33 slices, so some threads get no slices at all.
    for (int threads : {2, 3, 7, 64}) {
      mevImageDataT<short> many;
      many.CloneFrom(&image);
      // 12345 is no value the resampling can produce here, so any voxel left unwritten fails the
      // comparison.
      std::fill(many.GetImageData(), many.GetImageData() + many.GetNumberOfPixels(), short(12345));
      ASSERT_TRUE(model.TransformImageThreaded(&many, &t, threads));
      EXPECT_TRUE(std::equal(one.GetImageData(), one.GetImageData() + one.GetNumberOfPixels(), many.GetImageData()))
          << threads << " threads";
    }
  }
}
