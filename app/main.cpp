#include "app/razozoEntry.h"
#include "base/programVersion.h"

int main(int argc, char** argv)
{
  if (AnswerVersionRequest(argc, argv, "razozo"))
    return 0;
  return RunProgram(argc, argv);
}
