// The AVX2 build of the linear resampling against the portable build, bit
// for bit: random affine mappings (most of the output outside for the large
// translations), grids that are no multiple of eight voxels along x, points
// on the tolerance border, NaN and infinite matrices and backgrounds, integer
// and non-integer input, and a source whose pixels end at an unreadable page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "AVX2OnlyTest.h"
#include "GuardedPages.h"
#include "base/mevProcessor.h"
#include "image/mevPixelConversion.h"
#include "modeling/mevImageModelingLinearT.h"
#include "modeling/mevLinearResample.h"
#include "transform/mevTransformAffine.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// An image of the given size, spacing and orientation (quaternion b, c and
// an offset), its pixels drawn from [low, high].
void MakeImage(mevImageDataT<short>& image, int dimension, const int size[4], const float spacing[3], float b,
               float c, float offset, int low, int high, unsigned seed)
{
  mevImageInfo orientation;
  orientation.m_fQuaternB = b;
  orientation.m_fQuaternC = c;
  for (float& o : orientation.m_fQuaternOffset)
    o = offset;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  const float fullSpacing[4] = {spacing[0], spacing[1], spacing[2], 1};
  ASSERT_TRUE(image.NewImage(dimension, size, fullSpacing, &orientation));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> values(low, high);
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>(values(random)));
}

// A row-major 4x4 matrix: rotation by `angle` degrees about a random axis,
// times a random scaling and shear of up to `strain`, then `shift`.
std::vector<float> RandomAffine(std::mt19937& random, float angle, float strain, float shift)
{
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  float axis[3] = {unit(random), unit(random), unit(random)};
  const float norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) + 1e-6f;
  for (float& a : axis)
    a /= norm;
  const float r = angle * unit(random) * 3.14159265f / 180.0f, c = std::cos(r), s = std::sin(r);
  float rotation[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rotation[i][j] = (i == j ? c : 0.0f) + (1 - c) * axis[i] * axis[j];
  rotation[0][1] -= s * axis[2], rotation[0][2] += s * axis[1], rotation[1][2] -= s * axis[0];
  rotation[1][0] += s * axis[2], rotation[2][0] -= s * axis[1], rotation[2][1] += s * axis[0];
  std::vector<float> m(16, 0.0f);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k)
        sum += rotation[i][k] * ((k == j ? 1.0f : 0.0f) + strain * unit(random));
      m[static_cast<size_t>(4 * i + j)] = sum;
    }
    m[static_cast<size_t>(4 * i + 3)] = shift * unit(random);
  }
  m[15] = 1.0f;
  return m;
}

