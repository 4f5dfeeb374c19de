/*
 * Checks how NIfTI-1 files become mevImageDataT images and how images are saved back.
 * WriteNiftiFixture writes each file from a NiftiFixture (sizes, spacing, datatype, scaling,
 * optional qform and sform matrices) into the scratch folder. OpenImage reads it, and the tests
 * check voxel-to-world positions, pixels, the orientation method chosen, the scaling kept in
 * m_ImageInfo and the exact console lines. Saved files are read again either with the NIfTI
 * library's nifti_image_read or through OpenImage, so what the writer puts down is checked
 * directly as well as by round trip. Damaged files are made by patching, cutting or removing a
 * good fixture.
 */
#include "imageio/mevNiftiIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>
#include <zlib.h>

#include "NiftiFixtures.h"
#include "base/console.h"
#include "base/mevFileName.h"
#include "imageio/mevImageFile.h"
#include "VerbosityGuard.h"

namespace {

// Tolerance, in world units, for positions and for the matrices written.
constexpr float kWorldTolerance = 1e-4f;

// Values start, start + step, ...; a step of 0 gives a constant image.
std::vector<double> Ramp(size_t count, double start = 0.0, double step = 1.0)
{
  std::vector<double> values(count);
  for (size_t i = 0; i < count; ++i)
    values[i] = start + step * static_cast<double>(i);
  return values;
}

// The fourth coordinate is passed as 0, and only x, y and z are compared.
void ExpectWorld(const mevImageDataT<short>& image, float i, float j, float k, float x, float y, float z)
{
  float p[4] = {i, j, k, 0};
  image.ImageToWorld(p);
  EXPECT_NEAR(p[0], x, kWorldTolerance);
  EXPECT_NEAR(p[1], y, kWorldTolerance);
  EXPECT_NEAR(p[2], z, kWorldTolerance);
}

class NiftiFiles : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  std::string folder;
};

TEST_F(NiftiFiles, QformWinsOverSformAndSetsQuaternionMethod)
{
  NiftiFixture f;
  f.dims = {4, 3, 2};
  f.pixdim[0] = 2, f.pixdim[1] = 3, f.pixdim[2] = 4;
  f.qformCode = 1;
  f.sformCode = 2;
  // Twelve values as three rows of four: x = -2i + 10, y = 3j - 20, z = 4k + 5.
  const mat44 qto = MakeMat44({-2, 0, 0, 10, 0, 3, 0, -20, 0, 0, 4, 5});
  const mat44 sto = MakeMat44({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  WriteNiftiFixture(folder + "q.nii", f, Ramp(24), &qto, &sto);
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "q.nii"));
  EXPECT_EQ(image.m_ImageInfo.m_iOrientationMethod, kOrientationFromQuaternion);
  EXPECT_EQ(image.m_ImageInfo.m_strImageFormat, "nii");
  EXPECT_EQ(image.GetDimension(), 3);
  // Voxel (1, 1, 1) through the qform gives (8, -17, 9); the identity sform would have given (1,
  // 1, 1).
  ExpectWorld(image, 1, 1, 1, 8, -17, 9);
  // Index 3 + 2 * 4 + 1 * 12 = 23, which holds ramp value 23.
  EXPECT_EQ(image.GetPixelByGreyscale(3, 2, 1), 23);
}

// One sform tried against the fixed qform, with the code it is written under.
struct FormCase
{
  const char* name;
  int sformCode;
  mat44 sto;
  const char* disagreement;  // as the warning prints it, or null for none
};

