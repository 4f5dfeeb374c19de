/*
 * Checks the GIPL writer and reader on short and float images, and the reading of big-endian
 * Analyze pairs through OpenGipl and ReadAnalyze. Each test builds an image or a file in the
 * scratch folder the Gipl fixture sets up. It writes it with SaveImage or SaveGipl, or patches its
 * bytes, then reads it back through OpenImage, OpenGipl or ReadAnalyze. It then compares sizes,
 * pixels, orientation method, geometry and the exact console lines. Verbosity stays at 0 unless a
 * test raises it locally, so success lines show up only where a test asks for them.
 */
#include "imageio/mevGiplIO.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "NiftiFixtures.h"
#include "base/console.h"
#include "imageio/mevAnalyzeIO.h"
#include "base/mevFileName.h"
#include "imageio/mevImageFile.h"
#include "VerbosityGuard.h"

namespace {

// Reads the whole file so that a test can patch bytes at fixed offsets and write them back with
// WriteBytes, which truncates first.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<long>(bytes.size()));
}

// A short image 5x4x3 with an oblique geometry; left-handed when qfac < 0.
void MakeImage(mevImageDataT<short>& image, float qfac, int nz = 3)
{
  // Dimension 3 with a time size of 1 gives 5 x 4 x 3 = 60 pixels; nz lets a test make a
  // single-slice image.
  const int size[4] = {5, 4, nz, 1};
  const float spacing[4] = {1.5f, 2, 2.5f, 1};
  mevImageInfo orientation;
  orientation.m_fQuaternB = 0.1f;
  orientation.m_fQuaternD = -0.2f;
  // The nonzero quaternion b and d make the rotation oblique, and the offset is the origin, so a
  // lost direction or origin shows in the matrix comparison.
  orientation.m_fQuaternOffset[0] = 10, orientation.m_fQuaternOffset[1] = -20, orientation.m_fQuaternOffset[2] = 5;
  orientation.m_fQuaternFac = qfac;
  // Derives the orientation from the quaternion fields just set, before NewImage takes it as the
  // image's geometry.
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  image.NewImage(3, size, spacing, &orientation);
  // Values run -500, -463, ..., up to 59 * 37 - 500 = 1683 for the last pixel: all fit a short and
  // all differ, so a pixel read from the wrong place fails.
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>(i * 37 - 500));
}

void ExpectSameGeometry(const mevImageInfo& a, const mevImageInfo& b)
{
  // Compares the three rows of rotation, scale and translation column by column; the tolerance
  // absorbs float rounding through the file.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(a.m_fImageToWorldMatrix[r][c], b.m_fImageToWorldMatrix[r][c], 1e-4f) << r << c;
}

class Gipl : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
  }
  // Holds verbosity at 0 for the fixture's lifetime.
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  std::string folder;
};

TEST_F(Gipl, WrittenBigEndianAndReadBackWithEveryHeaderField)
{
  mevImageDataT<short> image;
  MakeImage(image, 1.0f);
  image.SetGiplFlags(3);
  image.SetGiplUserValue(4242);
  ASSERT_TRUE(SaveImage(&image, 15, folder + "right.gipl"));
  const std::vector<unsigned char> bytes = ReadBytes(folder + "right.gipl");
  // 256 header bytes plus 60 pixels of 2 bytes each = 376 bytes.
  ASSERT_EQ(bytes.size(), 256u + 60 * 2);
  // The x size 5 is a 16-bit big-endian value at offset 0, so its high byte 0 comes first.
  EXPECT_EQ(bytes[0], 0);  // x size 5, big-endian
  EXPECT_EQ(bytes[1], 5);
  // The last four header bytes hold fixed values; the damage test's "wrong magic" case overwrites
  // byte 252 of them.
  EXPECT_EQ(bytes[252], 0x2A);
  EXPECT_EQ(bytes[253], 0xE3);
  EXPECT_EQ(bytes[254], 0x89);
  EXPECT_EQ(bytes[255], 0xB8);
  mevImageDataT<short> read;
  ASSERT_TRUE(read.OpenImage(folder + "right.gipl"));
  EXPECT_TRUE(read.SameDimSizeSpacing(&image));
  EXPECT_EQ(read.GetDataType(), 15);
  EXPECT_EQ(read.GetGiplFlags(), 3);
  EXPECT_EQ(read.GetGiplUserValue(), 4242);
  // Pixel 59 is the last one: 59 * 37 - 500 = 1683.
  EXPECT_EQ(read.GetPixelByIndex(59), 59 * 37 - 500);
  // A right-handed image (qfac 1) comes back as directions plus origin rather than as a
  // quaternion, yet its image-to-world matrix matches the one written.
  EXPECT_EQ(read.m_ImageInfo.m_iOrientationMethod, kOrientationFromRotationOrigin);  // right-handed: directions + origin
  ExpectSameGeometry(read.m_ImageInfo, image.m_ImageInfo);
  EXPECT_EQ(read.m_ImageInfo.m_strImageFormat, "gipl");
}

