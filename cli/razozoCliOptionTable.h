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
#include <functional>
#include <string>
#include <vector>

// How many words after an option name belong to it.
enum class razozoCliShape
{
  kFixed,         // `count` words, whatever they look like ("-o -x" names a file "-x")
  kList,          // words up to the next option name (negative numbers included)
  kNumbers,       // up to `count` numbers
  kOptionalWord,  // one word when it is not an option name ("-v [level]")
  kCounted,       // the entry's own `words` function counts them; at least `count` are needed
};

// For a kCounted entry: how many words after argv[i] (its name) are its
// own. A program with argument forms of its own ("-pre r f f f") writes
// this beside its table.
using razozoCliWordCount = int (*)(int argc, char** argv, int i);

// What one argument must be.
enum class razozoCliValue
{
  kText,    // anything (a file name, a word)
  kWhole,   // an integer written as such, within [min, max]
  kNumber,  // a number spelling ("nan" and "inf" included: finiteness is checked with the settings)
  kFinite,  // a finite number within [low, high]
  kPositive,  // a finite number above zero
  kChoice,  // one of the words of `choices` ("linear|cubic|sinc")
  kName,    // any word but the empty one (a file name)
};

struct razozoCliArgument
{
  razozoCliValue value = razozoCliValue::kText;
  const char* what = nullptr;  // "the number of steps", for the error line
  long long min = INT_MIN;
  long long max = INT_MAX;
  double low = 0.0, high = 0.0;    // kFinite
  const char* choices = nullptr;  // kChoice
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

// A finite number within [low, high].
constexpr razozoCliArgument Finite(const char* what, double low, double high)
{
  return {razozoCliValue::kFinite, what, INT_MIN, INT_MAX, low, high};
}

// A finite number above zero.
constexpr razozoCliArgument Positive(const char* what)
{
  return {razozoCliValue::kPositive, what};
}

// One of the words of `choices`, separated by '|'.
constexpr razozoCliArgument Choice(const char* what, const char* choices)
{
  return {razozoCliValue::kChoice, what, INT_MIN, INT_MAX, 0.0, 0.0, choices};
}

// A word that is not empty.
constexpr razozoCliArgument Name(const char* what)
{
  return {razozoCliValue::kName, what};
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
  razozoCliWordCount words = nullptr;  // kCounted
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
  // take it at all (its fixed count; one for lists; the least count of a
  // counted form); short of them the name is an unknown word to them.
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

  // The error text (without "error: ") for the arguments of the option at
  // argv[i], its next `used` words: the option with its values and what the
  // first refused one must be; empty when every argument is what its entry
  // asks for.
  static std::string Refusal(const razozoCliOption& option, int argc, char** argv, int i, int used);

  // A strict reading for programs whose every word is an option of the
  // table or, when `word` is given, a word of their own (a command, a
  // file): a word that looks like an option name and is none, an option
  // short of its arguments or a refused argument ends the reading with the
  // reason in `why` (without "error: "). Each option with its checked
  // arguments is handed to `take`, which may refuse it too.
  using Take = std::function<bool(const razozoCliOption& option, const std::vector<std::string>& arguments,
                                  std::string& why)>;
  using Word = std::function<void(const std::string& word)>;
  bool ReadStrictly(int argc, char** argv, const char* program, const Take& take, const Word& word,
                    std::string& why) const;

  // One line per option with a help line: "  " and its syntax, the help
  // starting at `helpColumn` (on the next line when the syntax reaches it).
  std::string OptionHelp(size_t helpColumn) const;

private:
  const std::vector<razozoCliOption>& m_Options;
};

// A sub-command of a program whose first word names what it does
// ("razozo-xfm invert IN OUT"): its name and how many further words
// (files) it takes, as named in `files`.
struct razozoCliCommand
{
  const char* name;
  size_t least, most;
  const char* files;
};

// Checks the command word and its further words against the commands;
// false with the reason ("no command (PROGRAM -h)", "unknown command ...",
// "invert takes IN OUT").
bool CheckCommand(const std::vector<razozoCliCommand>& commands, const char* program, const std::string& command,
                  size_t words, std::string& why);

#endif
