/*
 * Writes, reads and compares the grids recorded in a transformation file. GridRecordOf captures an
 * image's grid, and FormatGridRecord turns each known grid into a keyed comment line through
 * GridLine. ReadGridRecord scans text for those keys and hands the remainder of each line to
 * ParseGridLine, which accepts only the exact layout GridLine writes. SaveTransformWithGrids
 * appends the lines to the transform's printed text, while SameGrid and GridLabel serve checks and
 * messages.
 */
#include "transform/mevGridRecord.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "base/console.h"
#include "base/mevFileName.h"

namespace {

const char* const kTargetKey = "#target grid#";
const char* const kSourceKey = "#source grid#";

std::string LastPart(const std::string& path)
{
  // Only '/' counts as a separator: "a/b/T1.nii" gives "T1.nii", and a path without one is
  // returned whole.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name is kept on one line of plain ASCII: control characters would end
// the comment and turn the rest of the name into a value line, and readers
// of the file may take it as ASCII text (a name is only a hint).
std::string OneLine(const std::string& name)
{
  std::string line = name;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
      c = '?';
  return line;
}

std::string GridLine(const char* key, const mevGridRecord& g)
{
  // Each value is written with nine significant digits.
  std::string line = FormatText("%s size %d %d %d spacing %.9g %.9g %.9g world", key, g.size[0], g.size[1], g.size[2],
                                g.spacing[0], g.spacing[1], g.spacing[2]);
  // Only the top three rows of the matrix are written; the reader keeps the default bottom row.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      line += FormatText(" %.9g", g.world[r][c] == 0.0 ? 0.0 : g.world[r][c]);
  // The name goes last because it is the only field that can contain spaces; the parser takes
  // everything after "file".
  if (!g.name.empty())
    line += " file " + OneLine(g.name);
  return line + "\n";
}

bool ReadFinite(std::istringstream& words, double& value)
{
  std::string word;
  if (!(words >> word))
    return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  // Rejects an empty parse, trailing characters such as "1.5mm", and the infinities and NaNs that
  // strtod would accept.
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

bool ReadWord(std::istringstream& words, const char* expected)
{
  std::string word;
  return (words >> word) && word == expected;
}

// The numbers after a key; false for anything but the layout the writer
// gives, so a damaged record is no record.
bool ParseGridLine(const std::string& rest, mevGridRecord& grid)
{
  std::istringstream words(rest);
  // Parsing goes into a local record, so a line that fails leaves the caller's grid untouched.
  mevGridRecord read;
  double value = 0;
  if (!ReadWord(words, "size"))
    return false;
  for (int d = 0; d < 3; ++d) {
    // Sizes are whole and within what an image header can hold.
    if (!ReadFinite(words, value) || value < 1 || value > 2147483647.0 || value != std::floor(value))
      return false;
    read.size[d] = static_cast<int>(value);
  }
  if (!ReadWord(words, "spacing"))
    return false;
  for (double& spacing : read.spacing)
    if (!ReadFinite(words, spacing) || !(spacing > 0))
      return false;
  if (!ReadWord(words, "world"))
    return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      if (!ReadFinite(words, read.world[r][c]))
        return false;
  std::string word;
  // Any trailing word other than "file" fails the whole line; the name keeps its internal spaces
  // and loses only its leading ones.
  if (words >> word) {
    if (word != "file")
      return false;
    std::getline(words, read.name);
    const size_t start = read.name.find_first_not_of(' ');
    read.name = start == std::string::npos ? "" : read.name.substr(start);
  }
  read.known = true;
  grid = read;
  return true;
}

}  // namespace

mevGridRecord GridRecordOf(const mevImageInfo& info, const std::string& fileName)
{
  mevGridRecord g;
  for (int d = 0; d < 3; ++d) {
    g.size[d] = info.m_iSize[d];
    // The magnitude is stored, so the parser's positive-spacing check accepts whatever is written.
    g.spacing[d] = std::fabs(info.m_fSpacing[d]);
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      g.world[r][c] = info.m_fImageToWorldMatrix[r][c];
  // An explicit file name takes precedence over the image's own, and folders are dropped either
  // way.
  g.name = LastPart(fileName.empty() ? info.m_strFileName : fileName);
  g.known = true;
  return g;
}

std::string FormatGridRecord(const mevGridRecord& target, const mevGridRecord& source)
{
  std::string text;
  if (target.known)
    text += GridLine(kTargetKey, target);
  if (source.known)
    text += GridLine(kSourceKey, source);
  return text;
}

bool ReadGridRecord(const std::string& text, mevGridRecord& target, mevGridRecord& source)
{
  mevGridRecord t, s;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Tolerates text saved with CRLF line endings.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // Lines that do not begin with '#' after spaces or tabs are skipped, so the transformation's
    // value lines are never parsed.
    if (start == std::string::npos || line[start] != '#')
      continue;
    for (auto [key, grid] : {std::pair<const char*, mevGridRecord*>{kTargetKey, &t}, {kSourceKey, &s}}) {
      const std::string k = key;
      // The first line of each key that parses wins; a line that fails leaves `known` false, so a
      // later line with the same key is still tried.
      if (!grid->known && line.compare(start, k.size(), k) == 0)
        ParseGridLine(line.substr(start + k.size()), *grid);
    }
  }
  target = t;
  source = s;
  // Both outputs are overwritten even when no record is found, with default, unknown grids.
  return t.known || s.known;
}

bool SaveTransformWithGrids(const mevTransformBase& transform, const std::string& fileName,
                            const mevGridRecord& target, const mevGridRecord& source)
{
  std::string name = fileName;
  const std::string tag = transform.GetTransformType();
  // The type tag is appended as an extension only when the name does not already end in it.
  if (GetFileExtension(name) != tag)
    name += "." + tag;
  return WriteTextFile(name, transform.GetPrintString() + FormatGridRecord(target, source));
}

bool SameGrid(const mevGridRecord& a, const mevGridRecord& b)
{
  double smallest = a.spacing[0];
  for (int d = 0; d < 3; ++d) {
    // Sizes must match exactly and spacings to a relative 1e-4; for example, 2.0 and 2.0001 differ
    // by 1e-4, which is within 2.0001e-4, so they match.
    if (a.size[d] != b.size[d] || std::fabs(a.spacing[d] - b.spacing[d]) > 1e-4 * std::max(a.spacing[d], b.spacing[d]))
      return false;
    smallest = std::min(smallest, a.spacing[d]);
  }
  // The tolerance comes from a's smallest spacing: 1, 1 and 2 mm give 0.01 mm.
  const double tolerance = 0.01 * smallest;
  for (int corner = 0; corner < 8; ++corner) {
    double v[3], distance = 0;
    for (int d = 0; d < 3; ++d)
      v[d] = ((corner >> d) & 1) * (a.size[d] - 1.0);
    for (int r = 0; r < 3; ++r) {
      const double pa = a.world[r][0] * v[0] + a.world[r][1] * v[1] + a.world[r][2] * v[2] + a.world[r][3];
      const double pb = b.world[r][0] * v[0] + b.world[r][1] * v[1] + b.world[r][2] * v[2] + b.world[r][3];
      distance += (pa - pb) * (pa - pb);
    }
    // Written as a negated <= so that a NaN distance counts as a mismatch.
    if (!(std::sqrt(distance) <= tolerance))
      return false;
  }
  return true;
}

std::string GridLabel(const mevGridRecord& grid)
{
  if (!grid.name.empty()) {
    std::string name = grid.name, lower = grid.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The order matters: ".nii.gz" is tested before ".nii" and ".gz", so "T1.nii.gz" gives "T1"
    // and not "T1.nii". Matching uses a lowercased copy while the cut is taken from the original
    // name, and a name no longer than the extension is kept whole.
    for (const char* extension : {".nii.gz", ".nii", ".hdr", ".img", ".gipl.gz", ".gipl", ".gz"}) {
      const std::string e = extension;
      if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0)
        return name.substr(0, name.size() - e.size());
    }
    return name;
  }
  return FormatText("%dx%dx%d, %gx%gx%g mm", grid.size[0], grid.size[1], grid.size[2], grid.spacing[0],
                    grid.spacing[1], grid.spacing[2]);
}
