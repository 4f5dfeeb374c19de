// Reading a NIfTI file whole: from pipes (each input read once), through
// gzip streams checked end to end, with headers whose data offset or pixel
// type would be misread refused with one line of our own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "NiftiFixtures.h"
#include "base/console.h"
#include "imageio/mevFileBytes.h"
#include "imageio/mevImageFile.h"
#include "imageio/mevNiftiVolumes.h"

namespace {

using Bytes = std::string;

Bytes Slurp(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const Bytes& bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(bytes.size()));
}

// One gzip member of `bytes`, made with zlib.
Bytes Gzip(const Bytes& bytes)
{
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool LooksGzipped(const Bytes& bytes)
{
  return bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

template <class T>
Bytes Patched(Bytes bytes, size_t offset, T value)
{
  std::memcpy(&bytes[offset], &value, sizeof(value));
  return bytes;
}

class NiftiStreams : public testing::Test
{
protected:
  void SetUp() override
  {
    g_iVerbose = 0;
    folder = ScratchFolder();
    NiftiFixture f;
    f.dims = {7, 6, 5};
    f.datatype = DT_INT16;
    f.qformCode = 1;
    const mat44 qto = MakeMat44({0, -2, 0, 30, 1.5f, 0, 0, -7, 0, 0, -2.5f, 12});
    std::vector<double> values(7 * 6 * 5);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<double>((i * 37) % 501) - 200.0;
    WriteNiftiFixture(folder + "plain.nii", f, values, &qto);
    plain = Slurp(folder + "plain.nii");
    ASSERT_TRUE(reference.OpenImage(folder + "plain.nii"));
  }
  void TearDown() override { g_iVerbose = 1; }

  void ExpectSameImage(const mevImageDataT<short>& image)
  {
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_TRUE(image.SameDimSizeSpacing(&reference));
    EXPECT_TRUE(image.m_ImageInfo.SameOrientation(&reference.m_ImageInfo));
    EXPECT_TRUE(std::equal(image.GetImageData(), image.GetImageData() + image.GetNumberOfPixels(),
                           reference.GetImageData()));
  }

  // Opens `path` expecting a refusal: one error line of ours naming the
  // file and holding `reason`, no line of the NIfTI library, an empty image.
  void ExpectRefused(const std::string& path, const std::string& reason)
  {
    mevImageDataT<short> image;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(image.OpenImage(path));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line, ended: " << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
    EXPECT_TRUE(image.IsEmpty());
  }

  std::string folder;
  Bytes plain;
  mevImageDataT<short> reference;
};

// Each input is read start to end once, so a FIFO or a process
// substitution (/dev/fd/N, a name without a NIfTI suffix) works like the
// file it streams.
TEST_F(NiftiStreams, PipesGiveTheImageOfTheFileTheyCarry)
{
  struct Case
  {
    const char* label;
    bool named;       // a FIFO named .nii, else an anonymous pipe read as /dev/fd/N
    bool compressed;  // the bytes sent are gzipped
  };
  for (const Case& c : {Case{"FIFO p.nii", true, false}, Case{"FIFO p.nii, gzip bytes", true, true},
                        Case{"/dev/fd pipe, gzip bytes", false, true}}) {
    SCOPED_TRACE(c.label);
    const Bytes sent = c.compressed ? Gzip(plain) : plain;
    std::string path;
    int writeEnd = -1, readEnd = -1;
    if (c.named) {
      path = folder + "p.nii";
      std::remove(path.c_str());
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      readEnd = ends[0], writeEnd = ends[1];
      path = "/dev/fd/" + std::to_string(readEnd);
    }
    std::thread writer([&] {
      const int fd = c.named ? open(path.c_str(), O_WRONLY) : writeEnd;
      size_t done = 0;
      while (fd >= 0 && done < sent.size()) {
        const ssize_t n = write(fd, sent.data() + done, sent.size() - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
    mevImageDataT<short> image;
    EXPECT_TRUE(image.OpenImage(path));
    writer.join();
    if (readEnd >= 0)
      close(readEnd);
    ExpectSameImage(image);
  }
}

// Writes `bytes` into the FIFO `path` on a thread of its own, until the
// reader has taken them or closed its end (a broken pipe, not a signal).
class FifoFeeder
{
public:
  FifoFeeder(const std::string& path, const Bytes& bytes) : m_Bytes(bytes)
  {
    std::signal(SIGPIPE, SIG_IGN);
    std::remove(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    m_Thread = std::thread([this, path] {
      const int fd = open(path.c_str(), O_WRONLY);
      for (size_t done = 0; fd >= 0 && done < m_Bytes.size();) {
        const ssize_t n = write(fd, m_Bytes.data() + done, m_Bytes.size() - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  ~FifoFeeder() { m_Thread.join(); }

private:
  Bytes m_Bytes;
  std::thread m_Thread;
};

// A stream has no size to read up to: it is read no further than its
// header says the image needs (plus the end of its gzip stream), so an
// endless one (/dev/zero), one that goes on, or a header claiming more than
// the memory is refused at once, in one line.
TEST_F(NiftiStreams, StreamsAreReadNoFurtherThanTheirHeaderSays)
{
  const Bytes whole = Gzip(plain);
  Bytes flippedCrc = whole;
  flippedCrc[whole.size() - 8] = static_cast<char>(flippedCrc[whole.size() - 8] ^ 0x55);
  const Bytes huge = Patched(Patched(Patched(plain, 42, short(32767)), 44, short(32767)), 46, short(32767));
  const std::string past = "it goes on past the " + std::to_string(plain.size()) + " bytes its header describes";
  struct Case
  {
    const char* label;
    Bytes sent;
    std::string reason;  // empty: reads as the plain file
  };
  const Case cases[] = {
      {"two gzip members", Gzip(plain.substr(0, 100)) + Gzip(plain.substr(100)), ""},
      {"bytes after the gzip stream", whole + Bytes("\0\0 trailing", 11), ""},
      {"the file and more bytes", plain + Bytes(1000, 'x'), past},
      {"gzip of the file and more bytes", Gzip(plain + Bytes(1000, 'x')), past},
      {"a further gzip member of more bytes", whole + Gzip("x"), past},
      {"header of 32767^3 voxels over a few bytes", huge, "more than this machine's memory"},
      {"gzip header of 32767^3 voxels", Gzip(huge), "more than this machine's memory"},
      {"cut short", plain.substr(0, plain.size() - 100), "shorter than its header says"},
      {"gzip checksum wrong", flippedCrc, "compressed data is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder + "fifo.nii";
    FifoFeeder feeder(path, c.sent);
    if (c.reason.empty()) {
      mevImageDataT<short> image;
      EXPECT_TRUE(image.OpenImage(path));
      ExpectSameImage(image);
    } else {
      ExpectRefused(path, c.reason);
    }
  }
  const std::string zero = folder + "zero.nii";
  std::remove(zero.c_str());
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ExpectRefused(zero, "it is not a NIfTI-1 file");
  mevNiftiVolumeReader reader;
  std::string why;
  EXPECT_FALSE(reader.Open(zero, why));
  EXPECT_EQ(why, "it is a pipe or a device, not a regular file: this program reads its images from regular files");
}

// A gzip stream is inflated whole: several members and bytes after the last
// one read as zlib reads them; any damage, including a wrong checksum or
// length in the trailer, is refused with the reason.
TEST_F(NiftiStreams, GzipStreamsAreCheckedToTheirEnd)
{
  const Bytes whole = Gzip(plain);
  const size_t half = plain.size() / 2;
  const Bytes flippedCrc = Patched(whole, whole.size() - 8, ~*reinterpret_cast<const unsigned*>(&whole[whole.size() - 8]));
  Bytes flippedBody = whole;
  flippedBody[whole.size() / 2] = static_cast<char>(flippedBody[whole.size() / 2] ^ 0x55);
  struct Case
  {
    const char* label;
    Bytes file;
    const char* reason;  // nullptr: reads as the plain file
  };
  const Case cases[] = {
      {"two members", Gzip(plain.substr(0, half)) + Gzip(plain.substr(half)), nullptr},
      {"bytes after the stream", whole + Bytes("\0\0 trailing", 11), nullptr},
      {"checksum wrong", flippedCrc, "compressed data is damaged"},
      {"length wrong", Patched(whole, whole.size() - 4, static_cast<unsigned>(plain.size() + 2)),
       "compressed data is damaged"},
      {"a byte of the data changed", flippedBody, "compressed data is damaged"},
      {"stream cut in half", whole.substr(0, whole.size() / 2), "compressed data is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder + "case.nii.gz";
    Put(path, c.file);
    if (c.reason) {
      ExpectRefused(path, c.reason);
    } else {
      mevImageDataT<short> image;
      EXPECT_TRUE(image.OpenImage(path));
      ExpectSameImage(image);
    }
  }
}

// Any whole offset inside the file is valid, also one that leaves 16-bit
// pixels at an odd address in memory: they read as the plain file (reading
// them in place there was undefined behaviour).
TEST_F(NiftiStreams, PixelsAtAnOddOffsetReadAsThePlainFile)
{
  float offset = 0.0f;
  std::memcpy(&offset, plain.data() + 108, sizeof(offset));
  const size_t start = static_cast<size_t>(offset);
  const Bytes shifted = Patched(plain.substr(0, start) + Bytes("\0", 1) + plain.substr(start), 108,
                                static_cast<float>(start + 1));
  for (const Bytes& file : {shifted, Gzip(shifted)}) {
    const std::string path = folder + (LooksGzipped(file) ? "odd.nii.gz" : "odd.nii");
    Put(path, file);
    mevImageDataT<short> image;
    EXPECT_TRUE(image.OpenImage(path)) << path;
    ExpectSameImage(image);
  }
}

// An offset that is not a whole number of bytes inside the file was cut to
// an int and read the pixels from elsewhere; a pixel type the library
// refuses printed the library's own "** ERROR" line first.
TEST_F(NiftiStreams, HeadersThatWouldBeMisreadAreRefusedWithOurLine)
{
  constexpr size_t kVoxOffset = 108, kDatatype = 70;
  const char* const offsetReason = "vox_offset) is not a whole number of bytes inside the file";
  struct Case
  {
    const char* label;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"offset 3e9", Patched(plain, kVoxOffset, 3e9f), offsetReason},
      {"offset 2^31", Patched(plain, kVoxOffset, 2147483648.0f), offsetReason},
      {"offset 1e10", Patched(plain, kVoxOffset, 1e10f), offsetReason},
      {"offset 1e30", Patched(plain, kVoxOffset, 1e30f), offsetReason},
      {"offset inf", Patched(plain, kVoxOffset, INFINITY), offsetReason},
      {"offset 352.5", Patched(plain, kVoxOffset, 352.5f), offsetReason},
      {"offset past the end", Patched(plain, kVoxOffset, static_cast<float>(plain.size() + 4)), offsetReason},
      {"offset 1e10 in a gzip file", Gzip(Patched(plain, kVoxOffset, 1e10f)), offsetReason},
      {"pixel type 999", Patched(plain, kDatatype, static_cast<short>(999)), "data type code 999"},
      {"binary pixels", Patched(plain, kDatatype, static_cast<short>(DT_BINARY)), "data type code 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder + (LooksGzipped(c.file) ? "case.nii.gz" : "case.nii");
    Put(path, c.file);
    ExpectRefused(path, c.reason);
  }
}

// Where each gzip member of `bytes` ends, found by zlib (which reads
// consecutive members as one stream).
std::vector<size_t> MemberEnds(const Bytes& bytes)
{
  std::vector<size_t> ends;
  std::vector<unsigned char> sink(1 << 16);
  size_t at = 0;
  while (at < bytes.size()) {
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(bytes.size() - at);
    int result;
    do {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      result = inflate(&z, Z_NO_FLUSH);
    } while (result == Z_OK);
    const bool ended = result == Z_STREAM_END;
    at += z.total_in;
    inflateEnd(&z);
    if (!ended)
      break;
    ends.push_back(at);
  }
  return ends;
}

// Members cut at fixed places: the same bytes for every thread count (also
// more threads than members), read back whole by libdeflate and by zlib.
TEST(GzipMembers, AreTheSameForEveryThreadCountAndInflateAsOneStream)
{
  constexpr size_t kMember = 4096;
  Bytes data(5 * kMember / 2, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * i >> 7) ^ (i >> 9));
  struct Case
  {
    size_t size;
    int level;
    size_t members;
  };
  for (const Case& c : {Case{0, 1, 1}, Case{1, 6, 1}, Case{kMember, 1, 1}, Case{kMember + 1, 6, 2},
                        Case{data.size(), 1, 3}, Case{data.size(), 6, 3}}) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", level " + std::to_string(c.level));
    mevBytes first;
    for (int threads : {1, 2, 3, 8}) {
      mevBytes out;
      ASSERT_TRUE(DeflateGzipMembers(data.data(), c.size, c.level, threads, out, kMember));
      if (threads == 1)
        first = out;
      EXPECT_TRUE(out == first) << threads << " threads";
    }
    const Bytes file(first.begin(), first.end());
    EXPECT_EQ(MemberEnds(file).size(), c.members);
    EXPECT_EQ(MemberEnds(file).back(), file.size());
    mevBytes inflated;
    std::string reason;
    ASSERT_TRUE(InflateGzip(first, inflated, reason)) << reason;
    EXPECT_EQ(Bytes(inflated.begin(), inflated.end()), data.substr(0, c.size));
  }
}

// A series written by the volume writer (four members, cut every 1 MiB
// whatever the volumes) read by both readers: razozo's whole-file reader and the
// volume reader, which inflates a moderate file whole, a larger one member
// by member, and streams through zlib after a member too large to hold
// (forced here by small limits). Damage in a middle member is refused with
// the reason by every path; a file cut where a member ends is a valid
// stream that holds too few voxels.
TEST_F(NiftiStreams, SeriesReadersRefuseDamagedMembersWithTheReason)
{
  const int dims[8] = {4, 96, 96, 64, 3, 1, 1, 1};
  std::unique_ptr<nifti_image, void (*)(nifti_image*)> header(nifti_make_new_nim(dims, DT_INT16, 0), nifti_image_free);
  ASSERT_TRUE(header);
  header->qform_code = 1;
  const size_t count = header->nvox;
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i)
    values[i] = static_cast<float>(static_cast<long>((i * 37) % 3001) - 1000 + static_cast<long>(i % 96) * 7);
  const size_t volume = count / 3;
  {
    mevNiftiVolumeWriter writer;
    std::string why;
    ASSERT_TRUE(writer.Open(folder + "series.nii.gz", *header, 1, 2, why)) << why;
    for (int t = 0; t < 3; ++t)
      ASSERT_TRUE(writer.WriteNext(values.data() + t * volume, why)) << why;
    ASSERT_TRUE(writer.Commit(why)) << why;
  }
  const Bytes whole = Slurp(folder + "series.nii.gz");
  const std::vector<size_t> ends = MemberEnds(whole);
  ASSERT_EQ(ends.size(), 4u);
  ASSERT_EQ(ends.back(), whole.size());
  // The second member, in the first volume.
  const size_t begin = ends[0], end = ends[1];
  Bytes badCrc = whole, badByte = whole;
  badCrc[end - 8] = static_cast<char>(badCrc[end - 8] ^ 0x01);
  badByte[(begin + end) / 2] = static_cast<char>(badByte[(begin + end) / 2] ^ 0x55);
  const char* const damaged = "compressed data is damaged";
  struct Case
  {
    const char* label;
    Bytes file;
    const char* reason;       // the volume reader's; nullptr: reads as written
    const char* wholeReason;  // razozo's reader's
  };
  const Case cases[] = {
      {"intact", whole, nullptr, nullptr},
      {"checksum of a middle member wrong", badCrc, damaged, damaged},
      {"a byte of a middle member changed", badByte, damaged, damaged},
      {"cut inside a middle member", whole.substr(0, (begin + end) / 2), damaged, damaged},
      {"cut where a middle member ends", whole.substr(0, end), "holds fewer voxels than its header says",
       "shorter than its header says"},
  };
  struct Path
  {
    const char* label;
    mevInflateLimits limits;
  };
  const Path paths[] = {
      {"whole", {}}, {"member by member", {0, size_t(32) << 20}}, {"streamed after the header", {0, 4096}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder + "case.nii.gz";
    Put(path, c.file);
    for (const Path& p : paths) {
      SCOPED_TRACE(p.label);
      mevNiftiVolumeReader reader(p.limits);
      std::string why;
      ASSERT_TRUE(reader.Open(path, why)) << why;
      std::vector<float> read(volume);
      bool ok = true;
      for (int t = 0; t < 3 && ok; ++t) {
        ok = reader.ReadNext(read.data(), why);
        if (ok) {
          EXPECT_TRUE(std::equal(read.begin(), read.end(), values.begin() + t * volume)) << "volume " << t;
        }
      }
      EXPECT_EQ(ok, c.reason == nullptr) << why;
      if (c.reason) {
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      }
    }
    if (c.reason) {
      ExpectRefused(path, c.wholeReason);
    } else {
      mevImageDataT<short> image;
      ASSERT_TRUE(image.OpenImage(path));
      ASSERT_EQ(static_cast<size_t>(image.GetNumberOfPixels()), count);
      EXPECT_TRUE(std::equal(values.begin(), values.end(), image.GetImageData()));
    }
  }
}

}  // namespace
