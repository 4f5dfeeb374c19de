#ifndef RAZOZO_TEMPLATE_RAZOZOTEMPLATEOPTIONS_H
#define RAZOZO_TEMPLATE_RAZOZOTEMPLATEOPTIONS_H

// The command line of razozo-template: one table of options of the shared
// command-line layer that the parser and the help text read, and the
// settings record it fills.

#include <string>
#include <vector>

#include "cli/razozoCliManPage.h"
#include "modeling/mevVolumeResampler.h"
#include "template/razozoTemplateBuild.h"

struct razozoTemplateSettings
{
  std::vector<std::string> inputs;  // -in
  std::string prefix;               // -o
  razozoTemplateOptions build;      // -rigid | -affine, -iterations, -average, -threads
  mevInterpolation interpolation = mevInterpolation::kLinear;  // -interp: the resampled images
  int verbosity = 1;                // -v
  bool help = false;                // -h
};

// Fills the settings from argv; false after one error line for an unknown
// word, a missing or refused argument, both -rigid and -affine, fewer than
// two images after -in or a missing -o.
bool ParseTemplateOptions(int argc, char** argv, razozoTemplateSettings& settings);

// The help text: the command form and one line an option.
std::string TemplateUsage();

// The manual page, from the same forms and table as the help.
razozoManPage TemplateManPage();

#endif
