// Temporary files of the outputs: removed on a fatal signal, committed
// together or not at all.
#include "app/razozoSignals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "AppFixtures.h"
#include "base/temporaryFiles.h"
#include "image/mevFileName.h"

namespace {

// Whole file as text; empty when the file cannot be opened.
std::string Text(const std::string& path)
{
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary of `name` holding `text`, as the writers leave it.
std::string WriteTemporary(const std::string& name, const std::string& text)
{
  const std::string temporary = TemporaryNameFor(name);
  std::ofstream(temporary) << text;
  return temporary;
}

TEST(OutputSignals, AFatalSignalRemovesTheTemporariesAndEndsWith128PlusTheSignal)
{
  const std::string folder = ScratchFolder();
  // One child per signal, so the handler's exit never ends the test process itself.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalNumber);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallSignalHandlers();
      // An uncommitted temporary for the image and a deferred commit for the .AFF: the handler
      // must remove both.
      WriteTemporary(folder + "out.nii.gz", "partial");
      BeginOutputBatch();
      CommitTemporaryFile(WriteTemporary(folder + "out.AFF", "complete"), folder + "out.AFF");
      raise(signalNumber);
      // Reached only if the handler returns; the status 0 would then fail the check below.
      _exit(0);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    // The handler exits with status 128 + signal, the usual shell convention for a signal death.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signalNumber);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a temporary or an output was left";
  }
}

TEST(OutputSignals, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess)
{
  const std::string folder = ScratchFolder();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    struct rlimit limit = {1024, 1024};
    // A 1024-byte limit. Writing 4096 bytes past it raises SIGXFSZ, whose default action ends the
    // process, so exit code 3 shows the write failed and the process lived on.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::ofstream file(folder + "big.bin");
    file << std::string(4096, 'x');
    file.close();
    _exit(file.fail() ? 3 : 0);
  }
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 3);
}

TEST(OutputBatch, OutputsAppearTogetherOrNotAtAll)
{
  const std::string folder = ScratchFolder();
  std::ofstream(folder + "out.AFF") << "old transformation";
  std::ofstream(folder + "out.nii.gz") << "old image";

  BeginOutputBatch();
  EXPECT_TRUE(CommitTemporaryFile(WriteTemporary(folder + "out.AFF", "new transformation"), folder + "out.AFF"));
  EXPECT_EQ(Text(folder + "out.AFF"), "old transformation");  // deferred
  // Aborting drops the pending rename and leaves the old content.
  AbortOutputBatch();
  EXPECT_EQ(Text(folder + "out.AFF"), "old transformation");

  // A failure half-way puts the earlier files back.
  std::filesystem::create_directories(folder + "blocked");
  // With a directory inside it, blocked cannot be replaced by a file, so the third entry fails the
  // whole batch.
  std::filesystem::create_directories(folder + "blocked/inner");
  BeginOutputBatch();
  CommitTemporaryFile(WriteTemporary(folder + "out.AFF", "new transformation"), folder + "out.AFF");
  CommitTemporaryFile(WriteTemporary(folder + "out.nii.gz", "new image"), folder + "out.nii.gz");
  CommitTemporaryFile(WriteTemporary(folder + "blocked/inner", "x"), folder + "blocked");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CommitOutputBatch());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no output is written"), std::string::npos);
  EXPECT_EQ(Text(folder + "out.AFF"), "old transformation");
  EXPECT_EQ(Text(folder + "out.nii.gz"), "old image");

  BeginOutputBatch();
  CommitTemporaryFile(WriteTemporary(folder + "out.AFF", "new transformation"), folder + "out.AFF");
  CommitTemporaryFile(WriteTemporary(folder + "out.nii.gz", "new image"), folder + "out.nii.gz");
  EXPECT_TRUE(CommitOutputBatch());
  EXPECT_EQ(Text(folder + "out.AFF"), "new transformation");
  EXPECT_EQ(Text(folder + "out.nii.gz"), "new image");
  // Removing the directory leaves only files to count; two means out.AFF and out.nii.gz alone.
  std::filesystem::remove_all(folder + "blocked");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u) << "a temporary or backup was left";
}

}  // namespace
