// The "-progress" report: its lines on their own, then whole runs of both
// engines in-process with the report on and off.
#include "app/razozoProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "AppFixtures.h"
#include "app/razozoDriver.h"
#include "base/console.h"
#include "VerbosityGuard.h"

namespace {

// What the report writes to a stream, read back after `write` ran.
template <class Write>
std::string Written(bool live, Write write)
{
  std::FILE* stream = std::tmpfile();
  {
    razozoProgress progress(stream, live);
    write(progress);
  }
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

void OneLevel(razozoProgress& progress)
{
  const float spacing[3] = {4, 4, 4};
  progress.BeginLevel(1, 3, spacing, 3, "NMI");
  progress.OnStep(0, 1.18344);
  progress.OnStep(1, 1.2);
  progress.EndLevel(18, 1.19016);
}

const char* const kFinishedLevel = "level 2/3, 4 mm: 18 steps, NMI 1\\.1834 \u2192 1\\.1902, \\d+\\.\\d\\d s\n";

TEST(Progress, ALevelIsOneLineWithItsSpacingStepsValuesAndSeconds)
{
  const std::string text = Written(false, OneLevel);
  EXPECT_TRUE(std::regex_match(text, std::regex(kFinishedLevel))) << text;
  // One step, and a level the optimiser never reported on (no step taken).
  const std::string single = Written(false, [](razozoProgress& progress) {
    const float spacing[3] = {2, 2, 1};
    progress.BeginLevel(0, 1, spacing, 3, "SSD");
    progress.EndLevel(1, -1234.5);
  });
  EXPECT_TRUE(std::regex_match(single, std::regex("level 1/1, 2x2x1 mm: 1 step, SSD -1234\\.5000 \u2192 "
                                                  "-1234\\.5000, \\d+\\.\\d\\d s\n")))
      << single;
}

TEST(Progress, AStageBeforeTheLevelsIsOneLineWithItsSummary)
{
  const std::string text = Written(false, [](razozoProgress& progress) {
    progress.BeginStage("search, 8 mm", "NMI");
    progress.OnStep(0, 1.01042);
    progress.OnStep(7, 1.2);
    progress.EndStage("222 candidates", 1.22716);
  });
  EXPECT_TRUE(std::regex_match(text, std::regex("search, 8 mm: 222 candidates, NMI 1\\.0104 \u2192 1\\.2272, \\d+\\.\\d\\d s\n")))
      << text;
}

TEST(Progress, OnATerminalTheRunningLevelIsRedrawnInPlace)
{
  const std::string text = Written(true, OneLevel);
  // The first step is drawn at once; the finished line replaces the last drawing.
  EXPECT_EQ(text.rfind("\rlevel 2/3, 4 mm: step 0, NMI 1.1834", 0), 0u) << text;
  const size_t last = text.rfind('\r');
  EXPECT_TRUE(std::regex_match(text.substr(last + 1), std::regex(kFinishedLevel))) << text;
}

TEST(Progress, WithoutATerminalALongLevelShowsItsStepCountWhileItRuns)
{
  // A clock the test moves: 0.5 s, 1.5 s, 5 s, 12 s and 13 s into the level
  // (the 1.5 s shown rounded as 2 s).
  const std::string text = Written(false, [](razozoProgress& progress) {
    auto now = razozoProgress::Clock::now();
    progress.SetClock([&now] { return now; });
    const float spacing[3] = {8, 8, 8};
    progress.BeginLevel(0, 3, spacing, 3, "NMI");
    const double seconds[] = {0.5, 1.5, 5, 12, 13};
    auto start = now;
    for (int step = 0; step < 5; ++step) {
      now = start + std::chrono::duration_cast<razozoProgress::Clock::duration>(std::chrono::duration<double>(seconds[step]));
      progress.OnStep(step, 1.1 + 0.01 * step);
    }
    progress.EndLevel(5, 1.15);
  });
  // The first line after a second, the next ten seconds later, then the
  // finished line; no carriage return.
  EXPECT_EQ(text,
            "level 1/3, 8 mm: step 1, NMI 1.1100, 2 s so far\n"
            "level 1/3, 8 mm: step 3, NMI 1.1300, 12 s so far\n"
            "level 1/3, 8 mm: 5 steps, NMI 1.1000 \u2192 1.1500, 13.00 s\n");
}

TEST(Progress, SpacingIsOneNumberWhenEveryAxisIsAlike)
{
  struct Case
  {
    float spacing[3];
    int axes;
    const char* text;
  };
  const Case cases[] = {{{4, 4, 4}, 3, "4 mm"},
                        {{4, 4, 2}, 3, "4x4x2 mm"},
                        {{0.5f, 0.5f, 9}, 2, "0.5 mm"},
                        {{1.5f, 2, 2}, 3, "1.5x2x2 mm"}};
  for (const Case& c : cases)
    EXPECT_EQ(razozoProgress::SpacingText(c.spacing, c.axes), c.text);
}

TEST(Progress, TheSummaryGivesTheTotalTimeAndEveryFileWritten)
{
  const std::string text = Written(false, [](razozoProgress& p) { p.Finish({"out.AFF", "out.nii.gz"}); });
  EXPECT_TRUE(std::regex_match(text, std::regex("total \\d+\\.\\d\\d s\nwrote out\\.AFF\nwrote out\\.nii\\.gz\n"))) << text;
  const std::string none = Written(false, [](razozoProgress& p) { p.Finish({}); });
  EXPECT_TRUE(std::regex_match(none, std::regex("total \\d+\\.\\d\\d s, no file written\n"))) << none;
  // Stages in the order first marked, a stage marked twice adding up.
  const std::string staged = Written(false, [](razozoProgress& p) {
    p.MarkStage("read");
    p.MarkStage("levels");
    p.MarkStage("read");
    p.Finish({});
  });
  EXPECT_TRUE(std::regex_match(
      staged, std::regex("total \\d+\\.\\d\\d s \\(read \\d+\\.\\d\\d s, levels \\d+\\.\\d\\d s\\), no file written\n")))
      << staged;
}

int Blob(int x, int y, int z)
{
  return 1000 - 10 * ((x - 9) * (x - 9) + (y - 8) * (y - 8) + 2 * (z - 7) * (z - 7));
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The finished lines of a run's report: a level that outlasts a second on
// a slow or busy machine (or under emulation) also gets "so far" lines,
// which say nothing the finished line does not.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(" so far") == std::string::npos)
      lines.push_back(line);
  return lines;
}

struct Output
{
  int status;
  std::string out, err;
};

class ProgressRun : public testing::TestWithParam<const char*>
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
    const VerbosityGuard quiet(0);
    target = WriteVolume(folder + "target.nii", 18, 16, 14, Blob);
    source = WriteVolume(folder + "source.nii", 18, 16, 14, [](int x, int y, int z) { return Blob(x + 1, y, z); });
  }
  // A two-level run of the engine under test, at the default verbosity.
  Output RunWith(std::vector<std::string> more)
  {
    std::vector<std::string> words = {"-engine", GetParam(), "-target", target, "-source", source, "-Reg", "2",
                                      "-sub",    "2",        "2",       "2",    "-sub",    "1",    "1",    "1",
                                      "-length", "1",        "-steps",  "8"};
    words.insert(words.end(), more.begin(), more.end());
    Argv args(words);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Output output;
    output.status = RunRegistration(args.argc(), args.argv());
    std::fflush(stdout);
    output.err = testing::internal::GetCapturedStderr();
    output.out = testing::internal::GetCapturedStdout();
    return output;
  }
  std::string folder, target, source;
};