std::vector<float> Translation(float x, float y, float z)
{
  return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

struct Counts
{
  long long voxels = 0, background = 0;
};

// Both builds on one case; the first differing voxel is named. A sentinel
// past the box shows that neither writes beyond it.
void ExpectBuildsAgree(const mevImageDataT<short>& source, const mevImageInfo& grid, const mevVoxelBox& box,
                       const float* matrix, bool integerInput, float background, const std::string& name,
                       Counts* counts = nullptr)
{
  const size_t n = static_cast<size_t>(box.Count());
  std::vector<short> portable(n + 1, short(0x5a5a)), vectorized(n + 1, short(0x5a5a));
  ASSERT_TRUE(ResampleLinear(source, grid, box, portable.data(), matrix, integerInput, background,
                             mevResamplePath::Portable));
  ASSERT_TRUE(ResampleLinear(source, grid, box, vectorized.data(), matrix, integerInput, background,
                             mevResamplePath::AVX2))
      << name;
  for (size_t i = 0; i <= n; ++i)
    if (portable[i] != vectorized[i]) {
      ADD_FAILURE() << name << ": voxel " << i << " of " << n << " is " << vectorized[i] << ", portable "
                    << portable[i];
      return;
    }
  if (counts) {
    const short outside = ResampledPixelValue(static_cast<double>(background), integerInput, portable.data());
    counts->voxels += static_cast<long long>(n);
    for (size_t i = 0; i < n; ++i)
      counts->background += portable[i] == outside;
  }
}

// Tests that compare the AVX2 build with the portable one skip without AVX2.
using LinearResampleAVX2 = AVX2OnlyTest;

TEST_F(LinearResampleAVX2, RandomAffineMappingsGiveThePortablePixels)
{
  struct Source
  {
    const char* name;
    int size[4];
    float spacing[3];
    float b, c, offset;
    int low, high;
  };
  const Source sources[] = {
      {"13x7x5 oblique", {13, 7, 5, 1}, {1.1f, 0.9f, 1.3f}, 0.05f, -0.1f, -4.0f, -32768, 32767},
      {"2x1x1", {2, 1, 1, 1}, {1, 1, 1}, 0, 0, 0, -500, 500},
      {"9x1x6", {9, 1, 6, 1}, {2.0f, 1.0f, 0.7f}, 0.2f, 0, 3.0f, 0, 4000},
      {"33x17x9 anisotropic", {33, 17, 9, 1}, {0.8f, 0.8f, 3.0f}, 0, 0.3f, -10.0f, -1000, 3000},
  };
  struct Grid
  {
    const char* name;
    int dimension;
    int size[4];
    float spacing[3];
    mevVoxelBox box;  // empty: the whole grid
  };
  const Grid grids[] = {
      {"13x7x5", 3, {13, 7, 5, 1}, {1, 1, 1}, {}},
      {"1x1x1", 3, {1, 1, 1, 1}, {1, 1, 1}, {}},
      {"1x9x4 (x is 1)", 3, {1, 9, 4, 1}, {0.5f, 1, 1}, {}},
      {"17x3x2 fine", 3, {17, 3, 2, 1}, {0.37f, 0.9f, 2.1f}, {}},
      {"8x8x1", 3, {8, 8, 1, 1}, {1.5f, 1.5f, 1}, {}},
      {"19x6x5 box from (3, 1, 2)", 3, {19, 6, 5, 1}, {0.7f, 1.2f, 1}, {{3, 1, 2, 0}, {16, 6, 4, 1}}},
      {"11x4x3 with two time points", 4, {11, 4, 3, 2}, {1, 1, 1}, {}},
  };
  const float backgrounds[] = {0.0f, -1000.0f, 2.5f, -2.5f, 0.49999997f, 40000.0f, kNaN, -kInf};
  std::mt19937 random(2024);
  Counts counts;
  for (const Source& s : sources) {
    mevImageDataT<short> source;
    MakeImage(source, 3, s.size, s.spacing, s.b, s.c, s.offset, s.low, s.high, 11);
    for (const Grid& g : grids) {
      mevImageDataT<short> out;
      MakeImage(out, g.dimension, g.size, g.spacing, 0.1f, 0.02f, -2.0f, 0, 0, 1);
      const mevVoxelBox box = g.box.Count() ? g.box : WholeGrid(out.m_ImageInfo);
      std::vector<std::vector<float>> matrices;
      for (int k = 0; k < 4; ++k)
        matrices.push_back(RandomAffine(random, 30.0f, 0.25f, 3.0f));  // rotations, scalings, shears
      for (int k = 0; k < 3; ++k)
        matrices.push_back(RandomAffine(random, 180.0f, 0.6f, 25.0f));  // mostly outside
      matrices.push_back(RandomAffine(random, 10.0f, 0.0f, 1e6f));     // all outside
      for (size_t k = 0; k < matrices.size(); ++k)
        for (bool integerInput : {true, false}) {
          const float background = backgrounds[(k + integerInput) % std::size(backgrounds)];
          ExpectBuildsAgree(source, out.m_ImageInfo, box, matrices[k].data(), integerInput, background,
                            std::string(s.name) + " into " + g.name + ", matrix " + std::to_string(k), &counts);
        }
      ExpectBuildsAgree(source, out.m_ImageInfo, box, nullptr, true, -7.0f,
                        std::string(s.name) + " into " + g.name + ", no matrix", &counts);
    }
  }
  // The table reads inside the sources and lands outside them alike.
  EXPECT_GT(counts.background, counts.voxels / 10);
  EXPECT_LT(counts.background, counts.voxels * 9 / 10);
}

// Points on either side of the tolerance border (0.001 voxel at spacing 1)
// and on the last voxel of each axis, negative coordinates that the read
// raises to 0, values that round half away from zero and overflow the
// short range, and matrices that are not numbers.
TEST_F(LinearResampleAVX2, BorderPointsAndMatricesThatAreNoNumbersGiveThePortablePixels)
{
  const int size[4] = {11, 6, 4, 1};
  const float unit[3] = {1, 1, 1};
  mevImageDataT<short> source, out;
  MakeImage(source, 3, size, unit, 0, 0, 0, 32000, 32767, 5);
  source.SetPixelByIndex(0, -32768);
  source.SetPixelByIndex(1, 3);
  MakeImage(out, 3, size, unit, 0, 0, 0, 0, 0, 1);
  const float e = 0.001f;
  std::vector<std::vector<float>> matrices;
  for (float d : {0.0f, e, -e, std::nextafter(e, 1.0f), std::nextafter(-e, -1.0f), 0.5f, -0.5f, -0.25f, 1.0f})
    for (const std::vector<float>& m : {Translation(d, 0, 0), Translation(0, d, 0), Translation(0, 0, d),
                                        Translation(d, d, d), Translation(d + 10.0f, d - 5.0f, d + 3.0f)})
      matrices.push_back(m);
  std::vector<float> half = Translation(0.5f, 0.5f, 0.5f);
  half[0] = half[5] = half[10] = 0.5f;  // midway between voxels everywhere
  matrices.push_back(half);
  for (int k = 0; k < 16; ++k) {
    std::vector<float> m = Translation(0.25f, 0, 0);
    m[static_cast<size_t>(k)] = k % 2 ? kNaN : kInf;
    matrices.push_back(m);
  }
  for (size_t k = 0; k < matrices.size(); ++k)
    for (bool integerInput : {true, false})
      ExpectBuildsAgree(source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), matrices[k].data(), integerInput,
                        -32768.5f, "border matrix " + std::to_string(k));
  // Backgrounds converted beside inside voxels of the same eight (x from 5
  // on is outside): halves, the ends of the short range, floats beyond
  // 2^23, tiny, signed zero, infinite and not a number.
  const std::vector<float> split = Translation(5.5f, 0.3f, 0.2f);
  for (float background : {0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f, 32766.5f, 32767.5f,
                           -32767.5f, -32768.5f, -32769.0f, 8388607.5f, 8388609.0f, 1e30f, -1e30f, 1e-45f, -0.0f,
                           kNaN, kInf, -kInf})
    for (bool integerInput : {true, false})
      ExpectBuildsAgree(source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), split.data(), integerInput, background,
                        "background " + std::to_string(background));
}

