#ifndef RAZOZO_TESTS_SCRATCHFOLDER_H
#define RAZOZO_TESTS_SCRATCHFOLDER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A folder of this test process's own under the system's temporary folder,
// removed when the process ends. Two builds running the suite at once (two
// checkouts, or a rerun beside a running suite) never share files.
inline const std::string& ProcessScratchRoot()
{
  static const struct Root
  {
    pid_t owner = getpid();
    std::string path = testing::TempDir() + "razozo-" + std::to_string(getpid()) + "/";
    // A child forked by a test ends through the same destructors: only the
    // process that made the folder removes it.
    ~Root()
    {
      if (getpid() == owner) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
  } root;
  return root.path;
}

// An emptied scratch folder of the given name; ends with '/'.
inline std::string ScratchFolderNamed(const std::string& name)
{
  const std::string folder = ProcessScratchRoot() + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder + "/";
}

// A scratch folder unique to the running test, emptied first; ends with '/'.
inline std::string ScratchFolder()
{
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return ScratchFolderNamed(std::string(info->test_suite_name()) + "_" + info->name());
}

#endif