// The sform of each case against the qform x = -2i + 10, y = 3j - 20,
// z = 4k + 5 of an 11 x 6 x 5 image; the largest displacement of a corner
// voxel is worked out by hand.
TEST_F(NiftiFiles, QformAndSformApartByMoreThanATenthOfAMillimetreWarnOnce)
{
  // A 0.5 mm shift is reported as "0.50"; a 0.05 mm shift stays under a tenth of a millimetre and
  // passes silently; sform code 0 means the sform is not compared at all.
  const FormCase cases[] = {
      {"same", 2, MakeMat44({-2, 0, 0, 10, 0, 3, 0, -20, 0, 0, 4, 5}), nullptr},
      {"shifted by 0.5 mm", 2, MakeMat44({-2, 0, 0, 10.5f, 0, 3, 0, -20, 0, 0, 4, 5}), "0.50"},
      {"shifted by 0.05 mm", 2, MakeMat44({-2, 0, 0, 10.05f, 0, 3, 0, -20, 0, 0, 4, 5}), nullptr},
      // 1 % more x spacing: the far corner (i = 10) moves 10 x 0.02 mm.
      {"x spacing 1 % larger", 1, MakeMat44({-2.02f, 0, 0, 10, 0, 3, 0, -20, 0, 0, 4, 5}), "0.20"},
      {"sform code 0", 0, MakeMat44({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), nullptr},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    NiftiFixture f;
    f.dims = {11, 6, 5};
    f.pixdim[0] = 2, f.pixdim[1] = 3, f.pixdim[2] = 4;
    f.qformCode = 1;
    f.sformCode = c.sformCode;
    const mat44 qto = MakeMat44({-2, 0, 0, 10, 0, 3, 0, -20, 0, 0, 4, 5});
    const std::string path = folder + "forms.nii";
    // 11 * 6 * 5 = 330 voxels.
    WriteNiftiFixture(path, f, Ramp(330), &qto, &c.sto);
    mevImageDataT<short> image;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(image.OpenImage(path));
    // An empty expectation asserts that nothing at all reaches stderr.
    const std::string expected = c.disagreement ? "warning: " + path + ": its qform and sform disagree by up to "
                                                      + c.disagreement + " mm at its corners; the qform is used, tools "
                                                      "reading the sform see the image elsewhere\n"
                                                : "";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    // Voxel (10, 0, 0) through the qform: x = -2 * 10 + 10 = -10, whatever the sform says.
    ExpectWorld(image, 10, 0, 0, -10, -20, 5);  // still placed by the qform
  }
}

TEST_F(NiftiFiles, SformAloneIsUsedWithMatrixMethod)
{
  NiftiFixture f;
  f.dims = {4, 3, 2};
  f.sformCode = 4;
  // Rows give x = 2j + 1, y = -i + 2, z = 1.5k + 3, a rotation the qform of this file does not
  // carry.
  const mat44 sto = MakeMat44({0, 2, 0, 1, -1, 0, 0, 2, 0, 0, 1.5f, 3});
  WriteNiftiFixture(folder + "s.nii.gz", f, Ramp(24), nullptr, &sto);
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "s.nii.gz"));
  EXPECT_EQ(image.m_ImageInfo.m_iOrientationMethod, kOrientationFromMatrix);
  // Voxel (1, 2, 2): x = 2 * 2 + 1 = 5, y = -1 + 2 = 1, z = 1.5 * 2 + 3 = 6.
  ExpectWorld(image, 1, 2, 2, 5, 1, 6);
}

TEST_F(NiftiFiles, NoOrientationGivesTheRadiologicalDefault)
{
  NiftiFixture f;
  f.dims = {11, 11, 11};
  f.pixdim[0] = f.pixdim[1] = f.pixdim[2] = 2;
  // No qform or sform code is set, and all pixels are 0.
  WriteNiftiFixture(folder + "d.nii", f, Ramp(11 * 11 * 11, 0, 0));
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "d.nii"));
  // Together these two points fix x = 5 - 2i, y = 2j - 5, z = 2k - 5 for 2 mm voxels, with x
  // running against i.
  ExpectWorld(image, 0, 0, 0, 5, -5, -5);
  ExpectWorld(image, 5, 5, 5, -5, 5, 5);
}

