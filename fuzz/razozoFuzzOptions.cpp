/*
 * Runs the whole program on an argument vector taken from fuzz input. Words splits the bytes into
 * words and replaces placeholders with paths into a per-process workspace that TheWorkspace makes
 * once. TooLongSchedule drops inputs whose step or level counts would only make runs slow.
 * FuzzOptions moves into the workspace folder and runs the program, in process when exit throws
 * and otherwise in a forked child. RestoreWorkspace then removes what the run wrote and rewrites
 * changed inputs, so each run starts from the same files.
 */
#include "razozoFuzzOptions.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app/razozoEntry.h"
#include "base/console.h"
#include "imageio/mevImageFile.h"

// Read by FuzzOptions on each run to choose between RunInProcess and RunInChild.
bool g_bFuzzExitThrows = false;

namespace {

// The size check comes before each push, so argv gets the program name plus at most 48 input
// words; further words are dropped.
constexpr std::size_t kMaxWords = 48;
// The cut applies after placeholders have been replaced by their paths.
constexpr std::size_t kMaxWordLength = 64;
// Schedules longer than this only take time: inputs with -steps or -Reg
// above these are skipped, so a slow run is never mistaken for a hang.
constexpr double kMaxSteps = 50.0, kMaxLevels = 5.0;

struct Workspace
{
  std::string folder;
  std::set<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> contents;  // of the inputs
  ~Workspace()
  {
    std::error_code error;
    // The error_code overload reports failure through error instead of throwing from the
    // destructor.
    std::filesystem::remove_all(folder, error);
  }
};

void WriteImage(const std::string& path, int shift, bool mask)
{
  mevImageDataT<short> image;
  const int size[4] = {10, 9, 8, 1};
  const float spacing[4] = {2, 2, 2.5f, 1};
  mevImageInfo orientation;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  image.NewImage(3, size, spacing, &orientation);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 10; ++x) {
        // Squared distance from (5 + shift, 4, 4), so the source's sphere sits one voxel along x
        // from the target's. A mask voxel is 1 where d < 12 and 0 elsewhere; an image voxel is 900
        // - 20d, which is 900 at the centre and 660 at d = 12.
        const int d = (x - 5 - shift) * (x - 5 - shift) + (y - 4) * (y - 4) + (z - 4) * (z - 4);
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(mask ? d < 12 : 900 - 20 * d));
      }
  SaveImage(&image, 15, path);
}

