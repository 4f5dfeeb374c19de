// The razozo program's outputs: names, links, devices, pipes, signals and a
// closed standard output. Each case checks the status, the error lines,
// that every input and earlier output is as it was (or, for a success,
// that the outputs are there) and that no temporary file is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "AppFixtures.h"
#include "base/console.h"
#include "VerbosityGuard.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path)
{
  // Binary mode keeps bytes unchanged, so file contents compare exactly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int ErrorLines(const std::string& text)
{
  int count = 0;
  // Counts each "error: " anywhere in the text, not only at line starts. Searching from at + 1
  // counts two adjacent matches separately.
  for (size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
    ++count;
  return count;
}

// Every file under a folder with its contents (links as their targets).
std::map<std::string, std::string> Contents(const std::string& folder)
{
  // Keyed by full path. Comparing two snapshots catches any file that was added, removed or
  // changed.
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().string();
    // Skips stdout.txt and stderr.txt, which every run rewrites.
    if (entry.path().filename().string().rfind("std", 0) == 0)
      continue;  // the captured streams
    // Links are recorded by their target, so writing through a link still shows up as a change to
    // the real file. Folders and FIFOs become "<other>".
    contents[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                     : entry.is_regular_file() ? Slurp(name)
                                               : "<other>";
  }
  return contents;
}

bool LeftATemporary(const std::string& folder)
{
  // Any name starting with ".razozo-" at any depth counts.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().rfind(".razozo-", 0) == 0)
      return true;
  return false;
}

class Outputs : public testing::Test
{
protected:
  // Runs once for the whole suite, so every test shares the folder and the image pair.
  static void SetUpTestSuite()
  {
    const VerbosityGuard quiet(0);
    folder = ScratchFolderNamed("Outputs");
    // Peaks at 1000 at (7, 6, 5). The corner (0, 0, 0) gives 1000 - 10 * (49 + 36 + 25) = -100.
    auto blob = [](int x, int y, int z) { return 1000 - 10 * ((x - 7) * (x - 7) + (y - 6) * (y - 6) + (z - 5) * (z - 5)); };
    pair = "-target " + WriteVolume(folder + "target.nii", 14, 12, 10, blob) + " -source "
           + WriteVolume(folder + "source.nii", 14, 12, 10, blob) + " -steps 2";
  }

  // Runs the program through bash (`shell` around it: "{} | head -n 1");
  // standard output and error are kept in stdout.txt and stderr.txt.
  int Run(const std::string& options, const std::string& shell = "{}")
  {
    // The 2> is attached to the program itself, so standard error is captured even when a pipeline
    // surrounds it.
    std::string command = std::string(RAZOZO_BINARY) + " " + pair + " " + options + " 2> " + folder + "stderr.txt";
    std::string line = shell;
    // Replaces only the first "{}" in the shell template.
    line.replace(line.find("{}"), 2, command);
    // pipefail makes any failing stage fail the line. The final > receives the pipeline's output,
    // and standard input is /dev/null so the program never waits on the terminal.
    const std::string full = "bash -c 'set -o pipefail; " + line + " > " + folder + "stdout.txt' < /dev/null";
    const int raw = std::system(full.c_str());
    // A shell killed by a signal yields -1, which matches no expected status.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  static std::string folder, pair;
};

std::string Outputs::folder, Outputs::pair;

struct Case
{
  const char* label;
  std::string options;
  std::string shell;  // "{}": the program alone
  int status;
  std::string message;  // in standard error: the one error line, or "" for none
  // Null means a refusal: the folder must then be exactly as before.
  std::function<void()> check;  // for a success
};

TEST_F(Outputs, EveryNameIsWrittenWhereItLeadsOrRefusedBeforeTheWork)
{
  const std::string f = folder + "names/";
  fs::create_directories(f + "elsewhere");
  const std::string prev = f + "prev";
  // This baseline run creates prev.AFF and prev.ras.txt. Refused cases must leave them untouched,
  // and the matrix text is searched for in standard output.
  ASSERT_EQ(Run("-o " + prev + " -export-ras " + f + "prev.ras.txt"), 0);
  const std::string matrix = Slurp(f + "prev.ras.txt");
  ASSERT_FALSE(matrix.empty());
  fs::copy_file(prev + ".AFF", f + "elsewhere/real.AFF");
  // The "-o a link" case expects the write to go through linked.AFF into real.AFF while the link
  // itself stays a link.
  fs::create_symlink(f + "elsewhere/real.AFF", f + "linked.AFF");
  // A folder named folder.AFF makes "-o folder" collide with the transform's file name.
  fs::create_directories(f + "folder.AFF");
  // 240 bytes plus ".nii.gz" is 247 bytes, under the usual 255-byte name limit. The 252-byte case
  // plus ".AFF" is 256 bytes, over it.
  const std::string longName = f + std::string(240, 'L');
  // A valid -o and export are added so the refusal can come only from the option under test.
  const std::string out = " -o " + prev + " -export-ras " + f + "prev.ras.txt";
  const std::vector<Case> cases = {
      {"-export-ras /dev/stdout", "-v 0 -o " + prev + " -export-ras /dev/stdout", "{}", 0, "",
       [&] { EXPECT_NE(Slurp(folder + "stdout.txt").find(matrix), std::string::npos); }},
      {"-o a link", "-o " + f + "linked", "{}", 0, "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(f + "linked.AFF"));
         EXPECT_EQ(Slurp(f + "elsewhere/real.AFF"), Slurp(prev + ".AFF"));
         EXPECT_TRUE(fs::exists(f + "linked.nii.gz"));
       }},
      {"-o of 240 bytes", "-o " + longName, "{}", 0, "",
       [&] {
         EXPECT_TRUE(fs::exists(longName + ".AFF"));
         EXPECT_TRUE(fs::exists(longName + ".nii.gz"));
       }},
      {"standard output closed early", "-o " + prev, "{} | head -n 1", 0, "",
       [&] {
         const std::string text = Slurp(folder + "stdout.txt");
         EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
         EXPECT_TRUE(fs::exists(prev + ".nii.gz"));
       }},
      {"-export-ras /dev/full", "-export-ras /dev/full -o " + prev, "{}", 255,
       "error: writing /dev/full failed: No space left on device: no output is written\n", nullptr},
      {"the image beyond the file size limit", "-o " + prev, "ulimit -f 1; {}", 255,
       "error: writing " + prev + ".nii.gz failed: the file could not be written whole (is the disk full?)\n", nullptr},
      {"-o a folder", "-o " + f + "folder", "{}", 255, "folder.AFF is a folder", nullptr},
      {"-o in a missing folder", "-o " + f + "nodir/sub/out", "{}", 255,
       "error: the folder " + f + "nodir/sub of the output " + f + "nodir/sub/out.AFF does not exist: nothing is written\n",
       nullptr},
      {"-export-itk in a missing folder", "-export-itk " + f + "nodir/x.txt" + out, "{}", 255, "nodir/x.txt does not exist",
       nullptr},
      {"-o of 256 bytes", "-o " + f + std::string(252, 'x'), "{}", 255, "is longer than its folder allows", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Snapshot taken before each case, so a case is judged only on what it changed.
    const auto before = Contents(f);
    const int status = Run(c.options, c.shell);
    const std::string err = Slurp(folder + "stderr.txt");
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(ErrorLines(err), c.message.empty() ? 0 : 1) << err;
    // An empty message matches at position 0. The error-line count above is what checks for
    // silence.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.check)
      c.check();
    else
      EXPECT_TRUE(Contents(f) == before) << "a file was written, changed or left behind";
    EXPECT_FALSE(LeftATemporary(f));
  }
}

// Whether `pid` is blocked writing into a full pipe (its kernel wait channel).
bool BlockedOnAPipe(pid_t pid)
{
  // Reads the Linux per-process wait channel. A vanished process gives an empty name and so
  // returns false.
  std::ifstream channel("/proc/" + std::to_string(pid) + "/wchan");
  std::string name;
  channel >> name;
  return name.find("pipe_write") != std::string::npos;
}

// SIGTERM or SIGINT while the run writes its outputs (held writing into a
// full pipe, one of its outputs): one line, status 128 + the signal, every
// earlier output as it was and no temporary left, beside them or in
// $TMPDIR (where the pipe's bytes wait).
TEST_F(Outputs, AnInterruptedRunLeavesEveryEarlierOutputAsItWas)
{
  if (!std::ifstream("/proc/self/wchan"))
    GTEST_SKIP() << "/proc/<pid>/wchan cannot be read here";
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    const std::string f = ScratchFolderNamed("Outputs/interrupted" + std::to_string(signalNumber));
    const std::string prev = f + "prev";
    ASSERT_EQ(Run("-pre t 2 0 0 -steps 0 -o " + prev + " -export-itk " + f + "prev.txt"), 0);
    const auto old = Contents(f);
    const std::string fifo = f + "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be opened first: a nonblocking write-only open of a FIFO with no reader
    // fails.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    // Writes until the pipe is full and write fails, so the program's first write into the FIFO
    // blocks.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    // TMPDIR points into f so temporaries left in $TMPDIR are also seen by LeftATemporary. exec
    // makes the child's pid the program's own, so both wchan and the signal reach it.
    const std::string command = "TMPDIR=" + f + " exec " + RAZOZO_BINARY + " " + pair + " -steps 0 -o " + prev
                                + " -export-itk " + f + "prev.txt -export-ras " + fifo + " > /dev/null 2> " + f
                                + "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
      // The child closes its inherited copies, so only the parent holds the read end and the pipe
      // stays full.
      close(reader);
      close(filler);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int raw = 0;
    bool blocked = false;
    // Polls until the program sits in pipe_write, or stops polling if it has already exited.
    while (!blocked && waitpid(child, &raw, WNOHANG) == 0)
      blocked = BlockedOnAPipe(child);
    ASSERT_TRUE(blocked) << "the run ended before writing into the pipe: " << Slurp(f + "stderr.txt");
    kill(child, signalNumber);
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    close(reader);
    close(filler);
    ASSERT_TRUE(WIFEXITED(raw));
    // Expects a normal exit with 128 + the signal, for example 143 for SIGTERM and 130 for SIGINT,
    // rather than death by the signal.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signalNumber);
    const std::string err = Slurp(f + "stderr.txt");
    EXPECT_EQ(ErrorLines(err), 1) << err;
    EXPECT_NE(err.find(std::string("error: interrupted (") + (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT") + ")\n"),
              std::string::npos)
        << err;
    // The FIFO is removed first because the earlier snapshot was taken before it existed.
    fs::remove(fifo);
    EXPECT_TRUE(Contents(f) == old) << "an earlier output was changed";
    EXPECT_FALSE(LeftATemporary(f));
  }
}

}  // namespace
