#ifndef RAZOZO_TESTS_MANPAGECHECKS_H
#define RAZOZO_TESTS_MANPAGECHECKS_H

// Holds a program's manual page to its option table: every option must be
// on the page as a word of its own ("-MI" is not found in "-MIIB", nor
// "-search" in "-search-flips").

#include <cctype>
#include <string>
#include <vector>

#include "cli/razozoCliManPage.h"

inline bool PageNamesOption(const std::string& page, const std::string& name)
{
  const std::string word = RoffText(name);
  for (size_t at = page.find(word); at != std::string::npos; at = page.find(word, at + 1)) {
    const size_t end = at + word.size();
    const bool longer = end < page.size() && (std::isalnum(static_cast<unsigned char>(page[end])) ||
                                              page.compare(end, 2, "\\-") == 0);
    if (!longer)
      return true;
  }
  return false;
}

// The options of the table the page leaves out.
inline std::vector<std::string> OptionsMissingFromPage(const razozoManPage& page, const razozoCliOptionTable& table)
{
  const std::string text = FormatManPage(page);
  std::vector<std::string> missing;
  for (const razozoCliOption& option : table.Options())
    if (!PageNamesOption(text, option.name))
      missing.push_back(option.name);
  return missing;
}

#endif
