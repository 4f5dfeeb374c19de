// Written NIfTI files: the header the reference library lays out for our
// header record (as the files were always written), and files every reader
// opens: nibabel reads back the values and the voxel-to-world matrix.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "NiftiFixtures.h"
#include "base/console.h"
#include "imageio/mevImageFile.h"
#include "imageio/mevNiftiIO.h"

namespace {

std::string Inflated(const std::string& path)
{
  gzFile file = gzopen(path.c_str(), "rb");
  std::string bytes;
  char chunk[1 << 16];
  int n;
  while (file && (n = gzread(file, chunk, sizeof(chunk))) > 0)
    bytes.append(chunk, static_cast<size_t>(n));
  if (file)
    gzclose(file);
  return bytes;
}

// The file nifti_image_write makes of our header record, with `pixels`.
std::string ReferenceFile(const std::string& path, const mevImageInfo& info, const std::string& pixels)
{
  nifti_image header;
  std::memset(&header, 0, sizeof(header));
  WriteNiftiHeader(&header, &info);
  nifti_image* nim = nifti_convert_nhdr2nim(nifti_convert_nim2nhdr(&header), path.c_str());
  nifti_set_filenames(nim, path.c_str(), 0, 1);
  nim->iname_offset = 352;
  nim->data = std::malloc(pixels.size());
  std::memcpy(nim->data, pixels.data(), pixels.size());
  nifti_image_write(nim);
  nifti_image_free(nim);
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct WriteCase
{
  const char* name;  // file name in the scratch folder
  short type;        // asked for: 15, 64, or 8 (bytes where every value fits)
  int frames;        // 1: a 3-D image
  float slope, intercept;
  int lowest;        // the smallest stored value
  const char* dtype; // what the file holds, as numpy names it
  bool unscaled;     // the pixels hold the stored values (m_bPixelsUnscaled)
};

int StoredAt(const WriteCase& c, int i)
{
  return (i * 53) % 256 + c.lowest;
}

// Values the file's scaling stores exactly: (v - intercept) / slope is a
// whole number, so a reader's stored * slope + intercept gives v back.
double ValueAt(const WriteCase& c, int i)
{
  return c.intercept + c.slope * static_cast<double>(StoredAt(c, i));
}

template <class T>
void Fill(mevImageDataT<T>& image, const WriteCase& c)
{
  const int size[4] = {6, 5, 4, c.frames};
  const float spacing[4] = {1.5f, 2, 2.5f, 3};
  mevImageInfo orientation;
  orientation.m_fQuaternB = 0.2f, orientation.m_fQuaternC = -0.1f, orientation.m_fQuaternD = 0.3f;
  orientation.m_fQuaternFac = -1;
  orientation.m_fQuaternOffset[0] = 11, orientation.m_fQuaternOffset[1] = -7, orientation.m_fQuaternOffset[2] = 3;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  ASSERT_TRUE(image.NewImage(c.frames > 1 ? 4 : 3, size, spacing, &orientation));
  image.m_ImageInfo.m_fSlope = c.slope;
  image.m_ImageInfo.m_fIntercept = c.intercept;
  image.m_ImageInfo.m_bPixelsUnscaled = c.unscaled;
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<T>(c.unscaled ? StoredAt(c, i) : ValueAt(c, i)));
}

class NiftiWrite : public testing::Test
{
protected:
  void SetUp() override
  {
    g_iVerbose = 0;
    folder = ScratchFolder();
  }
  void TearDown() override { g_iVerbose = 1; }
  std::string folder;
};

const WriteCase kCases[] = {
    {"short3d.nii.gz", 15, 1, 1.0f, 0.0f, -150, "int16", false},
    {"shortscaled.nii.gz", 15, 1, 2.0f, 1.0f, -150, "int16", false},
    {"short4d.nii.gz", 15, 3, 1.0f, 0.0f, -150, "int16", false},
    {"shortplain.nii", 15, 2, 4.0f, -3.0f, -150, "int16", false},
    {"bytes.nii.gz", 8, 1, 1.0f, 0.0f, 0, "uint8", false},
    {"bytesscaled4d.nii.gz", 8, 2, 0.25f, 0.0f, 0, "uint8", true},
    {"bytesnotfitting.nii.gz", 8, 1, 1.0f, 0.0f, 200, "int16", false},
    {"float3d.nii.gz", 64, 1, 1.0f, 0.0f, -150, "float32", false},
    {"floatscaled4d.nii.gz", 64, 2, 0.5f, 0.25f, -150, "float32", false},
};

template <class T>
void WriteAndCompareHeader(const std::string& folder, const WriteCase& c)
{
  mevImageDataT<T> image;
  Fill(image, c);
  const std::string path = folder + c.name;
  ASSERT_TRUE(SaveImage(&image, c.type, path));
  const std::string ours = Inflated(path);
  const bool bytes = std::string(c.dtype) == "uint8";
  const size_t pixelBytes = (bytes ? 1 : sizeof(T)) * static_cast<size_t>(image.GetNumberOfPixels());
  ASSERT_EQ(ours.size(), 352 + pixelBytes);
  mevImageInfo info;
  image.GetImageInfo(&info);
  info.m_usDataType = bytes ? 8 : c.type == 8 ? 15 : c.type;
  info.m_iByteOfType = bytes ? 1 : sizeof(T);
  const std::string reference = ReferenceFile(folder + "reference.nii", info, ours.substr(352));
  EXPECT_EQ(ours, reference) << "the header differs from the library's";
  // What nibabel must read: the values, x fastest, as float64.
  std::vector<double> expected(static_cast<size_t>(image.GetNumberOfPixels()));
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = ValueAt(c, static_cast<int>(i));
  std::ofstream(folder + c.name + ".f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(expected.data()), static_cast<long>(expected.size() * sizeof(double)));
  std::ofstream matrix(folder + c.name + ".affine");
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k)
      matrix << image.m_ImageInfo.m_fImageToWorldMatrix[r][k] << (k == 3 ? "\n" : " ");
}

// Every case's file has the library's header byte for byte and opens in
// nibabel with its values (scaling applied), shape, matrix and stored type:
// 8-bit storage where asked and every value fits 0..255, else 16-bit.
TEST_F(NiftiWrite, FilesHaveTheLibrarysHeaderAndOpenInNibabel)
{
  std::string names;
  for (const WriteCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.type == 64)
      WriteAndCompareHeader<float>(folder, c);
    else
      WriteAndCompareHeader<short>(folder, c);
    names += std::string(" ") + c.name + ":" + std::to_string(c.frames) + ":" + c.dtype;
  }
  // Debian's python3-nibabel lives beside Debian's interpreter, which may
  // not be the first python3 on the path.
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"})
    if (python.empty() && std::system((std::string(candidate) + " -c 'import nibabel' > /dev/null 2>&1").c_str()) == 0)
      python = candidate;
  if (python.empty())
    GTEST_SKIP() << "python3 with nibabel is not installed (Debian python3-nibabel)";
  const std::string script = folder + "check.py";
  std::ofstream(script) << R"(import sys, numpy as np, nibabel as nib
folder = sys.argv[1]
for item in sys.argv[2:]:
    name, frames, dtype = item.split(':')
    image = nib.load(folder + name)
    shape = (6, 5, 4) + ((int(frames),) if int(frames) > 1 else ())
    data = np.asanyarray(image.dataobj).astype(np.float64)
    expected = np.fromfile(folder + name + '.f64').reshape(shape[::-1]).T
    affine = np.loadtxt(folder + name + '.affine')
    problems = []
    if image.shape != shape: problems.append('shape %s' % (image.shape,))
    if image.get_data_dtype() != np.dtype(dtype): problems.append('stored as %s' % image.get_data_dtype())
    if not np.array_equal(data, expected): problems.append('values differ by %g' % np.abs(data - expected).max())
    if not np.allclose(image.affine, affine, atol=1e-4): problems.append('affine %s' % image.affine)
    print(name, 'ok' if not problems else '; '.join(problems))
)";
  const std::string report = folder + "report.txt";
  ASSERT_EQ(std::system((python + " " + script + " " + folder + names + " > " + report + " 2>&1").c_str()), 0)
      << std::ifstream(report).rdbuf();
  std::ifstream lines(report);
  std::string expected;
  for (const WriteCase& c : kCases)
    expected += std::string(c.name) + " ok\n";
  std::stringstream got;
  got << lines.rdbuf();
  EXPECT_EQ(got.str(), expected);
}

}  // namespace
