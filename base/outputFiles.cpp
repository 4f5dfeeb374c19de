#include "base/outputFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/console.h"
#include "base/temporaryFiles.h"

namespace {

// Temporaries are ".razozo-" + 8 letters or digits + the output's extension:
// short whatever the output's name, and recognisable by a later run.
constexpr char kPrefix[] = ".razozo-";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kRandomLength = 8;
constexpr size_t kLongestExtension = 16;
constexpr int kMostLinks = 40;

enum class Undo { None, Created, Exchanged, Backup };

struct Plan
{
  std::string name;       // as the user gave it
  std::string target;     // the file replaced: `name` after links (empty when written through)
  std::string temporary;  // the complete new file until the commit
  std::string backup;     // a second link to the earlier file, where renames cannot exchange
  int fd = -1;            // keeps the temporary locked while this run lives
  bool through = false;   // a device, pipe or socket: its bytes are copied into it
  bool ready = false;
  Undo undo = Undo::None;
};

std::vector<Plan>* g_Batch = nullptr;  // the plans of the running WriteOutputFiles
std::vector<Plan> g_Loose;              // temporaries made outside WriteOutputFiles
std::set<std::string> g_SweptFolders;   // folders already cleared of dead runs' temporaries
void (*g_StepHook)(size_t) = nullptr;

std::string FolderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension a writer may choose its format by (".nii.gz" whole).
std::string ExtensionOf(const std::string& path)
{
  const std::string base = BaseOf(path);
  std::string lower = base;
  for (char& c : lower)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string gz = ".nii.gz";
  if (lower.size() > gz.size() && lower.compare(lower.size() - gz.size(), gz.size(), gz) == 0)
    return base.substr(base.size() - gz.size());
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || base.size() - dot > kLongestExtension)
    return std::string();
  return base.substr(dot);
}

bool IsTemporaryName(const char* base)
{
  if (std::strncmp(base, kPrefix, kPrefixLength) != 0)
    return false;
  for (size_t i = 0; i < kRandomLength; ++i) {
    const char c = base[kPrefixLength + i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  }
  const char after = base[kPrefixLength + kRandomLength];
  return after == '\0' || after == '.';
}

std::string RandomName()
{
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLength];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    std::random_device device;
    for (unsigned char& byte : bytes)
      byte = static_cast<unsigned char>(device());
  }
  std::string name = kPrefix;
  for (const unsigned char byte : bytes)
    name += kLetters[byte % 36];
  return name;
}

