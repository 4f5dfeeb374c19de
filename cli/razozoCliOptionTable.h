#ifndef RAZOZO_CLI_RAZOZOCLIOPTIONTABLE_H
#define RAZOZO_CLI_RAZOZOCLIOPTIONTABLE_H

// A program's options as one declarative table: per option its name, the
// shape of its arguments (how many words after the name are its own), the
// kind and range of each argument, and, for options the program's
// long-standing usage text leaves out, one help line. The table drives the
// argument checks (one error line naming the option and its values), the
// unknown-option warnings and the "Further options" block of the help, so
// an option cannot be accepted without being listed and checked.

#include <climits>
#include <string>
#include <vector>

// How many words after an option name belong to it.
enum class razozoCliShape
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

// What one argument must be.
enum class razozoCliValue
{
  kText,    // anything (a file name, a word)
  kWhole,   // an integer written as such, within [min, max]
  kNumber,  // a number spelling ("nan" and "inf" included: finiteness is checked with the settings)
};

struct razozoCliArgument
{
  razozoCliValue value = razozoCliValue::kText;
  const char* what = nullptr;  // "the number of steps", for the error line
  long long min = INT_MIN;
  long long max = INT_MAX;
};

// A whole-number argument, optionally with a range.
constexpr razozoCliArgument Whole(const char* what, long long min = INT_MIN, long long max = INT_MAX)
{
  return {razozoCliValue::kWhole, what, min, max};
}

// A number argument.
constexpr razozoCliArgument Number(const char* what)
{
  return {razozoCliValue::kNumber, what, INT_MIN, INT_MAX};
}

// Any word.
constexpr razozoCliArgument Text()
{
  return {};
}

struct razozoCliOption
{
  const char* name;
  razozoCliShape shape;
  int count;
  // For options the usage text leaves out: the argument line and the help
  // shown under "Further options"; both null for the options it describes.
  const char* syntax;
  const char* help;
  // What each argument must be, by position; the last one also stands for
  // every further argument (lists). Empty: the arguments are not checked.
  std::vector<razozoCliArgument> arguments = {};
};

class razozoCliOptionTable
{
public:
  // The options, in the order of the "Further options" block; the table
  // keeps a reference, so they must outlive it (a static table does).
  explicit razozoCliOptionTable(const std::vector<razozoCliOption>& options) : m_Options(options) {}

  const std::vector<razozoCliOption>& Options() const { return m_Options; }

  // The entry of an option name, or null.
  const razozoCliOption* Find(const std::string& name) const;

  // The fewest words that must follow the option's name for the parsers to
  // take it at all (its fixed count; one for lists and the forms that start
  // with a word; three for "-sub"); short of them the name is an unknown
  // word to them.
  static int MinimumArguments(const razozoCliOption& option);

  // How many words after argv[i] (an option of the table) are its arguments.
  static int ArgumentCount(const razozoCliOption& option, int argc, char** argv, int i);

  // The known option closest to a mistyped name (within two edits, fewer
  // for short names, or a name it begins), or an empty text.
  std::string Suggest(const std::string& word) const;

  // The "Further options" block: a heading and one aligned line per option
  // with a help line, the help starting at `helpColumn`.
  std::vector<std::string> FurtherOptionLines(size_t helpColumn) const;

  // One "warning: unknown option" line (standard error) per word that looks
  // like an option name, is no option and no option's argument; answers the
  // number of warnings.
  int WarnUnknownOptions(int argc, char** argv) const;

  // Checks the arguments of every option present with all its arguments
  // (an option missing some is no option, and is not checked). The first
  // argument that is not what its entry asks for is reported in one error
  // line naming the option with its values, and the answer is false.
  bool CheckArguments(int argc, char** argv) const;

private:
  const std::vector<razozoCliOption>& m_Options;
};

#endif
