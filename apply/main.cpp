#include "apply/razozoApply.h"

int main(int argc, char** argv)
{
  return RunApply(argc, argv);
}
