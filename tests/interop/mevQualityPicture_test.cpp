/*
 * Tests the quality picture at three levels: the letters naming each panel edge, those letters as
 * rendered into the PNG, and the slice-by-slice rendering matching the whole-volume one.
 * `InfoWith` and the `Columns` constants build image geometry from voxel-axis directions.
 * `ReadPng` decodes the output to RGB, and `LetterIn` recognises a letter by matching cyan pixels
 * against the bitmap font's glyphs. `Blob` fills target and source grids with the same world-space
 * pattern so that resampling between them is meaningful.
 */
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
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevTransformAffine.h"

namespace {

using Columns = float[3][3];  // world directions of the voxel axes i, j, k

const Columns kRas = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Only the i axis is reversed, so it runs towards the left.
const Columns kFlippedX = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// A sagittal acquisition: i runs posterior, j superior, k right.
const Columns kSagittal = {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}};
// The RAS axes turned 30 degrees about z: each still nearest its own axis.
const Columns kTurned = {{0.866f, 0.5f, 0}, {-0.5f, 0.866f, 0}, {0, 0, 1}};

mevImageInfo InfoWith(const Columns& columns)
{
  mevImageInfo info;
  // Column c of the matrix becomes 2 * columns[c], giving each voxel axis 2 mm steps in its
  // direction; the translation column is left as constructed.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      info.m_fImageToWorldMatrix[r][c] = 2.0f * columns[c][r];
  return info;
}

struct LetterCase
{
  const char* name;
  const Columns& columns;
  // Each string holds four characters, e.g. "LRPA" for the RAS axial panel.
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
  // Each pair names the voxel axes drawn horizontally and vertically. In the sagittal case, panel
  // 0 spans i (posterior) and j (superior), so its left edge faces anterior: "APIS".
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
    // The offset is formed in `size_t` so that y * width * 3 is not computed in int.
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
  // The format is forced to RGB before finishing, so the buffer is always three bytes per pixel
  // however the file was stored.
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // A failed finish returns a fresh `Picture`, so width 0 signals any read failure to the callers.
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
  // The box is clipped to the picture, so bands reaching past an edge are allowed.
  std::set<std::pair<int, int>> drawn;
  for (int y = std::max(y0, 0); y < std::min(y1, picture.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, picture.width); ++x)
      if (picture.IsLetterColour(x, y))
        drawn.insert({x, y});
  if (drawn.empty())
    return '?';
  // Candidates are tried in this order, and the first exact match wins.
  for (char letter : std::string("LRAPSI")) {
    std::set<std::pair<int, int>> glyph;
    const uint8_t* rows = GlyphRows(letter);
    // Column 0 tests bit 0x10 and each later column the next lower bit; each set bit becomes a 2x2
    // block, so row 1, column 2 yields (4,2), (5,2), (4,3) and (5,3).
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int column = 0; column < kGlyphWidth; ++column)
        if (rows[row] & (0x10 >> column))
          for (int k = 0; k < 4; ++k)
            glyph.insert({2 * column + k % 2, 2 * row + k / 2});
    // 1 << 20 exceeds any coordinate in these pictures, so the first point always lowers it.
    int minX = 1 << 20, minY = 1 << 20, gx = 1 << 20, gy = 1 << 20;
    for (const auto& p : drawn)
      minX = std::min(minX, p.first), minY = std::min(minY, p.second);
    for (const auto& p : glyph)
      gx = std::min(gx, p.first), gy = std::min(gy, p.second);
    // The glyph is shifted so its bounding-box corner meets that of the drawn pixels; one stray or
    // missing pixel breaks the set equality and gives '?'.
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
    // The image is created with quaternion orientation, then its matrix columns are overwritten
    // with unit directions (1 mm). `UpdateOrientation(kOrientationFromMatrix)` makes the stored
    // orientation follow that matrix.
    orientation.UpdateOrientation(kOrientationFromQuaternion);
    mevImageDataT<short> image;
    ASSERT_TRUE(image.NewImage(3, size, spacing, &orientation));
    for (int axis = 0; axis < 3; ++axis)
      for (int r = 0; r < 3; ++r)
        image.m_ImageInfo.m_fImageToWorldMatrix[r][axis] = c.columns[axis][r];
    image.m_ImageInfo.UpdateOrientation(kOrientationFromMatrix);
    // A bump centred at voxel (8, 11, 9), ranging 100 to about 1100, so the panels carry content
    // besides the letters.
    for (int z = 0; z < 20; ++z)
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
          image.SetPixelByGreyscale(
              x, y, z, 0,
              static_cast<short>(100 + 1000 * std::exp(-((x - 8) * (x - 8) + (y - 11) * (y - 11) + (z - 9) * (z - 9)) / 20.0)));
    const std::string path = folder + "letters.png";
    // Passing the same image three times gives both picture rows identical slices, so both rows
    // must show the same letters.
    ASSERT_TRUE(WriteQualityPicture(path, image, image, image, "QC"));
    const Picture picture = ReadPng(path);
    ASSERT_GT(picture.width, 0);
    for (int row = 0; row < 2; ++row)
      for (int panel = 0; panel < 3; ++panel) {
        // The panel and row pitch of 224 is the 220-pixel side plus the 4-pixel gap; rows start
        // below the 22-pixel caption.
        const int left = 4 + panel * 224, top = 22 + row * 224, side = 220;
        // Each band's middle spans 80 to 140, centred on 110, half of 220; the four calls follow
        // the left, right, bottom, top order of `expected`.
        const std::string found = {LetterIn(picture, left, top + 80, left + 30, top + 140),
                                   LetterIn(picture, left + side - 30, top + 80, left + side, top + 140),
                                   LetterIn(picture, left + 80, top + side - 30, left + 140, top + side),
                                   LetterIn(picture, left + 80, top, left + 140, top + 30)};
        EXPECT_EQ(found, c.expected[panel]) << "row " << row << " panel " << panel;
      }
  }
}