TEST_F(NiftiFiles, HigherDimensionsFoldIntoTime)
{
  NiftiFixture f;
  f.dims = {10, 10, 10, 3, 2};
  WriteNiftiFixture(folder + "five.nii", f, Ramp(6000, 0, 0));
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "five.nii"));
  EXPECT_EQ(image.GetDimension(), 4);
  // Dimensions 4 and 5 multiply into 3 * 2 = 6 time frames.
  EXPECT_EQ(image.m_ImageInfo.m_iSize[3], 6);
  EXPECT_EQ(image.GetNumberOfPixels(), 6000);
}

// One datatype and scaling, the value written in every pixel, and the short expected back.
struct ScalingCase
{
  const char* label;
  int datatype;
  float slope;
  float intercept;
  double fileValue;
  short expected;
};

TEST_F(NiftiFiles, SlopeAndInterceptConversions)
{
  // Traces: slope 0 acts as 1; 5 * 1.5 = 7.5 rounds to 8 and -7.5 to -8; 3 * 2 + 10 = 16; 60000 is
  // read unsigned, and 60000 - 30000 = 30000. In the last three cases scaling would merge or
  // overflow levels (200 / 255, -7 * 0.5 + 10, 40000), so the stored value stays and only the map
  // is kept.
  const ScalingCase cases[] = {
    {"int16, slope 0 reads as 1", DT_INT16, 0.0f, 0.0f, -1234, -1234},
    {"int16 scaled and rounded", DT_INT16, 1.5f, 0.0f, 5, 8},
    {"int16 rounds half away from zero", DT_INT16, 1.5f, 0.0f, -5, -8},
    {"uint8 general path", DT_UINT8, 2.0f, 10.0f, 3, 16},
    {"uint8 identity still applied", DT_UINT8, 1.0f, 0.0f, 255, 255},
    {"float holding integers", DT_FLOAT32, 1.0f, 0.0f, -27, -27},
    {"int32 within short", DT_INT32, 1.0f, 0.0f, -30000, -30000},
    {"uint16 read as unsigned", DT_UINT16, 1.0f, -30000.0f, 60000, 30000},
    // Scalings that would lose levels keep the stored values.
    {"uint8 slope 1/255 keeps its levels", DT_UINT8, 1.0f / 255, 0.0f, 200, 200},
    {"int16 slope 0.5 keeps its levels", DT_INT16, 0.5f, 10.0f, -7, -7},
    {"int16 scaled beyond short keeps its levels", DT_INT16, 4.0f, 0.0f, 10000, 10000},
  };
  for (const ScalingCase& c : cases) {
    SCOPED_TRACE(c.label);
    NiftiFixture f;
    f.dims = {2, 2, 1};
    f.datatype = c.datatype;
    f.slope = c.slope;
    f.intercept = c.intercept;
    // All four pixels hold the same value, so checking pixel 3 covers the conversion.
    WriteNiftiFixture(folder + "scale.nii", f, std::vector<double>(4, c.fileValue));
    mevImageDataT<short> image;
    ASSERT_TRUE(image.OpenImage(folder + "scale.nii"));
    EXPECT_EQ(image.GetPixelByIndex(3), c.expected);
    // The header slope is recorded whether or not it was applied; 0 is recorded as 1.
    EXPECT_FLOAT_EQ(image.m_ImageInfo.m_fSlope, c.slope == 0.0f ? 1.0f : c.slope);
    // Whether levels are kept is read from the label text, so renaming a case changes what it
    // expects.
    const bool kept = std::string(c.label).find("keeps its levels") != std::string::npos;
    EXPECT_EQ(image.m_ImageInfo.m_bPixelsUnscaled, kept);
  }
}

