/*
 * Answers a version or manual-page request first; otherwise runs the transformation tool.
 */
#include "xfm/razozoXfm.h"
#include "xfm/razozoXfmOptions.h"
#include "base/programVersion.h"

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo-xfm"))
    return 0;
  if (AnswerManPageRequest(argc, argv, XfmManPage))
    return 0;
  return RunXfm(argc, argv);
}
