#include "imageio/mevNiftiVolumes.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <zlib.h>

#include "base/temporaryFiles.h"
#include "image/mevFileName.h"
#include "imageio/mevNiftiChecks.h"
#include "imageio/mevNiftiIO.h"

namespace {

template <class T>
void ToFloat(const void* in, float* out, long long n)
{
  const T* p = static_cast<const T*>(in);
  for (long long i = 0; i < n; ++i)
    out[i] = static_cast<float>(p[i]);
}

template <class T>
void FromFloat(const float* in, void* out, long long n)
{
  T* p = static_cast<T*>(out);
  if constexpr (std::numeric_limits<T>::is_integer) {
    const double low = std::numeric_limits<T>::lowest(), high = std::numeric_limits<T>::max();
    for (long long i = 0; i < n; ++i) {
      const double v = in[i];
      if (std::isnan(v))
        p[i] = 0;
      else {
        const double rounded = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        p[i] = static_cast<T>(rounded < low ? low : (rounded > high ? high : rounded));
      }
    }
  } else {
    for (long long i = 0; i < n; ++i)
      p[i] = static_cast<T>(in[i]);
  }
}

bool Convert(int datatype, const void* in, float* out, long long n)
{
  switch (datatype) {
    case DT_UINT8: ToFloat<unsigned char>(in, out, n); return true;
    case DT_INT8: ToFloat<signed char>(in, out, n); return true;
    case DT_INT16: ToFloat<short>(in, out, n); return true;
    case DT_UINT16: ToFloat<unsigned short>(in, out, n); return true;
    case DT_INT32: ToFloat<int>(in, out, n); return true;
    case DT_UINT32: ToFloat<unsigned int>(in, out, n); return true;
    case DT_FLOAT32: ToFloat<float>(in, out, n); return true;
    case DT_FLOAT64: ToFloat<double>(in, out, n); return true;
    default: return false;
  }
}

bool Convert(int datatype, const float* in, void* out, long long n)
{
  switch (datatype) {
    case DT_UINT8: FromFloat<unsigned char>(in, out, n); return true;
    case DT_INT8: FromFloat<signed char>(in, out, n); return true;
    case DT_INT16: FromFloat<short>(in, out, n); return true;
    case DT_UINT16: FromFloat<unsigned short>(in, out, n); return true;
    case DT_INT32: FromFloat<int>(in, out, n); return true;
    case DT_UINT32: FromFloat<unsigned int>(in, out, n); return true;
    case DT_FLOAT32: FromFloat<float>(in, out, n); return true;
    case DT_FLOAT64: FromFloat<double>(in, out, n); return true;
    default: return false;
  }
}

}  // namespace

bool IsVolumeDatatype(int datatype)
{
  float f = 0;
  unsigned char byte = 0;
  return Convert(datatype, &byte, &f, 0);
}

bool DatatypeOfWord(const std::string& word, int& datatype)
{
  const struct
  {
    const char* word;
    int datatype;
  } types[] = {{"uint8", DT_UINT8}, {"int16", DT_INT16}, {"int32", DT_INT32}, {"float32", DT_FLOAT32}};
  for (const auto& t : types)
    if (word == t.word) {
      datatype = t.datatype;
      return true;
    }
  return false;
}

const char* DatatypeName(int datatype)
{
  switch (datatype) {
    case DT_UINT8: return "uint8";
    case DT_INT8: return "int8";
    case DT_INT16: return "int16";
    case DT_UINT16: return "uint16";
    case DT_INT32: return "int32";
    case DT_UINT32: return "uint32";
    case DT_FLOAT32: return "float32";
    case DT_FLOAT64: return "float64";
    default: return "unsupported";
  }
}

mevNiftiVolumeReader::~mevNiftiVolumeReader()
{
  if (m_File)
    znzclose(m_File);
}

bool mevNiftiVolumeReader::Open(const std::string& name, std::string& why)
{
  m_strName = ResolveNiftiFileName(name);
  why = CheckNiftiHeader(m_strName);
  if (!why.empty())
    return false;
  nifti_set_debug_level(0);
  nifti_image* header = nullptr;
  m_File = nifti_image_open(m_strName.c_str(), "rb", &header);
  m_pHeader.reset(header);
  if (!m_File || !header) {
    why = "it is no readable NIfTI image";
    return false;
  }
  // The library opens the file at its start, not at the first voxel.
  if (znzseek(m_File, header->iname_offset, SEEK_SET) < 0) {
    why = "its voxels cannot be reached";
    return false;
  }
  if (!IsVolumeDatatype(header->datatype)) {
    why = std::string("its voxel type ") + nifti_datatype_string(header->datatype) + " is not read";
    return false;
  }
  if (!ReadNiftiHeader(&m_Info, header)) {
    why = "its header is not usable";
    return false;
  }
  m_iVolumeVoxels = static_cast<long long>(m_Info.m_iSize[0]) * m_Info.m_iSize[1] * m_Info.m_iSize[2];
  m_iVolumes = m_Info.m_iSize[3];
  return true;
}

bool mevNiftiVolumeReader::ReadNext(float* out, std::string& why)
{
  const nifti_image& h = *m_pHeader;
  const size_t bytes = static_cast<size_t>(m_iVolumeVoxels) * h.nbyper;
  std::vector<unsigned char> raw(bytes);
  // nifti_read_buffer swaps the bytes of a file of the other byte order.
  if (nifti_read_buffer(m_File, raw.data(), bytes, m_pHeader.get()) != bytes) {
    why = "it holds fewer voxels than its header says";
    return false;
  }
  Convert(h.datatype, raw.data(), out, m_iVolumeVoxels);
  return true;
}