// A source blob on its own grid, read into the target's grid.
void Blob(mevImageDataT<short>& image, int dimension, const int size[4], const float spacing[4], float qb, float qd)
{
  mevImageInfo orientation;
  // Only quaternion parameters b and d are set here.
  orientation.m_fQuaternB = qb, orientation.m_fQuaternD = qd;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  ASSERT_TRUE(image.NewImage(dimension, size, spacing, &orientation));
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        // p starts as the voxel index, and `ImageToWorld` overwrites it with world coordinates.
        float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
        image.ImageToWorld(p);
        // The bump is centred at world (3, -2, 1) with the y term doubled, making it narrower
        // along y; being defined in world space, it lines up across the differently oriented
        // target and source grids.
        const float r2 = (p[0] - 3) * (p[0] - 3) + 2 * (p[1] + 2) * (p[1] + 2) + (p[2] - 1) * (p[2] - 1);
        // (x % 3) * 40 adds a voxel-scale stripe along x; the largest value, 50 + 900 + 80 = 1030,
        // fits in a short.
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(50 + 900 * std::exp(-r2 / 60.0f) + (x % 3) * 40));
      }
}

// The picture drawn from the six slices alone is the picture drawn from the
// two whole resampled volumes, pixel for pixel, with edges in both rows.
TEST(QualityPictureSlices, SlicesResampledAloneGiveThePictureOfTheWholeVolumes)
{
  struct Case
  {
    const char* name;
    int dimension;
    int targetSize[4];
    float targetSpacing[4];
    float qb, qd;  // target orientation (quaternion b, d)
  };
  const Case cases[] = {
      {"axis-aligned cube", 3, {24, 24, 24, 1}, {1, 1, 1, 1}, 0, 0},
      {"oblique, anisotropic, even sizes", 3, {30, 22, 14, 1}, {0.8f, 1.1f, 2.5f, 1}, 0.1f, -0.2f},
      {"one plane", 2, {32, 28, 1, 1}, {1, 1, 1, 1}, 0, 0.15f},
  };
  const std::string folder = ScratchFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mevImageDataT<short> target, source;
    Blob(target, c.dimension, c.targetSize, c.targetSpacing, c.qb, c.qd);
    // In the one-plane case, the source also gets a single slice along z.
    const int sourceSize[4] = {26, 24, c.dimension == 2 ? 1 : 20, 1};
    const float sourceSpacing[4] = {1.2f, 1.2f, 1.4f, 1};
    Blob(source, c.dimension, sourceSize, sourceSpacing, -0.05f, 0.1f);
    mevTransformAffine initial, final;
    // `initial` keeps its constructed state, while `final` gets the rotation and shift; both are
    // 3-D even in the one-plane case.
    initial.m_iDimension = final.m_iDimension = 3;
    const float angles[4] = {6, -4, 9, 0}, shift[4] = {2.5f, -1.5f, 1, 0};
    final.SetRotationAngles(angles);
    final.SetTranslation(shift);
    mevImageModelingLinearT<short, float> model;
    model.SetImage(&source);
    mevImageDataT<short> before, after;
    before.CloneFrom(&target);
    after.CloneFrom(&target);
    // `before` and `after` share the target's grid, and `TransformImage` fills them with the
    // source resampled under each transform.
    model.TransformImage(&before, &initial);
    model.TransformImage(&after, &final);
    ASSERT_TRUE(WriteQualityPicture(folder + "volumes.png", target, before, after, "NMI BEFORE 1 AFTER 2"));
    // This overload receives the model and transforms instead of resampled volumes, and its PNG
    // must match the volume-based one byte for byte.
    ASSERT_TRUE(WriteQualityPicture(folder + "slices.png", target, model, initial, final, "NMI BEFORE 1 AFTER 2"));
    const Picture volumes = ReadPng(folder + "volumes.png"), slices = ReadPng(folder + "slices.png");
    ASSERT_GT(volumes.width, 0);
    EXPECT_EQ(slices.width, volumes.width);
    EXPECT_EQ(slices.height, volumes.height);
    EXPECT_TRUE(slices.rgb == volumes.rgb);
    int red[2] = {0, 0};
    for (int y = 0; y < slices.height; ++y)
      for (int x = 0; x < slices.width; ++x) {
        const uint8_t* p = &slices.rgb[(static_cast<size_t>(y) * slices.width + x) * 3];
        // Pixels of colour (255, 70, 40) are counted in the upper and lower parts, split at height
        // / 2 + 10, and each part must contain some.
        if (p[0] == 255 && p[1] == 70 && p[2] == 40)
          ++red[y < slices.height / 2 + 10 ? 0 : 1];
      }
    EXPECT_GT(red[0], 0);
    EXPECT_GT(red[1], 0);
  }
}

}  // namespace
