#ifndef RAZOZO_APP_RAZOZOARGUMENTS_H
#define RAZOZO_APP_RAZOZOARGUMENTS_H

// What the option parsers share: the argument vector as they see it, the
// per-level lists, and the fatal image reads.

#include <cstdlib>
#include <cstring>

#include "app/razozoRunSettings.h"
#include "app/razozoOptionTable.h"
#include "app/razozoWords.h"

// The argument vector as the parsers see it.
struct Arguments
{
  int argc;
  char** argv;
  bool Is(int i, const char* word) const { return std::strcmp(argv[i], word) == 0; }
  // True when at least `count` arguments follow index i.
  bool Has(int i, int count) const { return i + count < argc; }
  // True when argv[i] is the option and at least the words its table entry
  // needs follow; an option short of them is an unknown word to the parsers.
  // The table is the one place that says how many that is.
  bool Takes(int i, const char* option) const
  {
    const OptionEntry* entry = FindOption(option);
    return entry && Is(i, option) && Has(i, razozoCliOptionTable::MinimumArguments(*entry));
  }
  int Int(int i) const { return std::atoi(argv[i]); }
  float Float(int i) const { return static_cast<float>(std::atof(argv[i])); }
  // Index of the last element of a list starting after i: while a further
  // argument exists and is not an option name (or, numeric, is a number).
  int ListEnd(int i, bool numeric = false) const
  {
    int last = i;
    while (last + 1 < argc && (numeric ? IsNumberString(argv[last + 1]) : !IsOptionString(argv[last + 1])))
      ++last;
    return last;
  }
};

// Stores the values of a list option into consecutive per-level entries.
template <class Entry, class Convert>
int StoreList(const Arguments& a, int i, Entry* entries, int& next, const char* option, Convert convert)
{
  const int last = a.ListEnd(i);
  for (int k = i + 1; k <= last; ++k)
    StorePerLevelValue(entries, next, convert(k), option);
  return last;
}

// Prints the text on standard error and ends the process with status -1.
[[noreturn]] void FatalError(const char* text);
// Reads an image, or ends the process with the message, after a line
// saying what is wrong with the name when it is missing, a folder or of an
// unknown type; `role` names the image ("source", "target mask").
void ReadImageOrExit(mevImageDataT<short>& image, const char* name, const char* message, const char* role);
// A copy of the image, releasing the previous copy.
mevImageDataT<short>* CopyOf(const mevImageDataT<short>& image, mevImageDataT<short>* previous);

#endif
