// Replays every input kept in fuzz/regressions/<target>/ (inputs that once
// crashed a reader) and the seed corpus through the fuzz targets. A kept
// input must be refused with an "error: " line, unless its name starts with
// "valid-" (a well-formed input that must be read without one); every seed,
// written by the project's own writers, must be read without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "ScratchFolder.h"
#include "razozoFuzzTargets.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool HasErrorLine(const std::string& text)
{
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("error: ", 0) == 0)
      return true;
  return false;
}

// Replays a folder; answers how many inputs it held. Expected: accepted
// without an error line (seeds, "valid-" inputs) or refused with one.
int ReplayFolder(const std::filesystem::path& folder, FuzzTarget target, bool seeds)
{
  int replayed = 0;
  if (!std::filesystem::is_directory(folder))
    return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    const std::vector<std::uint8_t> bytes = ReadAll(entry.path());
    const bool valid = seeds || entry.path().filename().string().rfind("valid-", 0) == 0;
    SCOPED_TRACE(entry.path().string());
    testing::internal::CaptureStderr();
    const bool accepted = target(bytes.data(), bytes.size());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, valid);
    if (!valid) {
      EXPECT_TRUE(HasErrorLine(errors)) << "refused without an error line:\n" << errors;
    }
    ++replayed;
  }
  return replayed;
}

TEST(FuzzRegressions, SeedsAreReadAndKeptInputsRefusedWithAnErrorLine)
{
  const std::string seeds = ScratchFolderNamed("fuzz_seeds");
  ASSERT_TRUE(WriteFuzzSeeds(seeds));
  int kept = 0;
  for (const FuzzTargetEntry& entry : FuzzTargets()) {
    SCOPED_TRACE(entry.name);
    EXPECT_GT(ReplayFolder(std::filesystem::path(seeds) / entry.name, entry.run, true), 0);
    kept += ReplayFolder(std::filesystem::path(RAZOZO_FUZZ_REGRESSIONS) / entry.name, entry.run, false);
  }
  EXPECT_GT(kept, 0) << "no kept input was found under " << RAZOZO_FUZZ_REGRESSIONS;
}

}  // namespace
