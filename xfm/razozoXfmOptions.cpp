/*
 * Parses razozo-xfm's command line against one static option table, collecting options and bare
 * words into a local record, then checks the command and its file count. The record reaches the
 * caller only when every check passes, so on failure the caller's record is left as it was and
 * `why` holds the reason. The same usage forms and option texts build both the help text and the
 * manual page.
 */
#include "xfm/razozoXfmOptions.h"

#include <vector>

#include "cli/razozoCliOptionTable.h"

namespace {

using S = razozoCliShape;

const std::vector<razozoCliOption> kOptions = {
    {"-image", S::kFixed, 1, "-image IMAGE",
     "describe: the image whose corners and centre the displacements are measured at"},
    {"-target", S::kFixed, 1, "-target IMAGE",
     "the transformation's target (FLIRT's -ref, ITK's fixed): where its points start"},
    {"-source", S::kFixed, 1, "-source IMAGE",
     "the transformation's source (FLIRT's -in, ITK's moving): where they land"},
    {"-to", S::kFixed, 1, "-to aff|itk|fsl|ras",
     "the form to write (by default from the output's name: .AFF, .mat, .txt/.tfm)",
     {Choice("the form", "aff|itk|fsl|ras")}},
    {"-h", S::kFixed, 0, "-h", "this help"},
    {"-help", S::kFixed, 0, "-help", nullptr},
};

// The two numbers are the fewest and most files each command takes; compose needs OUT and at least
// one FILE.
const std::vector<razozoCliCommand> kCommands = {{"describe", 1, 1, "FILE"},
                                                 {"invert", 2, 2, "IN OUT"},
                                                 {"compose", 2, 1000, "OUT FILE[,inv]..."},
                                                 {"convert", 2, 2, "IN OUT"}};

const razozoCliOptionTable& Table()
{
  // Built once on first use and shared by the parser, the help text and the manual page.
  static const razozoCliOptionTable table(kOptions);
  return table;
}

}  // namespace

bool ParseXfmOptions(int argc, char** argv, razozoXfmRecord& record, std::string& why)
{
  razozoXfmRecord r;
  // Any option not matched by name sets help, which covers -h and -help. For -to, formGiven
  // records whether FormOfWord accepted the word.
  const auto take = [&r](const razozoCliOption& option, const std::vector<std::string>& arguments, std::string&) {
    const std::string name = option.name;
    if (name == "-image")
      r.image = arguments[0];
    else if (name == "-target")
      r.target = arguments[0];
    else if (name == "-source")
      r.source = arguments[0];
    else if (name == "-to")
      r.formGiven = FormOfWord(arguments[0], r.form);
    else
      r.help = true;
    return true;
  };
  // The first word that is no option is the command, the others its files.
  const auto word = [&r](const std::string& w) {
    // The first word becomes the command and every later word is a file, so describe in "describe
    // a.AFF" gets one file.
    if (r.command.empty())
      r.command = w;
    else
      r.positional.push_back(w);
  };
  if (!Table().ReadStrictly(argc, argv, "razozo-xfm", take, word, why))
    return false;
  // A help request skips the command check, so "-h" alone succeeds.
  if (!r.help) {
    if (!CheckCommand(kCommands, "razozo-xfm", r.command, r.positional.size(), why))
      return false;
    // convert has no default form here and is refused without a recognised -to.
    if (r.command == "convert" && !r.formGiven) {
      why = "convert needs -to aff|itk|fsl|ras";
      return false;
    }
  }
  record = r;
  return true;
}

namespace {

const char kForms[] =
    "usage: razozo-xfm describe FILE [-image IMAGE]\n"
    "       razozo-xfm invert IN OUT\n"
    "       razozo-xfm compose OUT FILE[,inv] FILE[,inv]...      (same order as razozo-apply's -t list)\n"
    "       razozo-xfm convert IN OUT -to aff|itk|fsl|ras [-target IMAGE -source IMAGE]\n";
const char kFiles[] =
    "A FILE is .AFF, ITK text, FSL .mat or RAS 4x4 text, optionally FILE,inv,target=IMAGE,source=IMAGE.";

}  // namespace

std::string XfmUsage()
{
  // Usage forms come first, then the file syntax line, then the table's option help.
  return kForms + std::string(kFiles) + "\n" + Table().OptionHelp(26);
}

const razozoCliOptionTable& XfmOptionTable()
{
  return Table();
}

razozoManPage XfmManPage()
{
  // Built from kForms and kFiles, the same texts as XfmUsage, so the page and the help stay alike.
  return {"razozo-xfm",
          "describe, invert, compose and convert linear transformations",
          SynopsisOfUsage(kForms),
          {TextSection("Description", {kFiles}), OptionSection("Options", Table(), "Also accepted:")},
          {"razozo", "razozo-apply", "razozo-moco"}};
}