// An exclusive advisory lock on a folder, released when the object ends.
class FolderLock
{
public:
  explicit FolderLock(const std::string& folder) : m_Fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
  {
    if (m_Fd >= 0)
      while (flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock()
  {
    if (m_Fd >= 0)
      close(m_Fd);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  int Fd() const { return m_Fd; }

private:
  int m_Fd;
};

// Removes the temporaries of runs that ended without removing them (their
// lock went with them). Runs with the folder locked, so no live run is
// between making a temporary and locking it.
void RemoveDeadRunsTemporaries(const FolderLock& folder)
{
  if (folder.Fd() < 0)
    return;
  const int listing = dup(folder.Fd());
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0)
      close(listing);
    return;
  }
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!IsTemporaryName(entry->d_name))
      continue;
    const int fd = openat(folder.Fd(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(folder.Fd(), entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

// Makes, locks and tracks a new empty temporary in `folder`.
bool MakeTemporary(const std::string& folder, const std::string& extension, std::string& path, int& fd)
{
  const FolderLock lock(folder);
  if (g_SweptFolders.insert(folder).second)
    RemoveDeadRunsTemporaries(lock);
  const std::string start = folder == "/" ? folder : folder + "/";
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = start + RandomName() + extension;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      flock(fd, LOCK_EX | LOCK_NB);
      TrackTemporaryFile(path);
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// `name` after symbolic links: the file a rename has to replace.
bool FollowLinks(const std::string& name, std::string& target)
{
  target = name;
  for (int i = 0; i < kMostLinks; ++i) {
    struct stat status;
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return true;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink(target.c_str(), buffer.data(), PATH_MAX);
    if (length < 0)
      return true;
    const std::string link(buffer.data(), static_cast<size_t>(length));
    const size_t slash = target.rfind('/');
    target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return false;
}

void ReleaseTemporary(Plan& plan, bool remove)
{
  if (remove && !plan.temporary.empty())
    unlink(plan.temporary.c_str());
  ForgetTemporaryFile(plan.temporary);
  if (plan.fd >= 0)
    close(plan.fd);
  plan.fd = -1;
}

void Discard(std::vector<Plan>& plans)
{
  for (Plan& plan : plans)
    ReleaseTemporary(plan, true);
}

// Prepares the temporary of one output; one error line on failure.
bool PlanOutput(const std::string& name, Plan& plan)
{
  plan.name = name;
  struct stat status;
  const bool exists = stat(name.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    PrintError("the output %s is a folder: no output is written\n", name.c_str());
    return false;
  }
  std::string folder;
  if (exists && !S_ISREG(status.st_mode)) {
    plan.through = true;
    const char* system = std::getenv("TMPDIR");
    folder = system && *system ? system : "/tmp";
  } else {
    if (!FollowLinks(name, plan.target)) {
      PrintError("the output %s: %s: nothing is written\n", name.c_str(), std::strerror(errno));
      return false;
    }
    folder = FolderOf(plan.target);
  }
  if (!MakeTemporary(folder, ExtensionOf(name), plan.temporary, plan.fd)) {
    PrintError("no temporary file can be made in %s for the output %s: %s\n", folder.c_str(), name.c_str(),
               std::strerror(errno));
    return false;
  }
  // A replaced file keeps its permissions.
  if (exists && !plan.through)
    fchmod(plan.fd, status.st_mode & 07777);
  return true;
}

bool CopyInto(const std::string& from, const std::string& name)
{
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1 : open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    const ssize_t got = read(in, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      ok = put > 0;
      done += put > 0 ? put : 0;
    }
  }
  const int error = errno;
  if (out >= 0 && close(out) != 0 && ok) {
    ok = false;
  } else {
    errno = error;
  }
  if (in >= 0)
    close(in);
  if (!ok)
    PrintError("writing %s failed: %s: no output is written\n", name.c_str(), std::strerror(errno));
  return ok;
}

bool MakeBackup(Plan& plan)
{
  const std::string start = FolderOf(plan.target) == "/" ? "/" : FolderOf(plan.target) + "/";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string backup = start + RandomName() + ".old";
    TrackTemporaryFile(backup);
    if (link(plan.target.c_str(), backup.c_str()) == 0) {
      plan.backup = backup;
      return true;
    }
    ForgetTemporaryFile(backup);
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Puts one temporary in place of its target, noting how to take it back.
bool Place(Plan& plan)
{
  struct stat status;
  if (lstat(plan.target.c_str(), &status) != 0) {
    if (std::rename(plan.temporary.c_str(), plan.target.c_str()) == 0) {
      plan.undo = Undo::Created;
      return true;
    }
  } else if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
  } else if (renameat2(AT_FDCWD, plan.temporary.c_str(), AT_FDCWD, plan.target.c_str(), RENAME_EXCHANGE) == 0) {
    plan.undo = Undo::Exchanged;  // the temporary's name holds the earlier file now
    return true;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // A file system that cannot exchange: the earlier file keeps a second
    // link instead (or, without links, cannot be given back).
    const bool saved = MakeBackup(plan);
    if (std::rename(plan.temporary.c_str(), plan.target.c_str()) == 0) {
      plan.undo = saved ? Undo::Backup : Undo::None;
      return true;
    }
  }
  PrintError("%s could not be put in place: %s: no output is written\n", plan.name.c_str(), std::strerror(errno));
  return false;
}

void TakeBack(Plan& plan)
{
  switch (plan.undo) {
    case Undo::Created: std::rename(plan.target.c_str(), plan.temporary.c_str()); break;
    case Undo::Exchanged:
      renameat2(AT_FDCWD, plan.temporary.c_str(), AT_FDCWD, plan.target.c_str(), RENAME_EXCHANGE);
      break;
    case Undo::Backup:
      std::rename(plan.backup.c_str(), plan.target.c_str());
      ForgetTemporaryFile(plan.backup);
      plan.backup.clear();
      break;
    case Undo::None: break;
  }
}

std::pair<dev_t, ino_t> FolderIdentity(const std::string& folder)
{
  struct stat status;
  if (stat(folder.c_str(), &status) != 0)
    return {0, 0};
  return {status.st_dev, status.st_ino};
}

// Puts every ready temporary in place; always releases them.
bool Commit(std::vector<Plan>& plans)
{
  // Devices and pipes first: what is copied into them cannot be taken back,
  // and when one fails every file is still as it was.
  for (Plan& plan : plans)
    if (plan.through && !CopyInto(plan.temporary, plan.name)) {
      Discard(plans);
      return false;
    }
  // Folders are locked in one order (device, inode) so that two runs
  // sharing several folders never wait for each other in a circle.
  std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> folders;
  for (const Plan& plan : plans)
    if (!plan.through)
      folders.emplace_back(FolderIdentity(FolderOf(plan.target)), FolderOf(plan.target));
  std::sort(folders.begin(), folders.end());
  std::vector<std::unique_ptr<FolderLock>> locks;
  for (size_t i = 0; i < folders.size(); ++i)
    if (i == 0 || folders[i].first != folders[i - 1].first)
      locks.push_back(std::make_unique<FolderLock>(folders[i].second));

  BeginUninterruptible();
  bool ok = true;
  size_t placed = 0;
  for (Plan& plan : plans) {
    if (plan.through)
      continue;
    if (!Place(plan)) {
      ok = false;
      break;
    }
    ++placed;
    if (g_StepHook)
      g_StepHook(placed);
  }
  for (auto plan = plans.rbegin(); !ok && plan != plans.rend(); ++plan)
    TakeBack(*plan);
  for (Plan& plan : plans) {
    // After an exchange, or once taken back, the temporary's name holds the
    // file that is not kept; after a rename it is gone.
    ReleaseTemporary(plan, plan.through || !ok || plan.undo == Undo::Exchanged);
    if (!plan.backup.empty()) {
      unlink(plan.backup.c_str());
      ForgetTemporaryFile(plan.backup);
    }
  }
  EndUninterruptible();
  return ok;
}

std::string Normalised(const std::string& name)
{
  std::error_code error;
  const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  return error ? name : path.string();
}

}  // namespace

namespace {

// `places`: also the folders, devices and name lengths.
bool CheckOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs, bool places)
{
  for (size_t k = 0; k < outputs.size(); ++k) {
    const std::string& output = outputs[k];
    for (size_t j = 0; j < k; ++j)
      if (Normalised(outputs[j]) == Normalised(output)) {
        PrintError("the output file %s is named twice: nothing is written\n", output.c_str());
        return false;
      }
    std::string target;
    if (!FollowLinks(output, target)) {
      PrintError("the output %s: %s: nothing is written\n", output.c_str(), std::strerror(errno));
      return false;
    }
    struct stat out;
    const bool exists = stat(output.c_str(), &out) == 0;
    if (exists && S_ISDIR(out.st_mode)) {
      PrintError("the output %s is a folder: no output is written\n", output.c_str());
      return false;
    }
    for (const std::string& input : inputs) {
      struct stat in;
      if (exists && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        PrintError("the output file %s is the input %s: refusing to overwrite it\n", output.c_str(), input.c_str());
        return false;
      }
    }
    if (!places)
      continue;
    if (exists && !S_ISREG(out.st_mode)) {
      if (access(output.c_str(), W_OK) != 0) {
        PrintError("the output %s cannot be written: %s: nothing is written\n", output.c_str(), std::strerror(errno));
        return false;
      }
      continue;
    }
    const std::string folder = FolderOf(target);
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      PrintError("the folder %s of the output %s does not exist: nothing is written\n", folder.c_str(),
                 output.c_str());
      return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      PrintError("the folder %s of the output %s cannot be written: %s: nothing is written\n", folder.c_str(),
                 output.c_str(), std::strerror(errno));
      return false;
    }
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && BaseOf(target).size() > static_cast<size_t>(longest)) {
      PrintError("the output name %s is longer than its folder allows (%ld bytes): nothing is written\n",
                 output.c_str(), longest);
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckOutputsAgainstInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs)
{
  return CheckOutputs(outputs, inputs, false);
}

bool CheckOutputFiles(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs)
{
  return CheckOutputs(outputs, inputs, true);
}

bool WriteOutputFiles(const std::vector<OutputFile>& files, std::vector<std::string>* written)
{
  std::vector<Plan> plans(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (!PlanOutput(files[i].name, plans[i])) {
      Discard(plans);
      return false;
    }
  g_Batch = &plans;
  bool ok = true;
  try {
    for (const OutputFile& file : files)
      ok = file.write() && ok;
  } catch (...) {
    g_Batch = nullptr;
    Discard(plans);
    throw;
  }
  g_Batch = nullptr;
  for (const Plan& plan : plans)
    if (ok && !plan.ready) {
      PrintError("%s was not written through its temporary file: no output is written\n", plan.name.c_str());
      ok = false;
    }
  if (!ok) {
    Discard(plans);
    return false;
  }
  if (!Commit(plans))
    return false;
  if (written)
    for (const Plan& plan : plans)
      written->push_back(plan.name);
  return true;
}

std::string TemporaryFileFor(const std::string& name)
{
  if (g_Batch)
    for (const Plan& plan : *g_Batch)
      if (plan.name == name)
        return plan.temporary;
  // Writers that failed before handing their temporary back removed it.
  for (auto plan = g_Loose.begin(); plan != g_Loose.end();) {
    if (access(plan->temporary.c_str(), F_OK) != 0) {
      ReleaseTemporary(*plan, false);
      plan = g_Loose.erase(plan);
    } else {
      ++plan;
    }
  }
  // The writer reports a failure to open the file in its own words.
  Plan plan;
  bool planned = false;
  {
    const ErrorLinesMuted quiet;
    planned = PlanOutput(name, plan);
  }
  if (!planned)
    return std::string();
  g_Loose.push_back(plan);
  return plan.temporary;
}

bool PutTemporaryFileInPlace(const std::string& temporary, const std::string& name)
{
  if (g_Batch)
    for (Plan& plan : *g_Batch)
      if (plan.temporary == temporary && plan.name == name) {
        plan.ready = true;
        return true;
      }
  for (auto plan = g_Loose.begin(); plan != g_Loose.end(); ++plan)
    if (plan->temporary == temporary && plan->name == name) {
      std::vector<Plan> one = {*plan};
      g_Loose.erase(plan);
      return Commit(one);
    }
  PrintError("%s is not a temporary file of %s: nothing is written\n", temporary.c_str(), name.c_str());
  unlink(temporary.c_str());
  return false;
}

void SetCommitStepHookForTesting(void (*hook)(size_t placed))
{
  g_StepHook = hook;
}
