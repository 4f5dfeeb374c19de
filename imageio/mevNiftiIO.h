#ifndef RAZOZO_IMAGEIO_MEVNIFTIIO_H
#define RAZOZO_IMAGEIO_MEVNIFTIIO_H

// NIfTI-1 input and output through the reference library (nifti1_io): how a
// NIfTI header maps onto mevImageInfo and back, and how pixels are converted.

#include <string>

#include "image/mevImageDataT.h"
#include "nifti1_io.h"

// GIPL type code of a NIfTI datatype (0 when unsupported), and back.
unsigned short GiplCodeOfNiftiDatatype(int datatype);
int NiftiDatatypeOfGiplCode(unsigned short code);

bool ReadNiftiHeader(mevImageInfo* info, const nifti_image* nim);
bool WriteNiftiHeader(nifti_image* nim, const mevImageInfo* info);

bool ReadNiftiImage(mevImageDataT<short>* image, const std::string& name);
bool ReadNiftiImage(mevImageDataT<float>* image, const std::string& name);
// gzipLevel 1-9 sets the compression of a .nii.gz file; 0 keeps the default
// (6); its gzip members are compressed on up to `threads` threads (the file
// is the same for every count). A short image written with type 8 is stored
// as unsigned bytes when every stored value fits 0..255, else as type 15.
bool WriteNiftiImage(const mevImageDataT<short>* image, short type, const std::string& name, int gzipLevel = 0,
                     int threads = 1);
bool WriteNiftiImage(const mevImageDataT<float>* image, short type, const std::string& name, int gzipLevel = 0,
                     int threads = 1);
// The voxel-to-world matrix of the file's sform, when the file is NIfTI and
// its sform code is positive (the matrix other tools prefer to the qform).
bool ReadNiftiSformMatrix(const std::string& name, double sform[4][4]);

#endif
