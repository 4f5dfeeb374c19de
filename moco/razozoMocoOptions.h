#ifndef RAZOZO_MOCO_RAZOZOMOCOOPTIONS_H
#define RAZOZO_MOCO_RAZOZOMOCOOPTIONS_H

// The command line of razozo-moco: one table of options (name, the kind of
// its argument, help line) that the parser, the help text and the tests
// read, and the settings record it fills. Every number is checked whole
// (no trailing characters, finite, in range); a refused word names its
// option and the word.

#include <string>

#include "modeling/mevVolumeResampler.h"

// What an option's argument is; the parser reads and checks it by kind.
enum class razozoMocoArgument
{
  kNone,        // a switch
  kFile,        // a file name
  kVolume,      // a whole number from 0
  kThreads,     // a whole number from 0 (all cores) to 256
  kMillimetres, // a positive finite number
  kInterpolation,
  kVerbosity,   // a whole number
};

struct razozoMocoOption
{
  const char* name;
  razozoMocoArgument argument;
  const char* value;  // the argument's name in the help text
  const char* help;
};

// The table, ended by an entry with a null name.
const razozoMocoOption* MocoOptionTable();

struct razozoMocoSettings
{
  std::string series;          // -in
  std::string prefix;          // -o
  int referenceVolume = -1;    // -refvol (-1: the middle volume)
  std::string referenceFile;   // -reffile
  bool mean = false;           // -mean
  mevInterpolation interpolation = mevInterpolation::kLinear;  // -interp
  std::string transformFile;   // -t: a further .AFF, output grid world -> reference world
  std::string gridFile;        // -ref: the grid the series is written onto with -t
  std::string maskFile;        // -mask: reference-space mask of the samples
  double fdRadius = 50.0;      // -fd-radius
  double fdThreshold = 0.5;    // -fd-threshold: the plot's line
  int threads = 0;             // -threads (0: one a core)
  int verbosity = 1;           // -v
  bool help = false;           // -h
};

// Fills the settings from argv; false after one error line for an unknown
// word, a missing or refused argument, two reference choices or a missing
// -in / -o. The interpolation words: linear, cubic, sinc.
bool ParseMocoOptions(int argc, char** argv, razozoMocoSettings& settings);

// The help text: the command form and one line an option.
std::string MocoUsage();

#endif
