/*
 * Builds small NIfTI files for reader tests by filling a nifti_image through nifti1_io and writing
 * it out. NiftiFixture holds the header choices: axis sizes, datatype, spacing, the qform and
 * sform codes, and intensity scaling. WriteNiftiFixture converts the given voxel values to that
 * datatype and can also store a qform matrix, decomposed into a quaternion, and an sform matrix.
 * MakeMat44 builds those matrices from twelve row-major values.
 */
#ifndef RAZOZO_TESTS_IMAGEIO_NIFTIFIXTURES_H
#define RAZOZO_TESTS_IMAGEIO_NIFTIFIXTURES_H

// NIfTI files written by the test itself straight through nifti1_io, so the
// reader is checked against the reference library, not against our writer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "nifti1_io.h"

struct NiftiFixture
{
  // The count of entries becomes dim[0]; each entry is the size of one axis.
  std::vector<int> dims;  // dim[1..n]
  int datatype = DT_INT16;
  float pixdim[4] = {1, 1, 1, 1};
  int qformCode = 0;
  int sformCode = 0;
  // A slope of 0 is the NIfTI value for no intensity scaling.
  float slope = 0.0f;
  float intercept = 0.0f;
};

// Writes `values` (converted to the datatype) to `path`.
inline void WriteNiftiFixture(const std::string& path, const NiftiFixture& f, const std::vector<double>& values,
                              const mat44* qto = nullptr, const mat44* sto = nullptr)
{
  // Axes not listed get size 1.
  int dim[8] = {static_cast<int>(f.dims.size()), 1, 1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < f.dims.size(); ++i)
    dim[i + 1] = f.dims[i];
  // The last argument asks the library to allocate the voxel buffer.
  nifti_image* nim = nifti_make_new_nim(dim, f.datatype, 1);
  // A failed ASSERT only returns from this void helper; the calling test goes on unless it checks
  // for a fatal failure.
  ASSERT_NE(nim, nullptr);
  // There must be exactly one value per voxel.
  ASSERT_EQ(values.size(), nim->nvox);
  for (size_t i = 0; i < nim->nvox; ++i) {
    const double v = values[i];
    switch (f.datatype) {
      case DT_UINT8: static_cast<unsigned char*>(nim->data)[i] = static_cast<unsigned char>(v); break;
      case DT_INT16: static_cast<short*>(nim->data)[i] = static_cast<short>(v); break;
      case DT_UINT16: static_cast<unsigned short*>(nim->data)[i] = static_cast<unsigned short>(v); break;
      case DT_INT32: static_cast<int*>(nim->data)[i] = static_cast<int>(v); break;
      case DT_FLOAT32: static_cast<float*>(nim->data)[i] = static_cast<float>(v); break;
      case DT_FLOAT64: static_cast<double*>(nim->data)[i] = v; break;
      // For any other datatype the buffer is left as it was allocated.
      default: break;
    }
  }
  // The copy starts at index 1, because NIfTI keeps pixdim[0] for qfac.
  for (int i = 0; i < 4; ++i)
    nim->pixdim[i + 1] = f.pixdim[i];
  // The separate spacing fields are given the same values so they agree with pixdim.
  nim->dx = f.pixdim[0], nim->dy = f.pixdim[1], nim->dz = f.pixdim[2], nim->dt = f.pixdim[3];
  nim->scl_slope = f.slope;
  nim->scl_inter = f.intercept;
  nim->qform_code = f.qformCode;
  nim->sform_code = f.sformCode;
  if (qto) {
    float dx, dy, dz;
    // The qform matrix is split into quaternion, offsets and qfac. The spacings it yields are
    // discarded, so spacing comes only from pixdim.
    nifti_mat44_to_quatern(*qto, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d, &nim->qoffset_x,
                           &nim->qoffset_y, &nim->qoffset_z, &dx, &dy, &dz, &nim->qfac);
    nim->qto_xyz = *qto;
  }
  if (sto)
    nim->sto_xyz = *sto;
  // Check flag 0 skips any file-existence check, and flag 1 sets the byte order. A non-zero return
  // fails the assertion.
  ASSERT_EQ(nifti_set_filenames(nim, path.c_str(), 0, 1), 0);
  nifti_image_write(nim);
  nifti_image_free(nim);
}

// Takes twelve values, the first three rows in row-major order; the last row becomes (0, 0, 0, 1).
inline mat44 MakeMat44(std::initializer_list<float> rows12)
{
  mat44 m;
  std::memset(&m, 0, sizeof(m));
  int i = 0;
  for (float v : rows12) {
    // Value i goes to row i/4, column i%4.
    m.m[i / 4][i % 4] = v;
    ++i;
  }
  m.m[3][3] = 1.0f;
  return m;
}

#endif
