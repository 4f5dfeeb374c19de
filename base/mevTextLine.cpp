/*
 * Reads a text stream as a series of value lines: each line is cut at its comment marker and
 * trimmed, blank lines are skipped, and the first number on the next remaining line is parsed.
 * TrimBlanks serves StripCommentAndTrim, which ReadValueLine applies to each line in turn;
 * ReadIntValue and ReadFloatValue build on ReadValueLine.
 */
#include "base/mevTextLine.h"

#include <sstream>

namespace {

const char* const kBlanks = " \t\r\n\v";

}  // namespace

std::string TrimBlanks(const std::string& text)
{
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(kBlanks);
  // Here last cannot be npos, since a non-blank exists; for "  ab " first is 2 and last is 3,
  // giving length 2.
  return text.substr(first, last - first + 1);
}

std::string StripCommentAndTrim(const std::string& line)
{
  // Markers are tried in turn, not by position: in "5 % x # y" the cut falls at '#', leaving "5 %
  // x".
  size_t cut = line.find('#');
  if (cut == std::string::npos)
    cut = line.find('%');
  if (cut == std::string::npos)
    cut = line.find('?');
  return TrimBlanks(cut == std::string::npos ? line : line.substr(0, cut));
}

bool ReadValueLine(std::istream& in, std::string& text)
{
  text.clear();
  std::string line;
  while (in.good() && std::getline(in, line)) {
    text = StripCommentAndTrim(line);
    if (!text.empty())
      return true;
  }
  text.clear();
  return false;
}

bool ReadIntValue(std::istream& in, int& value)
{
  std::string text;
  if (!ReadValueLine(in, text))
    return false;
  std::istringstream line(text);
  int read = 0;
  // On a parse failure the line is still consumed and value keeps its earlier contents.
  if (!(line >> read))
    return false;
  value = read;
  return true;
}

bool ReadFloatValue(std::istream& in, float& value)
{
  std::string text;
  if (!ReadValueLine(in, text))
    return false;
  std::istringstream line(text);
  float read = 0.0f;
  if (!(line >> read))
    return false;
  value = read;
  return true;
}
