#include "imageio/mevNiftiChecks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "znzlib.h"


namespace {

// The geometry fields of a raw header: a field that is not a number would
// otherwise be read as a made-up orientation, a zero offset or a spacing
// of 1, and a single-file image whose data starts inside its header would
// be read from the header bytes.
std::string CheckNiftiGeometry(nifti_1_header& header, bool swapped)
{
  if (swapped) {
    nifti_swap_2bytes(1, &header.qform_code);
    nifti_swap_2bytes(1, &header.sform_code);
    nifti_swap_4bytes(8, header.pixdim);
    nifti_swap_4bytes(1, &header.vox_offset);
    nifti_swap_4bytes(6, &header.quatern_b);
    nifti_swap_4bytes(12, header.srow_x);
  }
  for (int i = 1; i <= header.dim[0] && i <= 7; ++i)
    if (!std::isfinite(header.pixdim[i]))
      return "its voxel spacing is not a finite number";
  if (header.qform_code > 0) {
    const float quaternion[6] = {header.quatern_b, header.quatern_c, header.quatern_d,
                                 header.qoffset_x, header.qoffset_y, header.qoffset_z};
    for (const float value : quaternion)
      if (!std::isfinite(value))
        return "its quaternion orientation (qform) is not finite";
    if (!std::isfinite(header.pixdim[0]))
      return "its quaternion orientation (qform) is not finite";
  }
  if (header.sform_code > 0)
    for (const float* row : {header.srow_x, header.srow_y, header.srow_z})
      for (int k = 0; k < 4; ++k)
        if (!std::isfinite(row[k]))
          return "its affine orientation (sform) is not finite";
  const bool singleFile = std::strncmp(header.magic, "n+1", 4) == 0;
  if (singleFile && !(header.vox_offset >= static_cast<float>(sizeof(nifti_1_header))))
    return "its pixel data offset (vox_offset) points into the header";
  return std::string();
}

}  // namespace

// Checks the raw NIfTI-1 header before the library sees it: nifti1_io
// prints its own diagnostics for bad dimensions and reads some damaged
// headers as valid. Answers an empty text when the header is usable, else
// the reason.
std::string CheckNiftiHeader(const unsigned char* bytes, size_t size)
{
  nifti_1_header header;
  if (size < sizeof(header))
    return "its header is truncated";
  std::memcpy(&header, bytes, sizeof(header));
  const bool swapped = header.sizeof_hdr != 348;
  if (swapped) {
    nifti_swap_4bytes(1, &header.sizeof_hdr);
    if (header.sizeof_hdr != 348)
      return "it is not a NIfTI-1 file";
    nifti_swap_2bytes(8, header.dim);
    nifti_swap_2bytes(1, &header.datatype);
  }
  // The library refuses these itself, but prints its own line first.
  if (header.datatype == DT_BINARY || !nifti_is_valid_datatype(header.datatype))
    return "its data type code " + std::to_string(header.datatype) + " is not a NIfTI-1 pixel type";
  if (header.dim[0] < 1 || header.dim[0] > 7)
    return "its number of dimensions is invalid";
  for (int i = 1; i <= header.dim[0]; ++i)
    if (header.dim[i] < 1)
      return "its size along an axis is not positive";
  const std::string geometry = CheckNiftiGeometry(header, swapped);
  if (!geometry.empty())
    return geometry;
  // The offset becomes a byte position: anything but a whole number inside
  // the file (3e9, 2^31, inf) would be cut to an int and read pixels from
  // somewhere else. A single file is its own data file.
  if (std::strncmp(header.magic, "n+1", 4) == 0)
    return CheckNiftiDataOffset(header.vox_offset, size, true);
  return std::string();
}