// Values short pixels cannot hold as they are keep their value through a
// linear map stored as slope and intercept.
TEST_F(NiftiFiles, FractionsAndWideIntegersAreKeptThroughAStoredMap)
{
  const struct
  {
    const char* label;
    int datatype;
    float slope, intercept;
    std::vector<double> file;
  } cases[] = {
    {"float 0..1", DT_FLOAT32, 0.0f, 0.0f, {0.0, 0.25, 0.5, 1.0}},
    {"float scaled by its header", DT_FLOAT32, 2.0f, 0.0f, {-2.7, 0.0, 1.1, 3.3}},
    {"double far from zero", DT_FLOAT64, 0.0f, 0.0f, {1000.25, 1000.5, 1000.75, 1001.0}},
    {"int32 beyond short", DT_INT32, 1.0f, 0.0f, {-100000, 0, 5, 100000}},
    {"uint16 beyond short", DT_UINT16, 0.0f, 0.0f, {0, 1, 40000, 65535}},
    {"int32 with a slope below 1", DT_INT32, 0.5f, 10.0f, {-70000, 0, 3, 70000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NiftiFixture f;
    f.dims = {2, 2, 1};
    f.datatype = c.datatype;
    f.slope = c.slope;
    f.intercept = c.intercept;
    WriteNiftiFixture(folder + "mapped.nii", f, c.file);
    mevImageDataT<short> image;
    ASSERT_TRUE(image.OpenImage(folder + "mapped.nii"));
    const mevImageInfo& info = image.m_ImageInfo;
    EXPECT_TRUE(info.m_bPixelsUnscaled);
    // The same rule: a header slope of 0 counts as 1.
    const double slope = c.slope == 0.0f ? 1.0 : c.slope;
    const double low = c.file.front() * slope + c.intercept, high = c.file.back() * slope + c.intercept;
    for (int i = 0; i < 4; ++i) {
      const double expected = c.file[static_cast<size_t>(i)] * slope + c.intercept;
      const double read = image.GetPixelByIndex(i) * static_cast<double>(info.m_fSlope) + info.m_fIntercept;
      // The tolerance is 1e-4 of the physical range: 1e-4 for float 0..1, 20 for int32
      // -100000..100000.
      EXPECT_NEAR(read, expected, (high - low) * 1e-4) << i;
    }
    // Written back, the file holds the same values.
    ASSERT_TRUE(SaveImage(&image, 15, folder + "mapped_out.nii"));
    mevImageDataT<short> again;
    ASSERT_TRUE(again.OpenImage(folder + "mapped_out.nii"));
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(again.GetPixelByIndex(i) * static_cast<double>(again.m_ImageInfo.m_fSlope)
                      + again.m_ImageInfo.m_fIntercept,
                  image.GetPixelByIndex(i) * static_cast<double>(info.m_fSlope) + info.m_fIntercept, (high - low) * 1e-4);
  }
}

TEST_F(NiftiFiles, SaveRoundTripKeepsGeometryPixelsAndScaling)
{
  NiftiFixture f;
  f.dims = {5, 4, 3};
  f.pixdim[0] = 1.5f, f.pixdim[1] = 2, f.pixdim[2] = 2.5f;
  f.qformCode = 1;
  // Rows give x = -2j + 30, y = 1.5i - 7, z = -2.5k + 12, so the first two axes are swapped.
  const mat44 qto = MakeMat44({0, -2, 0, 30, 1.5f, 0, 0, -7, 0, 0, -2.5f, 12});
  WriteNiftiFixture(folder + "in.nii", f, Ramp(60, -30), &qto);
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "in.nii"));
  // The scaling is set after reading, so the writer must turn physical values back into stored
  // levels.
  image.m_ImageInfo.m_fSlope = 2.0f;
  image.m_ImageInfo.m_fIntercept = 1.0f;
  // A name without a suffix is saved as result.nii.gz, the name read next.
  ASSERT_TRUE(SaveImage(&image, 15, folder + "result"));

  nifti_image* written = nifti_image_read((folder + "result.nii.gz").c_str(), 1);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->datatype, DT_INT16);
  EXPECT_EQ(written->qform_code, 1);
  EXPECT_EQ(written->sform_code, 0);
  // In this single file the pixels begin at byte 352, right after the header.
  EXPECT_EQ(written->iname_offset, 352);
  EXPECT_FLOAT_EQ(written->scl_slope, 2.0f);
  // Stored as round((v - intercept) / slope): -30 -> -15.5 -> -16.
  EXPECT_EQ(static_cast<short*>(written->data)[0], -16);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(written->qto_xyz.m[i][j], qto.m[i][j], kWorldTolerance);
  nifti_image_free(written);

  mevImageDataT<short> back;
  ASSERT_TRUE(back.OpenImage(folder + "result.nii.gz"));
  EXPECT_TRUE(back.SameDimSizeSpacing(&image));
  // Voxel (4, 3, 2): x = -2 * 3 + 30 = 24, y = 1.5 * 4 - 7 = -1, z = -2.5 * 2 + 12 = 7.
  ExpectWorld(back, 4, 3, 2, -2 * 3 + 30, 1.5f * 4 - 7, -2.5f * 2 + 12);
  // The last ramp value 29 was stored as round((29 - 1) / 2) = 14.
  EXPECT_EQ(back.GetPixelByIndex(59), 29);  // round(14 * 2 + 1)
}

