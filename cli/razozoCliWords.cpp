/*
 * Word tests shared by the option parsers: an option-name test, two number tests and a
 * whole-number reader. Each trims the blanks around the word first, except for the atof shortcut
 * at the start of IsNumberString.
 */
#include "cli/razozoCliWords.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/mevTextLine.h"

bool IsOptionString(const std::string& text)
{
  const std::string word = TrimBlanks(text);
  if (word.size() <= 1 || word[0] != '-')
    return false;
  const char second = word[1];
  return !(second >= '0' && second <= '9') && second != '.';
}

bool IsNumberString(const std::string& text)
{
  const double value = std::atof(text.c_str());
  // A finite non-zero atof value decides at once; "1e999" overflows to HUGE_VAL and falls through
  // to the zero test, which refuses it.
  if (value != 0.0 && value != HUGE_VAL && value != -HUGE_VAL)
    return true;
  std::string word = TrimBlanks(text);
  if (!word.empty() && (word[0] == '+' || word[0] == '-'))
    word[0] = '0';
  const size_t dot = word.find('.');
  if (dot != std::string::npos)
    word[dot] = '0';
  // The sign and the first point have become '0', so "-0.0" turns into "0000" and counts as zero.
  return !word.empty() && word.find_first_not_of('0') == std::string::npos;
}

bool ReadWholeNumber(const std::string& text, long long* value)
{
  const std::string word = TrimBlanks(text);
  size_t k = 0;
  if (k < word.size() && (word[k] == '+' || word[k] == '-'))
    ++k;
  const size_t digits = k;
  while (k < word.size() && word[k] >= '0' && word[k] <= '9')
    ++k;
  if (k == digits)
    return false;
  const size_t end = k;
  // Zeros after a point are allowed, but end excludes them, so "2.00" is read as "2".
  if (k < word.size() && word[k] == '.')
    for (++k; k < word.size() && word[k] == '0';)
      ++k;
  if (k != word.size())
    return false;
  errno = 0;
  const long long read = std::strtoll(word.substr(0, end).c_str(), nullptr, 10);
  if (errno == ERANGE || read < INT_MIN || read > INT_MAX)
    return false;
  *value = read;
  return true;
}

bool IsNumberSpelling(const std::string& text)
{
  const std::string word = TrimBlanks(text);
  if (word.empty())
    return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size();
}

int WholeValue(const std::string& word)
{
  long long value = 0;
  // A failed read leaves value at 0, so the answer is then 0.
  ReadWholeNumber(word, &value);
  return static_cast<int>(value);
}