TEST_F(Gipl, LeftHandedImagesKeepTheirFullMatrix)
{
  mevImageDataT<short> image;
  MakeImage(image, -1.0f);
  ASSERT_TRUE(SaveGipl(&image, 15, folder + "left.gipl"));
  mevImageDataT<short> read;
  ASSERT_TRUE(read.OpenGipl(folder + "left.gipl"));
  // With qfac -1 the reader keeps the whole matrix as the orientation method, and the geometry
  // still matches.
  EXPECT_EQ(read.m_ImageInfo.m_iOrientationMethod, kOrientationFromMatrix);
  ExpectSameGeometry(read.m_ImageInfo, image.m_ImageInfo);
}

TEST_F(Gipl, ZeroDirectionsMeanSpacingOnlyAndSizesDecideTheDimension)
{
  mevImageDataT<short> image;
  MakeImage(image, 1.0f, 1);
  ASSERT_TRUE(SaveGipl(&image, 15, folder + "flat.gipl"));
  std::vector<unsigned char> bytes = ReadBytes(folder + "flat.gipl");
  // Zeroes the 80 bytes from offset 106 to 185, which this test treats as the direction fields, so
  // the reader has only the spacing to go on.
  for (int i = 106; i < 186; ++i)
    bytes[static_cast<size_t>(i)] = 0;  // no directions
  WriteBytes(folder + "flat.gipl", bytes);
  mevImageDataT<short> read;
  ASSERT_TRUE(read.OpenImage(folder + "flat.gipl"));
  EXPECT_EQ(read.GetDimension(), 3);  // a single-slice file is 3-D with size z = 1
  EXPECT_EQ(read.m_ImageInfo.m_iSize[2], 1);
  EXPECT_EQ(read.m_ImageInfo.m_iOrientationMethod, kOrientationFromSpacing);
  // With spacing only and no origin, voxel (2, 1) maps to x = 2 * 1.5 = 3 and y = 1 * 2 = 2.
  float p[4] = {2, 1, 0, 0};
  read.ImageToWorld(p);
  EXPECT_FLOAT_EQ(p[0], 3.0f);
  EXPECT_FLOAT_EQ(p[1], 2.0f);
}

