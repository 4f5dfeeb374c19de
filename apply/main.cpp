/*
 * Entry of razozo-apply: a version or manual-page request is answered with status 0; anything else
 * runs the resampling and returns its status.
 */
#include "apply/razozoApply.h"
#include "apply/razozoApplyOptions.h"
#include "base/mevProcessor.h"
#include "base/programVersion.h"

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo-apply"))
    return 0;
  if (AnswerManPageRequest(argc, argv, ApplyManPage))
    return 0;
  KeepFreedVolumesForReuse();
  return RunApply(argc, argv);
}
