#include "cli/razozoCliOptionTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "cli/razozoCliWords.h"

namespace {

using S = razozoCliShape;

bool IsNumberWord(int argc, char** argv, int k)
{
  return k < argc && !IsOptionString(argv[k]) && IsNumberString(argv[k]);
}

// Words after i up to the next option name.
int ListLength(int argc, char** argv, int i)
{
  int n = 0;
  while (i + n + 1 < argc && !IsOptionString(argv[i + n + 1]))
    ++n;
  return n;
}

int PreAlignmentCount(int argc, char** argv, int i)
{
  const int available = argc - 1 - i;
  if (available < 1)
    return 0;
  const char* form = argv[i + 1];
  if ((form[0] == 'r' || std::strcmp(form, "s") == 0 || std::strcmp(form, "t") == 0) && available >= 4)
    return 4;
  if (std::strcmp(form, "cbplus4") == 0 && available >= 3)
    return 3;
  if (std::strcmp(form, "alignz") == 0)
    return std::min(available, 5);
  return std::atoi(form) == 0 && available >= 2 ? 2 : 1;
}

int ImagePairsCount(int argc, char** argv, int i)
{
  if (!IsNumberWord(argc, argv, i + 1))
    return 0;
  const int n = std::atoi(argv[i + 1]);
  if (n < 1)
    return 1;
  int used = 1 + std::min(2 * n, argc - 2 - i);
  for (int k = 0; k < n && IsNumberWord(argc, argv, i + used + 1); ++k)
    ++used;
  return used;
}

int PhaseCount(int argc, char** argv, int i)
{
  if (i + 1 >= argc)
    return 0;
  int used = 1;
  if (IsNumberWord(argc, argv, i + 2) && IsNumberWord(argc, argv, i + 3) && IsNumberWord(argc, argv, i + 4))
    used += 3;
  if (i + used + 1 < argc && !IsOptionString(argv[i + used + 1]) && argv[i + used + 1][0] == 'm')
    ++used;
  return used;
}

// True when the parsers take the option at all: an option short of its
// fixed arguments is an unknown word to them.
bool Complete(const razozoCliOption& option, int available, int used)
{
  switch (option.shape) {
    case S::kFixed:
      return available >= option.count;
    case S::kList:
    case S::kBinning:
      return used >= 1;
    case S::kSampling:
      return used >= 3;
    default:
      return true;
  }
}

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
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr size_t kNoMatch = 5;

// "a whole number from 2 to 4096", "a whole number of at least 1", ...
std::string WholeRange(const razozoCliArgument& a)
{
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
  const std::string what = a.what ? a.what : "the value";
  switch (a.value) {
    case razozoCliValue::kText:
      return "";
    case razozoCliValue::kNumber:
      return IsNumberSpelling(word) ? "" : what + " must be a number, not \"" + word + "\"";
    case razozoCliValue::kWhole: {
      long long value = 0;
      if (!ReadWholeNumber(word, &value))
        return what + " must be " + WholeRange(a) + ", not \"" + word + "\"";
      if (value < a.min || value > a.max)
        return what + " must be " + WholeRange(a) + ", not " + std::to_string(value);
      return "";
    }
  }
  return "";
}

}  // namespace

const razozoCliOption* razozoCliOptionTable::Find(const std::string& name) const
{
  for (const razozoCliOption& option : m_Options)
    if (name == option.name)
      return &option;
  return nullptr;
}

int razozoCliOptionTable::MinimumArguments(const razozoCliOption& option)
{
  switch (option.shape) {
    case S::kFixed:
      return option.count;
    case S::kList:
    case S::kBinning:
    case S::kPreAlignment:
    case S::kPhase:
      return 1;
    case S::kSampling:
      return 3;
    case S::kNumbers:
    case S::kImagePairs:
    case S::kOptionalWord:
      return 0;
  }
  return 0;
}

int razozoCliOptionTable::ArgumentCount(const razozoCliOption& option, int argc, char** argv, int i)
{
  const int available = argc - 1 - i;
  switch (option.shape) {
    case S::kFixed:
      return std::min(option.count, available);
    case S::kList:
      return ListLength(argc, argv, i);
    case S::kNumbers: {
      int n = 0;
      while (n < option.count && IsNumberWord(argc, argv, i + n + 1))
        ++n;
      return n;
    }
    case S::kSampling: {
      if (available < 3)
        return available;
      return IsNumberWord(argc, argv, i + 4) ? 4 : 3;
    }
    case S::kBinning:
      if (available < 1)
        return 0;
      return std::atoi(argv[i + 1]) == 5 && available >= 3 ? 3 : 1;
    case S::kPreAlignment:
      return PreAlignmentCount(argc, argv, i);
    case S::kImagePairs:
      return ImagePairsCount(argc, argv, i);
    case S::kPhase:
      return PhaseCount(argc, argv, i);
    case S::kOptionalWord:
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
    const size_t allowed = std::min<size_t>(2, std::min(typed, name.size() - 1) / 2);
    const size_t distance = EditDistance(word, name);
    size_t score = kNoMatch;
    if (distance > 0 && EditDistance(Lower(word), Lower(name)) == 0)
      score = 1;
    else if (distance <= allowed)
      score = 2 * distance;
    else if (typed >= 3 && name.compare(0, word.size(), word) == 0)
      score = 4;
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
    if (!option.help)
      continue;
    std::string line = std::string("  <") + option.syntax + ">";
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
      i += ArgumentCount(*option, argc, argv, i);
      continue;
    }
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

bool razozoCliOptionTable::CheckArguments(int argc, char** argv) const
{
  for (int i = 1; i < argc; ++i) {
    const razozoCliOption* option = Find(argv[i]);
    if (!option)
      continue;
    const int used = ArgumentCount(*option, argc, argv, i);
    if (!option->arguments.empty() && Complete(*option, argc - 1 - i, used)) {
      for (int k = 0; k < used; ++k) {
        const size_t position = std::min<size_t>(k, option->arguments.size() - 1);
        const std::string complaint = Complaint(option->arguments[position], argv[i + 1 + k]);
        if (complaint.empty())
          continue;
        std::string given = option->name;
        for (int w = 1; w <= used; ++w)
          given += std::string(" ") + argv[i + w];
        PrintError("%s: %s\n", given.c_str(), complaint.c_str());
        return false;
      }
    }
    i += used;
  }
  return true;
}
