#ifndef RAZOZO_IMAGEIO_MEVANALYZEIO_H
#define RAZOZO_IMAGEIO_MEVANALYZEIO_H

// Analyze 7.5 pairs (.hdr with a big-endian 348-byte header, .img with the
// raw big-endian pixels). No orientation is read: grid axes along the world
// axes, voxel 0 at the world origin; rows are stored bottom-up, so the y
// axis is reversed on reading. Returns -1 on failure, 0 when the pixels were
// read, 1 when only the header was processed.

#include <string>

#include "image/mevImageDataT.h"

int ReadAnalyze(std::string name, mevImageDataT<short>* image, bool readPixels);
int ReadAnalyze(std::string name, mevImageDataT<float>* image, bool readPixels);

#endif
