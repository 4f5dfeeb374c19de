#include "imageio/mevNiftiVolumes.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include "base/temporaryFiles.h"
#include "base/mevFileName.h"
#include "imageio/mevFileBytes.h"
#include "imageio/mevFileStream.h"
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

const char* const kDamaged = "its compressed data is damaged or truncated (the gzip stream or its checksum is wrong)";

// Compressed bytes read at a time (at most), and the most one member may
// inflate to before the rest is streamed instead.
constexpr size_t kCompressedChunk = size_t(4) << 20;
constexpr size_t kMemberInflatedLimit = size_t(64) << 20;
// The writer compresses once this many members' bytes are pending.
constexpr size_t kPendingMembers = 8;

// What the NIfTI library does to the voxels it reads: bytes of the other
// byte order swapped, and floats that are no finite number set to 0.
void ToMachine(const nifti_image& h, unsigned char* raw, size_t bytes)
{
  if (h.swapsize > 1 && h.byteorder != nifti_short_order())
    nifti_swap_Nbytes(bytes / static_cast<size_t>(h.swapsize), h.swapsize, raw);
  auto clean = [](auto* values, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!std::isfinite(values[i]))
        values[i] = 0;
  };
  if (h.datatype == DT_FLOAT32)
    clean(reinterpret_cast<float*>(raw), bytes / sizeof(float));
  else if (h.datatype == DT_FLOAT64)
    clean(reinterpret_cast<double*>(raw), bytes / sizeof(double));
}

