// Files read ahead on a helper thread are handed over once, and only while
// they are what the reader would read itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ScratchFolder.h"
#include "imageio/mevFilePrefetch.h"

namespace {

void Put(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(bytes.size()));
}

void PutGzipped(const std::string& path, const std::string& bytes)
{
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(file), Z_OK);
}

std::string Text(const mevBytes& bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

TEST(FilePrefetch, HandsOverTheInflatedBytesOnce)
{
  const std::string folder = ScratchFolderNamed("prefetch-once");
  const std::string plain = folder + "plain.nii", packed = folder + "packed.nii.gz";
  Put(plain, "plain bytes");
  PutGzipped(packed, std::string(100000, 'x') + "end");
  PrefetchFiles({plain, packed});
  mevBytes bytes;
  ASSERT_TRUE(TakePrefetchedFile(packed, bytes));
  EXPECT_EQ(Text(bytes), std::string(100000, 'x') + "end");
  ASSERT_TRUE(TakePrefetchedFile(plain, bytes));
  EXPECT_EQ(Text(bytes), "plain bytes");
  EXPECT_FALSE(TakePrefetchedFile(plain, bytes));
}

// Whatever was not read ahead whole and unchanged is left to the reader, so
// that it reads the file as it is and reports its problem in its words.
TEST(FilePrefetch, LeavesToTheReaderWhatItCannotVouchFor)
{
  const std::string folder = ScratchFolderNamed("prefetch-refused");
  const std::string changed = folder + "changed.nii", damaged = folder + "damaged.nii.gz",
                    pipe = folder + "pipe.nii", missing = folder + "missing.nii";
  Put(changed, "before");
  PutGzipped(damaged, std::string(5000, 'y'));
  std::string bytes;
  {
    std::ifstream in(damaged, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bytes[bytes.size() - 6] ^= 0x5a;  // the CRC-32
  Put(damaged, bytes);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  PrefetchFiles({changed, damaged, pipe, missing});
  mevBytes taken;
  // Waits for the helper's reads, then changes the file behind them.
  ASSERT_FALSE(TakePrefetchedFile(damaged, taken));
  Put(changed, "after, and longer");
  EXPECT_FALSE(TakePrefetchedFile(changed, taken));
  EXPECT_FALSE(TakePrefetchedFile(pipe, taken));
  EXPECT_FALSE(TakePrefetchedFile(missing, taken));
  EXPECT_FALSE(TakePrefetchedFile(folder + "never-named.nii", taken));
}

}  // namespace
