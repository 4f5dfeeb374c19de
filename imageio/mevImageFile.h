#ifndef RAZOZO_IMAGEIO_MEVIMAGEFILE_H
#define RAZOZO_IMAGEIO_MEVIMAGEFILE_H

// Choice of image format by file name, for loading (mevImageDataT::OpenImage)
// and saving. `type` is the GIPL code of the pixel type to write: 15 for
// short images, 64 for float images; 8 stores a short image in a NIfTI file
// as unsigned bytes when every stored value fits (else as 15). `gzipLevel`
// (1-9) sets the compression of a .nii.gz file; 0 keeps the default (6);
// `threads` compress it (the file is the same for every count).

#include <string>

#include "image/mevImageDataT.h"

bool SaveImage(const mevImageDataT<short>* image, short type, std::string name, int gzipLevel = 0, int threads = 1);
bool SaveImage(const mevImageDataT<float>* image, short type, std::string name, int gzipLevel = 0, int threads = 1);

#endif
