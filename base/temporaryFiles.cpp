#include "base/temporaryFiles.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Fixed storage: the signal handler reads it without allocating or locking.
constexpr int kSlots = 64;
constexpr size_t kPathBytes = 4096;
char g_Paths[kSlots][kPathBytes];
volatile std::sig_atomic_t g_Used[kSlots];

bool g_BatchOpen = false;
std::vector<std::pair<std::string, std::string>> g_Deferred;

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
  bool ok = true;
  for (const auto& [temporary, name] : g_Deferred) {
    if (ok && std::rename(temporary.c_str(), name.c_str()) != 0) {
      std::fprintf(stderr, "error: %s could not be renamed to %s\n", temporary.c_str(), name.c_str());
      ok = false;
    }
    if (!ok)
      std::remove(temporary.c_str());
    ForgetTemporaryFile(temporary);
  }
  g_Deferred.clear();
  return ok;
}

void AbortOutputBatch()
{
  g_BatchOpen = false;
  for (const auto& deferred : g_Deferred) {
    std::remove(deferred.first.c_str());
    ForgetTemporaryFile(deferred.first);
  }
  g_Deferred.clear();
}
