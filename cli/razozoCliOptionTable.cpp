/*
 * Interprets a program's argument vector against a table of razozoCliOption entries. ArgumentCount
 * uses each entry's shape to decide how many words after an option name belong to it.
 * WarnUnknownOptions, CheckArguments and ReadStrictly each step over those words, so an option's
 * arguments are not taken for option names. Complete and MinimumArguments decide whether an option
 * counts as present at all, and Refusal checks the words of a present option through Complaint
 * against the entry's argument kinds. Suggest ranks table names by edit distance for the
 * unknown-option messages, while FurtherOptionLines and OptionHelp lay out the entries that carry
 * help text.
 */
#include "cli/razozoCliOptionTable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "cli/razozoCliWords.h"

namespace {

using S = razozoCliShape;

// True when argv[k] exists, does not look like an option name and reads as a number; "-3" passes
// because IsOptionString treats a digit after '-' as a value.
bool IsNumberWord(int argc, char** argv, int k)
{
  return k < argc && !IsOptionString(argv[k]) && IsNumberString(argv[k]);
}

// Words after i up to the next option name.
int ListLength(int argc, char** argv, int i)
{
  int n = 0;
  // Counts from argv[i+1] and stops at the end or at the first option-looking word: with i at
  // "-sub" in "-sub 4 4 4 -x" the answer is 3, and "-sub -x" gives 0.
  while (i + n + 1 < argc && !IsOptionString(argv[i + n + 1]))
    ++n;
  return n;
}

// True when the parsers take the option at all: an option short of its
// fixed arguments is an unknown word to them.
bool Complete(const razozoCliOption& option, int available, int used)
{
  // available is every word left after the name and used is what ArgumentCount took. kFixed can
  // only fall short at the end of argv, since it takes min(count, available); kNumbers and
  // kOptionalWord are complete even with no words.
  switch (option.shape) {
    case S::kFixed:
      return available >= option.count;
    case S::kList:
      return used >= 1;
    case S::kCounted:
      return used >= option.count;
    default:
      return true;
  }
}

// Levenshtein distance kept in one row: row[j] holds the cost of turning the first i characters of
// a into the first j of b, and diagonal keeps the previous row's row[j-1]. "-reg" to "-ref" costs
// 1 (a substitution), and "-x" to "-xy" costs 1 (an insertion).
size_t EditDistance(const std::string& a, const std::string& b)
{
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates are a deletion (the old value above, plus one), an insertion (the new
      // value to the left, plus one), and a substitution or match along the diagonal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Works byte by byte and casts through unsigned char, so bytes above 127 are valid arguments to
// std::tolower.
std::string Lower(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Lies above every score Suggest gives (0 to 4), so a name that keeps this score is never
// suggested.
constexpr size_t kNoMatch = 5;

// "a whole number from 2 to 4096", "a whole number of at least 1", ...
std::string WholeRange(const razozoCliArgument& a)
{
  // INT_MIN and INT_MAX are the defaults of razozoCliArgument and mean no bound, so Whole("n", 2)
  // reads "a whole number of at least 2".
  const bool low = a.min > INT_MIN, high = a.max < INT_MAX;
  if (low && high)
    return "a whole number from " + std::to_string(a.min) + " to " + std::to_string(a.max);
  if (low)
    return "a whole number of at least " + std::to_string(a.min);
  if (high)
    return "a whole number of at most " + std::to_string(a.max);
  return "a whole number";
}

// The complaint about one argument, or an empty text when it is fine.
std::string Complaint(const razozoCliArgument& a, const std::string& word)
{
  // An entry without a description is named "the value" in the message.
  const std::string what = a.what ? a.what : "the value";
  switch (a.value) {
    case razozoCliValue::kText:
      return "";
    case razozoCliValue::kNumber:
      // Any spelling that strtod reads whole is accepted, "nan" and "inf" included.
      return IsNumberSpelling(word) ? "" : what + " must be a number, not \"" + word + "\"";
    case razozoCliValue::kFinite: {
      const double value = std::strtod(word.c_str(), nullptr);
      // IsNumberSpelling demands the whole word, isfinite drops nan and inf, and both bounds are
      // inclusive: Finite("x", 0, 1) takes "1" and refuses "1.5".
      if (IsNumberSpelling(word) && std::isfinite(value) && value >= a.low && value <= a.high)
        return "";
      char range[96];
      // %g prints the bounds in short form, so 0.5 and 100 read "a number from 0.5 to 100".
      std::snprintf(range, sizeof(range), "a number from %g to %g", a.low, a.high);
      return what + " must be " + range + ", not \"" + word + "\"";
    }
    case razozoCliValue::kPositive: {
      const double value = std::strtod(word.c_str(), nullptr);
      // Zero and negative numbers are refused: "0" gives "... must be a positive number, not "0"".
      if (IsNumberSpelling(word) && std::isfinite(value) && value > 0.0)
        return "";
      return what + " must be a positive number, not \"" + word + "\"";
    }
    case razozoCliValue::kChoice: {
      const std::string choices = a.choices;
      // Bars on both sides make only whole choices match: with "linear|cubic", "cubic" is found as
      // "|cubic|" but "cub" is not. The empty word is refused before the search.
      if (!word.empty() && ("|" + choices + "|").find("|" + word + "|") != std::string::npos)
        return "";
      std::string listed = choices;
      // Each '|' becomes ", ", giving "linear, cubic"; the search resumes at the replaced spot,
      // which no longer holds a bar.
      for (size_t bar = listed.find('|'); bar != std::string::npos; bar = listed.find('|', bar))
        listed.replace(bar, 1, ", ");
      return what + " must be one of " + listed + ", not \"" + word + "\"";
    }
    case razozoCliValue::kName:
      return word.empty() ? what + " must not be empty" : "";
    case razozoCliValue::kWhole: {
      long long value = 0;
      if (!ReadWholeNumber(word, &value))
        return what + " must be " + WholeRange(a) + ", not \"" + word + "\"";
      // A readable word outside [min, max] is shown as its parsed value: "7.0" against Whole("n",
      // 1, 5) reads "n must be a whole number from 1 to 5, not 7".
      if (value < a.min || value > a.max)
        return what + " must be " + WholeRange(a) + ", not " + std::to_string(value);
      return "";
    }
  }
  return "";
}

}  // namespace

// Exact, case-sensitive comparison; the first entry with the name wins, and null means the word is
// no option of the table.
const razozoCliOption* razozoCliOptionTable::Find(const std::string& name) const
{
  for (const razozoCliOption& option : m_Options)
    if (name == option.name)
      return &option;
  return nullptr;
}

// kNumbers and kOptionalWord may stand alone, so ReadStrictly accepts them with no words; kCounted
// needs its count.
int razozoCliOptionTable::MinimumArguments(const razozoCliOption& option)
{
  switch (option.shape) {
    case S::kFixed:
      return option.count;
    case S::kList:
      return 1;
    case S::kCounted:
      return option.count;
    case S::kNumbers:
    case S::kOptionalWord:
      return 0;
  }
  return 0;
}

int razozoCliOptionTable::ArgumentCount(const razozoCliOption& option, int argc, char** argv, int i)
{
  // The number of words after argv[i]: with argc 5 and i 3 it is 1.
  const int available = argc - 1 - i;
  switch (option.shape) {
    case S::kFixed:
      // Words are taken whatever they look like; at the end of argv only the words left are taken,
      // which Complete then reports as short.
      return std::min(option.count, available);
    case S::kList:
      return ListLength(argc, argv, i);
    case S::kNumbers: {
      int n = 0;
      // Stops at the first non-number or after count words: with count 3, "-roi 1 2 x" gives 2.
      while (n < option.count && IsNumberWord(argc, argv, i + n + 1))
        ++n;
      return n;
    }
    case S::kCounted:
      // A kCounted entry without a words function takes no words.
      return option.words ? option.words(argc, argv, i) : 0;
    case S::kOptionalWord:
      // In "-v 2" the 2 belongs to -v; in "-v -x" -v takes nothing.
      return available >= 1 && !IsOptionString(argv[i + 1]) ? 1 : 0;
  }
  return 0;
}

std::string razozoCliOptionTable::Suggest(const std::string& word) const
{
  // Short names are one or two edits from many others: the allowance
  // shrinks with the length of the shorter name, so "-x" suggests nothing.
  // Scores count half edits: a name differing only in case ("-reg") scores
  // 1 and wins over another name one edit away ("-ref").
  const size_t typed = word.size() > 1 ? word.size() - 1 : 0;
  std::string best;
  size_t bestScore = kNoMatch;
  for (const razozoCliOption& option : m_Options) {
    const std::string name = option.name;
    // Half the shorter length without its '-', capped at 2: "-reg" against "-Reg" allows 1 edit,
    // and "-smootht" against "-smoothx" allows 2.
    const size_t allowed = std::min<size_t>(2, std::min(typed, name.size() - 1) / 2);
    const size_t distance = EditDistance(word, name);
    // A name equal to the word up to case, but not exactly, scores 1, ahead of any real edit. A
    // word of at least four characters that begins a longer name scores 4: "-smo" reaches
    // "-smootht" although it is 4 edits away.
    size_t score = kNoMatch;
    if (distance > 0 && EditDistance(Lower(word), Lower(name)) == 0)
      score = 1;
    else if (distance <= allowed)
      score = 2 * distance;
    else if (typed >= 3 && name.compare(0, word.size(), word) == 0)
      score = 4;
    // The strict comparison keeps the earlier entry among equal scores, so table order breaks
    // ties.
    if (score < bestScore) {
      bestScore = score;
      best = name;
    }
  }
  return best;
}

std::vector<std::string> razozoCliOptionTable::FurtherOptionLines(size_t helpColumn) const
{
  std::vector<std::string> lines = {"------------------------------------------------------", "  Further options"};
  for (const razozoCliOption& option : m_Options) {
    // Entries without help are left out of this block.
    if (!option.help)
      continue;
    std::string line = std::string("  <") + option.syntax + ">";
    // Pads the syntax out to helpColumn; a syntax that reaches or passes that column gets a single
    // space, so the help stays on the same line.
    line.append(line.size() < helpColumn ? helpColumn - line.size() : 1, ' ');
    lines.push_back(line + "(" + option.help + ")");
  }
  return lines;
}

int razozoCliOptionTable::WarnUnknownOptions(int argc, char** argv) const
{
  int warnings = 0;
  for (int i = 1; i < argc; ++i) {
    if (const razozoCliOption* option = Find(argv[i])) {
      // Skipping the option's own words keeps "-o -x" from warning about "-x" when -o takes one
      // fixed word.
      i += ArgumentCount(*option, argc, argv, i);
      continue;
    }
    // Plain words and negative numbers such as "-3" are not reported.
    if (!IsOptionString(argv[i]))
      continue;
    const std::string suggestion = Suggest(argv[i]);
    if (suggestion.empty())
      PrintWarning("unknown option \"%s\"\n", argv[i]);
    else
      PrintWarning("unknown option \"%s\" (did you mean \"%s\"?)\n", argv[i], suggestion.c_str());
    ++warnings;
  }
  return warnings;
}

std::string razozoCliOptionTable::Refusal(const razozoCliOption& option, int, char** argv, int i, int used)
{
  if (option.arguments.empty())
    return "";
  for (int k = 0; k < used; ++k) {
    // Positions past the last entry reuse it: with entries {Whole, Number} and four words, words 2
    // to 4 are checked as Number.
    const size_t position = std::min<size_t>(k, option.arguments.size() - 1);
    const std::string complaint = Complaint(option.arguments[position], argv[i + 1 + k]);
    if (complaint.empty())
      continue;
    std::string given = option.name;
    // The message repeats every used word, as in "-sub 4 x 4: the value must be a number, not
    // "x"".
    for (int w = 1; w <= used; ++w)
      given += std::string(" ") + argv[i + w];
    return given + ": " + complaint;
  }
  return "";
}

bool razozoCliOptionTable::CheckArguments(int argc, char** argv) const
{
  for (int i = 1; i < argc; ++i) {
    const razozoCliOption* option = Find(argv[i]);
    if (!option)
      continue;
    const int used = ArgumentCount(*option, argc, argv, i);
    // An option short of its words is not checked here, because the parsers treat it as an unknown
    // word; i still moves past the words it did take.
    if (Complete(*option, argc - 1 - i, used)) {
      const std::string refusal = Refusal(*option, argc, argv, i, used);
      if (!refusal.empty()) {
        PrintError("%s\n", refusal.c_str());
        // Only the first refused option is printed, and checking stops there.
        return false;
      }
    }
    i += used;
  }
  return true;
}

bool razozoCliOptionTable::ReadStrictly(int argc, char** argv, const char* program, const Take& take,
                                        const Word& word, std::string& why) const
{
  for (int i = 1; i < argc; ++i) {
    const razozoCliOption* option = Find(argv[i]);
    if (!option) {
      // Words that do not look like options go to word when it is given. Without word, or for an
      // unknown option-looking name, reading stops.
      if (word && !IsOptionString(argv[i])) {
        word(argv[i]);
        continue;
      }
      // The reason reads, for example, "unknown option "-reg" (did you mean "-Reg"? razozo -h
      // lists them)".
      const std::string suggestion = Suggest(argv[i]);
      why = std::string("unknown option \"") + argv[i] + "\" ("
            + (suggestion.empty() ? "" : "did you mean \"" + suggestion + "\"? ") + program + " -h lists them)";
      return false;
    }
    const int used = ArgumentCount(*option, argc, argv, i);
    // Both tests are needed: Complete catches a kFixed option at the end of argv, and the minimum
    // catches a kList with no words or a kCounted below its count.
    if (!Complete(*option, argc - 1 - i, used) || used < MinimumArguments(*option)) {
      // The syntax names the arguments after the option's name.
      const std::string syntax = option->syntax ? option->syntax : "";
      // The words after the first space of syntax name what is missing: syntax "-roi x y z" gives
      // "-roi needs x y z", and a syntax without a space gives "needs its arguments".
      const size_t space = syntax.find(' ');
      why = std::string(option->name) + " needs "
            + (space == std::string::npos ? std::string("its arguments") : syntax.substr(space + 1));
      return false;
    }
    why = Refusal(*option, argc, argv, i, used);
    if (!why.empty())
      return false;
    // The used words are copied into strings for take.
    const std::vector<std::string> arguments(argv + i + 1, argv + i + 1 + used);
    if (!take(*option, arguments, why))
      return false;
    // Steps over the option's words so that none of them is read as an option.
    i += used;
  }
  return true;
}

std::string razozoCliOptionTable::OptionHelp(size_t helpColumn) const
{
  std::string text;
  for (const razozoCliOption& option : m_Options) {
    if (!option.help)
      continue;
    // Falls back to the option's name when the entry has no syntax.
    std::string line = std::string("  ") + (option.syntax ? option.syntax : option.name);
    // When the syntax plus one space would pass helpColumn, the help starts on a new line indented
    // by helpColumn spaces. Otherwise padding brings it to that column: with helpColumn 20, the 12
    // characters of "  -v [level]" get 8 spaces.
    if (line.size() + 1 > helpColumn)
      line += "\n" + std::string(helpColumn, ' ');
    else
      line.append(helpColumn - line.size(), ' ');
    text += line + option.help + "\n";
  }
  return text;
}

bool CheckCommand(const std::vector<razozoCliCommand>& commands, const char* program, const std::string& command,
                  size_t words, std::string& why)
{
  std::string names;
  for (const razozoCliCommand& c : commands) {
    if (command == c.name) {
      // Both limits are inclusive: least 2 and most 2 accept exactly two words.
      if (words >= c.least && words <= c.most)
        return true;
      // The first entry with the command's name decides, and its files text states what it
      // expects.
      why = command + " takes " + c.files;
      return false;
    }
    // names collects every command passed over; it is used only when no entry matched, and then it
    // lists them all.
    names += (names.empty() ? "" : ", ") + std::string(c.name);
  }
  // An empty command word gives the "no command" reason pointing to the help.
  why = command.empty() ? "no command (" + std::string(program) + " -h)"
                        : "unknown command \"" + command + "\" (" + names + ")";
  return false;
}
