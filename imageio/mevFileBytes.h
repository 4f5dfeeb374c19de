#ifndef RAZOZO_IMAGEIO_MEVFILEBYTES_H
#define RAZOZO_IMAGEIO_MEVFILEBYTES_H

// Whole files in memory: an input is read once, start to end (so a pipe or a
// process substitution works as well as a regular file), a gzip stream is
// inflated in one call and checked (CRC-32 and length of every member), and
// an output is deflated in gzip members on the run's threads (libdeflate: a
// few times faster than zlib's stream interface at the same level) and
// written in one go.

#include <cstddef>
#include <string>
#include <vector>

using mevBytes = std::vector<unsigned char>;

// Deflate never produces more than 1032 bytes from one input byte; a stream
// claiming more is damaged.
constexpr size_t kMostInflatedPerByte = 1032;

// Reads the whole file. On failure answers false with `reason` ("it does
// not exist", "it is a folder", ...), naming no file.
bool ReadWholeFile(const std::string& path, mevBytes& bytes, std::string& reason);

// Whether the bytes start with the gzip magic number.
bool LooksLikeGzip(const mevBytes& bytes);

// Inflates every member of a gzip stream into `out`. False, with the
// reason, for a stream that is damaged, truncated, fails its checksum or
// would inflate beyond what deflate can produce from its size. `expected`,
// the inflated size when the caller knows it (a multi-member stream's last
// member tells only its own), spares growing the buffer.
bool InflateGzip(const mevBytes& in, mevBytes& out, std::string& reason, size_t expected = 0);

// The whole file (as ReadWholeFile), inflated when its bytes are a gzip
// stream whatever its name says (as InflateGzip); false with the reason.
bool ReadFileInflated(const std::string& path, mevBytes& bytes, std::string& reason);

// The bytes a gzip member holds before compression. Members are cut every
// this many bytes whatever the thread count, so the file is the same for
// every count; larger members compress a little better but share less work
// (see bench/imageio for the measured sizes and times).
constexpr size_t kGzipMemberBytes = size_t(1) << 20;

// Deflates `size` bytes at `level` (1-12, libdeflate's scale; 1-9 match
// zlib's in intent) into consecutive gzip members of `memberBytes` input
// bytes each (the last one shorter), compressed on up to `threads` threads:
// one valid gzip stream, since every gzip reader reads consecutive members
// as one. The bytes do not depend on `threads`. False only when memory
// runs out.
bool DeflateGzipMembers(const void* data, size_t size, int level, int threads, mevBytes& out,
                        size_t memberBytes = kGzipMemberBytes);

// Writes the pieces, in order, to a new file `path` and closes it; false
// with the reason when any byte could not be written ("the file could not
// be written whole (is the disk full?)" for a full disk, a quota or the
// file-size limit; the system's words otherwise).
bool WriteWholeFile(const std::string& path, const std::vector<std::pair<const void*, size_t>>& pieces,
                    std::string& reason);

#endif
