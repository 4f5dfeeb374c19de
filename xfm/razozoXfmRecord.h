#ifndef RAZOZO_XFM_RAZOZOXFMRECORD_H
#define RAZOZO_XFM_RAZOZOXFMRECORD_H

// What one razozo-xfm run was asked to do.

#include <string>
#include <vector>

#include "interop/mevTransformChain.h"

struct razozoXfmRecord
{
  std::string command;                // describe, invert, compose, convert
  std::vector<std::string> positional;  // the command's files, in order
  std::string image;                  // -image: where describe measures displacements
  std::string target, source;         // -target, -source: the images of the (resulting) transformation
  bool formGiven = false;
  mevTransformForm form = mevTransformForm::kAff;  // -to
  bool help = false;
};

#endif
