#include "imageio/mevFileStream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "base/console.h"

namespace {

// Bytes asked of the stream at a time, and the least room added to the
// buffer when it grows.
constexpr size_t kChunk = size_t(1) << 16;
constexpr size_t kGrowth = size_t(4) << 20;

const char* const kDamaged = "its compressed data is damaged or truncated (the gzip stream or its checksum is wrong)";

class OpenStream
{
public:
  explicit OpenStream(const std::string& path)
  {
    do
      m_Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (m_Fd < 0 && errno == EINTR);
    m_iError = m_Fd < 0 ? errno : 0;
  }
  ~OpenStream()
  {
    if (m_Fd >= 0)
      ::close(m_Fd);
  }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;

  bool Opened() const { return m_Fd >= 0; }
  // Up to `most` bytes (fewer only at the end of the stream); -1 on an error.
  long long Read(unsigned char* into, size_t most)
  {
    size_t filled = 0;
    while (filled < most) {
      const ssize_t got = ::read(m_Fd, into + filled, most - filled);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        m_iError = errno;
        return -1;
      }
      if (got == 0)
        break;
      filled += static_cast<size_t>(got);
    }
    return static_cast<long long>(filled);
  }
  std::string Reason() const { return std::string("it can not be read (") + std::strerror(m_iError) + ")"; }

private:
  int m_Fd = -1;
  int m_iError = 0;
};

std::string Longer(unsigned long long total)
{
  return FormatText("it goes on past the %llu bytes its header describes", total);
}

// Room for the next bytes, never past the total: false once the total is
// there. The buffer grows by as much again as has arrived (at least
// kGrowth), so every buffer is justified by bytes the stream has given (a
// header promising gigabytes over a few bytes gets none), and a growth
// copies no more than the bytes read so far.
bool GrowTowards(mevBytes& bytes, size_t filled, unsigned long long total)
{
  if (filled < bytes.size())
    return true;
  if (filled >= total)
    return false;
  const unsigned long long room = std::max<unsigned long long>(kGrowth, filled);
  bytes.resize(static_cast<size_t>(std::min<unsigned long long>(total, filled + room)));
  return true;
}

// Learns the total from the first bytes; false with the reason when they
// are no usable header or the total would not fit in memory.
bool LearnTotal(const mevStreamLength& length, const mevBytes& bytes, size_t filled, unsigned long long& total,
                std::string& reason)
{
  if (!length(bytes.data(), filled, total, reason))
    return false;
  reason = CheckFitsInMemory(total);
  return reason.empty();
}

bool ReadPlain(OpenStream& stream, size_t headerBytes, const mevStreamLength& length, mevBytes& bytes,
               size_t filled, std::string& reason)
{
  unsigned long long total = 0;
  bool known = false;
  for (;;) {
    if (!known && filled >= headerBytes) {
      if (!LearnTotal(length, bytes, filled, total, reason))
        return false;
      known = true;
      if (filled > total) {
        reason = Longer(total);
        return false;
      }
    }
    if (known && !GrowTowards(bytes, filled, total)) {
      // Everything the header describes is here: the stream must end now.
      unsigned char extra;
      const long long got = stream.Read(&extra, 1);
      if (got != 0) {
        reason = got < 0 ? stream.Reason() : Longer(total);
        return false;
      }
      bytes.resize(filled);
      return true;
    }
    if (!known && bytes.size() < headerBytes)
      bytes.resize(headerBytes);
    const size_t want = std::min(kChunk, bytes.size() - filled);
    const long long got = stream.Read(bytes.data() + filled, want);
    if (got < 0) {
      reason = stream.Reason();
      return false;
    }
    filled += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) {
      // Ended early: the caller finds the header or the pixels short.
      bytes.resize(filled);
      if (!known && filled > 0 && !length(bytes.data(), filled, total, reason))
        return false;
      return true;
    }
  }
}