// The voxels the header describes must be in the data file (a plain one)
// or within what its compressed bytes can inflate to, and a volume must fit
// in memory: a damaged or hostile header is refused before any buffer of
// its size is made.
std::string CheckDataFits(const nifti_image& header, const std::string& dataFile, long long volumeVoxels)
{
  const unsigned long long bytes = NiftiPixelBytes(nifti_convert_nim2nhdr(&header));
  const unsigned long long offset = static_cast<unsigned long long>(std::max(header.iname_offset, 0));
  const unsigned long long needed = bytes > ULLONG_MAX - offset ? ULLONG_MAX : bytes + offset;
  struct stat status;
  if (::stat(dataFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return IsStreamFile(dataFile) ? kStreamRefusal : "its pixel file " + dataFile + " can not be read";
  const unsigned long long size = static_cast<unsigned long long>(status.st_size);
  unsigned char magic[2] = {};
  std::FILE* file = std::fopen(dataFile.c_str(), "rb");
  const bool gzip = file && std::fread(magic, 1, 2, file) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  if (file)
    std::fclose(file);
  const unsigned long long most = gzip ? size * kMostInflatedPerByte + (1 << 16) : size;
  if (needed > most)
    return "its pixel data is missing, damaged or shorter than its header says";
  return CheckFitsInMemory(static_cast<unsigned long long>(volumeVoxels) * sizeof(float));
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
  if (m_pCompressed)
    std::fclose(m_pCompressed);
  if (m_pInflater)
    libdeflate_free_decompressor(m_pInflater);
}

bool mevNiftiVolumeReader::Open(const std::string& name, std::string& why)
{
  m_strName = ResolveNiftiFileName(name);
  // The header and the voxels are read through separate opens.
  if (IsStreamFile(m_strName)) {
    why = kStreamRefusal;
    return false;
  }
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
  // Gzip data is inflated here (libdeflate: a few times faster than the
  // library's zlib stream); nothing is read before the first volume, so a
  // reader opened for the header alone costs no more than the header.
  m_strDataFile = header->iname ? header->iname : m_strName;
  why = CheckDataFits(*header, m_strDataFile, m_iVolumeVoxels);
  if (!why.empty())
    return false;
  if (nifti_is_gzfile(m_strDataFile.c_str())) {
    std::FILE* file = std::fopen(m_strDataFile.c_str(), "rb");
    unsigned char magic[2] = {};
    if (file && std::fread(magic, 1, 2, file) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
      const unsigned long long inflated = static_cast<unsigned long long>(header->iname_offset)
                                          + static_cast<unsigned long long>(header->nvox) * header->nbyper;
      m_iSkip = static_cast<size_t>(header->iname_offset);
      if (inflated <= m_Limits.whole) {
        m_Source = Source::kWhole;
      } else if (std::fseek(file, 0, SEEK_SET) == 0) {
        m_Source = Source::kMembers;
        std::swap(m_pCompressed, file);
      }
    }
    if (file)
      std::fclose(file);
  }
  return true;
}

bool mevNiftiVolumeReader::ReadNext(float* out, std::string& why)
{
  const nifti_image& h = *m_pHeader;
  const size_t bytes = static_cast<size_t>(m_iVolumeVoxels) * h.nbyper;
  try {
    why.clear();
    if (!Inflate(bytes, why)) {
      if (why.empty())
        why = "it holds fewer voxels than its header says";
      return false;
    }
    // Copied out of the inflated bytes: there a volume may start at any
    // byte, no multiple of its values' size.
    std::vector<unsigned char> raw(m_Out.begin() + static_cast<std::ptrdiff_t>(m_iOutBegin),
                                   m_Out.begin() + static_cast<std::ptrdiff_t>(m_iOutBegin + bytes));
    m_iOutBegin += bytes;
    ToMachine(h, raw.data(), bytes);
    Convert(h.datatype, raw.data(), out, m_iVolumeVoxels);
  } catch (const std::bad_alloc&) {
    why = "it does not fit in memory";
    return false;
  }
  return true;
}

bool mevNiftiVolumeReader::Inflate(size_t count, std::string& why)
{
  for (;;) {
    const size_t drop = std::min(m_iSkip, m_iOutEnd - m_iOutBegin);
    m_iOutBegin += drop;
    m_iSkip -= drop;
    if (m_iOutEnd - m_iOutBegin >= count)
      return true;
    // Room at the end of the pending bytes, which move to the front once
    // per volume (not per member).
    if (m_iOutBegin > 0) {
      std::memmove(m_Out.data(), m_Out.data() + m_iOutBegin, m_iOutEnd - m_iOutBegin);
      m_iOutEnd -= m_iOutBegin;
      m_iOutBegin = 0;
    }
    if (m_Source == Source::kStream) {
      const size_t want = count - m_iOutEnd;
      if (m_Out.size() < count)
        m_Out.resize(count);
      if (znzread(m_Out.data() + m_iOutEnd, 1, want, m_File) != want) {
        // zlib tells a damaged or cut member from a stream that ends early.
        int code = Z_OK;
        if (m_File->withz && m_File->zfptr)
          gzerror(m_File->zfptr, &code);
        if (code == Z_DATA_ERROR || code == Z_BUF_ERROR)
          why = kDamaged;
        return false;
      }
      m_iOutEnd += want;
      return true;
    }
    if (!(m_Source == Source::kWhole ? InflateWhole(why) : InflateMember(why)))
      return false;
  }
}

bool mevNiftiVolumeReader::InflateWhole(std::string& why)
{
  if (m_bInputEnded)
    return false;
  m_bInputEnded = true;
  mevBytes file, inflated;
  // The header tells the inflated size: a multi-member file's trailer
  // tells only its last member's.
  const size_t expected = m_iSkip + static_cast<size_t>(m_pHeader->nvox) * static_cast<size_t>(m_pHeader->nbyper);
  if (!ReadWholeFile(m_strDataFile, file, why) || !InflateGzip(file, inflated, why, expected))
    return false;
  m_Out.swap(inflated);
  m_iOutBegin = 0;
  m_iOutEnd = m_Out.size();
  m_iInflated = m_Out.size();
  return true;
}

bool mevNiftiVolumeReader::InflateMember(std::string& why)
{
  if (!m_pInflater && !(m_pInflater = libdeflate_alloc_decompressor())) {
    why = "there is no memory to decompress it";
    return false;
  }
  for (;;) {
    const size_t held = m_iInEnd - m_iInBegin;
    if (held < 2 && !m_bInputEnded) {
      if (!ReadCompressed(why))
        return false;
      continue;
    }
    // Bytes after the last member that start no other are ignored, as
    // zlib's reader ignores them: the data ends there.
    if (held < 2 || m_In[m_iInBegin] != 0x1f || m_In[m_iInBegin + 1] != 0x8b)
      return false;
    if (m_Out.size() - m_iOutEnd < kGzipMemberBytes)
      m_Out.resize(m_iOutEnd + 2 * kGzipMemberBytes);
    size_t used = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_gzip_decompress_ex(m_pInflater, m_In.data() + m_iInBegin, held, m_Out.data() + m_iOutEnd,
                                      m_Out.size() - m_iOutEnd, &used, &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      m_iInBegin += used;
      m_iOutEnd += produced;
      m_iInflated += produced;
      return true;
    }
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (m_Out.size() - m_iOutEnd >= kMemberInflatedLimit)
        return ContinueStreaming(why);
      m_Out.resize(m_iOutEnd + 2 * (m_Out.size() - m_iOutEnd));
      continue;
    }
    // Damaged, or the member goes on past the bytes read so far.
    if (m_bInputEnded) {
      why = kDamaged;
      return false;
    }
    if (held >= m_Limits.member)
      return ContinueStreaming(why);
    if (!ReadCompressed(why))
      return false;
  }
}

bool mevNiftiVolumeReader::ReadCompressed(std::string& why)
{
  if (m_iInBegin > 0) {
    std::memmove(m_In.data(), m_In.data() + m_iInBegin, m_iInEnd - m_iInBegin);
    m_iInEnd -= m_iInBegin;
    m_iInBegin = 0;
  }
  const size_t chunk = std::max<size_t>(1, std::min(kCompressedChunk, m_Limits.member));
  m_In.resize(m_iInEnd + chunk);
  const size_t got = std::fread(m_In.data() + m_iInEnd, 1, chunk, m_pCompressed);
  m_iInEnd += got;
  if (got < chunk) {
    if (std::ferror(m_pCompressed)) {
      why = "it can not be read";
      return false;
    }
    m_bInputEnded = true;
  }
  return true;
}

// A member too large to hold (a single-member file of a long series): the
// rest is read through the library's zlib stream, from where the members
// inflated so far end, so memory stays near one volume.
bool mevNiftiVolumeReader::ContinueStreaming(std::string& why)
{
  if (znzseek(m_File, static_cast<long>(m_iInflated + m_iSkip), SEEK_SET) < 0) {
    why = "its voxels cannot be reached";
    return false;
  }
  m_iSkip = 0;
  m_Source = Source::kStream;
  std::fclose(m_pCompressed);
  m_pCompressed = nullptr;
  mevBytes().swap(m_In);
  m_iInBegin = m_iInEnd = 0;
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
  m_iGzipLevel = gzipLevel >= 1 && gzipLevel <= 9 ? gzipLevel : 6;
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
  // Members are cut every kGzipMemberBytes of the file's inflated bytes,
  // whatever the volumes' size, and compressed several at a time, so that
  // small volumes (a series of EPI volumes) still share the threads.
  m_Pending.insert(m_Pending.end(), data, data + count);
  return m_Pending.size() < kPendingMembers * kGzipMemberBytes || WritePending(false);
}

bool mevNiftiVolumeWriter::WritePending(bool last)
{
  const size_t ready = last ? m_Pending.size() : m_Pending.size() / kGzipMemberBytes * kGzipMemberBytes;
  if (ready == 0)
    return true;
  mevBytes packed;
  if (!DeflateGzipMembers(m_Pending.data(), ready, m_iGzipLevel, m_iThreads, packed)
      || std::fwrite(packed.data(), 1, packed.size(), m_pFile) != packed.size())
    return false;
  m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(ready));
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
  if (m_bGzip && !WritePending(true)) {
    why = "writing its voxels failed";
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
  // The commit says itself, in one line, why the file is not in place.
  if (!CommitTemporaryFile(m_strTemporary, m_strName)) {
    why.clear();
    m_strTemporary.clear();
    return false;
  }
  m_strTemporary.clear();
  return true;
}