// Pixels mapped so that the last one ends a readable page and an unreadable
// page precedes the first: any read before or after the buffer stops the
// test. The mappings cover the whole source, its last voxel and the border
// beyond it, also where the inside test admits points voxels beyond it.
// The pixels of an image moved between two unreadable pages while the
// object lives, so that any read before or after them ends the test.
class GuardedPixels
{
public:
  explicit GuardedPixels(mevImageDataT<short>& image)
      : m_Image(image), m_pOwned(image.m_pImageData),
        m_Pages(image.m_pImageData, static_cast<size_t>(image.GetNumberOfPixels()), true)
  {
    EXPECT_EQ(static_cast<size_t>(image.GetNumberOfPixels()) * sizeof(short) % Page(), 0u);
    EXPECT_NE(m_Pages.data(), nullptr);
    image.m_pImageData = m_Pages.data();
  }
  ~GuardedPixels() { m_Image.m_pImageData = m_pOwned; }
  short Last() const { return m_Image.m_pImageData[m_Image.GetNumberOfPixels() - 1]; }
  // A size of the image whose pixels fill two pages exactly.
  static int SlicesForTwoPages() { return static_cast<int>(Page() / 2048); }

private:
  static size_t Page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  mevImageDataT<short>& m_Image;
  short* m_pOwned;
  GuardedPages<short> m_Pages;
};

