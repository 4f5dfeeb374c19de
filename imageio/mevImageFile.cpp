#include "imageio/mevImageFile.h"

#include "base/console.h"
#include "image/mevFileName.h"
#include "imageio/mevGiplIO.h"
#include "imageio/mevNiftiIO.h"

namespace {

// Open dispatch: on the extension exactly as written (case-sensitive).
template <class T>
bool OpenByName(mevImageDataT<T>* image, const std::string& name)
{
  const std::string extension = GetFileExtension(name);
  if (extension == "gipl")
    return image->OpenGipl(name);
  if (extension == "nii" || (extension == "nii.gz" && name.find("nii.gz") != std::string::npos))
    return ReadNiftiImage(image, name);
  return false;
}

// Save dispatch: on the lower-cased extension; unknown names get ".nii.gz".
template <class T>
bool SaveByName(const mevImageDataT<T>* image, short type, const std::string& name, int gzipLevel)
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
    return WriteNiftiImage(image, type, name, gzipLevel);
  const bool endsWithDot = !name.empty() && name.back() == '.';
  return WriteNiftiImage(image, type, name + (endsWithDot ? "nii.gz" : ".nii.gz"), gzipLevel);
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

bool SaveImage(const mevImageDataT<short>* image, short type, std::string name, int gzipLevel)
{
  return SaveByName(image, type, name, gzipLevel);
}

bool SaveImage(const mevImageDataT<float>* image, short type, std::string name, int gzipLevel)
{
  return SaveByName(image, type, name, gzipLevel);
}
