/*
 * Tells command-line words apart, option names from numbers, so a negative value such as "-3" or
 * "-.5" is read as a number rather than as an option.
 */
#include "app/razozoWords.h"

#include <cmath>
#include <cstdlib>

#include "image/mevTextLine.h"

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
  if (value != 0.0 && value != HUGE_VAL && value != -HUGE_VAL)
    return true;
  // atof answers 0 both for "0" and for words that are not numbers; zero is accepted only when the
  // trimmed word, its sign and one dot turned to '0', is all zeros, e.g. "-0.0" becomes "0000".
  std::string word = TrimBlanks(text);
  if (!word.empty() && (word[0] == '+' || word[0] == '-'))
    word[0] = '0';
  const size_t dot = word.find('.');
  if (dot != std::string::npos)
    word[dot] = '0';
  return !word.empty() && word.find_first_not_of('0') == std::string::npos;
}
