#ifndef RAZOZO_IMAGEIO_MEVNIFTICHECKS_H
#define RAZOZO_IMAGEIO_MEVNIFTICHECKS_H

// What a NIfTI file must show before we trust it: nifti1_io reads some
// damaged headers as valid, zero-fills short files and ignores a damaged
// gzip payload, so the header, the data offset and the two orientations
// are checked here.

#include <cstddef>
#include <string>

#include "nifti1_io.h"

// Checks the raw header at the start of a NIfTI file held in memory (after
// decompression); an empty text when it is usable, otherwise the reason
// ("its header is truncated").
std::string CheckNiftiHeader(const unsigned char* bytes, size_t size);
// The same for a file read volume by volume: its header only, the offset
// checked against the file's size when it is not compressed.
std::string CheckNiftiHeader(const std::string& path);

// How many bytes a NIfTI file read as a stream holds in all (header,
// extensions and pixels), told from its first ones (a pair's header: at
// most kPairHeaderMost); false with the reason when they are no usable
// header. Fewer than a header's bytes answer their own count.
bool NiftiStreamLength(const unsigned char* first, size_t count, unsigned long long& total, std::string& reason);
constexpr unsigned long long kPairHeaderMost = 1ull << 20;

// The bytes of the pixels a usable header (as CheckNiftiHeader passes it)
// describes, and where they start, in this machine's byte order; the count
// saturates instead of overflowing.
unsigned long long NiftiPixelBytes(const nifti_1_header& raw);
double NiftiDataOffset(const nifti_1_header& raw);

// The data offset must be a whole number of bytes inside the file that
// holds the pixels (the single file itself, past its header, or the .img
// of a pair).
std::string CheckNiftiDataOffset(float offset, size_t dataFileSize, bool singleFile);

// The largest distance (mm) between where the qform and the sform put the
// centres of the image's eight corner voxels; 0 unless both codes are
// positive. Reading warns above kQformSformTolerance.
double QformSformDisagreement(const nifti_image* nim);
constexpr double kQformSformTolerance = 0.1;

#endif
