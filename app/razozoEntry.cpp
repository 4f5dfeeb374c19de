#include "app/razozoEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "app/razozoDriver.h"
#include "app/razozoHelp.h"
#include "app/razozoOptionTable.h"
#include "app/razozoPresets.h"
#include "app/razozoSignals.h"
#include "app/razozoUsage.h"
#include "app/razozoWords.h"

namespace {

const char* const kProgramLine = "  razozo [options]        ";
const char* const kRuleLine = "------------------------------------------------------";
const char* const kEveryOptionLine = "  razozo -H: every option; man razozo: the manual page";

void PrintLines(const char* const* lines, int count)
{
  for (int i = 0; i < count; ++i) {
    std::fputs(lines[i], stdout);
    std::fputc('\n', stdout);
  }
}

// Options added since the usage text was fixed, after either text.
void PrintFurtherOptions()
{
  for (const std::string& line : FurtherOptionLines()) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
}

}  // namespace

void ParseVerbose(int argc, char** argv)
{
  int level = g_iVerbose;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") != 0)
      continue;
    level = 1;
    // Deliberately consumes any following word that is not an option name:
    // "-v file.nii" reads as level 0, which scripts have long relied on.
    if (i + 1 < argc && !IsOptionString(argv[i + 1])) {
      level = std::atoi(argv[i + 1]);
      ++i;
    }
  }
  g_iVerbose = level;
}

void PrintBanner(int argc, char** argv)
{
  ParseVerbose(argc, argv);
  std::printf("razozo: %s\n", kProgramSummary);
}

void PrintUsage()
{
  PrintLines(kShortUsageLines, kShortUsageLineCount);
  std::printf("%s\n", kEveryOptionLine);
  std::fflush(stdout);
  int answer = 0;
  std::cin >> answer;
}

void PrintFullUsage()
{
  PrintLines(kFullUsageLines, kFullUsageLineCount);
  PrintFurtherOptions();
}

void EchoArguments(int argc, char** argv)
{
  if (g_iVerbose <= 0)
    return;
  for (int i = 0; i < argc; ++i) {
    std::fputs(argv[i], stdout);
    std::fputc(' ', stdout);
  }
  std::fputc('\n', stdout);
}

namespace {

// The run, with anything the libraries below still throw turned into one
// error line and status -1 instead of an abort.
int RunGuarded(int argc, char** argv)
{
  try {
    return RunRegistration(argc, argv);
  } catch (const std::bad_alloc&) {
    PrintError("out of memory: the images or settings need more memory than this run may use\n");
  } catch (const std::exception& failure) {
    PrintError("%s\n", failure.what());
  }
  return -1;
}

}  // namespace

int RunProgram(int argc, char** argv)
{
  InstallSignalHandlers();
  PrintBanner(argc, argv);
  PrintLines(kNoticeLines, kNoticeLineCount);
  std::fputc('\n', stdout);
  const bool shortHelp = argc == 1 || (argc == 2 && std::strcmp(argv[1], "-h") == 0);
  const bool fullHelp = argc == 2 && std::strcmp(argv[1], "-H") == 0;
  if (shortHelp || fullHelp) {
    // The common runs first; the long-standing short list after them.
    if (shortHelp) {
      for (const std::string& line : QuickUsageLines())
        std::printf("%s\n", line.c_str());
      std::printf("%s\n", kRuleLine);
    }
    std::printf("%s\n", kProgramLine);
    if (shortHelp)
      PrintUsage();
    else
      PrintFullUsage();
    std::fflush(stdout);
    return 0;
  }
  WarnUnknownOptions(argc, argv);
  // The bare defaults are kept as they have always been, but they barely
  // move the source: a first run without a schedule says what to add.
  if (!ChoosesSchedule(argc, argv))
    PrintWarning("neither -preset nor a schedule option is given: the default single level moves the source by well "
                 "under a millimetre; add -preset rigid|affine for a measured schedule\n");
  EchoArguments(argc, argv);
  std::fflush(stdout);
  // Numbers the parsers would misread ("-steps nan", "-Reg 2.9") stop the
  // run before any file is read.
  if (!CheckOptionArguments(argc, argv))
    return -1;
  std::vector<std::string> words;
  if (!ExpandPresets(argc, argv, words))
    return -1;
  std::vector<char*> expanded;
  for (std::string& word : words)
    expanded.push_back(&word[0]);
  expanded.push_back(nullptr);
  return RunGuarded(static_cast<int>(words.size()), expanded.data());
}