TEST_P(ProgressRun, ReportsEachLevelAndEveryFileWrittenInsteadOfTheChatter)
{
  ASSERT_EQ(g_iVerbose, 1);
  const Output run = RunWith({"-progress", "-o", folder + "out", "-qc", folder + "out.png", "-export-fsl",
                              folder + "out.mat"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(g_iVerbose, 1);  // the chatter is back for whatever follows
  EXPECT_EQ(run.out.find("success: "), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find('\r'), std::string::npos);  // not a terminal: finished lines only
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 7u) << run.err;
  const char* const spacings[] = {"2", "1"};
  for (int k = 0; k < 2; ++k) {
    const std::regex level("level " + std::to_string(k + 1) + "/2, " + spacings[k]
                           + " mm: (\\d+) steps?, NMI (\\d\\.\\d{4}) \u2192 (\\d\\.\\d{4}), \\d+\\.\\d\\d s");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[k], parts, level)) << lines[k];
    // The first level moves the source a long way: its start and end differ.
    if (k == 0) {
      EXPECT_GT(std::stoi(parts[1]), 1);
      EXPECT_LT(std::stod(parts[2]) + 0.05, std::stod(parts[3])) << lines[k];
    }
  }
  // The total with the stages of the run, in the order they ran.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("total \\d+\\.\\d\\d s \\(read \\d+\\.\\d\\d s, set-up \\d+\\.\\d\\d s, "
                                                    "levels \\d+\\.\\d\\d s, qc \\d+\\.\\d\\d s, write \\d+\\.\\d\\d s\\)")))
      << lines[2];
  std::vector<std::string> written(lines.begin() + 3, lines.end());
  std::sort(written.begin(), written.end());
  const std::vector<std::string> expected = {"wrote " + folder + "out.AFF", "wrote " + folder + "out.mat",
                                             "wrote " + folder + "out.nii.gz", "wrote " + folder + "out.png"};
  EXPECT_EQ(written, expected);
  // Exactly the files in the folder besides the two images.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files += entry.path().filename() != "target.nii" && entry.path().filename() != "source.nii";
  EXPECT_EQ(files, 4);
}