const Workspace& TheWorkspace()
{
  static const Workspace workspace = [] {
    Workspace w;
    // The process id keeps concurrent fuzz processes in separate folders.
    w.folder = "/tmp/razozo-fuzz-options-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(w.folder);
    g_iVerbose = 0;
    WriteImage(w.folder + "target.nii", 0, false);
    WriteImage(w.folder + "source.nii", 1, false);
    WriteImage(w.folder + "mask.nii", 0, true);
    for (const char* name : {"target.nii", "source.nii", "mask.nii"}) {
      w.inputs.insert(w.folder + name);
      std::ifstream in(w.folder + name, std::ios::binary);
      // Keeps each input's bytes so that RestoreWorkspace can detect and undo changes.
      w.contents.emplace_back(w.folder + name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return w;
  }();
  return workspace;
}

// The words of the input with the placeholders filled in; absolute paths
// and parent references are cut to stay inside the workspace.
std::vector<std::string> Words(const std::uint8_t* data, std::size_t size, const Workspace& w)
{
  std::vector<std::string> words{"razozo"};
  std::string word;
  auto finish = [&] {
    // "@T", "@S", "@M" and "@O" become workspace paths; any other word that contains ".." or
    // starts with '/' becomes "x".
    if (word == "@T")
      word = w.folder + "target.nii";
    else if (word == "@S")
      word = w.folder + "source.nii";
    else if (word == "@M")
      word = w.folder + "mask.nii";
    else if (word == "@O")
      word = w.folder + "out";
    else if (word.find("..") != std::string::npos || (!word.empty() && word[0] == '/'))
      word = "x";
    if (words.size() <= kMaxWords)
      words.push_back(word.substr(0, kMaxWordLength));
    word.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    // Consecutive separators produce empty words, which are kept as arguments.
    if (c == '\n' || c == '\0')
      finish();
    else
      word += c;
  }
  if (!word.empty())
    finish();
  return words;
}

bool TooLongSchedule(const std::vector<std::string>& words)
{
  double limit = 0.0;
  for (const std::string& word : words) {
    if (word == "-steps" || word == "-Reg") {
      limit = word == "-steps" ? kMaxSteps : kMaxLevels;
      continue;
    }
    // After -steps or -Reg, each following word is checked until one is empty or starts with '-'.
    // "-steps 80" is skipped, "-steps nan" is skipped too because nan fails the comparison, and
    // "-steps abc" runs because atof gives 0.
    if (limit > 0.0 && !(std::atof(word.c_str()) <= limit))
      return true;
    if (word.empty() || word[0] == '-')
      limit = 0.0;
  }
  return false;
}

// Removes what the run wrote and puts back an input it replaced (an export
// may name an input file that this run did not read).
void RestoreWorkspace(const Workspace& w)
{
  std::error_code error;
  // Every entry that is not one of the three inputs is removed.
  for (const auto& entry : std::filesystem::directory_iterator(w.folder, error))
    if (!w.inputs.count(entry.path().string()))
      std::filesystem::remove_all(entry.path(), error);
  for (const auto& [path, content] : w.contents) {
    std::ifstream in(path, std::ios::binary);
    // An input is rewritten only when its bytes differ from those kept at start-up.
    if (std::string(std::istreambuf_iterator<char>(in), {}) != content)
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
}

int RunInProcess(std::vector<char*>& argv)
{
  try {
    // size() - 1 leaves out the trailing null pointer.
    return RunProgram(static_cast<int>(argv.size()) - 1, argv.data());
  } catch (const FuzzExitRequest& request) {
    return request.status;
  }
}

// Without the exit hook each run is a child: a crash of the child (not the
// time limit) is a finding of this process.
int RunInChild(std::vector<char*>& argv)
{
  // Flushing before fork keeps buffered output from being written by both processes.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    // SIGALRM after 60 seconds ends a run that hangs, and the parent does not treat that signal as
    // a finding.
    alarm(60);
    const int status = RunProgram(static_cast<int>(argv.size()) - 1, argv.data());
    std::fflush(nullptr);
    // _exit skips static destructors such as the child's copy of Workspace, which would otherwise
    // delete the shared folder.
    _exit(status & 0xff);
  }
  int raw = 0;
  if (child < 0 || waitpid(child, &raw, 0) != child)
    return 0;
  // Any other terminating signal aborts this process, so the fuzzer records the input.
  if (WIFSIGNALED(raw) && WTERMSIG(raw) != SIGALRM)
    std::abort();
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 0;
}

}  // namespace

bool FuzzOptions(const std::uint8_t* data, std::size_t size)
{
  const Workspace& w = TheWorkspace();
  std::vector<std::string> words = Words(data, size, w);
  if (TooLongSchedule(words))
    return false;
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const std::string here = std::filesystem::current_path().string();
  // Relative output names such as "x.mat" land in the workspace, and the previous directory is
  // restored after the run.
  std::filesystem::current_path(w.folder);
  g_iVerbose = 1;
  const int status = g_bFuzzExitThrows ? RunInProcess(argv) : RunInChild(argv);
  g_iVerbose = 0;
  std::filesystem::current_path(here);
  RestoreWorkspace(w);
  return status == 0;
}

// Writes seed0.txt to seed9.txt, each an argument vector in the input format with placeholders;
// the answer is always true.
bool WriteOptionSeeds(const std::string& folder)
{
  const char* const seeds[] = {
      "-target\n@T\n-source\n@S\n-o\n@O\n-steps\n3",
      "-target\n@T\n-source\n@S\n-o\n@O\n-Reg\n2\n-sub\n4\n4\n4\n-sub\n2\n2\n2\n-smootht\n2\n0\n-length\n2\n1\n-aff",
      "-target\n@T\n-source\n@S\n-maskt\n@M\n-masktdi\n2\n-roi\n1\n1\n1\n-ROI\n8\n7\n6\n-o\n@O\n-steps\n2",
      "-target\n@T\n-source\n@S\n-MI\n2\n1\n32\n-MIIB\n5\n0\n900\n-steps\n2\n-o\n@O",
      "-target\n@T\n-source\n@S\n-cc\n-pre\nt\n1\n2\n3\n-pre\nr\n0\n0\n5\n-steps\n2\n-o\n@O\n-export-fsl\nx.mat",
      "-target\n@T\n-source\n@S\n-phase\n2\n-steps\n1\n-o\n@O",
      "-target\n@T\n-source\n@S\n-mimg\n1\n@T\n@S\n0.5\n-steps\n1\n-o\n@O\n-qc\nq.png",
      "-target\n@T\n-source\n@S\n-steps\n0\n-length\n0\n-o\nv.txt\n-value\nrun",
      "-target\n@T\n-source\n@S\n-JE\n16\n-scale\n-dt\n2\n-ds\n0.5\n-steps\n2\n-o\n@O\n-threads\n2",
      "-preset\nrigid\n-target\n@T\n-source\n@S\n-o\n@O",
  };
  std::filesystem::create_directories(folder);
  int k = 0;
  for (const char* seed : seeds)
    std::ofstream(folder + "/seed" + std::to_string(k++) + ".txt", std::ios::binary) << seed;
  return true;
}