TEST_F(LinearResampleAVX2, NoReadOutsideThePixels)
{
  const int size[4] = {64, 32, GuardedPixels::SlicesForTwoPages(), 1};
  const float unit[3] = {1, 1, 1};
  mevImageDataT<short> source, out;
  MakeImage(source, 3, size, unit, 0, 0, 0, -3000, 3000, 9);
  MakeImage(out, 3, size, unit, 0, 0, 0, 0, 0, 1);
  const GuardedPixels guarded(source);
  std::mt19937 random(77);
  std::vector<std::vector<float>> matrices = {Translation(0, 0, 0), Translation(0.0009f, 0.0009f, 0.0009f),
                                              Translation(-0.0009f, -0.0009f, -0.0009f),
                                              Translation(0.6f, 0.3f, 0.2f)};
  for (int k = 0; k < 4; ++k)
    matrices.push_back(RandomAffine(random, 20.0f, 0.1f, 2.0f));
  for (size_t k = 0; k < matrices.size(); ++k)
    ExpectBuildsAgree(source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), matrices[k].data(), true, 0.0f,
                      "guarded matrix " + std::to_string(k));
  ExpectBuildsAgree(source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), nullptr, false, 0.0f, "guarded identity");
  // A spacing of metres (or an infinite one) widens the inside test to
  // voxels beyond the last one: they read the last voxel.
  for (float spacing : {2500.0f, kInf}) {
    for (int i = 0; i < 3; ++i)
      source.m_ImageInfo.m_fSpacing[i] = spacing;
    for (const std::vector<float>& m : {Translation(2.4f, 2.4f, 2.4f), Translation(-2.4f, -2.4f, -2.4f),
                                        Translation(1.0f, 0.5f, 1e9f), Translation(1.0f, -3e9f, 0.5f)})
      ExpectBuildsAgree(source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), m.data(), true, 0.0f,
                        "guarded, spacing " + std::to_string(spacing));
  }
  // The last voxel is what every point beyond the grid reads.
  const std::vector<float> beyond = Translation(2.4f, 2.4f, 2.4f);
  short last = 0;
  const mevVoxelBox corner = {{size[0] - 1, size[1] - 1, size[2] - 1, 0}, {size[0], size[1], size[2], 1}};
  ASSERT_TRUE(ResampleLinear(source, out.m_ImageInfo, corner, &last, beyond.data(), true, 0.0f,
                             mevResamplePath::Portable));
  EXPECT_EQ(last, guarded.Last());
}

// A transformation the matrix loops do not take (a 4-D affine) goes through
// the generic loop, whose unchecked read is kept inside the pixels the same
// way when a broken spacing widens the inside test beyond the last voxel.
TEST(LinearResample, GenericLoopReadsTheLastVoxelBeyondTheGrid)
{
  const int size[4] = {64, 32, GuardedPixels::SlicesForTwoPages(), 1};
  const float unit[3] = {1, 1, 1};
  mevImageDataT<short> source;
  MakeImage(source, 3, size, unit, 0, 0, 0, -3000, 3000, 5);
  const GuardedPixels guarded(source);
  for (int i = 0; i < 3; ++i)
    source.m_ImageInfo.m_fSpacing[i] = 2500.0f;
  mevTransformAffine shift;
  shift.m_iDimension = 4;
  const float beyond[4] = {2.4f, 2.4f, 2.4f, 0};
  shift.SetTranslation(beyond);
  mevImageModelingLinearT<short, float> model;
  model.SetImage(&source);
  const mevVoxelBox corner = {{size[0] - 1, size[1] - 1, size[2] - 1, 0}, {size[0], size[1], size[2], 1}};
  short last = 0;
  ASSERT_TRUE(model.TransformRegion(source.m_ImageInfo, corner, &last, &shift, 0.0f));
  EXPECT_EQ(last, guarded.Last());
}

