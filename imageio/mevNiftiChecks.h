#ifndef RAZOZO_IMAGEIO_MEVNIFTICHECKS_H
#define RAZOZO_IMAGEIO_MEVNIFTICHECKS_H

// What a NIfTI file must show before we trust it: nifti1_io reads some
// damaged headers as valid, zero-fills short files and ignores a damaged
// gzip payload, so the header, the pixel bytes and the two orientations are
// checked here.

#include <string>

#include "nifti1_io.h"

// Checks the raw header of the file before the library reads it; an empty
// text when it is usable, otherwise the reason ("its header is truncated").
std::string CheckNiftiHeader(const std::string& path);

// Reads the pixel data after the header into nim->data (byte-swapped as
// the file needs); false when the file holds fewer bytes than the header
// says or its gzip payload is damaged.
bool LoadNiftiPixels(nifti_image* nim);

// The largest distance (mm) between where the qform and the sform put the
// centres of the image's eight corner voxels; 0 unless both codes are
// positive. Reading warns above kQformSformTolerance.
double QformSformDisagreement(const nifti_image* nim);
constexpr double kQformSformTolerance = 0.1;

#endif
