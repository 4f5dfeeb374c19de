/*
 * Turns a razozoManPage into roff text with the man macros: a .TH title line, NAME, a no-fill
 * SYNOPSIS, each section in order, then SEE ALSO. Every text passes through RoffText before it
 * reaches the page, so hyphens, backslashes and leading dots print literally. OptionSection and
 * SynopsisOfUsage build parts of the page from the option table and from the help's usage text.
 * AnswerManPageRequest prints the page only when the single argument is --man-page.
 */
#include "cli/razozoCliManPage.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/programVersion.h"

namespace {

// A tag of an item: the option's name in bold, its arguments plain.
std::string ItemTag(const std::string& syntax)
{
  // The syntax splits at its first blank: "--grid FILE" gives bold "--grid" and plain " FILE",
  // with the space kept.
  const size_t space = syntax.find(' ');
  if (space == std::string::npos)
    return "\\fB" + RoffText(syntax) + "\\fR";
  return "\\fB" + RoffText(syntax.substr(0, space)) + "\\fR" + RoffText(syntax.substr(space));
}

std::string Upper(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void WriteSection(const razozoManSection& section, std::string& page)
{
  page += ".SH " + RoffText(Upper(section.heading)) + "\n";
  for (const std::string& paragraph : section.paragraphs)
    page += ".PP\n" + RoffText(paragraph) + "\n";
  if (!section.verbatim.empty()) {
    // Usage lists line up in columns of blanks: no filling, no adjusting.
    page += ".PP\n.nf\n";
    for (const std::string& line : section.verbatim)
      page += line.empty() ? std::string("\\&\n") : RoffText(line) + "\n";
    page += ".fi\n";
  }
  for (const auto& [syntax, help] : section.items)
    page += ".TP\n" + ItemTag(syntax) + "\n" + RoffText(help) + "\n";
  for (const std::string& paragraph : section.closing)
    page += ".PP\n" + RoffText(paragraph) + "\n";
}

}  // namespace

std::string RoffText(const std::string& text)
{
  std::string out;
  // A line starting with "." or "'" would be read by roff as a request; the leading \& makes it
  // text.
  if (!text.empty() && (text[0] == '.' || text[0] == '\''))
    out = "\\&";
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

razozoManSection TextSection(const std::string& heading, const std::vector<std::string>& paragraphs)
{
  razozoManSection section;
  section.heading = heading;
  section.paragraphs = paragraphs;
  return section;
}

razozoManSection OptionSection(const std::string& heading, const razozoCliOptionTable& table,
                               const std::string& othersLead)
{
  razozoManSection section;
  section.heading = heading;
  std::string others;
  for (const razozoCliOption& option : table.Options()) {
    if (option.help)
      section.items.emplace_back(option.syntax ? option.syntax : option.name, option.help);
    else
      others += (others.empty() ? "" : ", ") + std::string(option.name);
  }
  if (!others.empty())
    section.closing.push_back(othersLead + " " + others + ".");
  return section;
}

std::vector<std::string> SynopsisOfUsage(const std::string& usage)
{
  static const char kUsage[] = "usage: ";
  std::vector<std::string> lines;
  std::istringstream stream(usage);
  std::string program;  // a line starting with it is a form of its own, others continue one
  for (std::string line; std::getline(stream, line);) {
    if (line.compare(0, std::strlen(kUsage), kUsage) == 0) {
      line.erase(0, std::strlen(kUsage));
      // The program is the first word after "usage: ", e.g. "razozo-apply" from "usage:
      // razozo-apply [options]".
      program = line.substr(0, line.find(' '));
    } else if (program.empty() || line.empty() || line[0] != ' ') {
      program.clear();
      continue;
    }
    line.erase(0, line.find_first_not_of(' '));
    // A line that starts with the program name is a form of its own; any other line is a
    // continuation and gets a four-space indent.
    const bool form = line.compare(0, program.size() + 1, program + " ") == 0 || line == program;
    lines.push_back(form ? line : "    " + line);
  }
  return lines;
}

std::string FormatManPage(const razozoManPage& page)
{
  std::string text = ".TH " + RoffText(Upper(page.program)) + " 1 \"\" \"razozo " + ProjectVersion() +
                     "\" \"User Commands\"\n";
  text += ".nh\n";  // no hyphens inside option names and file names
  text += ".SH NAME\n" + RoffText(page.program) + " \\- " + RoffText(page.summary) + "\n";
  text += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& line : page.synopsis)
    text += RoffText(line) + "\n";
  text += ".fi\n";
  for (const razozoManSection& section : page.sections)
    WriteSection(section, text);
  if (!page.seeAlso.empty()) {
    text += ".SH SEE ALSO\n";
    for (size_t i = 0; i < page.seeAlso.size(); ++i)
      text += ".BR " + RoffText(page.seeAlso[i]) + " (1)" + (i + 1 < page.seeAlso.size() ? "," : "") + "\n";
  }
  return text;
}

bool AnswerManPageRequest(int argc, char** argv, razozoManPage (*page)())
{
  // The request must be the only argument: argc is exactly 2.
  if (argc != 2 || std::strcmp(argv[1], "--man-page") != 0)
    return false;
  std::fputs(FormatManPage(page()).c_str(), stdout);
  return true;
}
