#ifndef RAZOZO_BASE_MEVTEXTLINE_H
#define RAZOZO_BASE_MEVTEXTLINE_H

// The one reading rule of every text file and dump of the library: values are
// found by their order, one value line at a time. A line's comment starts at
// its first '#', or, when it has none, at its first '%', or, when it has
// neither, at its first '?'; the rest is trimmed of blanks, tabs and line
// ends, and lines left empty are skipped. Key lines such as "#dimension#" are
// therefore comments.

#include <istream>
#include <string>

// Removes the comment part of a line and trims it.
std::string StripCommentAndTrim(const std::string& line);

// Trims blanks, tabs, carriage returns, line feeds and vertical tabs at both ends.
std::string TrimBlanks(const std::string& text);

// Reads lines until one has content; stores it in `text` and answers true.
// Answers false (with `text` empty) when the stream ends or fails first.
// After a true answer, in.eof() tells that the line had no line end.
bool ReadValueLine(std::istream& in, std::string& text);

// Single-value readers: the value is extracted from the start of the next
// value line; further numbers on that line are ignored.
bool ReadIntValue(std::istream& in, int& value);
bool ReadFloatValue(std::istream& in, float& value);

#endif
