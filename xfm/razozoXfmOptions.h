#ifndef RAZOZO_XFM_RAZOZOXFMOPTIONS_H
#define RAZOZO_XFM_RAZOZOXFMOPTIONS_H

// razozo-xfm's command line: a command, its files, and options from a table
// of the shared command-line layer, each refused with a line naming it.
//     razozo-xfm describe FILE [-image IMAGE]
//     razozo-xfm invert IN OUT
//     razozo-xfm compose OUT FILE[,inv] FILE[,inv]...
//     razozo-xfm convert IN OUT -to aff|itk|fsl|ras [-target IMAGE -source IMAGE]

#include <string>

#include "cli/razozoCliManPage.h"
#include "xfm/razozoXfmRecord.h"

bool ParseXfmOptions(int argc, char** argv, razozoXfmRecord& record, std::string& why);
std::string XfmUsage();

// The option table the parser and the help read, and the manual page made
// from the same texts.
const razozoCliOptionTable& XfmOptionTable();
razozoManPage XfmManPage();

#endif
