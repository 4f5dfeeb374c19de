/*
 * Counts the words after argv[i] that belong to an option whose number of arguments depends on
 * those words. A word counts as a number only if it exists, does not look like an option name and
 * reads as a number. Each function checks how many words remain, and none counts past the end of
 * argv.
 */
#include "app/razozoOptionShapes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cli/razozoCliWords.h"

namespace {

bool IsNumberWord(int argc, char** argv, int k)
{
  // The bound check comes first, so argv[k] is never read at or past argc.
  return k < argc && !IsOptionString(argv[k]) && IsNumberString(argv[k]);
}

}  // namespace

int SamplingWords(int argc, char** argv, int i)
{
  // With fewer than three words left, every remaining word is claimed.
  const int available = argc - 1 - i;
  if (available < 3)
    return available;
  // For example, "-sub 2 2 2 1 -o out" gives 4 and "-sub 2 2 2 -o out" gives 3.
  return IsNumberWord(argc, argv, i + 4) ? 4 : 3;
}

int BinningWords(int argc, char** argv, int i)
{
  const int available = argc - 1 - i;
  if (available < 1)
    return 0;
  // atoi reads the code, and only code 5 with at least three words left takes the two range
  // values.
  return std::atoi(argv[i + 1]) == 5 && available >= 3 ? 3 : 1;
}

int PreAlignmentWords(int argc, char** argv, int i)
{
  const int available = argc - 1 - i;
  if (available < 1)
    return 0;
  const char* form = argv[i + 1];
  // Any form beginning with 'r' matches, just as ParsePreAlignmentOptions tests only form[0].
  if ((form[0] == 'r' || std::strcmp(form, "s") == 0 || std::strcmp(form, "t") == 0) && available >= 4)
    return 4;
  if (std::strcmp(form, "cbplus4") == 0 && available >= 3)
    return 3;
  // "alignz" takes up to five words, or fewer when argv ends sooner.
  if (std::strcmp(form, "alignz") == 0)
    return std::min(available, 5);
  // A form that atoi reads as 0 (such as "0" or a word with no leading digits) also takes the next
  // word as a file name. For example, "-pre 0 m.txt" gives 2 and "-pre 3" gives 1.
  return std::atoi(form) == 0 && available >= 2 ? 2 : 1;
}

int ImagePairsWords(int argc, char** argv, int i)
{
  if (!IsNumberWord(argc, argv, i + 1))
    return 0;
  const int n = std::atoi(argv[i + 1]);
  // A count below 1 claims only the count word itself.
  if (n < 1)
    return 1;
  // The count is followed by 2n image names, cut to the words left, and then up to n weights, each
  // claimed only while it is a number. For example, "-mimg 2 a b c d 0.5 0.5" gives 1 + 4 + 2 = 7.
  int used = 1 + std::min(2 * n, argc - 2 - i);
  for (int k = 0; k < n && IsNumberWord(argc, argv, i + used + 1); ++k)
    ++used;
  return used;
}

int PhaseWords(int argc, char** argv, int i)
{
  if (i + 1 >= argc)
    return 0;
  int used = 1;
  // The three extra numbers are claimed together or not at all.
  if (IsNumberWord(argc, argv, i + 2) && IsNumberWord(argc, argv, i + 3) && IsNumberWord(argc, argv, i + 4))
    used += 3;
  // A trailing word that begins with 'm' and is not an option name is claimed as the flag.
  if (i + used + 1 < argc && !IsOptionString(argv[i + used + 1]) && argv[i + used + 1][0] == 'm')
    ++used;
  return used;
}
