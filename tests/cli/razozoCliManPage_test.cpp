/*
 * Builds a man page for a made-up program from its option table and usage text, through the Page
 * fixture that each test formats. It checks roff escaping, how a synopsis is taken from the usage
 * text, the order and content of the page's sections, whole-name lookup of options on the page,
 * and when a --man-page request is answered.
 */
#include "cli/razozoCliManPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManPageChecks.h"
#include "base/programVersion.h"

namespace {

using S = razozoCliShape;

// A small program's table, made here: the page serves any program.
const std::vector<razozoCliOption> kOptions = {
    {"-levels", S::kFixed, 1, "-levels n", "levels to run", {Whole("the number of levels", 1, 20)}},
    {"-levels-fast", S::kFixed, 0, "-levels-fast", "fewer levels"},
    {"-o", S::kFixed, 1, nullptr, nullptr},
    {"-help", S::kFixed, 0, "-help", nullptr},
};

// Lines from "usage:" on, with their indented continuations, make the synopsis; the description
// and option lines after them are left out.
const char kUsage[] = "usage: tool run FILE [-levels n]\n"
                      "       tool show FILE\n"
                      "                 [-o OUT]\n"
                      "Does what a tool does.\n"
                      "  -levels n   levels to run\n";

razozoManPage Page()
{
  // Static, built once and kept for every page made from it.
  static const razozoCliOptionTable table(kOptions);
  return {"tool", "does what a tool does", SynopsisOfUsage(kUsage),
          {TextSection("Description", {".dots, 'quotes' and a back\\slash"}),
           OptionSection("Options", table, "Also accepted:")},
          {"tool-apply", "tool-xfm"}};
}

TEST(CliManPage, RoffTextKeepsHyphensBackslashesAndLeadingDotsLiteral)
{
  // A backslash becomes the roff escape \e. A leading '.' or '\'' gets "\&" so roff does not read
  // the line as a request. A dot or quote later in the line is left as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"-v", "\\-v"},
      {"a-b c", "a\\-b c"},
      {"C:\\x", "C:\\ex"},
      {".TH not a request", "\\&.TH not a request"},
      {"'br", "\\&'br"},
      {"plain. text'", "plain. text'"},
      {"", ""},
  };
  for (const auto& [text, roff] : cases)
    EXPECT_EQ(RoffText(text), roff) << text;
}

TEST(CliManPage, SynopsisTakesTheUsageFormsAndTheirContinuations)
{
  EXPECT_EQ(SynopsisOfUsage(kUsage),
            (std::vector<std::string>{"tool run FILE [-levels n]", "tool show FILE", "    [-o OUT]"}));
  EXPECT_TRUE(SynopsisOfUsage("no usage line here\n  -x  an option\n").empty());
}

TEST(CliManPage, PageHasItsHeaderSectionsItemsAndEveryOption)
{
  const std::string page = FormatManPage(Page());
  // -o and -help have no description, so they appear in the "Also accepted:" sentence instead of
  // as .TP items.
  const std::vector<std::string> expected = {
      ".TH TOOL 1 \"\" \"razozo " + std::string(ProjectVersion()) + "\" \"User Commands\"\n",
      ".SH NAME\ntool \\- does what a tool does\n",
      ".SH SYNOPSIS\n.nf\ntool run FILE [\\-levels n]\ntool show FILE\n    [\\-o OUT]\n.fi\n",
      ".SH DESCRIPTION\n.PP\n\\&.dots, 'quotes' and a back\\eslash\n",
      ".SH OPTIONS\n.TP\n\\fB\\-levels\\fR n\nlevels to run\n.TP\n\\fB\\-levels\\-fast\\fR\nfewer levels\n"
      ".PP\nAlso accepted: \\-o, \\-help.\n",
      ".SH SEE ALSO\n.BR tool\\-apply (1),\n.BR tool\\-xfm (1)\n",
  };
  // Each part is searched for from the end of the previous match, so the sections must appear in
  // this order.
  size_t at = 0;
  for (const std::string& part : expected) {
    const size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\nin\n" << page;
    at = found + part.size();
  }
  static const razozoCliOptionTable table(kOptions);
  EXPECT_TRUE(OptionsMissingFromPage(Page(), table).empty());
}

TEST(CliManPage, OptionCheckTellsAnOptionFromOnesItBegins)
{
  const std::string page = ".TP\n\\fB\\-MIIB\\fR\nx\n.TP\n\\fB\\-search\\-flips\\fR\ny\n";
  // "-MI" only begins "-MIIB", and "-search" only begins "-search-flips", so neither counts as
  // named: the lookup matches whole names.
  EXPECT_FALSE(PageNamesOption(page, "-MI"));
  EXPECT_FALSE(PageNamesOption(page, "-search"));
  EXPECT_TRUE(PageNamesOption(page, "-MIIB"));
  // A mention in running text also counts as naming the option.
  EXPECT_TRUE(PageNamesOption(page + "Also: \\-search.\n", "-search"));
}

TEST(CliManPage, AnsweredOnlyForTheRequestAlone)
{
  const auto answer = [](std::vector<std::string> words, std::string& out) {
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(&word[0]);
    testing::internal::CaptureStdout();
    const bool answered = AnswerManPageRequest(static_cast<int>(argv.size()), argv.data(), Page);
    out = testing::internal::GetCapturedStdout();
    return answered;
  };
  std::string out;
  EXPECT_TRUE(answer({"--man-page"}, out));
  EXPECT_EQ(out, FormatManPage(Page()));
  // Only "--man-page" as the sole argument is answered. No argument, extra arguments, another
  // position, or a shorter spelling all go unanswered and print nothing.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"--man-page", "-o", "x"}, {"-o", "--man-page"}, {"--man"}}) {
    EXPECT_FALSE(answer(words, out));
    EXPECT_EQ(out, "");
  }
}

}  // namespace