// What the AVX2 build does not take falls back to the portable build.
TEST(LinearResample, CasesBeyondTheAVX2BuildTakeThePortableOne)
{
  const float unit[3] = {1, 1, 1};
  mevImageDataT<short> narrow, flat, out;
  const int narrowSize[4] = {1, 5, 4, 1}, flatSize[4] = {6, 5, 1, 1}, outSize[4] = {9, 4, 3, 1};
  MakeImage(narrow, 3, narrowSize, unit, 0, 0, 0, -100, 100, 3);
  MakeImage(flat, 2, flatSize, unit, 0, 0, 0, -100, 100, 4);
  MakeImage(out, 3, outSize, unit, 0, 0, 0, 0, 0, 1);
  const std::vector<float> m = Translation(-0.3f, 0.4f, 0.1f);
  for (const mevImageDataT<short>* source : {&narrow, &flat}) {
    EXPECT_FALSE(ResampleLinearAVX2Covers(*source));
    const size_t voxels = static_cast<size_t>(out.GetNumberOfPixels());
    std::vector<short> portable(voxels), automatic(voxels, 1);
    short unused = 0;
    EXPECT_FALSE(ResampleLinear(*source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), &unused, m.data(), true,
                                0.0f, mevResamplePath::AVX2));
    ASSERT_TRUE(ResampleLinear(*source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), portable.data(), m.data(),
                               true, 0.0f, mevResamplePath::Portable));
    ASSERT_TRUE(ResampleLinear(*source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), automatic.data(), m.data(),
                               true, 0.0f, mevResamplePath::Automatic));
    EXPECT_EQ(portable, automatic);
  }
}

bool Exists(const std::string& name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

// The output step of a registration on real volumes (an integer source, and
// a float-typed one whose values are truncated): the threaded, automatic
// resampling gives the portable build's pixels for every voxel.
TEST_F(LinearResampleAVX2, RegistrationOutputOfRealVolumesIsThePortableOne)
{
  const std::string folder = std::string(RAZOZO_SHARED_DATA) + "/";
  const std::string target = folder + "ab_MNI152_T1_2mm.nii.gz";
  for (const char* name : {"niivue_chris_t1.nii.gz", "ab_T1_head_2mm.nii.gz"}) {
    if (!Exists(target) || !Exists(folder + name))
      GTEST_SKIP() << "no shared image " << name << " in " << folder;
    SCOPED_TRACE(name);
    mevImageDataT<short> source, out;
    ASSERT_TRUE(source.OpenImage(folder + name));
    ASSERT_TRUE(out.OpenImage(target));
    mevTransformAffine t;
    t.m_iDimension = 3;
    const float angles[4] = {8, -5, 12, 0}, shift[4] = {7, -4, 3, 0}, centre[4] = {0, -18, 18, 0};
    t.SetRotationCenter(centre);
    t.SetRotationAngles(angles);
    t.SetTranslation(shift);
    mevImageModelingLinearT<short, float> model;
    model.SetImage(&source);
    // The NIfTI reader stores non-integer values as scaled shorts; a float
    // type code (as a float GIPL or Analyze file keeps) makes the output
    // step truncate instead of round.
    if (std::string(name) == "ab_T1_head_2mm.nii.gz")
      source.SetDataType(16);
    const bool integerInput = IsIntegerTypeCode(source.GetDataType());
    std::vector<short> portable(static_cast<size_t>(out.GetNumberOfPixels()));
    ASSERT_TRUE(ResampleLinear(source, out.m_ImageInfo, WholeGrid(out.m_ImageInfo), portable.data(),
                               t.GetMatrixPointer(), integerInput, model.OutsideValue(), mevResamplePath::Portable));
    ASSERT_TRUE(model.TransformImageThreaded(&out, &t, 3));
    long long differing = 0, inside = 0;
    for (size_t i = 0; i < portable.size(); ++i) {
      differing += out.GetImageData()[i] != portable[i];
      inside += portable[i] != 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inside, static_cast<long long>(portable.size()) / 10);
  }
}

}  // namespace
