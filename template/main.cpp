#include "base/mevProcessor.h"
#include "base/programVersion.h"
#include "base/temporaryFiles.h"
#include "template/razozoTemplateOptions.h"
#include "template/razozoTemplateRun.h"

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo-template"))
    return 0;
  if (AnswerManPageRequest(argc, argv, TemplateManPage))
    return 0;
  // An interrupted run says so and leaves none of its temporaries behind.
  InstallInterruptHandlers();
  KeepFreedVolumesForReuse();
  return RunTemplate(argc, argv);
}
