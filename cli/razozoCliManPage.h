#ifndef RAZOZO_CLI_RAZOZOCLIMANPAGE_H
#define RAZOZO_CLI_RAZOZOCLIMANPAGE_H

// A program's manual page, written in roff (man macros) from the same texts
// and option table its help prints, so the page cannot drift from "-h".
// The build asks each program for its page ("PROGRAM --man-page") and
// installs what it answers in share/man/man1.

#include <string>
#include <utility>
#include <vector>

#include "cli/razozoCliOptionTable.h"

// One section of a page: filled paragraphs, then lines kept as they are
// (a usage list whose columns matter), then tagged items (an option's
// syntax and its help), then closing paragraphs; any of them may be empty.
struct razozoManSection
{
  std::string heading;
  std::vector<std::string> paragraphs;
  std::vector<std::string> verbatim;
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<std::string> closing;
};

struct razozoManPage
{
  std::string program;                 // "razozo-apply"
  std::string summary;                 // what it does, for the NAME line
  std::vector<std::string> synopsis;   // command forms, one a line
  std::vector<razozoManSection> sections;
  std::vector<std::string> seeAlso;    // other pages, "razozo-xfm"
};

// A section of paragraphs only.
razozoManSection TextSection(const std::string& heading, const std::vector<std::string>& paragraphs);

// The section of a table's options: one item per option with a help line
// (its syntax and help), and a closing paragraph that names, after
// `othersLead`, every option without one, so each option of the table is
// on the page.
razozoManSection OptionSection(const std::string& heading, const razozoCliOptionTable& table,
                               const std::string& othersLead);

// The synopsis lines of a help text's usage block: "usage: " and the
// indentation of its continuation lines taken off, other lines left out.
std::vector<std::string> SynopsisOfUsage(const std::string& usage);

// The text with roff's special characters made literal: backslashes,
// hyphens (options must print as ASCII "-") and a leading "." or "'".
std::string RoffText(const std::string& text);

// The whole page in man macros.
std::string FormatManPage(const razozoManPage& page);

// True, after printing the page on standard output, when the only
// argument is "--man-page" (a request of the build, not listed in -h).
bool AnswerManPageRequest(int argc, char** argv, razozoManPage (*page)());

#endif
