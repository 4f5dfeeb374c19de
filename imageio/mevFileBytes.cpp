#include "imageio/mevFileBytes.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::string SystemReason(int code)
{
  switch (code) {
    case ENOENT: return "it does not exist";
    case EACCES: return "it may not be read (permission denied)";
    case EISDIR: return "it is a folder";
    default: return std::string("it can not be read (") + std::strerror(code) + ")";
  }
}

// A write cut short by a full disk, a quota or the file-size limit.
std::string WriteReason(int code)
{
  if (code == ENOSPC || code == EFBIG || code == EDQUOT)
    return "the file could not be written whole (is the disk full?)";
  return std::strerror(code);
}

struct DecompressorFree
{
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct CompressorFree
{
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

bool ReadWholeFile(const std::string& path, mevBytes& bytes, std::string& reason)
{
  bytes.clear();
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = SystemReason(errno);
    return false;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    reason = S_ISDIR(status.st_mode) ? SystemReason(EISDIR) : SystemReason(errno);
    ::close(fd);
    return false;
  }
  // A regular file is read into a buffer of its size; a pipe, a terminal or
  // a device grows the buffer as data arrives, up to the end of the stream.
  size_t capacity = S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 1 << 16;
  size_t filled = 0;
  try {
    bytes.resize(capacity);
    for (;;) {
      if (filled == bytes.size())
        bytes.resize(bytes.size() * 2);
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        reason = SystemReason(errno);
        ::close(fd);
        bytes.clear();
        return false;
      }
      if (got == 0)
        break;
      filled += static_cast<size_t>(got);
    }
  } catch (const std::bad_alloc&) {
    reason = "it does not fit in memory";
    ::close(fd);
    bytes.clear();
    return false;
  }
  ::close(fd);
  bytes.resize(filled);
  return true;
}

bool LooksLikeGzip(const mevBytes& bytes)
{
  return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

bool InflateGzip(const mevBytes& in, mevBytes& out, std::string& reason, size_t expected)
{
  out.clear();
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  if (!inflater) {
    reason = "there is no memory to decompress it";
    return false;
  }
  const size_t most = in.size() * kMostInflatedPerByte + (1 << 16);
  // The last four bytes of a single-member stream are its length (modulo
  // 2^32): the usual case inflates into a buffer of exactly that size. A
  // stream of our members starts with a whole member's worth of room, so
  // its first member is not inflated again and again into too small a one.
  size_t guess = std::max<size_t>(kGzipMemberBytes, expected);
  if (in.size() >= 18) {
    const unsigned char* tail = in.data() + in.size() - 4;
    guess = std::max<size_t>(guess, static_cast<size_t>(tail[0]) | static_cast<size_t>(tail[1]) << 8
                                        | static_cast<size_t>(tail[2]) << 16 | static_cast<size_t>(tail[3]) << 24);
  }
  size_t position = 0, written = 0;
  try {
    out.resize(std::min(guess, most));
    // Members follow one another; bytes after a member that do not start
    // another are ignored, as zlib's reader ignores them.
    while (position == 0 || (in.size() - position >= 2 && in[position] == 0x1f && in[position + 1] == 0x8b)) {
      size_t used = 0, produced = 0;
      const libdeflate_result result =
          libdeflate_gzip_decompress_ex(inflater.get(), in.data() + position, in.size() - position,
                                        out.data() + written, out.size() - written, &used, &produced);
      if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        if (out.size() >= most) {
          reason = "its compressed data is damaged (it inflates beyond what deflate can produce)";
          out.clear();
          return false;
        }
        // A multi-member stream's trailer tells only its last member's size:
        // the members inflated so far tell the ratio for the rest.
        const size_t estimate =
            position > 0 ? static_cast<size_t>(static_cast<double>(written) / position * in.size() * 1.0625) : 0;
        out.resize(std::min(most, std::max(out.size() * 2, estimate)));
        continue;
      }
      if (result != LIBDEFLATE_SUCCESS) {
        reason = "its compressed data is damaged or truncated (the gzip stream or its checksum is wrong)";
        out.clear();
        return false;
      }
      position += used;
      written += produced;
      if (position >= in.size())
        break;
    }
  } catch (const std::bad_alloc&) {
    reason = "it does not fit in memory once decompressed";
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

bool ReadFileInflated(const std::string& path, mevBytes& bytes, std::string& reason)
{
  if (!ReadWholeFile(path, bytes, reason))
    return false;
  if (!LooksLikeGzip(bytes))
    return true;
  mevBytes inflated;
  if (!InflateGzip(bytes, inflated, reason))
    return false;
  bytes.swap(inflated);
  return true;
}

bool DeflateGzipMembers(const void* data, size_t size, int level, int threads, mevBytes& out, size_t memberBytes)
{
  memberBytes = std::max<size_t>(1, memberBytes);
  // An empty input still makes one (empty) member: a valid gzip stream.
  const size_t members = size == 0 ? 1 : (size - 1) / memberBytes + 1;
  const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(1, threads)), members);
  // One compressor per thread, reused for its members: a compressor holds
  // several hundred kilobytes of tables at the higher levels.
  std::vector<std::unique_ptr<libdeflate_compressor, CompressorFree>> deflaters;
  try {
    for (size_t w = 0; w < workers; ++w) {
      deflaters.emplace_back(libdeflate_alloc_compressor(std::min(12, std::max(1, level))));
      if (!deflaters.back())
        return false;
    }
    // Each member is compressed into a slot of its bound, then the members
    // are moved together in order.
    const size_t slot = libdeflate_gzip_compress_bound(deflaters[0].get(), std::min(size, memberBytes));
    out.resize(members * slot);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto* in = static_cast<const unsigned char*>(data);
  const size_t slot = out.size() / members;
  std::vector<size_t> lengths(members, 0);
  std::atomic<size_t> next{0};
  auto work = [&](size_t w) {
    for (size_t m = next++; m < members; m = next++) {
      const size_t begin = m * memberBytes;
      lengths[m] = libdeflate_gzip_compress(deflaters[w].get(), in + begin, std::min(memberBytes, size - begin),
                                            out.data() + m * slot, slot);
    }
  };
  // Members are taken in turn by whichever thread is free; a thread that
  // cannot be started leaves its share to the others.
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(work, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& helper : helpers)
    helper.join();
  size_t filled = 0;
  for (size_t m = 0; m < members; ++m) {
    if (lengths[m] == 0)
      return false;
    std::memmove(out.data() + filled, out.data() + m * slot, lengths[m]);
    filled += lengths[m];
  }
  out.resize(filled);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<std::pair<const void*, size_t>>& pieces,
                    std::string& reason)
{
  int fd;
  do
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  for (const auto& piece : pieces) {
    const auto* from = static_cast<const unsigned char*>(piece.first);
    size_t left = piece.second;
    while (left > 0) {
      const ssize_t put = ::write(fd, from, left);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        reason = WriteReason(put < 0 ? errno : ENOSPC);
        ::close(fd);
        return false;
      }
      from += put;
      left -= static_cast<size_t>(put);
    }
  }
  if (::close(fd) != 0) {
    reason = WriteReason(errno);
    return false;
  }
  return true;
}
