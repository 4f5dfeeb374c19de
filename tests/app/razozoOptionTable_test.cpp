/*
 * Checks the option table against everything that names options. WarnUnknownOptions must warn once
 * per unknown word, with a close suggestion where it has one, and never about an option's
 * arguments. The README's command lines and option list, the full usage text and the option words
 * the parser sources compare against must all agree with the table. The README and source files
 * are read from RAZOZO_SOURCE_DIR at run time and matched as text, so these tests follow the
 * files' wording and not the compiled code.
 */
#include "app/razozoOptionTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/razozoUsage.h"
#include "transform/mevTransformKind.h"

namespace {

// An unopenable file gives an empty string. Callers assert the text is non-empty, so a wrong
// folder fails loudly.
std::string ReadSource(const std::string& relative)
{
  std::ifstream in(std::string(RAZOZO_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The warnings printed for the words (program name added).
std::string WarningsFor(std::vector<std::string> words)
{
  // The words are taken by value, so adding the program name leaves the caller's list unchanged.
  words.insert(words.begin(), "razozo");
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  testing::internal::CaptureStderr();
  WarnUnknownOptions(static_cast<int>(argv.size()), argv.data());
  return testing::internal::GetCapturedStderr();
}

// Joins the long usage lines into one text, so one search covers them all.
std::string FullUsageText()
{
  std::string text;
  for (int i = 0; i < kFullUsageLineCount; ++i)
    text += std::string(kFullUsageLines[i]) + "\n";
  return text;
}

// True when the name occurs in the text not followed by a letter, digit or
// '-' (so "-v" is not found in "-value").
bool MentionsOption(const std::string& text, const std::string& name)
{
  // Each '-' is escaped, and a negative lookahead rejects a following letter, digit or dash. For
  // example, "-sub" is found in "<-sub fx" because a space follows.
  return std::regex_search(text, std::regex(std::regex_replace(name, std::regex("-"), "\\-") + "(?![A-Za-z0-9-])"));
}

struct WarningCase
{
  std::vector<std::string> words;
  std::string expected;
};

// Names are case-sensitive: with "-Reg 2 -reg 3" only "-reg" is warned about. Several unknown
// words give one line each, in order.
TEST(OptionTable, WarnsOncePerUnknownOptionWordWithACloseSuggestion)
{
  const WarningCase cases[] = {
      {{"-prest", "rigid"}, "warning: unknown option \"-prest\" (did you mean \"-preset\"?)\n"},
      {{"-xyz"}, "warning: unknown option \"-xyz\"\n"},
      {{"-stpes", "60", "40"}, "warning: unknown option \"-stpes\" (did you mean \"-steps\"?)\n"},
      {{"-Reg", "2", "-reg", "3"}, "warning: unknown option \"-reg\" (did you mean \"-Reg\"?)\n"},
      {{"-compute"}, "warning: unknown option \"-compute\" (did you mean \"-computeinverse\"?)\n"},
      {{"-x", "-foo"}, "warning: unknown option \"-x\"\nwarning: unknown option \"-foo\"\n"},
      {{"-target", "t.nii", "-prest", "rigid", "-xyz", "-o", "out"},
       "warning: unknown option \"-prest\" (did you mean \"-preset\"?)\nwarning: unknown option \"-xyz\"\n"},
      // "-v" takes a level only when the next word is no option name.
      {{"-v", "-foo"}, "warning: unknown option \"-foo\"\n"},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.words.front());
    EXPECT_EQ(WarningsFor(c.words), c.expected);
  }
}

// Values after options that take them ("-4", "-result", "-t1.nii") must be skipped as arguments.
// Stray numbers and a lone "-" must not count as names.
TEST(OptionTable, ArgumentsOfOptionsAreNeverWarnedAbout)
{
  const std::vector<std::vector<std::string>> lines = {
      {"-sub", "-4", "-4", "-4", "-2", "-sub", "4", "4", "4"},
      {"-pre", "t", "-1", "-2.5", "-.5", "-pre", "r", "-3", "0", "-1"},
      {"-pre", "0", "-start.tfm", "-rig"},
      {"-pre", "cbplus4", "-a.txt", "-b.txt"},
      {"-steps", "60", "-60", "40", "-length", "8", "4", "1", "-regular", "2"},
      {"-smootht", "4", "2", "0", "-smoothr", "-1", "0", "-linesearch", "-1", "1"},
      {"-o", "-result", "-value", "-appended", "-qc", "-x.png"},
      {"-export-itk", "-a.txt", "-export-fsl", "-b.mat", "-export-ras", "-c.txt"},
      {"-import-itk", "-a.txt", "-import-fsl", "-b.mat", "-import-ras", "-c.txt", "-progress"},
      {"-MIIB", "5", "-100", "200", "-MIIB", "2"},
      {"-mimg", "2", "-t1.nii", "-t2.nii", "-r1.nii", "-r2.nii", "0.5", "-1"},
      {"-phase", "3", "1", "-1", "1", "m", "-dim", "2"},
      {"-MI", "1", "2", "-64", "-JE", "32", "-je", "-cc", "-ssd", "-rms", "-nmi", "-NMI", "-FDMI", "-fdmi"},
      {"-dt", "-1", "2", "3", "-ds", "1", "-dr", "0.5", "0.5", "-dk", "-2", "-scaleimagesize", "-1", "1", "1"},
      {"-roi", "-1", "0", "0", "-ROI", "10", "10", "-10", "-masktdi", "-2", "-maskrdi", "3"},
      {"-v", "2", "-v", "-threads", "-1", "-engine", "fd", "-rigidfirst", "-1"},
      {"-preset", "rigid", "-steps", "100", "-preset", "affine", "-engine", "fd"},
      {"-vpref", "-1", "-v.nii", "0.1", "-vptest", "1", "v.nii", "-0.1", "-mmi", "-0.5", "1"},
      {"-test", "-t.nii", "-ref", "-r.nii", "-maskt", "-m.nii", "-maskr", "-n.nii", "-notsaveimage", "-computeinverse"},
      {"-rig", "-scale", "-skew", "-aff", "-multislice", "-Reg", "-3", "-line", "1", "-linearsearch", "0"},
      {"-ffd", "-localaffines", "-localaffine", "-localmatrix", "-savelocalaffines", "-ffdmultislice", "-multisliceffd",
       "-diffeom", "1", "-regridding", "-2", "-2", "-2", "-h", "-H"},
      // Stray values and a lone dash are not option names either.
      {"7", "-", "-0", "-1e3", "m"},
  };
  for (const std::vector<std::string>& words : lines) {
    // Every list has at least two words, so words[1] exists.
    SCOPED_TRACE(words.front() + " " + words[1]);
    EXPECT_EQ(WarningsFor(words), "");
  }
}

// Every command line the README shows reads without a warning.
TEST(OptionTable, ReadmeCommandLinesGiveNoWarning)
{
  std::istringstream readme(ReadSource("README.md"));
  int commands = 0;
  std::string line;
  while (std::getline(readme, line)) {
    // Only lines indented four spaces (Markdown code blocks) that contain "app/razozo " count as
    // commands.
    const size_t program = line.find("app/razozo ");
    if (line.rfind("    ", 0) != 0 || program == std::string::npos)
      continue;
    std::string command = line.substr(program);
    // A trailing backslash joins the next README line, as in a shell.
    while (!command.empty() && command.back() == '\\' && std::getline(readme, line))
      command = command.substr(0, command.size() - 1) + " " + line;
    std::istringstream words(command);
    std::vector<std::string> argv;
    // Words stop at a '#' comment. The program path is then removed, because WarningsFor adds its
    // own name.
    for (std::string word; words >> word && word[0] != '#';)
      argv.push_back(word);
    argv.erase(argv.begin());
    SCOPED_TRACE(command);
    EXPECT_EQ(WarningsFor(argv), "");
    ++commands;
  }
  // Requiring at least two commands keeps the test from passing vacuously if the README's layout
  // changes.
  EXPECT_GE(commands, 2) << "the README's command lines were not found";
}

// The usage text describes each option without a help line; each option
// with one is absent from it, so the further block holds exactly the rest.
TEST(OptionTable, EachOptionIsInTheUsageTextOrHasAHelpLine)
{
  const std::string usage = FullUsageText();
  for (const OptionEntry& entry : OptionTable()) {
    SCOPED_TRACE(entry.name);
    const std::string name = entry.name;
    // "-dt/s/r/k" stands for -dt, -ds, -dr and -dk.
    const bool differentialStep = name.size() == 3 && name.compare(0, 2, "-d") == 0
                               && std::string("tsrk").find(name[2]) != std::string::npos;
    const bool described = MentionsOption(usage, name) || (differentialStep && MentionsOption(usage, "-dt/s/r/k"));
    // An option is in the usage text exactly when it has no help line, so no option is described
    // in both places.
    EXPECT_EQ(entry.help == nullptr, described);
    EXPECT_EQ(entry.syntax == nullptr, entry.help == nullptr);
    if (entry.syntax) {
      const std::string syntax = entry.syntax;
      // The syntax must be the name alone or start with the name followed by a space.
      EXPECT_TRUE(syntax == name || syntax.compare(0, name.size() + 1, name + " ") == 0) << syntax;
    }
  }
}

// The README's list of options names every option of the table.
TEST(OptionTable, ReadmeListsEveryOption)
{
  const std::string readme = ReadSource("README.md");
  ASSERT_FALSE(readme.empty());
  // The name must appear in backquotes, as the README's option list writes it.
  for (const OptionEntry& entry : OptionTable())
    EXPECT_NE(readme.find(std::string("`") + entry.name + "`"), std::string::npos) << entry.name;
}

// Each option word the parsers compare against is in the table.
TEST(OptionTable, HoldsEveryOptionTheParsersRead)
{
  const char* const sources[] = {"app/razozoOptions.cpp", "app/razozoMetricOptions.cpp", "app/razozoEntry.cpp",
                                 "app/razozoFastDriver.cpp", "app/razozoDriver.cpp", "app/razozoPresets.cpp",
                                 "app/razozoSetUp.cpp", "app/razozoOutputGuard.cpp", "app/razozoBoundary.cpp"};
  // Captures the quoted option word after each comparison form the parsers use: Is(i, , Takes(i, ,
  // strcmp(argv[i], , != , == or {. For example, Is(i, "-qc") yields "-qc".
  const std::regex comparison("(?:Is\\(i, |Takes\\(i, |strcmp\\(argv\\[i\\], |!= |== |\\{)\"(-[A-Za-z][A-Za-z0-9-]*)\"");
  int found = 0;
  for (const char* source : sources) {
    const std::string text = ReadSource(source);
    ASSERT_FALSE(text.empty()) << source;
    for (std::sregex_iterator it(text.begin(), text.end(), comparison), end; it != end; ++it) {
      EXPECT_NE(FindOption((*it)[1]), nullptr) << (*it)[1] << " in " << source;
      ++found;
    }
  }
  // More than 60 matches shows the pattern still recognises the sources, so an empty match set
  // cannot pass.
  EXPECT_GT(found, 60) << "the parsers' comparisons were not recognised";
  // The kind words are read through the kinds' own table.
  for (int value = 0; value <= 10; ++value)
    if (const mevTransformKindInfo* kind = FindTransformKind(value)) {
      // Values 0 to 10 are tried, and every value FindTransformKind knows must have its word in
      // the option table.
      EXPECT_NE(FindOption(kind->word), nullptr) << kind->word;
    }
}

}  // namespace
