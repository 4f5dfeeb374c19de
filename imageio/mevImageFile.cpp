#include "imageio/mevImageFile.h"

#include <cstring>
#include <fstream>

#include "base/console.h"
#include "base/mevFileName.h"
#include "imageio/mevAnalyzeIO.h"
#include "imageio/mevFileStream.h"
#include "imageio/mevGiplIO.h"
#include "imageio/mevNiftiIO.h"

namespace {

// The header of a .hdr/.img pair: a NIfTI-1 pair carries the magic "ni1"
// at byte 344; anything else is read as Analyze 7.5.
bool IsNiftiPairHeader(const std::string& headerName)
{
  std::ifstream file(headerName, std::ios::binary);
  char magic[4] = {};
  return file.seekg(344) && file.read(magic, sizeof(magic)) && std::memcmp(magic, "ni1", 4) == 0;
}

// The header name of a pair, keeping the case of the given suffix.
std::string PairHeaderName(const std::string& name)
{
  const std::string stem = name.substr(0, name.size() - 4);
  const bool upper = name.compare(name.size() - 3, 3, "IMG") == 0 || name.compare(name.size() - 3, 3, "HDR") == 0;
  return stem + (upper ? ".HDR" : ".hdr");
}

// Open dispatch: on the extension, in either case.
template <class T>
bool OpenByName(mevImageDataT<T>* image, const std::string& name)
{
  std::string lower = name;
  ToLowerCase(lower);
  const std::string extension = GetFileExtension(lower);
  const bool nifti = extension == "nii" || extension == "nii.gz";
  // The NIfTI reader reads its file once, start to end; the GIPL and
  // Analyze readers look at a file more than once.
  if (!nifti && IsStreamFile(name)) {
    if (extension == "gipl" || extension == "hdr" || extension == "img") {
      PrintError("Open image %s failed because it is a pipe or a device: GIPL and Analyze images are read from "
                 "regular files\n",
                 name.c_str());
      return false;
    }
    // A stream without a known name (<(zcat x.nii.gz)) is read as NIfTI,
    // gzipped or not.
    return ReadNiftiImage(image, name);
  }
  if (extension == "gipl")
    return image->OpenGipl(name);
  if (nifti)
    return ReadNiftiImage(image, name);
  if (extension == "hdr" || extension == "img") {
    const std::string header = PairHeaderName(name);
    if (IsNiftiPairHeader(header))
      return ReadNiftiImage(image, header);
    return ReadAnalyze(name, image, true) == 0;
  }
  return false;
}

// Save dispatch: on the lower-cased extension; unknown names get ".nii.gz".
template <class T>
bool SaveByName(const mevImageDataT<T>* image, short type, const std::string& name, int gzipLevel, int threads)
{
  if (!image) {
    PrintError("try to save zero pointer image\n");
    return false;
  }
  std::string extension = GetFileExtension(name);
  ToLowerCase(extension);
  if (extension == "gipl")
    return SaveGipl(image, type, name);
  if (extension == "nii" || (extension == "nii.gz" && name.find("nii.gz") != std::string::npos))
    return WriteNiftiImage(image, type, name, gzipLevel, threads);
  const bool endsWithDot = !name.empty() && name.back() == '.';
  return WriteNiftiImage(image, type, name + (endsWithDot ? "nii.gz" : ".nii.gz"), gzipLevel, threads);
}

}  // namespace

template <>
bool mevImageDataT<short>::OpenImage(std::string name)
{
  return OpenByName(this, name);
}

template <>
bool mevImageDataT<float>::OpenImage(std::string name)
{
  return OpenByName(this, name);
}

bool SaveImage(const mevImageDataT<short>* image, short type, std::string name, int gzipLevel, int threads)
{
  return SaveByName(image, type, name, gzipLevel, threads);
}

bool SaveImage(const mevImageDataT<float>* image, short type, std::string name, int gzipLevel, int threads)
{
  return SaveByName(image, type, name, gzipLevel, threads);
}
