// Replays every input kept in fuzz/regressions/<target>/ (inputs that once
// crashed a reader) and the seed corpus through the fuzz targets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "razozoFuzzTargets.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int ReplayFolder(const std::filesystem::path& folder, FuzzTarget target)
{
  int replayed = 0;
  if (!std::filesystem::is_directory(folder))
    return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    const std::vector<std::uint8_t> bytes = ReadAll(entry.path());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
    ++replayed;
  }
  return replayed;
}

TEST(FuzzRegressions, KeptInputsAndSeedsAreHandled)
{
  const std::string seeds = testing::TempDir() + "razozo_fuzz_seeds";
  std::filesystem::remove_all(seeds);
  ASSERT_TRUE(WriteFuzzSeeds(seeds));
  testing::internal::CaptureStderr();
  for (const FuzzTargetEntry& entry : FuzzTargets()) {
    SCOPED_TRACE(entry.name);
    EXPECT_GT(ReplayFolder(std::filesystem::path(seeds) / entry.name, entry.run), 0);
    ReplayFolder(std::filesystem::path(RAZOZO_FUZZ_REGRESSIONS) / entry.name, entry.run);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