TEST_P(ProgressRun, TheValueFileIsTheOneFileWrittenInValueMode)
{
  const Output run = RunWith({"-progress", "-o", folder + "values.txt", "-value", "pair1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 4u) << run.err;
  EXPECT_EQ(lines[3], "wrote " + folder + "values.txt");
}

TEST_P(ProgressRun, WithoutTheOptionTheOutputIsTheChatterAndTheResultsAreTheSame)
{
  const Output plain = RunWith({"-o", folder + "plain", "-notsaveimage"});
  const Output reported = RunWith({"-o", folder + "reported", "-notsaveimage", "-progress"});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(reported.status, 0);
  EXPECT_EQ(plain.err, "");
  const bool fast = std::string(GetParam()) == "fast";
  for (const char* line : {"success: open image ", fast ? "success: *** Registration 1 *** (fast engine, rigid "
                                                          "parameters)\n"
                                                        : "\nsuccess: *** Registration 1 *** \n",
                           fast ? "success: *** Registration 2 *** (fast engine, rigid parameters)\n"
                                : "\nsuccess: *** Registration 2 *** \n",
                           fast ? "success: NMI " : "\nsuccess: Optimisation Step:\t1\t of 8\n",
                           fast ? " after " : "\nsuccess: Run over! from "})
    EXPECT_NE(plain.out.find(line), std::string::npos) << line;
  EXPECT_EQ(plain.out.find("level 1/2"), std::string::npos);
  // The report changes what is printed, never the result.
  EXPECT_EQ(ReadFile(folder + "plain.AFF"), ReadFile(folder + "reported.AFF"));
}

TEST_P(ProgressRun, AnExplicitVerbosityKeepsTheChatterBesideTheReport)
{
  const Output run = RunWith({"-progress", "-v", "1", "-ssd", "-o", folder + "out", "-notsaveimage"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("success: *** Registration 2 *** "), std::string::npos);
  // The fast engine runs only NMI: the finite-difference engine takes over.
  EXPECT_TRUE(std::regex_search(run.err, std::regex("^level 2/2, 1 mm: \\d+ steps?, SSD -?\\d+\\.\\d{4} \u2192",
                                                    std::regex::multiline)))
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ProgressRun, testing::Values("fd", "fast"));

}  // namespace
