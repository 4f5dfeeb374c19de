/*
 * Checks an input image's name before any reader sees it, then reads it, so that each failure ends
 * in exactly one error line. ExplainUnreadableImageName tests the file system according to the
 * extension. ReadInputImage prints that reason if there is one. Otherwise it opens the image, and
 * prints the fallback only when the reader printed no line of its own, judged by the count of
 * error lines before and after the read.
 */
#include "cli/razozoCliInputs.h"

#include <sys/stat.h>

#include <vector>

#include "base/console.h"
#include "base/mevFileName.h"
#include "imageio/mevFileStream.h"

namespace {

bool Exists(const std::string& name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

bool IsFolder(const std::string& name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char* const kTypes = ".nii, .nii.gz, .hdr/.img (NIfTI pair or Analyze) and .gipl";

}  // namespace

std::string ExplainUnreadableImageName(const std::string& role, const std::string& name)
{
  const std::string image = "the " + role + " image " + name;
  if (name.empty())
    return "the " + role + " image has an empty file name";
  if (IsFolder(name))
    return image + " is a folder, not an image file";
  std::string extension = GetFileExtension(name);
  ToLowerCase(extension);
  if (extension == "nii" || extension == "nii.gz") {
    // The NIfTI reader takes either spelling when only the other exists.
    const std::string other = extension == "nii" ? name + ".gz" : name.substr(0, name.size() - 3);
    if (!Exists(name) && !Exists(other))
      return image + " does not exist (tried " + name + " and " + other + ")";
    return "";
  }
  if (extension == "hdr" || extension == "img") {
    const std::string stem = name.substr(0, name.size() - 4);
    // The case of the pair follows the last three characters: "A.HDR" looks for A.HDR and A.IMG,
    // while any other spelling, ".Hdr" included, looks for lowercase names.
    const bool upper = name.compare(name.size() - 3, 3, "HDR") == 0 || name.compare(name.size() - 3, 3, "IMG") == 0;
    const std::string header = stem + (upper ? ".HDR" : ".hdr"), data = stem + (upper ? ".IMG" : ".img");
    if (!Exists(header) && !Exists(data))
      return image + " does not exist (tried " + header + " and " + data + ")";
    if (!Exists(header) || !Exists(data))
      return image + " is half a pair: " + (Exists(header) ? data : header) + " does not exist";
    return "";
  }
  if (extension == "gipl")
    return Exists(name) ? "" : image + " does not exist";
  // A pipe or a device under another name (a process substitution's
  // /dev/fd/63) is read as NIfTI, gzipped or not.
  if (Exists(name))
    return IsStreamFile(name) ? "" : image + " is of an unknown type: images are read from " + kTypes + " files";
  // Suffixes are tried in this order, and only the first one that exists is suggested.
  for (const char* suffix : {".nii.gz", ".nii", ".hdr", ".gipl"})
    if (Exists(name + suffix))
      return image + " does not exist; " + name + suffix + " does: give the name with its extension";
  return image + " does not exist (and its name has none of the extensions " + kTypes + ")";
}

std::string ExplainStreamInput(const std::string& name)
{
  return IsStreamFile(name) ? kStreamRefusal : "";
}

bool ReadInputImage(mevImageDataT<short>& image, const std::string& role, const std::string& name,
                    const std::string& fallback)
{
  const std::string why = ExplainUnreadableImageName(role, name);
  if (!why.empty()) {
    PrintError("%s\n", why.c_str());
    return false;
  }
  // Counting the lines printed by the failing reader keeps the fallback from becoming a second
  // line.
  const int before = ErrorLinesPrinted();
  if (image.OpenImage(name))
    return true;
  if (ErrorLinesPrinted() == before)
    PrintError("%s\n", fallback.c_str());
  return false;
}