class Inflater
{
public:
  Inflater() { m_bReady = inflateInit2(&m_Stream, 15 + 16) == Z_OK; }
  ~Inflater()
  {
    if (m_bReady)
      inflateEnd(&m_Stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool Ready() const { return m_bReady; }
  z_stream& Stream() { return m_Stream; }

private:
  z_stream m_Stream{};
  bool m_bReady = false;
};

// Gzip members inflated as they arrive, one after the other; bytes after a
// member that start no other are ignored, as zlib's reader ignores them.
bool ReadGzip(OpenStream& stream, size_t headerBytes, const mevStreamLength& length, mevBytes& bytes,
              std::vector<unsigned char>& in, size_t held, std::string& reason)
{
  Inflater inflater;
  if (!inflater.Ready()) {
    reason = "there is no memory to decompress it";
    return false;
  }
  z_stream& z = inflater.Stream();
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(held);
  bool ended = held < in.size();
  unsigned long long total = 0;
  bool known = false;
  size_t filled = 0;
  bytes.resize(headerBytes);
  auto refill = [&]() -> bool {
    // Keeps what is left (at most a byte or two when a member's end is
    // being looked past) at the front.
    const size_t left = z.avail_in;
    std::memmove(in.data(), z.next_in, left);
    const long long got = stream.Read(in.data() + left, in.size() - left);
    if (got < 0) {
      reason = stream.Reason();
      return false;
    }
    ended = static_cast<size_t>(got) < in.size() - left;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(left + static_cast<size_t>(got));
    return true;
  };
  for (;;) {
    if (!known && filled >= headerBytes) {
      if (!LearnTotal(length, bytes, filled, total, reason))
        return false;
      known = true;
      if (filled > total) {
        reason = Longer(total);
        return false;
      }
    }
    if (z.avail_in == 0 && !ended && !refill())
      return false;
    unsigned char spare;
    const bool room = known ? GrowTowards(bytes, filled, total) : filled < bytes.size();
    const size_t offered = room ? std::min<size_t>(bytes.size() - filled, UINT_MAX) : 1;
    z.next_out = room ? bytes.data() + filled : &spare;
    z.avail_out = static_cast<uInt>(offered);
    const int result = inflate(&z, Z_NO_FLUSH);
    const size_t produced = offered - z.avail_out;
    if (!room && produced > 0) {
      reason = Longer(total);
      return false;
    }
    filled += room ? produced : 0;
    if (result == Z_STREAM_END) {
      if (z.avail_in < 2 && !ended && !refill())
        return false;
      if (z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
        inflateReset(&z);
        continue;
      }
      break;
    }
    if (result == Z_BUF_ERROR && z.avail_in == 0 && ended) {
      reason = kDamaged;
      return false;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      reason = result == Z_MEM_ERROR ? "it does not fit in memory once decompressed" : kDamaged;
      return false;
    }
  }
  bytes.resize(filled);
  if (!known && filled > 0 && !length(bytes.data(), filled, total, reason))
    return false;
  return true;
}

}  // namespace

bool IsStreamFile(const std::string& path)
{
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool ReadStreamInflated(const std::string& path, size_t headerBytes, const mevStreamLength& length, mevBytes& bytes,
                        std::string& reason)
{
  bytes.clear();
  OpenStream stream(path);
  if (!stream.Opened()) {
    reason = stream.Reason();
    return false;
  }
  try {
    // The first bytes tell gzip data from plain.
    std::vector<unsigned char> in(kChunk);
    const long long got = stream.Read(in.data(), 2);
    if (got < 0) {
      reason = stream.Reason();
      return false;
    }
    const size_t start = static_cast<size_t>(got);
    if (start == 2 && in[0] == 0x1f && in[1] == 0x8b) {
      const long long more = stream.Read(in.data() + 2, in.size() - 2);
      if (more < 0) {
        reason = stream.Reason();
        return false;
      }
      return ReadGzip(stream, headerBytes, length, bytes, in, 2 + static_cast<size_t>(more), reason);
    }
    bytes.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
    if (start < 2) {
      if (start > 0) {
        unsigned long long total = 0;
        if (!length(bytes.data(), start, total, reason))
          return false;
      }
      return true;
    }
    return ReadPlain(stream, headerBytes, length, bytes, start, reason);
  } catch (const std::bad_alloc&) {
    reason = "it does not fit in memory";
    bytes.clear();
    return false;
  }
}

std::string CheckFitsInMemory(unsigned long long bytes)
{
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  unsigned long long memory = pages > 0 && pageSize > 0
                                  ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)
                                  : ULLONG_MAX;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    memory = std::min<unsigned long long>(memory, limit.rlim_cur);
  if (bytes <= memory)
    return std::string();
  constexpr double kMegabyte = 1024.0 * 1024.0;
  return FormatText("its header describes %.0f MB of data, more than this machine's memory (%.0f MB)",
                    static_cast<double>(bytes) / kMegabyte, static_cast<double>(memory) / kMegabyte);
}
