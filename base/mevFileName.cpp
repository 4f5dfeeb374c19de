/*
 * Works on file-name strings, treating ".nii.gz" as one extension. It also tests whether a file
 * can be read, and wraps the temporary-file commit of outputFiles.
 */
#include "base/mevFileName.h"

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "base/outputFiles.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail)
{
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string GetFileExtension(std::string name)
{
  // The last dot decides: "a.nii.gz" gives "nii.gz", "a.tar.gz" gives "gz", and "a" gives "". The
  // test is case-sensitive, so "A.NII.GZ" gives "GZ".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return std::string();
  const std::string extension = name.substr(dot + 1);
  if (extension == "gz" && EndsWith(name.substr(0, dot), ".nii"))
    return "nii.gz";
  return extension;
}

std::string RemoveFileExtension(std::string name)
{
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return name;
  // dot - 4 also drops ".nii": in "x.nii.gz" the last dot is at 5, which leaves "x".
  if (GetFileExtension(name) == "nii.gz")
    return name.substr(0, dot - 4);
  return name.substr(0, dot);
}

void ToLowerCase(std::string& text)
{
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
}

std::string WithoutImageSuffix(const std::string& prefix)
{
  std::string lower = prefix;
  ToLowerCase(lower);
  // Matches on a lowercased copy but cuts the original, so "Bold.NII" gives "Bold". A name equal
  // to the suffix, such as ".nii", is kept whole, as is one whose stem ends in '/'.
  for (const std::string suffix : {".nii.gz", ".nii"}) {
    if (lower.size() <= suffix.size() || lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string stem = prefix.substr(0, prefix.size() - suffix.size());
    return stem.back() == '/' ? prefix : stem;
  }
  return prefix;
}

void ToUpperCase(std::string& text)
{
  for (char& c : text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
}

// Asks the file system only: opening a pipe to look would block until a
// writer comes, or take the data the real read needs.
bool FileExists(std::string name)
{
  // R_OK tests readability, so a file that exists but cannot be read counts as absent.
  return ::access(name.c_str(), R_OK) == 0;
}

std::string ResolveNiftiFileName(std::string name)
{
  // The name as given wins; only when it cannot be read is the other compression tried.
  if (FileExists(name))
    return name;
  const std::string extension = GetFileExtension(name);
  if (extension == "nii.gz") {
    // Dropping ".gz" leaves the ".nii" name.
    const std::string plain = name.substr(0, name.size() - 3);
    if (FileExists(plain))
      return plain;
  } else if (extension == "nii") {
    const std::string compressed = name + ".gz";
    if (FileExists(compressed))
      return compressed;
  }
  return name;
}

std::string TemporaryNameFor(const std::string& name)
{
  return TemporaryFileFor(name);
}

bool CommitTemporaryFile(const std::string& temporary, const std::string& name)
{
  return PutTemporaryFileInPlace(temporary, name);
}
