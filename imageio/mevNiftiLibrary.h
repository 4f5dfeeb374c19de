#ifndef RAZOZO_IMAGEIO_MEVNIFTILIBRARY_H
#define RAZOZO_IMAGEIO_MEVNIFTILIBRARY_H

// What the NIfTI reader and writer share of the reference library
// (nifti1_io): its header record under an owning pointer, and its silence.

#include <memory>

#include "nifti1_io.h"

// nifti1_io reports problems on stderr itself; our one error line is enough.
void QuietNiftiLibrary();

using NiftiImagePtr = std::unique_ptr<nifti_image, void (*)(nifti_image*)>;

#endif