mevNiftiVolumeWriter::~mevNiftiVolumeWriter()
{
  if (m_pFile)
    std::fclose(m_pFile);
  if (!m_strTemporary.empty()) {
    std::remove(m_strTemporary.c_str());
    ForgetTemporaryFile(m_strTemporary);
  }
}

bool mevNiftiVolumeWriter::Open(const std::string& name, const nifti_image& header, int gzipLevel, int threads,
                                std::string& why)
{
  m_strName = name;
  m_pHeader.reset(nifti_copy_nim_info(&header));
  nifti_image& h = *m_pHeader;
  m_strTemporary = TemporaryNameFor(name);
  if (nifti_set_filenames(&h, m_strTemporary.c_str(), 0, 1) != 0) {
    why = "its name is no NIfTI file name (.nii or .nii.gz)";
    return false;
  }
  h.nifti_type = NIFTI_FTYPE_NIFTI1_1;
  h.iname_offset = 352;
  nifti_datatype_sizes(h.datatype, &h.nbyper, &h.swapsize);
  h.byteorder = nifti_short_order();
  nifti_free_extensions(&h);  // the header alone: 352 bytes before the voxels
  h.data = nullptr;
  m_iVolumeVoxels = static_cast<long long>(h.nx) * h.ny * h.nz;
  m_bGzip = nifti_is_gzfile(m_strTemporary.c_str());
  m_iGzipLevel = gzipLevel >= 1 && gzipLevel <= 9 ? gzipLevel : Z_DEFAULT_COMPRESSION;
  m_iThreads = threads < 1 ? 1 : threads;
  m_pFile = std::fopen(m_strTemporary.c_str(), "wb");
  if (!m_pFile) {
    why = "it cannot be written";
    return false;
  }
  // The 348-byte header and a zero extension flag, then the voxels at 352.
  const nifti_1_header raw = nifti_convert_nim2nhdr(&h);
  unsigned char bytes[352] = {};
  std::memcpy(bytes, &raw, sizeof(raw));
  if (!WriteBytes(bytes, sizeof(bytes))) {
    why = "writing its header failed";
    return false;
  }
  return true;
}

bool mevNiftiVolumeWriter::WriteBytes(const unsigned char* data, size_t count)
{
  if (!m_bGzip)
    return std::fwrite(data, 1, count, m_pFile) == count;
  constexpr size_t kMember = 1 << 20;
  const size_t members = (count + kMember - 1) / kMember;
  std::vector<std::vector<unsigned char>> packed(members);
  std::vector<char> failed(members, 0);
  auto pack = [&](size_t first, size_t step) {
    for (size_t m = first; m < members; m += step) {
      const size_t begin = m * kMember, length = std::min(kMember, count - begin);
      z_stream z = {};
      // windowBits 15 + 16: a gzip member of its own.
      if (deflateInit2(&z, m_iGzipLevel, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        failed[m] = 1;
        continue;
      }
      packed[m].resize(deflateBound(&z, length) + 32);
      z.next_in = const_cast<unsigned char*>(data + begin);
      z.avail_in = static_cast<uInt>(length);
      z.next_out = packed[m].data();
      z.avail_out = static_cast<uInt>(packed[m].size());
      failed[m] = deflate(&z, Z_FINISH) != Z_STREAM_END;
      packed[m].resize(packed[m].size() - z.avail_out);
      deflateEnd(&z);
    }
  };
  const size_t workers = std::min<size_t>(static_cast<size_t>(m_iThreads), members);
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t)
    threads.emplace_back(pack, t, workers);
  pack(0, workers);
  for (std::thread& thread : threads)
    thread.join();
  for (size_t m = 0; m < members; ++m)
    if (failed[m] || std::fwrite(packed[m].data(), 1, packed[m].size(), m_pFile) != packed[m].size())
      return false;
  return true;
}

bool mevNiftiVolumeWriter::WriteNext(const float* values, std::string& why)
{
  const nifti_image& h = *m_pHeader;
  const size_t bytes = static_cast<size_t>(m_iVolumeVoxels) * h.nbyper;
  std::vector<unsigned char> raw(bytes);
  Convert(h.datatype, values, raw.data(), m_iVolumeVoxels);
  if (!WriteBytes(raw.data(), bytes)) {
    why = "writing its voxels failed";
    return false;
  }
  ++m_iWritten;
  return true;
}

bool mevNiftiVolumeWriter::Commit(std::string& why)
{
  const int volumes = m_pHeader->nt > 0 ? m_pHeader->nt : 1;
  if (m_iWritten != volumes) {
    why = "not every volume was written";
    return false;
  }
  const bool closed = std::fclose(m_pFile) == 0;
  m_pFile = nullptr;
  if (!closed) {
    why = "closing it failed";
    return false;
  }
  // A short file (a full disc, a size limit) is caught by reading the
  // header back before the file takes its name.
  std::string problem = CheckNiftiHeader(m_strTemporary);
  if (!problem.empty()) {
    why = problem;
    return false;
  }
  if (!CommitTemporaryFile(m_strTemporary, m_strName)) {
    why = "it could not be renamed into place";
    m_strTemporary.clear();
    return false;
  }
  m_strTemporary.clear();
  return true;
}
