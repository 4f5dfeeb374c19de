#ifndef RAZOZO_MOCO_RAZOZOMOCOOPTIONS_H
#define RAZOZO_MOCO_RAZOZOMOCOOPTIONS_H

// The command line of razozo-moco: one table of options of the shared
// command-line layer (name, the kind and range of its argument, help line)
// that the parser and the help text read, and the settings record it
// fills. Every number is checked whole (no trailing characters, finite, in
// range); a refused word names its option and the word.

#include <string>

#include "cli/razozoCliManPage.h"
#include "modeling/mevVolumeResampler.h"

struct razozoMocoSettings
{
  std::string series;          // -in
  std::string prefix;          // -o
  int referenceVolume = -1;    // -refvol (-1: the middle volume)
  std::string referenceFile;   // -reffile
  bool mean = false;           // -mean
  mevInterpolation interpolation = mevInterpolation::kLinear;  // -interp
  std::string transformFile;   // -t: a further .AFF (FILE[,inv]), output grid world -> reference world
  bool checkGrids = true;      // -no-check: apply -t whatever grids its file records
  std::string gridFile;        // -ref: the grid the series is written onto with -t
  std::string maskFile;        // -mask: reference-space mask of the samples
  bool keepType = false;       // -type keep: the series' pixel type (default float32)
  std::string matsDir;         // -mats-dir: one FSL matrix a volume, DIR/MAT_NNNN
  double fdRadius = 50.0;      // -fd-radius
  double fdThreshold = 0.5;    // -fd-threshold: the plot's line
  int threads = 0;             // -threads (0: one a core)
  int verbosity = 1;           // -v
  bool help = false;           // -h
  std::string report;          // -report: the run's page (.html)
  std::string commandLine;     // for the report
};

// Fills the settings from argv; false after one error line for an unknown
// word, a missing or refused argument, two reference choices or a missing
// -in / -o. The interpolation words: linear, cubic, sinc; the type words:
// float32, keep.
bool ParseMocoOptions(int argc, char** argv, razozoMocoSettings& settings);

// The help text: the command form and one line an option.
std::string MocoUsage();

// The option table the parser and the help read, and the manual page made
// from the same texts.
const razozoCliOptionTable& MocoOptionTable();
razozoManPage MocoManPage();

#endif
