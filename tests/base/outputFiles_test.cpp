// The outputs of a run: written together or not at all, through links and
// devices, never cut by a signal or mixed with another run's, and never
// leaving a temporary behind.
#include "base/outputFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "ScratchFolder.h"
#include "base/temporaryFiles.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes. On a FIFO it blocks until a writer has opened and closed it, which
// the pipe test relies on.
std::string Text(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& text)
{
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the next line runs.
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry of a folder (hidden ones too) with the contents of files.
std::map<std::string, std::string> Contents(const std::string& folder)
{
  std::map<std::string, std::string> contents;
  // Every entry counts once, so comparing sizes detects a temporary left behind. Entries that are
  // not regular files are recorded by name only.
  for (const auto& entry : fs::directory_iterator(folder))
    contents[entry.path().filename().string()] = entry.is_regular_file() ? Text(entry.path().string()) : "<other>";
  return contents;
}

// An output written as the writers of the project write theirs.
OutputFile TextOutput(const std::string& name, const std::string& text)
{
  // The name and text are captured by value, so the writer can run after the caller's strings are
  // gone. It fills the temporary that TemporaryFileFor names and reports failure if the stream
  // failed or PutTemporaryFileInPlace did.
  return {name, [name, text] {
            const std::string temporary = TemporaryFileFor(name);
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            // Closing before testing fail() makes a failed final flush, as on a full device, count
            // as a failed write.
            file.close();
            return !file.fail() && PutTemporaryFileInPlace(temporary, name);
          }};
}

// Counts every occurrence of "error: ", stepping one byte past each hit, so two errors on one line
// count twice.
int ErrorLines(const std::string& text)
{
  int count = 0;
  for (size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
    ++count;
  return count;
}

TEST(OutputFiles, EachKindOfNameIsWrittenWhereItLeads)
{
  struct Case
  {
    const char* label;
    std::function<std::string(const std::string& folder)> prepare;  // answers the output name
    std::function<void(const std::string& folder, const std::string& name)> check;
  };
  // 250 bytes stays under the 255-byte name limit that the guard test enforces.
  const std::string longName(250, 'n');
  const std::vector<Case> cases = {
      {"a new file", [](const std::string& f) { return f + "out.AFF"; },
       [](const std::string& f, const std::string& n) { EXPECT_EQ(Text(n), "new\n"); }},
      {"a file replaced keeps its permissions",
       [](const std::string& f) {
         Write(f + "out.AFF", "old\n");
         // This mode is not what a fresh file usually gets, so the later check can tell that the
         // mode was kept and not recreated.
         chmod((f + "out.AFF").c_str(), 0640);
         return f + "out.AFF";
       },
       [](const std::string& f, const std::string& n) {
         EXPECT_EQ(Text(n), "new\n");
         struct stat status;
         ASSERT_EQ(stat(n.c_str(), &status), 0);
         EXPECT_EQ(status.st_mode & 07777, 0640u);
       }},
      {"a name of 250 bytes", [&](const std::string& f) { return f + longName; },
       [](const std::string& f, const std::string& n) { EXPECT_EQ(Text(n), "new\n"); }},
      {"links, one relative, lead to the file replaced",
       [](const std::string& f) {
         fs::create_directories(f + "data");
         Write(f + "data/real.txt", "old\n");
         // data/link2 is relative and resolves beside itself to real.txt. link1 is absolute and
         // points at data/link2, so the write must follow two links and leave both as links.
         fs::create_symlink("real.txt", f + "data/link2");
         fs::create_symlink(f + "data/link2", f + "link1");
         return f + "link1";
       },
       [](const std::string& f, const std::string& n) {
         EXPECT_TRUE(fs::is_symlink(f + "link1"));
         EXPECT_TRUE(fs::is_symlink(f + "data/link2"));
         EXPECT_EQ(Text(f + "data/real.txt"), "new\n");
       }},
      {"a dangling link makes its target",
       [](const std::string& f) {
         // A relative dangling link: its target is made beside the link, and the link itself
         // stays.
         fs::create_symlink("made.txt", f + "link");
         return f + "link";
       },
       [](const std::string& f, const std::string& n) {
         EXPECT_TRUE(fs::is_symlink(n));
         EXPECT_EQ(Text(f + "made.txt"), "new\n");
       }},
      {"/dev/null stays the device", [](const std::string&) { return std::string("/dev/null"); },
       [](const std::string&, const std::string& n) { EXPECT_TRUE(fs::is_character_file(n)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = ScratchFolder();
    const std::string name = c.prepare(folder);
    // A successful write must print nothing on standard error.
    testing::internal::CaptureStderr();
    std::vector<std::string> written;
    EXPECT_TRUE(WriteOutputFiles({TextOutput(name, "new\n")}, &written));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The written list reports the name as given, not the file it leads to.
    EXPECT_EQ(written, std::vector<std::string>{name});
    c.check(folder, name);
    // No entry anywhere, including inside data/, may start with the temporary-file prefix.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      EXPECT_NE(entry.path().filename().string().rfind(".razozo-", 0), 0u) << "left: " << entry.path();
  }
}

TEST(OutputFiles, APipeIsWrittenThroughAndAFullDeviceFails)
{
  const std::string folder = ScratchFolder();
  const std::string pipe = folder + "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  // The thread must start before the write, since opening a FIFO for writing waits for a reader.
  std::thread reader([&] { received = Text(pipe); });
  EXPECT_TRUE(WriteOutputFiles({TextOutput(pipe, "through the pipe\n")}));
  reader.join();
  EXPECT_EQ(received, "through the pipe\n");
  // The pipe stays a FIFO and is not replaced by a regular file.
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);

  // A device that cannot take the bytes fails the whole list: the file
  // listed before it keeps its contents.
  Write(folder + "out.AFF", "old\n");
  testing::internal::CaptureStderr();
  // Writes to /dev/full fail with ENOSPC. out.AFF is listed first, so its old text afterwards
  // shows that nothing is put in place until every output has been written.
  EXPECT_FALSE(WriteOutputFiles({TextOutput(folder + "out.AFF", "new\n"), TextOutput("/dev/full", "matrix\n")}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "error: writing /dev/full failed: No space left on device: no output is written\n");
  EXPECT_EQ(Text(folder + "out.AFF"), "old\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // Only the FIFO and out.AFF may remain.
  EXPECT_EQ(Contents(folder).size(), 2u) << "a temporary was left";
}

// Lists that cannot all be written leave every file as it was, with one
// error line (none of their own when a writer failed: it printed its own).
TEST(OutputFiles, AFailureAnywhereLeavesEveryFileAsItWas)
{
  struct Case
  {
    const char* label;
    std::function<std::vector<OutputFile>(const std::string& folder)> outputs;
    // How many "error: " lines are expected; message is a fragment that must appear in standard
    // error.
    int errorLines;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the second writer fails",
       [](const std::string& f) {
         return std::vector<OutputFile>{TextOutput(f + "a.AFF", "new"),
                                        {f + "b.nii.gz",
                                         [f] {
                                           // This writer leaves a partial temporary and fails
                                           // without printing. Zero expected error lines and an
                                           // unchanged folder (hidden entries included) show that
                                           // the run removed the temporary.
                                           const std::string t = TemporaryFileFor(f + "b.nii.gz");
                                           Write(t, "half");
                                           return false;
                                         }},
                                        TextOutput(f + "c.txt", "new")};
       },
       0, ""},
      {"the last name became a folder after two were put in place",
       [](const std::string& f) {
         return std::vector<OutputFile>{TextOutput(f + "a.AFF", "new"), TextOutput(f + "new.txt", "new"),
                                        {f + "c.txt", [f] {
                                           // The swap happens while the last output is written,
                                           // after the first two were written. Putting c.txt in
                                           // place then fails, so a.AFF must be restored and
                                           // new.txt, which did not exist before, must be gone.
                                           fs::remove(f + "c.txt");
                                           fs::create_directories(f + "c.txt");
                                           return TextOutput(f + "c.txt", "new").write();
                                         }}};
       },
       1, "c.txt could not be put in place: Is a directory"},
      {"a name is a folder",
       [](const std::string& f) {
         // A folder stands where the second output should go, so the list is refused before
         // anything is written.
         fs::create_directories(f + "folder.nii.gz");
         return std::vector<OutputFile>{TextOutput(f + "a.AFF", "new"), TextOutput(f + "folder.nii.gz", "new")};
       },
       1, "is a folder: no output is written"},
      {"a writer does not hand its file back",
       [](const std::string& f) {
         // The writer reports success but never makes its temporary.
         return std::vector<OutputFile>{TextOutput(f + "a.AFF", "new"), {f + "c.txt", [] { return true; }}};
       },
       1, "c.txt was not written through its temporary file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = ScratchFolder();
    // Every name starts with known old contents, so "as it was" can be compared exactly.
    for (const char* name : {"a.AFF", "b.nii.gz", "c.txt"})
      Write(folder + name, std::string("old ") + name);
    const std::vector<OutputFile> outputs = c.outputs(folder);
    // The snapshot is taken before any writer runs; the writers only run inside WriteOutputFiles.
    const auto before = Contents(folder);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteOutputFiles(outputs));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ErrorLines(err), c.errorLines) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    auto after = Contents(folder);
    // Only this case changes the folder by itself: its writer turned c.txt into a folder.
    if (std::string(c.label).find("became a folder") != std::string::npos) {
      // The folder the writer made is its own doing; the files are as they were.
      EXPECT_EQ(after.erase("c.txt"), 1u);
      EXPECT_EQ(after.size(), 2u);
      EXPECT_EQ(after["a.AFF"], "old a.AFF");
      EXPECT_EQ(after["b.nii.gz"], "old b.nii.gz");
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST(OutputFiles, TheGuardRefusesWhatWouldDestroyAFileOrFailAfterTheWork)
{
  const std::string f = ScratchFolder();
  Write(f + "input.nii", "input");
  // alias.nii resolves to the input, so writing to it must be refused as writing to the input.
  fs::create_symlink(f + "input.nii", f + "alias.nii");
  fs::create_directories(f + "folder.AFF");
  // A link to itself, so resolving it fails with ELOOP.
  fs::create_symlink("loop", f + "loop");
  struct Case
  {
    const char* label;
    std::vector<std::string> outputs;
    const char* message;  // "" when the list is accepted
  };
  const std::vector<Case> cases = {
      {"new names, a device and a name of 255 bytes",
       {f + "out.AFF", f + "out.nii.gz", "/dev/null", f + std::string(255, 'x')}, ""},
      {"a link to an input", {f + "out.AFF", f + "alias.nii"}, "is the input"},
      {"a name given twice", {f + "out.AFF", f + "./out.AFF"}, "is named twice"},
      {"a folder", {f + "folder.AFF"}, "is a folder"},
      {"a link in a loop", {f + "loop"}, "Too many levels of symbolic links"},
      {"a missing folder", {f + "out.AFF", f + "nodir/sub/out.AFF"}, "does not exist"},
      {"a name of 256 bytes", {f + std::string(256, 'x')}, "is longer than its folder allows (255 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    const bool accepted = CheckOutputFiles(c.outputs, {f + "input.nii"});
    const std::string err = testing::internal::GetCapturedStderr();
    // An empty message means the list must be accepted. err.find("") is then 0, so the third check
    // also holds when nothing is printed.
    EXPECT_EQ(accepted, !*c.message);
    EXPECT_EQ(ErrorLines(err), *c.message ? 1 : 0) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  // Both nodir and nodir/sub are missing. The message names the output's own parent folder, not
  // the first missing one.
  CheckOutputFiles({f + "nodir/sub/out.AFF"}, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: the folder " + f + "nodir/sub of the output " + f + "nodir/sub/out.AFF does not exist: nothing is "
            "written\n");
}

// Runs `body` in a child process with the interrupt handlers installed and
// its standard error in `err`; answers the raw wait status.
int RunChild(const std::string& err, const std::function<void()>& body)
{
  // Flushing first keeps buffered error text from being written twice, once by each process.
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    // The child's standard error goes to the file, so the parent can read the exact line printed
    // on interruption.
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    InstallInterruptHandlers();
    body();
    // _exit skips exit handlers and test teardown inherited from the parent.
    _exit(0);
  }
  int raw = 0;
  // The raw status is decoded by the caller with WIFEXITED and WEXITSTATUS.
  waitpid(child, &raw, 0);
  return raw;
}

// The commit hooks are plain functions without captures, so the signal to send reaches them
// through this global.
int g_Signal = 0;
void RaiseAfterTheFirst(size_t placed)
{
  // Raised after the first of three outputs is put in place, so the signal lands in the middle of
  // the commit.
  if (placed == 1)
    raise(g_Signal);
}
void KillFromAnotherThreadAfterTheFirst(size_t placed)
{
  if (placed == 1)
    std::thread([] { kill(getpid(), g_Signal); }).join();
}

// An interrupting signal ends the run with one line and 128 + its number;
// the outputs are all old when it comes while they are written, all new
// when it comes while they are put in place.
TEST(OutputFiles, ASignalNeverLeavesAMixOfOldAndNewOutputs)
{
  struct Case
  {
    int signal;
    const char* name;
    const char* moment;  // "writing", "commit", "commit, another thread"
    const char* expected;
  };
  const std::vector<Case> cases = {
      {SIGTERM, "SIGTERM", "writing", "old"},  {SIGINT, "SIGINT", "writing", "old"},
      {SIGHUP, "SIGHUP", "commit", "new"},     {SIGQUIT, "SIGQUIT", "commit", "new"},
      {SIGTERM, "SIGTERM", "commit", "new"},   {SIGTERM, "SIGTERM", "commit, another thread", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " during the " + c.moment);
    const std::string folder = ScratchFolder();
    const std::string names[3] = {folder + "out.AFF", folder + "out.nii.gz", folder + "out_qc.png"};
    for (const std::string& name : names)
      Write(name, "old");
    const std::string err = ProcessScratchRoot() + "child-err.txt";
    g_Signal = c.signal;
    const std::string moment = c.moment;
    const int raw = RunChild(err, [&] {
      std::vector<OutputFile> outputs = {TextOutput(names[0], "new"), TextOutput(names[1], "new"),
                                         TextOutput(names[2], "new")};
      if (moment == "writing")
        outputs[1].write = [write = outputs[1].write] { return write() && raise(g_Signal) == 0; };
      else
        SetCommitStepHookForTesting(moment == "commit" ? RaiseAfterTheFirst : KillFromAnotherThreadAfterTheFirst);
      WriteOutputFiles(outputs);
    });
    ASSERT_TRUE(WIFEXITED(raw));
    // The status is 128 plus the signal number; SIGTERM (15) gives 143.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal);
    EXPECT_EQ(Text(err), std::string("error: interrupted (") + c.name + ")\n");
    for (const std::string& name : names)
      EXPECT_EQ(Text(name), c.expected) << name;
    // Only the three outputs may remain, with no temporary beside them.
    EXPECT_EQ(Contents(folder).size(), 3u) << "a temporary was left";
  }
}

// Under `nohup` SIGHUP is ignored before the run starts: it stays ignored.
TEST(OutputFiles, ASignalIgnoredBeforeTheRunStaysIgnored)
{
  const std::string folder = ScratchFolder();
  const int raw = RunChild(folder + "err.txt", [&] {
    // SIGHUP is ignored before the handlers are installed, so the raise that follows has no effect
    // and the write completes with status 0.
    signal(SIGHUP, SIG_IGN);
    InstallInterruptHandlers();
    raise(SIGHUP);
    _exit(WriteOutputFiles({TextOutput(folder + "out.AFF", "new")}) ? 0 : 3);
  });
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_EQ(Text(folder + "out.AFF"), "new");
}

TEST(OutputFiles, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess)
{
  const std::string folder = ScratchFolder();
  const int raw = RunChild(folder + "err.txt", [&] {
    struct rlimit limit = {1024, 1024};
    // Passing the limit would normally send SIGXFSZ and end the process. Status 3 shows the write
    // failed as an ordinary error instead.
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool written = WriteOutputFiles({TextOutput(folder + "big.bin", std::string(4096, 'x'))});
    _exit(written ? 0 : 3);
  });
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 3);
  // Only err.txt may remain: neither big.bin nor its temporary.
  EXPECT_EQ(Contents(folder).size(), 1u) << "a temporary or a partial output was left";
}

// Whether the process `pid` waits for a file lock (/proc/locks marks a
// waiting request with "->").
bool WaitsForALock(pid_t pid)
{
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos)
      return true;
  return false;
}

// Two runs writing the same outputs: the second waits while the first is
// half-way through its commit, and the set ends as the second wrote it.
TEST(OutputFiles, RunsWritingTheSameOutputsCommitOneAfterTheOther)
{
  if (!std::ifstream("/proc/locks"))
    GTEST_SKIP() << "/proc/locks cannot be read here";
  const std::string folder = ScratchFolder();
  const std::string a = folder + "out.AFF", b = folder + "out.nii.gz";
  int midCommit[2], proceed[2];
  ASSERT_EQ(pipe(midCommit), 0);
  ASSERT_EQ(pipe(proceed), 0);
  // Static so the lambda without captures below can reach the pipe ends.
  static int s_Pipes[2];
  s_Pipes[0] = midCommit[1];
  s_Pipes[1] = proceed[0];
  const pid_t first = fork();
  if (first == 0) {
    SetCommitStepHookForTesting([](size_t placed) {
      char byte = 1;
      // The first run signals that it has put one output in place, then blocks until the parent
      // writes to proceed. The empty body only uses the call results.
      if (placed == 1 && write(s_Pipes[0], &byte, 1) == 1 && read(s_Pipes[1], &byte, 1) == 1) {
      }
    });
    _exit(WriteOutputFiles({TextOutput(a, "first"), TextOutput(b, "first")}) ? 0 : 1);
  }
  char byte = 0;
  // Returns once the first run is halfway through its commit.
  ASSERT_EQ(read(midCommit[0], &byte, 1), 1);
  // The first run now holds its folder half-way through the commit.
  const pid_t second = fork();
  if (second == 0)
    _exit(WriteOutputFiles({TextOutput(a, "second"), TextOutput(b, "second")}) ? 0 : 1);
  int raw = 0;
  bool waited = false;
  // Polls until the second run is seen waiting on a lock, or until it exits. An exit fills raw,
  // which is why the blocking wait below runs only when it waited.
  while (!waited && waitpid(second, &raw, WNOHANG) == 0)
    waited = WaitsForALock(second);
  EXPECT_TRUE(waited) << "the second run finished while the first was committing";
  // The first run is released whatever happened, so it cannot hang.
  EXPECT_EQ(write(proceed[1], &byte, 1), 1);
  if (waited) {
    ASSERT_EQ(waitpid(second, &raw, 0), second);
  }
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  ASSERT_EQ(waitpid(first, &raw, 0), first);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  // The second run commits after the first finishes, so its text is the one left.
  EXPECT_EQ(Text(a), "second");
  EXPECT_EQ(Text(b), "second");
  EXPECT_EQ(Contents(folder).size(), 2u) << "a temporary was left";
  for (int fd : {midCommit[0], midCommit[1], proceed[0], proceed[1]})
    close(fd);
}

// A run killed outright leaves its temporary; the next run writing into the
// folder removes it, but never one a live run is still writing, nor a file
// of the user's that merely looks alike.
TEST(OutputFiles, TemporariesOfDeadRunsAreRemovedByTheNextRun)
{
  struct Case
  {
    const char* label;
    bool ownerAlive;
    bool removed;
  };
  for (const Case& c : {Case{"its run was killed", false, true}, Case{"its run is alive", true, false}}) {
    SCOPED_TRACE(c.label);
    // A folder of each case's own: a run clears a folder once.
    const std::string folder = ScratchFolderNamed(std::string("DeadRuns") + (c.ownerAlive ? "Alive" : "Killed"));
    // A user's file with the temporaries' prefix must survive the cleanup.
    Write(folder + ".razozo-notes.txt", "the user's");
    int made[2], release[2];
    ASSERT_EQ(pipe(made), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t owner = fork();
    if (owner == 0) {
      // The child makes the temporary, so the temporary belongs to the child's run and not to the
      // test process.
      const std::string temporary = TemporaryFileFor(folder + "out.nii.gz");
      Write(temporary, "partial");
      char byte = 1;
      if (!c.ownerAlive)
        raise(SIGKILL);
      // The live owner reports that its temporary exists, then blocks until it is released.
      if (write(made[1], &byte, 1) == 1 && read(release[0], &byte, 1) == 1) {
      }
      _exit(0);
    }
    char byte = 1;
    int raw = 0;
    if (c.ownerAlive)
      ASSERT_EQ(read(made[0], &byte, 1), 1);
    else
      ASSERT_EQ(waitpid(owner, &raw, 0), owner);
    // The user's note and the temporary.
    ASSERT_EQ(Contents(folder).size(), 2u);
    EXPECT_TRUE(WriteOutputFiles({TextOutput(folder + "out.nii.gz", "new")}));
    const auto contents = Contents(folder);
    // Killed owner: the note and out.nii.gz remain. Live owner: its temporary remains too, making
    // three.
    EXPECT_EQ(contents.size(), c.removed ? 2u : 3u);
    EXPECT_EQ(contents.count(".razozo-notes.txt"), 1u);
    EXPECT_EQ(Text(folder + "out.nii.gz"), "new");
    if (c.ownerAlive) {
      EXPECT_EQ(write(release[1], &byte, 1), 1);
      ASSERT_EQ(waitpid(owner, &raw, 0), owner);
    }
    for (int fd : {made[0], made[1], release[0], release[1]})
      close(fd);
  }
}

}  // namespace
