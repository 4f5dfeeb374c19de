#ifndef RAZOZO_XFM_RAZOZOXFMOPTIONS_H
#define RAZOZO_XFM_RAZOZOXFMOPTIONS_H

// razozo-xfm's command line: a command, its files, and options from one
// table (name, argument, help), each refused with a line naming it.
//     razozo-xfm describe FILE [-image IMAGE]
//     razozo-xfm invert IN OUT
//     razozo-xfm compose OUT FILE[,inv] FILE[,inv]...
//     razozo-xfm convert IN OUT -to aff|itk|fsl|ras [-target IMAGE -source IMAGE]

#include <string>

#include "xfm/razozoXfmRecord.h"

bool ParseXfmOptions(int argc, char** argv, razozoXfmRecord& record, std::string& why);
std::string XfmUsage();

#endif