// For readers that go through a file volume by volume: only the header is
// read, so the offset is checked against the file's size where that is the
// data's size (a plain file), else against what an offset can address.
std::string CheckNiftiHeader(const std::string& path)
{
  znzFile file = znzopen(path.c_str(), "rb", nifti_is_gzfile(path.c_str()));
  if (znz_isnull(file))
    return "it can not be opened";
  unsigned char bytes[sizeof(nifti_1_header)];
  const size_t read = znzread(bytes, 1, sizeof(bytes), file);
  znzclose(file);
  if (read != sizeof(bytes))
    return "its header is truncated";
  struct stat status;
  const bool plain = !nifti_is_gzfile(path.c_str()) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  // The header alone, as if the file ended where the offset may reach.
  std::string problem = CheckNiftiHeader(bytes, sizeof(bytes));
  if (problem.empty() || problem.find("vox_offset") == std::string::npos)
    return problem;
  nifti_1_header header;
  std::memcpy(&header, bytes, sizeof(header));
  if (header.sizeof_hdr != 348)
    nifti_swap_4bytes(1, &header.vox_offset);
  return CheckNiftiDataOffset(header.vox_offset, plain ? static_cast<size_t>(status.st_size) : (size_t(1) << 31) - 1,
                              std::strncmp(header.magic, "n+1", 4) == 0);
}

unsigned long long NiftiPixelBytes(const nifti_1_header& raw)
{
  nifti_1_header header = raw;
  if (header.sizeof_hdr != 348) {
    nifti_swap_2bytes(8, header.dim);
    nifti_swap_2bytes(1, &header.datatype);
  }
  int bytesPerVoxel = 0, swapSize = 0;
  nifti_datatype_sizes(header.datatype, &bytesPerVoxel, &swapSize);
  unsigned long long bytes = static_cast<unsigned long long>(std::max(bytesPerVoxel, 0));
  for (int i = 1; i <= header.dim[0] && i <= 7; ++i) {
    const unsigned long long size = static_cast<unsigned long long>(std::max<short>(header.dim[i], 1));
    bytes = bytes > ULLONG_MAX / size ? ULLONG_MAX : bytes * size;
  }
  return bytes;
}

double NiftiDataOffset(const nifti_1_header& raw)
{
  float offset = raw.vox_offset;
  if (raw.sizeof_hdr != 348)
    nifti_swap_4bytes(1, &offset);
  return offset;
}

bool NiftiStreamLength(const unsigned char* first, size_t count, unsigned long long& total, std::string& reason)
{
  total = count;
  if (count < sizeof(nifti_1_header))
    return true;
  // The offset can address no further than a 32-bit position.
  reason = CheckNiftiHeader(first, (size_t(1) << 31) - 1);
  if (!reason.empty())
    return false;
  nifti_1_header header;
  std::memcpy(&header, first, sizeof(header));
  if (std::strncmp(header.magic, "n+1", 4) != 0) {
    total = kPairHeaderMost;
    return true;
  }
  const unsigned long long offset = static_cast<unsigned long long>(NiftiDataOffset(header));
  const unsigned long long pixels = NiftiPixelBytes(header);
  total = pixels > ULLONG_MAX - offset ? ULLONG_MAX : offset + pixels;
  return true;
}

std::string CheckNiftiDataOffset(float offset, size_t dataFileSize, bool singleFile)
{
  if (singleFile && !(offset >= static_cast<float>(sizeof(nifti_1_header))))
    return "its pixel data offset (vox_offset) points into the header";
  if (!(offset >= 0.0f) || !(static_cast<double>(offset) <= static_cast<double>(dataFileSize))
      || offset != std::floor(offset))
    return "its pixel data offset (vox_offset) is not a whole number of bytes inside the file";
  return std::string();
}

double QformSformDisagreement(const nifti_image* nim)
{
  if (!nim || nim->qform_code <= 0 || nim->sform_code <= 0)
    return 0.0;
  double largest = 0.0;
  const int last[3] = {std::max(nim->nx, 1) - 1, std::max(nim->ny, 1) - 1, std::max(nim->nz, 1) - 1};
  for (int corner = 0; corner < 8; ++corner) {
    const double voxel[3] = {(corner & 1) ? last[0] : 0.0, (corner & 2) ? last[1] : 0.0, (corner & 4) ? last[2] : 0.0};
    double squared = 0.0;
    for (int r = 0; r < 3; ++r) {
      double q = nim->qto_xyz.m[r][3], s = nim->sto_xyz.m[r][3];
      for (int c = 0; c < 3; ++c) {
        q += nim->qto_xyz.m[r][c] * voxel[c];
        s += nim->sto_xyz.m[r][c] * voxel[c];
      }
      squared += (q - s) * (q - s);
    }
    largest = std::max(largest, std::sqrt(squared));
  }
  return largest;
}