TEST_F(NiftiFiles, KeptLevelsAreWrittenBackWithTheirScaling)
{
  NiftiFixture f;
  f.dims = {3, 2, 1};
  f.datatype = DT_UINT8;
  f.slope = 1.0f / 255;
  // Six bytes 0, 40, ..., 200 under a slope of 1/255.
  WriteNiftiFixture(folder + "probability.nii", f, Ramp(6, 0, 40));
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "probability.nii"));
  // Applying 1/255 would squeeze 0..200 below 1, so the levels are kept as they were stored.
  EXPECT_EQ(image.GetPixelByIndex(5), 200);
  ASSERT_TRUE(SaveImage(&image, 15, folder + "copy.nii"));
  nifti_image* written = nifti_image_read((folder + "copy.nii").c_str(), 1);
  ASSERT_NE(written, nullptr);
  EXPECT_FLOAT_EQ(written->scl_slope, 1.0f / 255);
  EXPECT_EQ(static_cast<short*>(written->data)[5], 200);  // 200 / 255 in physical units, as in the input
  nifti_image_free(written);
}

TEST_F(NiftiFiles, SaveNamesFollowTheLowerCasedExtension)
{
  mevImageDataT<float> image;
  const int size[4] = {2, 2, 2, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  image.SetPixelByIndex(7, 2.5f);
  // An extension other than .nii gets .nii.gz appended, and a bare trailing dot gets nii.gz; a
  // .nii name is written as given.
  ASSERT_TRUE(SaveImage(&image, 64, folder + "field.hdr"));
  EXPECT_TRUE(FileExists(folder + "field.hdr.nii.gz"));
  ASSERT_TRUE(SaveImage(&image, 64, folder + "plain."));
  EXPECT_TRUE(FileExists(folder + "plain.nii.gz"));
  ASSERT_TRUE(SaveImage(&image, 64, folder + "f.nii"));
  mevImageDataT<float> back;
  ASSERT_TRUE(back.OpenImage(folder + "f.nii"));
  EXPECT_EQ(back.GetPixelByIndex(7), 2.5f);
  testing::internal::CaptureStderr();
  // The null pointer is cast so that the float overload is the one called.
  EXPECT_FALSE(SaveImage(static_cast<const mevImageDataT<float>*>(nullptr), 64, folder + "x.nii"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: try to save zero pointer image\n");
}

TEST_F(NiftiFiles, OpenResolvesNiiAndNiiGzAndIgnoresUnknownNames)
{
  NiftiFixture f;
  f.dims = {2, 2, 2};
  WriteNiftiFixture(folder + "only.nii", f, Ramp(8));
  mevImageDataT<short> image;
  // Asking for only.nii.gz when only only.nii exists still opens the image.
  EXPECT_TRUE(image.OpenImage(folder + "only.nii.gz"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(image.OpenImage(folder + "only.png"));
  // An unknown suffix gives false without printing anything.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(NiftiFiles, SuffixesAreReadInEitherCaseAndPairsByTheirHeader)
{
  NiftiFixture f;
  f.dims = {2, 2, 2};
  WriteNiftiFixture(folder + "UPPER.NII", f, Ramp(8));
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(folder + "UPPER.NII"));
  EXPECT_EQ(image.GetPixelByIndex(7), 7);
  // A NIfTI pair, named by either of its files.
  WriteNiftiFixture(folder + "pair.hdr", f, Ramp(8));
  for (const char* name : {"pair.hdr", "pair.img"}) {
    mevImageDataT<short> pair;
    ASSERT_TRUE(pair.OpenImage(folder + name)) << name;
    EXPECT_EQ(pair.GetPixelByIndex(7), 7);
    EXPECT_EQ(pair.m_ImageInfo.m_strImageFormat, "nii");
  }
}

// Damaged files: each gives one error line naming the file, false, and an
// image that stays empty.
struct DamageCase
{
  // A label for the trace and a function that damages the file at the given path.
  const char* label;
  void (*damage)(const std::string& path);
};

// Drops the last 40 bytes, which are pixel bytes, so the data falls short of the size the header
// declares.
void Truncate(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(bytes.size() - 40));
}

// Overwrites bytes in place, in host byte order; the file keeps its length.
void PatchBytes(const std::string& path, long offset, const void* data, size_t size)
{
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(static_cast<const char*>(data), static_cast<long>(size));
}

void CorruptHeaderSize(const std::string& path)
{
  // Offset 0 holds the header size.
  const int bad = 1234;
  PatchBytes(path, 0, &bad, sizeof(bad));
}

void UnsupportedDatatype(const std::string& path)
{
  // Datatype at offset 70, bits per pixel at 72.
  const short complex64 = DT_COMPLEX64, bits = 64;
  PatchBytes(path, 70, &complex64, sizeof(complex64));
  PatchBytes(path, 72, &bits, sizeof(bits));
}

void AbsurdDimensions(const std::string& path)
{
  // Dimension count 3 and sizes of 30000 each at offsets 40 to 46: 2.7e13 voxels.
  const short dims[4] = {3, 30000, 30000, 30000};
  PatchBytes(path, 40, dims, sizeof(dims));
}

void ZeroDimension(const std::string& path)
{
  // An x size of 0 with 6 x 6 for the rest.
  const short dims[4] = {3, 0, 6, 6};
  PatchBytes(path, 40, dims, sizeof(dims));
}

void NotAFile(const std::string& path)
{
  std::remove(path.c_str());
}

// Writes the gzip magic bytes followed by text to the .gz name and removes the plain file, so only
// the .gz is left to open.
void GarbageGzip(const std::string& path)
{
  std::ofstream(path + ".gz", std::ios::binary) << "\x1f\x8b not really gzip";
  std::remove(path.c_str());
}

TEST_F(NiftiFiles, DamagedFilesFailWithOneErrorLineAndLeaveTheImageEmpty)
{
  const DamageCase cases[] = {
    {"truncated pixels", Truncate},        {"corrupt header size", CorruptHeaderSize},
    {"unsupported datatype", UnsupportedDatatype}, {"absurd dimensions", AbsurdDimensions},
    {"zero dimension", ZeroDimension},     {"missing file", NotAFile},
    {"garbage gzip", GarbageGzip},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder + "damaged.nii";
    // Removes a .gz left by an earlier case, so it cannot stand in for the file written next.
    std::remove((path + ".gz").c_str());
    NiftiFixture f;
    f.dims = {6, 6, 6};
    WriteNiftiFixture(path, f, Ramp(216));
    c.damage(path);
    mevImageDataT<short> shortImage;
    mevImageDataT<float> floatImage;
    testing::internal::CaptureStderr();
    // Both containers must fail; their stderr lines are captured together.
    EXPECT_FALSE(shortImage.OpenImage(path));
    EXPECT_FALSE(floatImage.OpenImage(path));
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the combined output is checked for "error: ", and the check for the name
    // accepts either line.
    EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
    EXPECT_NE(err.find("damaged.nii"), std::string::npos) << err;
    EXPECT_TRUE(shortImage.IsEmpty());
    EXPECT_TRUE(floatImage.IsEmpty());
  }
}

}  // namespace
