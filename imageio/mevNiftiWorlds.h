#ifndef RAZOZO_IMAGEIO_MEVNIFTIWORLDS_H
#define RAZOZO_IMAGEIO_MEVNIFTIWORLDS_H

// The voxel-to-world matrix (RAS mm, row-major 4x4 on column vectors) that
// each family of tools takes from one NIfTI header. A file may carry a qform
// and an sform that place it differently, so a transformation is only right
// in the world its reader uses:
// - qform first (razozo, greedy): qto_xyz when qform_code > 0, else sto_xyz;
// - sform first (FSL, NiftyReg, nibabel): sto_xyz when sform_code > 0, else
//   qto_xyz;
// - ITK 5.2's NIfTI reader (ANTs, elastix/transformix, SimpleITK): the sform
//   when both forms agree, or when the sform's columns are orthogonal and
//   either the qform code is 0, the sform code is 1 (scanner), or the two
//   forms agree in directions, spacings and offset to 1e-4; otherwise the
//   qform when its code is positive; both codes 0 give origin 0 and identity
//   directions in ITK's LPS frame. ITK keeps only directions (the chosen
//   matrix's columns normalised), the pixdim spacings and the offset.

#include <string>

#include "nifti1_io.h"

struct mevNiftiWorlds
{
  double sformFirst[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double itk[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // False when ITK refuses the header (an sform it will not use, no qform).
  bool itkReadable = true;
  // True when ITK takes the sform (for messages).
  bool itkUsesSform = false;
};

void NiftiWorldsOfHeader(const nifti_image& nim, mevNiftiWorlds& worlds);
// False when the file is no readable NIfTI header.
bool ReadNiftiWorlds(const std::string& name, mevNiftiWorlds& worlds);

#endif
