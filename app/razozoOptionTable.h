#ifndef RAZOZO_APP_RAZOZOOPTIONTABLE_H
#define RAZOZO_APP_RAZOZOOPTIONTABLE_H

// Every option the program accepts, with the shape of its arguments and, for
// the options the long-standing usage text does not describe, one help line.
// One table serves the unknown-option warning and the "Further options"
// block of the help, so a new option cannot be accepted without being listed
// (a test holds each entry either to the usage text or to a help line). The
// option parsers themselves stay as they are: each reads its own group.

#include <string>
#include <vector>

// How many words after an option name belong to it, as the parsers read them.
enum class OptionShape
{
  kFixed,         // `count` words, whatever they look like ("-o -x" names a file "-x")
  kList,          // words up to the next option name (negative numbers included)
  kNumbers,       // up to `count` numbers
  kSampling,      // three words and an optional number ("-sub fx fy fz [ft]")
  kBinning,       // a code; code 5 takes two more ("-MIIB 5 a b")
  kPreAlignment,  // "-pre XY", "-pre 0 FILE", "-pre r|s|t f f f", "-pre cbplus4 st sr", "-pre alignz a b c d"
  kImagePairs,    // "-mimg n test1..n ref1..n [w1..n]"
  kPhase,         // "-phase f [fff][m]"
  kOptionalWord,  // one word when it is not an option name ("-v [level]")
};

struct OptionEntry
{
  const char* name;
  OptionShape shape;
  int count;
  // For options the usage text leaves out: the argument line and the help
  // shown under "Further options"; both null for the options it describes.
  const char* syntax;
  const char* help;
};

// The table, in the order of the "Further options" block.
const std::vector<OptionEntry>& OptionTable();

// The entry of an option name, or null.
const OptionEntry* FindOption(const std::string& name);

// How many words after argv[i] (an option of the table) are its arguments.
int ArgumentCount(const OptionEntry& entry, int argc, char** argv, int i);

// The known option closest to a mistyped name (within two edits, fewer for
// short names, or a name it begins), or an empty text.
std::string SuggestOption(const std::string& word);

// The "Further options" block: a heading and one aligned line per option the
// usage text leaves out.
std::vector<std::string> FurtherOptionLines();

// One "warning: unknown option" line (standard error) per word that looks
// like an option name, is no option and no option's argument; answers the
// number of warnings. Reads the arguments as given, before presets expand.
int WarnUnknownOptions(int argc, char** argv);

#endif
