#ifndef RAZOZO_IMAGEIO_MEVGIPLIO_H
#define RAZOZO_IMAGEIO_MEVGIPLIO_H

// GIPL image files: a 256-byte header (big-endian when written here; either
// byte order on reading, told by the magic number) followed by the raw
// pixels. Short containers read and write 16-bit pixels (type codes 15, 16),
// float containers 32-bit pixels (31, 32, 64). Names ending in .hdr or .img
// are Analyze 7.5 pairs and go to the Analyze reader.

#include <string>

#include "image/mevImageDataT.h"

// Header into `info`; bytesPerPixel is 2 for short, 4 for float readers.
bool ReadGiplHeader(mevImageInfo* info, std::string name, bool verbose, int bytesPerPixel);

bool SaveGipl(const mevImageDataT<short>* image, short type, std::string name);
bool SaveGipl(const mevImageDataT<float>* image, short type, std::string name);

#endif
