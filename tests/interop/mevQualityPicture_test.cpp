#include "interop/mevQualityPicture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "interop/mevBitmapFont.h"

namespace {

using Columns = float[3][3];  // world directions of the voxel axes i, j, k

const Columns kRas = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Columns kFlippedX = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// A sagittal acquisition: i runs posterior, j superior, k right.
const Columns kSagittal = {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}};
// The RAS axes turned 30 degrees about z: each still nearest its own axis.
const Columns kTurned = {{0.866f, 0.5f, 0}, {-0.5f, 0.866f, 0}, {0, 0, 1}};

mevImageInfo InfoWith(const Columns& columns)
{
  mevImageInfo info;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      info.m_fImageToWorldMatrix[r][c] = 2.0f * columns[c][r];
  return info;
}

struct LetterCase
{
  const char* name;
  const Columns& columns;
  const char* expected[3];  // left, right, bottom, top of the axial, coronal, sagittal panels
};

TEST(QualityPictureLetters, PanelEdgesNameTheWorldDirectionsTheyFace)
{
  const LetterCase cases[] = {
      {"RAS", kRas, {"LRPA", "LRIS", "PAIS"}},
      {"x flipped", kFlippedX, {"RLPA", "RLIS", "PAIS"}},
      {"sagittal", kSagittal, {"APIS", "APLR", "ISLR"}},
      {"turned 30 degrees", kTurned, {"LRPA", "LRIS", "PAIS"}},
  };
  const int slices[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const LetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const mevImageInfo info = InfoWith(c.columns);
    for (int s = 0; s < 3; ++s) {
      const mevPanelLetters l = PanelEdgeLetters(info, slices[s][0], slices[s][1]);
      EXPECT_EQ(std::string({l.left, l.right, l.bottom, l.top}), c.expected[s]) << "panel " << s;
    }
  }
}

struct Picture
{
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool IsLetterColour(int x, int y) const
  {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return p[0] == 0 && p[1] == 255 && p[2] == 255;
  }
};

Picture ReadPng(const std::string& path)
{
  Picture picture;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return picture;
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
    return Picture();
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  return picture;
}

// The letter whose glyph (drawn at twice its size) the letter-coloured
// pixels of the box form exactly, or '?'.
char LetterIn(const Picture& picture, int x0, int y0, int x1, int y1)
{
  std::set<std::pair<int, int>> drawn;
  for (int y = std::max(y0, 0); y < std::min(y1, picture.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, picture.width); ++x)
      if (picture.IsLetterColour(x, y))
        drawn.insert({x, y});
  if (drawn.empty())
    return '?';
  for (char letter : std::string("LRAPSI")) {
    std::set<std::pair<int, int>> glyph;
    const uint8_t* rows = GlyphRows(letter);
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int column = 0; column < kGlyphWidth; ++column)
        if (rows[row] & (0x10 >> column))
          for (int k = 0; k < 4; ++k)
            glyph.insert({2 * column + k % 2, 2 * row + k / 2});
    int minX = 1 << 20, minY = 1 << 20, gx = 1 << 20, gy = 1 << 20;
    for (const auto& p : drawn)
      minX = std::min(minX, p.first), minY = std::min(minY, p.second);
    for (const auto& p : glyph)
      gx = std::min(gx, p.first), gy = std::min(gy, p.second);
    std::set<std::pair<int, int>> moved;
    for (const auto& p : glyph)
      moved.insert({p.first - gx + minX, p.second - gy + minY});
    if (moved == drawn)
      return letter;
  }
  return '?';
}

// A 20-voxel cube of 1 mm voxels gives three 220-pixel square panels a row,
// 4 pixels apart, under a 22-pixel caption; each letter sits in the middle
// of its edge, so a 30-pixel band along the edge holds it and nothing else.
TEST(QualityPictureLetters, LettersAreDrawnAtTheEdgesTheyName)
{
  const std::string folder = ScratchFolder();
  const LetterCase cases[] = {{"RAS", kRas, {"LRPA", "LRIS", "PAIS"}},
                               {"x flipped", kFlippedX, {"RLPA", "RLIS", "PAIS"}}};
  for (const LetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int size[4] = {20, 20, 20, 1};
    const float spacing[4] = {1, 1, 1, 1};
    mevImageInfo orientation;
    orientation.UpdateOrientation(kOrientationFromQuaternion);
    mevImageDataT<short> image;
    ASSERT_TRUE(image.NewImage(3, size, spacing, &orientation));
    for (int axis = 0; axis < 3; ++axis)
      for (int r = 0; r < 3; ++r)
        image.m_ImageInfo.m_fImageToWorldMatrix[r][axis] = c.columns[axis][r];
    image.m_ImageInfo.UpdateOrientation(kOrientationFromMatrix);
    for (int z = 0; z < 20; ++z)
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
          image.SetPixelByGreyscale(
              x, y, z, 0,
              static_cast<short>(100 + 1000 * std::exp(-((x - 8) * (x - 8) + (y - 11) * (y - 11) + (z - 9) * (z - 9)) / 20.0)));
    const std::string path = folder + "letters.png";
    ASSERT_TRUE(WriteQualityPicture(path, image, image, image, "QC"));
    const Picture picture = ReadPng(path);
    ASSERT_GT(picture.width, 0);
    for (int row = 0; row < 2; ++row)
      for (int panel = 0; panel < 3; ++panel) {
        const int left = 4 + panel * 224, top = 22 + row * 224, side = 220;
        const std::string found = {LetterIn(picture, left, top + 80, left + 30, top + 140),
                                   LetterIn(picture, left + side - 30, top + 80, left + side, top + 140),
                                   LetterIn(picture, left + 80, top + side - 30, left + 140, top + side),
                                   LetterIn(picture, left + 80, top, left + 140, top + 30)};
        EXPECT_EQ(found, c.expected[panel]) << "row " << row << " panel " << panel;
      }
  }
}

}  // namespace
