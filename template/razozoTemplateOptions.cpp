/*
 * Declares razozo-template's options once, in a table that serves three readers.
 * ParseTemplateOptions gets each option the table accepts through a callback and fills
 * razozoTemplateSettings from it. TemplateUsage prints the help from the same table, and
 * TemplateManPage builds the manual page from it. The table is built on first use and kept for the
 * life of the process. After the table's own reading succeeds, the parser refuses two kinds at
 * once, too few images after -in, and a missing -in or -o.
 */
#include "template/razozoTemplateOptions.h"

#include "base/console.h"
#include "cli/razozoCliOptionTable.h"
#include "cli/razozoCliWords.h"

namespace {

using S = razozoCliShape;

// Each entry gives the name, the argument shape and count, the form shown in help, the description
// and the argument rules. -in alone takes a list, and the rest take a fixed count. The ranges are
// declared here: 1 to 100 iterations, 0 to 256 threads and -1000 to 1000 verbosity.
const std::vector<razozoCliOption> kOptions = {
    {"-in", S::kList, 0, "-in IMAGE IMAGE [IMAGE...]", "the images (3-D, at least two)", {Name("the image")}},
    {"-o", S::kFixed, 1, "-o PREFIX",
     "prefix of every output (_template.nii.gz; _NN.AFF and _NN.nii.gz for the NN-th image, from 01)",
     {Name("the prefix")}},
    {"-rigid", S::kFixed, 0, "-rigid", "rigid maps (the default)"},
    {"-affine", S::kFixed, 0, "-affine", "affine maps (12 degrees of freedom; the first level rigid)"},
    {"-iterations", S::kFixed, 1, "-iterations N",
     "most rounds of registration to the template (default 6; fewer when the maps stop moving)",
     {Whole("the number of iterations", 1, 100)}},
    {"-average", S::kFixed, 1, "-average median|mean", "how the template combines the images (default median)",
     {Choice("the average", "median|mean")}},
    {"-interp", S::kFixed, 1, "-interp linear|cubic|sinc|nearest",
     "interpolation of the resampled images (default linear)",
     {Choice("the interpolation", "linear|cubic|sinc|nearest")}},
    {"-threads", S::kFixed, 1, "-threads N",
     "threads sharing the images (default 0: one a core; the result is the same for any N)",
     {Whole("the number of threads", 0, 256)}},
    {"-v", S::kFixed, 1, "-v N", "verbosity (0: errors and warnings only)", {Whole("the verbosity", -1000, 1000)}},
    {"-h", S::kFixed, 0, "-h", "this help"},
};

// The table is built on the first call and then shared, so the parser, the help text and the
// manual page all read the same options.
const razozoCliOptionTable& Table()
{
  static const razozoCliOptionTable table(kOptions);
  return table;
}

}  // namespace

bool ParseTemplateOptions(int argc, char** argv, razozoTemplateSettings& s)
{
  // Counts every -rigid and -affine word, so giving both of them, or either one twice, fails the
  // check after reading.
  int kinds = 0;
  // Separates an -in given with too few images from an -in never given, so each case gets its own
  // message.
  bool inputsGiven = false;
  const auto take = [&](const razozoCliOption& option, const std::vector<std::string>& arguments, std::string&) {
    const std::string name = option.name;
    // The options with no argument (-rigid, -affine and -h) see an empty word here.
    const std::string word = arguments.empty() ? "" : arguments[0];
    if (name == "-in") {
      // A second -in replaces the earlier list rather than adding to it.
      s.inputs = arguments;
      inputsGiven = true;
    } else if (name == "-o") {
      s.prefix = word;
    } else if (name == "-rigid" || name == "-affine") {
      ++kinds;
      // Kind 0 is rigid and 2 is affine. The last of the two words sets it, though giving two is
      // refused below.
      s.build.kind = name == "-rigid" ? 0 : 2;
    } else if (name == "-iterations") {
      s.build.rounds = WholeValue(word);
    } else if (name == "-average") {
      // Any word other than "mean" selects the median.
      s.build.average = word == "mean" ? razozoTemplateAverage::kMean : razozoTemplateAverage::kMedian;
    } else if (name == "-interp") {
      ParseInterpolation(word, s.interpolation);
    } else if (name == "-threads") {
      s.build.threads = WholeValue(word);
    } else if (name == "-v") {
      s.verbosity = WholeValue(word);
    } else {
      s.help = true;
    }
    // The callback never refuses a value. The checks are left to the table and to the tests after
    // reading.
    return true;
  };
  std::string why;
  if (!Table().ReadStrictly(argc, argv, "razozo-template", take, nullptr, why)) {
    PrintError("%s\n", why.c_str());
    return false;
  }
  // With -h, every later check is skipped, so the help prints even without -in or -o.
  if (s.help)
    return true;
  if (kinds > 1) {
    PrintError("give one kind: -rigid or -affine\n");
    return false;
  }
  // For example, "-in a.nii" alone gets this message rather than the general one below.
  if (inputsGiven && s.inputs.size() < 2) {
    PrintError("-in needs at least two images: a template of one image is the image\n");
    return false;
  }
  if (s.inputs.empty() || s.prefix.empty()) {
    PrintError("razozo-template needs -in IMAGE IMAGE [IMAGE...] and -o PREFIX\n");
    return false;
  }
  return true;
}

namespace {

// kForms is shared by the usage text and the manual page's synopsis.
const char kForms[] =
    "usage: razozo-template -in IMAGE IMAGE [IMAGE...] -o PREFIX [-rigid | -affine] [-iterations N]\n"
    "                       [-interp linear|cubic|sinc|nearest] [-average median|mean] [-threads N]\n";
const char kPurpose[] =
    "Makes an unbiased template of several images of one head: every image registered to the\n"
    "evolving template, in a space at the centre of all of them.";

}  // namespace

std::string TemplateUsage()
{
  return kForms + std::string(kPurpose) + "\n\n" + Table().OptionHelp(36);
}

razozoManPage TemplateManPage()
{
  // The fields are the program name, a one-line summary, the synopsis from kForms, the description
  // and option sections from the same table, and the related programs.
  return {"razozo-template",
          "make an unbiased template of several images of one head",
          SynopsisOfUsage(kForms),
          {TextSection("Description", {kPurpose}), OptionSection("Options", Table(), "Also accepted:")},
          {"razozo", "razozo-apply", "razozo-xfm"}};
}
