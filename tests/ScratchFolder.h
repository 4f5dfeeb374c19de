#ifndef RAZOZO_TESTS_SCRATCHFOLDER_H
#define RAZOZO_TESTS_SCRATCHFOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A scratch folder unique to the running test, emptied first; ends with '/'.
inline std::string ScratchFolder()
{
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string folder = testing::TempDir() + "razozo_" + info->test_suite_name() + "_" + info->name();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder + "/";
}

#endif
