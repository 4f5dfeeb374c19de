#include "app/razozoSignals.h"

#include <csignal>

#include <unistd.h>

#include "base/temporaryFiles.h"

namespace {

void EndOnSignal(int signalNumber)
{
  RemoveTrackedTemporaryFiles();
  _exit(128 + signalNumber);
}

}  // namespace

void InstallSignalHandlers()
{
  struct sigaction action = {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&action.sa_mask, signalNumber);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaction(signalNumber, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}
