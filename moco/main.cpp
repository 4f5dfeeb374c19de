#include <csignal>
#include <unistd.h>

#include "base/programVersion.h"
#include "base/temporaryFiles.h"
#include "moco/razozoMocoRun.h"

namespace {

// An interrupted run leaves none of its temporary outputs behind.
extern "C" void OnSignal(int signal)
{
  RemoveTrackedTemporaryFiles();
  _exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo-moco"))
    return 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    std::signal(signal, OnSignal);
  return RunMoco(argc, argv);
}
