#include "base/temporaryFiles.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <sched.h>
#include <unistd.h>

namespace {

// Fixed storage: the signal handler reads it without allocating or locking.
constexpr int kSlots = 64;
constexpr size_t kPathBytes = 4096;
char g_Paths[kSlots][kPathBytes];
volatile std::sig_atomic_t g_Used[kSlots];

// The interruption state, shared by the handler (on whichever thread the
// signal lands) and the commit: idle, committing, a handler ending the
// process, or committing with a signal held back (kHeld + its number).
constexpr int kIdle = 0, kCommitting = 1, kEnding = 2, kHeld = 16;
std::atomic<int> g_State{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free state");

const char* SignalName(int signalNumber)
{
  switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

// Only async-signal-safe calls from here on.
[[noreturn]] void EndInterrupted(int signalNumber)
{
  char line[64] = "error: interrupted (";
  std::strcat(line, SignalName(signalNumber));
  std::strcat(line, ")\n");
  const ssize_t ignored = write(STDERR_FILENO, line, std::strlen(line));
  (void)ignored;
  RemoveTrackedTemporaryFiles();
  _exit(128 + signalNumber);
}

void OnInterrupt(int signalNumber)
{
  for (;;) {
    int state = g_State.load();
    if (state == kIdle) {
      if (g_State.compare_exchange_weak(state, kEnding))
        EndInterrupted(signalNumber);
    } else if (state == kCommitting) {
      if (g_State.compare_exchange_weak(state, kHeld + signalNumber))
        return;
    } else {
      return;  // already held back, or another thread is ending the process
    }
  }
}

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

void InstallInterruptHandlers()
{
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&action.sa_mask, signalNumber);
  // A signal ignored by whoever started the run stays ignored: `nohup`
  // (SIGHUP), or a shell starting a job in the background (SIGINT, SIGQUIT).
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction inherited = {};
    if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    sigaction(signalNumber, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void BeginUninterruptible()
{
  for (;;) {
    int state = kIdle;
    if (g_State.compare_exchange_weak(state, kCommitting))
      return;
    if (state == kEnding)
      sched_yield();  // a handler is ending the process: the commit never starts
  }
}

void EndUninterruptible()
{
  int state = kCommitting;
  if (g_State.compare_exchange_strong(state, kIdle))
    return;
  EndInterrupted(state - kHeld);
}