TEST_F(Gipl, PixelTypesMustMatchTheContainer)
{
  mevImageDataT<float> field;
  const int size[4] = {3, 3, 2, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  field.NewImage(3, size, spacing, &orientation);
  field.SetPixelByIndex(4, 2.5f);
  // Type 64 matches the float container, so the float reader gets the values back exactly.
  ASSERT_TRUE(SaveGipl(&field, 64, folder + "field.gipl"));
  mevImageDataT<float> floatRead;
  ASSERT_TRUE(floatRead.OpenGipl(folder + "field.gipl"));
  EXPECT_EQ(floatRead.GetPixelByIndex(4), 2.5f);
  // A short image keeps float values through a stored map.
  mevImageDataT<short> shortRead;
  ASSERT_TRUE(shortRead.OpenGipl(folder + "field.gipl"));
  // A short container reads float pixels as stored levels plus a slope and intercept; the level *
  // slope + intercept gives back 2.5, and pixel 3, never set, gives back 0.
  const mevImageInfo& mapped = shortRead.m_ImageInfo;
  EXPECT_TRUE(mapped.m_bPixelsUnscaled);
  EXPECT_NEAR(shortRead.GetPixelByIndex(4) * mapped.m_fSlope + mapped.m_fIntercept, 2.5, 1e-3);
  EXPECT_NEAR(shortRead.GetPixelByIndex(3) * mapped.m_fSlope + mapped.m_fIntercept, 0.0, 1e-3);
  // A float image takes no short file.
  mevImageDataT<short> shorts;
  shorts.NewImage(3, size, spacing, &orientation);
  ASSERT_TRUE(SaveGipl(&shorts, 15, folder + "shorts.gipl"));
  mevImageDataT<float> wrong;
  // A float container refuses a short file with this exact line, and the image stays empty.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(wrong.OpenGipl(folder + "shorts.gipl"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: Open Image:" + folder
                + "shorts.gipl failed because unmatched data type from image file and the gipltemplate reader !\n");
  EXPECT_TRUE(wrong.IsEmpty());

  mevImageDataT<short> image;
  MakeImage(image, 1.0f);
  // Raises verbosity to 1 for the rest of the test so the writer's success line reaches stdout.
  const VerbosityGuard chatty(1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Saving a short image as type 64 first prints the type on stdout, then reports the mismatch on
  // stderr and returns false.
  EXPECT_FALSE(SaveGipl(&image, 64, folder + "wrong.gipl"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: unmatched data type from image and saving type !\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "success: image data type GIPL_FLOAT\n");
  testing::internal::CaptureStderr();
  // Type 0 is refused with a line of its own that has no "error: " prefix.
  EXPECT_FALSE(SaveGipl(&image, 0, folder + "none.gipl"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "set idatatype before save image\n");
}

// One way to damage a good file: a label for the trace and a function that changes a copy of its
// bytes.
struct Damage
{
  const char* label;
  void (*apply)(std::vector<unsigned char>&);
};

TEST_F(Gipl, DamagedFilesFailWithOneLineAndAnEmptyImage)
{
  // The header is cut to 100 of its 256 bytes; byte 252 changes; the last 10 pixel bytes go; the
  // high bytes of the three sizes become 0xFF, so x = 0xFF05 = 65285, y = 65284, z = 65283; byte 9
  // becomes 99.
  const Damage cases[] = {
    {"truncated header", [](std::vector<unsigned char>& b) { b.resize(100); }},
    {"wrong magic", [](std::vector<unsigned char>& b) { b[252] = 1; }},
    {"short pixel section", [](std::vector<unsigned char>& b) { b.resize(b.size() - 10); }},
    {"absurd sizes", [](std::vector<unsigned char>& b) { b[0] = b[2] = b[4] = 0xFF; }},
    {"unknown type", [](std::vector<unsigned char>& b) { b[9] = 99; }},
  };
  mevImageDataT<short> image;
  MakeImage(image, 1.0f);
  ASSERT_TRUE(SaveGipl(&image, 15, folder + "good.gipl"));
  const std::vector<unsigned char> good = ReadBytes(folder + "good.gipl");
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh copy of the good bytes, so damages never add up.
    std::vector<unsigned char> bytes = good;
    c.apply(bytes);
    WriteBytes(folder + "bad.gipl", bytes);
    mevImageDataT<short> read;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read.OpenImage(folder + "bad.gipl"));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind at position 0 checks only that the output starts with "error: ".
    EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
    EXPECT_NE(err.find("bad.gipl"), std::string::npos) << err;
    // Exactly one newline means exactly one line of output.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(read.IsEmpty());
  }
}

// An Analyze pair written by the test: big-endian header, rows y = 0, 1, 2.
void WriteAnalyze(const std::string& stem, short datatype, int nx, int ny, int nz, int nt, float pixdimX)
{
  // A 348-byte header, zero except for the fields set below, all written big-endian.
  std::vector<unsigned char> header(348, 0);
  // Writes a 16-bit value high byte first.
  auto put16 = [&](int offset, short v) {
    header[static_cast<size_t>(offset)] = static_cast<unsigned char>((v >> 8) & 0xFF);
    header[static_cast<size_t>(offset + 1)] = static_cast<unsigned char>(v & 0xFF);
  };
  // Reverses the four bytes of the float as they lie in memory, which gives big-endian order on a
  // little-endian host.
  auto putFloat = [&](int offset, float v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    for (int i = 0; i < 4; ++i)
      header[static_cast<size_t>(offset + i)] = b[3 - i];
  };
  // 348 = 0x015C in bytes 2 and 3; bytes 0 and 1 stay zero, making a 32-bit big-endian header
  // size.
  header[2] = 0x01, header[3] = 0x5C;  // 348
  // Dimension count 4 at offset 40, then the x, y, z and t sizes at 42 to 48.
  put16(40, 4), put16(42, static_cast<short>(nx)), put16(44, static_cast<short>(ny)), put16(46, static_cast<short>(nz));
  put16(48, static_cast<short>(nt));
  // Datatype at 70; bits per pixel at 72 is always 16, whatever the datatype.
  put16(70, datatype), put16(72, 16);
  // Spacing for x, y and z at 80, 84 and 88; y and z are fixed at 2 and 3.
  putFloat(80, pixdimX), putFloat(84, 2.0f), putFloat(88, 3.0f);
  WriteBytes(stem + ".hdr", header);
  std::vector<unsigned char> pixels;
  // max(1, ...) still writes one slice or frame when nz or nt is 0. Every pixel is the two
  // big-endian bytes of its index, whatever the datatype says.
  for (int i = 0; i < nx * ny * std::max(1, nz) * std::max(1, nt); ++i) {
    const short v = static_cast<short>(i);
    pixels.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    pixels.push_back(static_cast<unsigned char>(v & 0xFF));
  }
  WriteBytes(stem + ".img", pixels);
}

TEST_F(Gipl, AnalyzePairsAreReadWithTheirRowsReversed)
{
  // A 4 x 3 image with one slice, a frame count of 0 and an x spacing of 0.
  WriteAnalyze(folder + "pair", 4, 4, 3, 1, 0, 0.0f);
  for (const char* name : {"pair.img", "pair.hdr"}) {
    SCOPED_TRACE(name);
    mevImageDataT<short> image;
    ASSERT_TRUE(image.OpenGipl(folder + name));
    // Rows come out in reverse, so image row 0 is file row 2, which starts at index 2 * 4 = 8.
    EXPECT_EQ(image.GetPixelByGreyscale(0, 0), 8);  // the file's row 2
    // Image (3, 2) is file row 0, column 3, which holds 3.
    EXPECT_EQ(image.GetPixelByGreyscale(3, 2), 3);  // row 0 last
    EXPECT_EQ(image.GetDimension(), 2);              // one slice, one frame
    EXPECT_EQ(image.m_ImageInfo.m_fSpacing[0], 1.0f);  // pixdim 0 gives 1
    EXPECT_EQ(image.m_ImageInfo.m_fSpacing[1], 2.0f);
    EXPECT_EQ(image.m_ImageInfo.m_strImageFormat, "hdr");
  }
}

TEST_F(Gipl, AnalyzeFrameCountZeroGivesAVolume)
{
  // Two slices with a frame count of 0.
  WriteAnalyze(folder + "volume", 4, 4, 3, 2, 0, 1.0f);
  mevImageDataT<short> image;
  ASSERT_EQ(ReadAnalyze(folder + "volume.hdr", &image, true), 0);
  EXPECT_EQ(image.GetDimension(), 3);
  EXPECT_EQ(image.m_ImageInfo.m_iSize[3], 1);
  // Slice 1 starts at 12, file row 2 adds 8 and column 1 adds 1: 21.
  EXPECT_EQ(image.GetPixelByGreyscale(1, 0, 1), 12 + 8 + 1);  // slice 1, file row 2
}

TEST_F(Gipl, AnalyzeBytesAreReadIntoShorts)
{
  // The fixture writes two bytes a pixel (high byte first), so the 24
  // one-byte pixels of a uint8 header alternate 0 and 0, 1, ..., 11.
  WriteAnalyze(folder + "bytes", 2, 4, 3, 2, 1, 1.0f);
  mevImageDataT<short> image;
  // ReadAnalyze returns 0 on success and -1 on failure.
  ASSERT_EQ(ReadAnalyze(folder + "bytes.img", &image, true), 0);
  EXPECT_EQ(image.GetPixelMin(), 0);
  EXPECT_EQ(image.GetPixelMax(), 11);
  // The shared SPM templates are such pairs.
  const std::string shared = std::string(RAZOZO_SHARED_DATA) + "/analyze/spm99_avg152T1.img";
  if (FileExists(shared)) {
    ASSERT_TRUE(image.OpenImage(shared));
    EXPECT_EQ(image.m_ImageInfo.m_iSize[0], 91);
    EXPECT_EQ(image.GetPixelMax(), 255);
  }
}

TEST_F(Gipl, AnalyzeRefusesLittleEndianHeadersAndOtherTypes)
{
  WriteAnalyze(folder + "little", 4, 4, 3, 1, 1, 1.0f);
  std::vector<unsigned char> header = ReadBytes(folder + "little.hdr");
  // 348 written little-endian reads big-endian as 0x5C010000 = 1543569408, which the error prints
  // beside 348.
  header[0] = 0x5C, header[1] = 0x01, header[2] = 0, header[3] = 0;  // 348 little-endian
  WriteBytes(folder + "little.hdr", header);
  mevImageDataT<short> image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadAnalyze(folder + "little.hdr", &image, true), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: magic number didn't match ANALYZE image (348, 1543569408)\n");
  // Datatype 64 is refused by the short reader.
  WriteAnalyze(folder + "doubles", 64, 4, 3, 1, 1, 1.0f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadAnalyze(folder + "doubles.img", &image, true), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unmatched data type"), std::string::npos);
  testing::internal::CaptureStderr();
  // A missing header gives -1 and this exact line, which keeps the space before its newline.
  EXPECT_EQ(ReadAnalyze(folder + "absent.hdr", &image, true), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: couldn't open " + folder + "absent.hdr for read \n");
}

}  // namespace
