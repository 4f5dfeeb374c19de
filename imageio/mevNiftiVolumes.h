#ifndef RAZOZO_IMAGEIO_MEVNIFTIVOLUMES_H
#define RAZOZO_IMAGEIO_MEVNIFTIVOLUMES_H

// A NIfTI series read and written one 3-D volume at a time, in the file's
// own stored values (before scl_slope/scl_inter) as float, so that memory
// stays near one volume for a long series and a float image keeps its values
// exactly. The writer puts its file under a temporary name and renames it
// only on Commit; a writer destroyed before that removes it.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/mevImageInfo.h"
#include "nifti1_io.h"
#include "znzlib.h"

struct libdeflate_decompressor;

// The stored types read and written: 8-, 16- and 32-bit integers of either
// sign, 32- and 64-bit floats.
bool IsVolumeDatatype(int datatype);
// "uint8", "int16", "int32" or "float32" as a NIfTI datatype.
bool DatatypeOfWord(const std::string& word, int& datatype);
const char* DatatypeName(int datatype);

// How much of a gzip series the reader holds at once: a file inflating to
// at most `whole` bytes is inflated whole on the first read, a larger one
// member by member; a member taking more than `member` compressed bytes
// (a single-member file of a long series) has the rest streamed through
// zlib, so memory stays near one volume.
struct mevInflateLimits
{
  unsigned long long whole = 256ull << 20;
  size_t member = size_t(32) << 20;
};

class mevNiftiVolumeReader
{
public:
  explicit mevNiftiVolumeReader(mevInflateLimits limits = {}) : m_Limits(limits) {}
  ~mevNiftiVolumeReader();
  // Reads the header; false with the reason when the file is no NIfTI
  // image of a readable type.
  bool Open(const std::string& name, std::string& why);
  const nifti_image& Header() const { return *m_pHeader; }
  // The geometry as razozo reads it (qform first).
  const mevImageInfo& Info() const { return m_Info; }
  int Volumes() const { return m_iVolumes; }
  long long VolumeVoxels() const { return m_iVolumeVoxels; }
  // The next volume's stored values, in file order.
  bool ReadNext(float* out, std::string& why);

private:
  // Where the voxels come from: the NIfTI library's stream (a plain file, a
  // .gz name that holds no gzip data, or what is left after a gzip member
  // too large to hold), the whole file inflated at once on the first read
  // (a moderate inflated size), or gzip members inflated one at a time
  // (a larger file: memory stays near a volume and a member).
  enum class Source { kStream, kWhole, kMembers };
  // Appends inflated bytes to the pending ones until `count` are there.
  bool Inflate(size_t count, std::string& why);
  bool InflateWhole(std::string& why);
  bool InflateMember(std::string& why);
  bool ReadCompressed(std::string& why);
  bool ContinueStreaming(std::string& why);

  std::unique_ptr<nifti_image, void (*)(nifti_image*)> m_pHeader{nullptr, nifti_image_free};
  znzFile m_File = nullptr;
  mevImageInfo m_Info;
  int m_iVolumes = 0;
  long long m_iVolumeVoxels = 0;
  std::string m_strName;

  mevInflateLimits m_Limits;
  Source m_Source = Source::kStream;
  std::string m_strDataFile;
  std::FILE* m_pCompressed = nullptr;
  libdeflate_decompressor* m_pInflater = nullptr;
  std::vector<unsigned char> m_In, m_Out;  // compressed bytes read ahead; inflated bytes not yet taken
  size_t m_iInBegin = 0, m_iInEnd = 0, m_iOutBegin = 0, m_iOutEnd = 0;
  bool m_bInputEnded = false;
  size_t m_iSkip = 0;              // inflated bytes before the voxels still to drop
  unsigned long long m_iInflated = 0;  // inflated bytes produced from the file's start
};

class mevNiftiVolumeWriter
{
public:
  ~mevNiftiVolumeWriter();
  // `header` gives every field of the output (dimensions, datatype,
  // scaling, forms); its file names are replaced. gzipLevel 1-9 for .gz,
  // whose bytes are compressed in 1 MiB gzip members on up to `threads`
  // threads (members cut every 1 MiB of the file: it is the same for every
  // thread count; every gzip reader reads consecutive members as one).
  bool Open(const std::string& name, const nifti_image& header, int gzipLevel, int threads, std::string& why);
  // Converts one volume to the datatype: integers rounded half away from
  // zero and clamped to the type's range (NaN gives 0), floats as they are.
  bool WriteNext(const float* values, std::string& why);
  // Puts the file in place; false with the reason, which is empty when
  // the failing commit has printed its own error line.
  bool Commit(std::string& why);

private:
  bool WriteBytes(const unsigned char* data, size_t count);
  bool WritePending(bool last);

  std::unique_ptr<nifti_image, void (*)(nifti_image*)> m_pHeader{nullptr, nifti_image_free};
  std::FILE* m_pFile = nullptr;
  bool m_bGzip = false;
  std::vector<unsigned char> m_Pending;  // inflated bytes not yet compressed
  int m_iGzipLevel = 1;
  int m_iThreads = 1;
  std::string m_strName, m_strTemporary;
  long long m_iVolumeVoxels = 0;
  int m_iWritten = 0;
};

#endif
