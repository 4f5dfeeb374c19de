#include "xfm/razozoXfm.h"

int main(int argc, char** argv)
{
  return RunXfm(argc, argv);
}
