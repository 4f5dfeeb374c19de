/*
 * Builds the short "-h" head and the manual page from the shared usage constants and the option
 * table. QuickOptions is the one source of the common options, so "-h" and the page's "Common
 * options" section list the same entries in the same order. The full usage lines are copied
 * verbatim into the page's Options section, and the remaining table options follow in their own
 * section.
 */
#include "app/razozoHelp.h"

#include "app/razozoOptionTable.h"
#include "app/razozoUsage.h"

namespace {

// Column of the help text, as in the usage lines ("  <-target img.>" padded).
constexpr size_t kHelpColumn = 28;

}  // namespace

std::vector<std::pair<std::string, std::string>> QuickOptions()
{
  std::vector<std::pair<std::string, std::string>> options;
  for (int i = 0; i < kQuickOptionCount; ++i) {
    const razozoQuickOption& quick = kQuickOptions[i];
    // An entry with its own syntax is used as written, without looking it up in the table.
    if (quick.syntax) {
      options.emplace_back(quick.syntax, quick.help);
      continue;
    }
    const OptionEntry* entry = FindOption(quick.name);
    // A name that the table lacks, or whose table entry has no syntax or help, is silently left
    // out.
    if (entry && entry->syntax && entry->help)
      options.emplace_back(entry->syntax, entry->help);
  }
  return options;
}

std::vector<std::string> QuickUsageLines()
{
  std::vector<std::string> lines = {kQuickUsage};
  for (const auto& [syntax, help] : QuickOptions()) {
    std::string line = "  <" + syntax + ">";
    // Pads to column 28; for example, "  <-target img.>" is 16 characters and gets 12 spaces. A
    // line already at or past the column gets a single space.
    line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
    lines.push_back(line + "(" + help + ")");
  }
  lines.push_back(std::string("example: ") + kQuickExample);
  return lines;
}

razozoManPage RazozoManPage()
{
  razozoManPage page;
  page.program = "razozo";
  page.summary = kProgramSummary;
  page.synopsis = SynopsisOfUsage(kQuickUsage);
  page.synopsis.push_back("razozo -h | -H");

  std::string notice;
  for (int i = 0; i < kNoticeLineCount; ++i)
    notice += (i ? " " : "") + std::string(kNoticeLines[i]);
  const razozoManSection description =
      TextSection("Description", {notice, "A preset runs the fast engine with a measured multi-level schedule; "
                                          "without one, razozo runs its finite-difference engine with the "
                                          "long-standing options below. \"-h\" alone shows the common options, "
                                          "\"-H\" alone every option."});
  razozoManSection common = TextSection("Common options", {});
  common.items = QuickOptions();
  razozoManSection example = TextSection("Example", {});
  example.verbatim = {kQuickExample};
  razozoManSection options = TextSection("Options", {});
  options.verbatim.assign(kFullUsageLines, kFullUsageLines + kFullUsageLineCount);
  // The section order here is the order on the page.
  page.sections = {description, common, example, options,
                   OptionSection("Further options", RazozoOptionTable(), "Described under OPTIONS above:")};
  page.seeAlso = {"razozo-apply", "razozo-xfm", "razozo-moco"};
  return page;
}
