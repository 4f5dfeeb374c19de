/*
 * Checks the motion-plot helpers against a synthetic ten-volume trace set. `Drift()` supplies the
 * traces and their threshold, and `VolumesAboveThreshold` must list the volumes whose FD exceeds
 * it. `WriteMotionPlot` renders a PNG, which `ReadPicture` decodes to measure its size and count
 * pixels of the flag colour. Traces of unequal length must be refused with an exact stderr
 * message.
 */
#include "interop/mevMotionPlot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "ScratchFolder.h"

namespace {

// Ten volumes of a slow drift with one jolt at volume 6.
mevMotionTraces Drift()
{
  mevMotionTraces t;
  for (int v = 0; v < 10; ++v) {
    for (int a = 0; a < 3; ++a) {
      t.translation[a].push_back(0.1 * v * (a + 1));
      t.rotation[a].push_back(-0.05 * v * (a + 1));
    }
    // FD is 0 at volume 0, 0.2 elsewhere and 1.4 at volume 6, so against the 0.5 threshold only
    // volume 6 stands out.
    t.fd.push_back(v == 6 ? 1.4 : (v == 0 ? 0.0 : 0.2));
  }
  t.threshold = 0.5;
  return t;
}

// The picture's size and its count of pure red pixels (the flag colour).
bool ReadPicture(const std::string& path, int& width, int& height, int& red)
{
  // Only a failed open returns false; the decoded size and red count are trusted once the file
  // exists.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  width = static_cast<int>(png_get_image_width(png, info));
  height = static_cast<int>(png_get_image_height(png, info));
  png_bytepp rows = png_get_rows(png, info);
  red = 0;
  // Pixels are indexed at three bytes each, which holds for 8-bit RGB stored without alpha, since
  // `PNG_TRANSFORM_IDENTITY` leaves samples as written.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      red += rows[y][3 * x] == 255 && rows[y][3 * x + 1] == 40 && rows[y][3 * x + 2] == 40;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

TEST(mevMotionPlot, VolumesAboveTheThresholdAreFlagged)
{
  mevMotionTraces t = Drift();
  EXPECT_EQ(VolumesAboveThreshold(t), std::vector<int>{6});
  t.threshold = 0.1;
  // At 0.1, only volume 0 (FD 0) stays below, so indices 1 to 9 are listed.
  EXPECT_EQ(VolumesAboveThreshold(t), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  t.threshold = 2.0;
  // At 2.0, even the 1.4 jolt falls short, so nothing is listed.
  EXPECT_TRUE(VolumesAboveThreshold(t).empty());
}

TEST(mevMotionPlot, ThePictureMarksFlaggedVolumesOnly)
{
  const std::string folder = ScratchFolderNamed("MotionPlot");
  mevMotionTraces t = Drift();
  ASSERT_TRUE(WriteMotionPlot(folder + "flagged.png", t));
  // With nothing flagged, `still.png` serves as the control that must hold no flag-coloured pixel.
  t.threshold = 2.0;
  ASSERT_TRUE(WriteMotionPlot(folder + "still.png", t));
  int width = 0, height = 0, flagged = 0, still = 0;
  ASSERT_TRUE(ReadPicture(folder + "flagged.png", width, height, flagged));
  EXPECT_EQ(width, 720);
  EXPECT_GT(height, 3 * 150);
  ASSERT_TRUE(ReadPicture(folder + "still.png", width, height, still));
  // The flagged picture must hold at least 3*6 + 5*5 - 5 = 38 flag-coloured pixels.
  EXPECT_EQ(still, 0);
  // A tick atop each of the three panels and a dot on the FD trace.
  EXPECT_GE(flagged, 3 * 6 + 5 * 5 - 5);
}

TEST(mevMotionPlot, TracesOfDifferentLengthsAreRefused)
{
  mevMotionTraces t = Drift();
  // `rotation[1]` drops to 9 samples while every other trace keeps 10.
  t.rotation[1].pop_back();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteMotionPlot(ScratchFolderNamed("MotionPlotBad") + "bad.png", t));
  // The message is compared in full, trailing newline included.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: the motion plot needs traces of one length\n");
}

}  // namespace
