#include "base/mevProcessor.h"
#include "base/programVersion.h"
#include "base/temporaryFiles.h"
#include "moco/razozoMocoOptions.h"
#include "moco/razozoMocoRun.h"

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo-moco"))
    return 0;
  if (AnswerManPageRequest(argc, argv, MocoManPage))
    return 0;
  // An interrupted run says so and leaves none of its temporaries behind.
  InstallInterruptHandlers();
  KeepFreedVolumesForReuse();
  return RunMoco(argc, argv);
}
