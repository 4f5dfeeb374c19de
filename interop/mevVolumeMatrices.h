#ifndef RAZOZO_INTEROP_MEVVOLUMEMATRICES_H
#define RAZOZO_INTEROP_MEVVOLUMEMATRICES_H

// The per-volume matrix list of a 4-D series (PREFIX_mats.txt): one 4x4
// world matrix per volume, mapping the reference world to that volume's
// world (qform-first RAS mm, as in .AFF), each as 4 lines of 4 numbers, in
// volume order. Blank lines and lines starting with '#' are skipped, so a
// writer may put a comment above each matrix. The motion correction writes
// it and the resampling of a series reads it.

#include <array>
#include <string>
#include <vector>

using mevVolumeMatrix = std::array<double, 16>;  // row-major

// False with the reason in `why` (one line, no "error: ") when the text is
// no such list: a word that is not a number, a row of other than 4
// numbers, rows not a multiple of 4, a last row other than 0 0 0 1, a value
// that is not finite or a singular matrix. The reason names the line.
bool ParseVolumeMatrices(const std::string& text, std::vector<mevVolumeMatrix>& matrices, std::string& why);
bool ReadVolumeMatrices(const std::string& fileName, std::vector<mevVolumeMatrix>& matrices, std::string& why);

#endif
