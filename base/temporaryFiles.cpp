#include "base/temporaryFiles.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed storage: the signal handler reads it without allocating or locking.
constexpr int kSlots = 64;
constexpr size_t kPathBytes = 4096;
char g_Paths[kSlots][kPathBytes];
volatile std::sig_atomic_t g_Used[kSlots];

bool g_BatchOpen = false;
std::vector<std::pair<std::string, std::string>> g_Deferred;
std::vector<std::string> g_Committed;

}  // namespace

void TrackTemporaryFile(const std::string& path)
{
  if (path.size() >= kPathBytes)
    return;
  for (int i = 0; i < kSlots; ++i)
    if (!g_Used[i]) {
      std::memcpy(g_Paths[i], path.c_str(), path.size() + 1);
      g_Used[i] = 1;
      return;
    }
}

void ForgetTemporaryFile(const std::string& path)
{
  for (int i = 0; i < kSlots; ++i)
    if (g_Used[i] && path == g_Paths[i])
      g_Used[i] = 0;
}

void RemoveTrackedTemporaryFiles()
{
  for (int i = 0; i < kSlots; ++i)
    if (g_Used[i]) {
      unlink(g_Paths[i]);
      g_Used[i] = 0;
    }
}

void BeginOutputBatch()
{
  g_Deferred.clear();
  g_Committed.clear();
  g_BatchOpen = true;
}

bool DeferCommit(const std::string& temporary, const std::string& name)
{
  if (!g_BatchOpen)
    return false;
  g_Deferred.emplace_back(temporary, name);
  return true;
}

bool CommitOutputBatch()
{
  g_BatchOpen = false;
  // A name that is a folder would fail half-way: refuse before any rename.
  bool ok = true;
  for (const auto& deferred : g_Deferred) {
    struct stat status;
    if (stat(deferred.second.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      std::fprintf(stderr, "error: %s is a folder: no output is written\n", deferred.second.c_str());
      ok = false;
    }
  }
  // Earlier files keep a second link, so a failed rename can put every
  // output back as it was.
  std::vector<std::string> backups(g_Deferred.size());
  size_t renamed = 0;
  for (size_t i = 0; ok && i < g_Deferred.size(); ++i) {
    const auto& [temporary, name] = g_Deferred[i];
    const std::string backup = temporary + ".previous";
    TrackTemporaryFile(backup);
    if (link(name.c_str(), backup.c_str()) == 0)
      backups[i] = backup;
    else
      ForgetTemporaryFile(backup);
    if (std::rename(temporary.c_str(), name.c_str()) != 0) {
      std::fprintf(stderr, "error: %s could not be renamed to %s: no output is written\n", temporary.c_str(),
                   name.c_str());
      ok = false;
      break;
    }
    ++renamed;
  }
  for (size_t i = 0; i < g_Deferred.size(); ++i) {
    const auto& [temporary, name] = g_Deferred[i];
    if (!ok && i < renamed) {
      if (backups[i].empty())
        std::remove(name.c_str());
      else
        std::rename(backups[i].c_str(), name.c_str());
    }
    if (!backups[i].empty()) {
      std::remove(backups[i].c_str());
      ForgetTemporaryFile(backups[i]);
    }
    std::remove(temporary.c_str());
    ForgetTemporaryFile(temporary);
    if (ok)
      g_Committed.push_back(name);
  }
  g_Deferred.clear();
  return ok;
}

void AbortOutputBatch()
{
  g_BatchOpen = false;
  g_Committed.clear();
  for (const auto& deferred : g_Deferred) {
    std::remove(deferred.first.c_str());
    ForgetTemporaryFile(deferred.first);
  }
  g_Deferred.clear();
}

const std::vector<std::string>& LastCommittedOutputs()
{
  return g_Committed;
}
