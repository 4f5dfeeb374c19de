/*
 * Parses the per-volume matrix list of a 4-D series from text, one line at a time, and
 * ReadVolumeMatrices loads a whole file and passes its text to the parser. Every counted line must
 * hold exactly four finite numbers, and each group of four rows is checked as a whole matrix
 * before it is kept. The caller's list is replaced only when the whole text passes.
 */
#include "interop/mevVolumeMatrices.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/mevTextLine.h"

namespace {

double Determinant3(const mevVolumeMatrix& m)
{
  return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
}

}  // namespace

bool ParseVolumeMatrices(const std::string& text, std::vector<mevVolumeMatrix>& matrices, std::string& why)
{
  std::vector<mevVolumeMatrix> read;
  mevVolumeMatrix current{};
  int row = 0, number = 0, firstLine = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ++number;
    const std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed[0] == '#')
      continue;
    std::istringstream words(trimmed);
    std::string word;
    int column = 0;
    while (words >> word) {
      char* end = nullptr;
      const double value = std::strtod(word.c_str(), &end);
      // The whole word must be used up, so "1.5mm" stops at 'm' and is rejected rather than read
      // as 1.5.
      if (end == word.c_str() || *end != '\0') {
        why = "line " + std::to_string(number) + ": \"" + word + "\" is not a number";
        return false;
      }
      if (!std::isfinite(value)) {
        why = "line " + std::to_string(number) + ": " + word + " is not a finite number";
        return false;
      }
      // Numbers past the fourth are still counted, so the message reports the real count on the
      // line.
      if (column < 4)
        current[row * 4 + column] = value;
      ++column;
    }
    if (column != 4) {
      why = "line " + std::to_string(number) + " holds " + std::to_string(column) + " numbers, not 4";
      return false;
    }
    // Keeps the file line of a matrix's first row, so a matrix error can name where that matrix
    // begins.
    if (row == 0)
      firstLine = number;
    if (++row < 4)
      continue;
    row = 0;
    const std::string matrix = "matrix " + std::to_string(read.size() + 1) + " (line " + std::to_string(firstLine) + ")";
    if (current[12] != 0.0 || current[13] != 0.0 || current[14] != 0.0 || current[15] != 1.0) {
      why = matrix + ": its last row is not 0 0 0 1";
      return false;
    }
    // Singularity is judged against the product of the three column lengths, so it does not depend
    // on scale: diag(2,2,2) has |det| 8 against lengths 8, and multiplying every entry by 1000
    // keeps that ratio. The negated comparison also rejects NaN.
    double lengths = 1.0;
    for (int c = 0; c < 3; ++c)
      lengths *= std::sqrt(current[c] * current[c] + current[4 + c] * current[4 + c] + current[8 + c] * current[8 + c]);
    if (!(std::fabs(Determinant3(current)) > 1e-9 * lengths)) {
      why = matrix + " is singular";
      return false;
    }
    read.push_back(current);
  }
  if (row != 0) {
    why = "the last matrix has " + std::to_string(row) + " rows, not 4";
    return false;
  }
  if (read.empty()) {
    why = "it holds no matrix";
    return false;
  }
  // A swap on success only, so on any failure `matrices` keeps what it held before.
  matrices.swap(read);
  return true;
}

bool ReadVolumeMatrices(const std::string& fileName, std::vector<mevVolumeMatrix>& matrices, std::string& why)
{
  std::ifstream file(fileName, std::ios::binary);
  std::ostringstream text;
  if (file.is_open())
    text << file.rdbuf();
  // A file that opens but fails while it is being read is reported in the same way as one that
  // cannot be opened.
  if (!file.is_open() || file.bad()) {
    why = "the file cannot be read";
    return false;
  }
  return ParseVolumeMatrices(text.str(), matrices, why);
}
