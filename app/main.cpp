/*
 * Answers a version or manual-page request with exit status 0; otherwise runs the program and
 * returns its status.
 */
#include "app/razozoEntry.h"
#include "app/razozoHelp.h"
#include "base/mevProcessor.h"
#include "base/programVersion.h"

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo"))
    return 0;
  if (AnswerManPageRequest(argc, argv, RazozoManPage))
    return 0;
  KeepFreedVolumesForReuse();
  return RunProgram(argc, argv);
}
