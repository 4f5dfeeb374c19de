/*
 * Reads razozo-moco's command line into a razozoMocoSettings and supplies its usage text and
 * manual page. One option table, built once from kOptions, drives both the strict parse and the
 * help. The parser hands each recognised option and its arguments to the take callback, which
 * stores them in the settings. After the parse come the rules across options: at most one
 * reference option, the required input and prefix, a .html report name, and -t together with -ref.
 */
#include "moco/razozoMocoOptions.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/console.h"
#include "base/mevFileName.h"
#include "cli/razozoCliOptionTable.h"
#include "cli/razozoCliWords.h"

namespace {

using S = razozoCliShape;

const std::vector<razozoCliOption> kOptions = {
    {"-in", S::kFixed, 1, "-in SERIES", "the 4-D series to correct", {Name("the series")}},
    {"-o", S::kFixed, 1, "-o PREFIX",
     "prefix of every output (PREFIX.nii.gz, _mean.nii.gz, .par, _motion.tsv, _mats.txt, _abs.rms, _rel.rms, "
     "_motion.png, _qc.png)",
     {Name("the prefix")}},
    {"-refvol", S::kFixed, 1, "-refvol N", "register to volume N (from 0; default: the middle volume)",
     {Whole("the reference volume", 0)}},
    {"-reffile", S::kFixed, 1, "-reffile IMAGE",
     "register to a separate 3-D image of the volumes' grid (e.g. a single-band reference)",
     {Name("the reference image")}},
    {"-mean", S::kFixed, 0, "-mean",
     "register to the mean: to the middle volume first, then to the mean of the corrected volumes"},
    {"-interp", S::kFixed, 1, "-interp linear|cubic|sinc", "interpolation of the corrected series (default linear)",
     {Choice("the interpolation", "linear|cubic|sinc")}},
    {"-type", S::kFixed, 1, "-type float32|keep",
     "pixel type of the corrected series and its mean (default float32; keep: the series' own)",
     {Choice("the pixel type", "float32|keep")}},
    {"-mats-dir", S::kFixed, 1, "-mats-dir DIR", "also write each volume's matrix in FSL's convention as DIR/MAT_0000...",
     {Name("the matrix folder")}},
    {"-t", S::kFixed, 1, "-t FILE[,inv]",
     "a further transformation (.AFF, ITK text, FSL .mat or RAS 4x4, as razozo-apply reads them; GRID world -> "
     "reference world), with -ref",
     {Name("the transformation")}},
    {"-ref", S::kFixed, 1, "-ref GRID", "the grid the corrected series is written onto, with -t",
     {Name("the grid")}},
    {"-mask", S::kFixed, 1, "-mask IMAGE", "reference-space mask: only its non-zero voxels are sampled",
     {Name("the mask")}},
    {"-fd-radius", S::kFixed, 1, "-fd-radius MM", "radius turning rotations into displacement for FD (default 50)",
     {Positive("the radius in mm")}},
    {"-fd-threshold", S::kFixed, 1, "-fd-threshold MM", "FD above which the plot marks a volume (default 0.5)",
     {Positive("the threshold in mm")}},
    {"-threads", S::kFixed, 1, "-threads N",
     "threads sharing the volumes (default 0: one a core; the result is the same for any N)",
     {Whole("the number of threads", 0, 256)}},
    {"-v", S::kFixed, 1, "-v N", "verbosity (0: errors and warnings only)", {Whole("the verbosity", -1000, 1000)}},
    {"-no-check", S::kFixed, 0, "-no-check",
     "apply -t even where the grids its file records are not -ref's and the reference's"},
    {"-report", S::kFixed, 1, "-report FILE.html",
     "also write the run as one page: motion, FD and DVARS plots, carpets, tSNR before and after",
     {Name("the report")}},
    {"-h", S::kFixed, 0, "-h", "this help"},
    {"-help", S::kFixed, 0, "-help", nullptr},
    {"--help", S::kFixed, 0, "--help", nullptr},
};

const razozoCliOptionTable& Table()
{
  // A function-local static, built on first use and shared by the parse, the usage text and the
  // man page.
  static const razozoCliOptionTable table(kOptions);
  return table;
}

}  // namespace

bool ParseMocoOptions(int argc, char** argv, razozoMocoSettings& s)
{
  int references = 0;
  const auto take = [&](const razozoCliOption& option, const std::vector<std::string>& arguments, std::string&) {
    const std::string name = option.name;
    const std::string word = arguments.empty() ? "" : arguments[0];
    // Every call counts, so a repeated reference option also exceeds one below.
    references += name == "-refvol" || name == "-reffile" || name == "-mean";
    // Any name the chain does not match sets s.help; -type keeps the series' type only for the
    // word keep, so float32 leaves keepType false.
    if (name == "-in")
      s.series = word;
    else if (name == "-o")
      s.prefix = WithoutImageSuffix(word);  // "-o bold_mcf.nii.gz" names bold_mcf.nii.gz, bold_mcf.par...
    else if (name == "-refvol")
      s.referenceVolume = WholeValue(word);
    else if (name == "-reffile")
      s.referenceFile = word;
    else if (name == "-mean")
      s.mean = true;
    else if (name == "-interp")
      ParseInterpolation(word, s.interpolation);
    else if (name == "-type")
      s.keepType = word == "keep";
    else if (name == "-mats-dir")
      s.matsDir = word;
    else if (name == "-t")
      s.transformFile = word;
    else if (name == "-no-check")
      s.checkGrids = false;
    else if (name == "-ref")
      s.gridFile = word;
    else if (name == "-mask")
      s.maskFile = word;
    else if (name == "-fd-radius")
      s.fdRadius = std::strtod(word.c_str(), nullptr);
    else if (name == "-fd-threshold")
      s.fdThreshold = std::strtod(word.c_str(), nullptr);
    else if (name == "-threads")
      s.threads = WholeValue(word);
    else if (name == "-v")
      s.verbosity = WholeValue(word);
    else if (name == "-report")
      s.report = word;
    else
      s.help = true;
    // Returning true accepts every option; the rules across options are checked after the parse.
    return true;
  };
  std::string why;
  // On failure the parser's reason arrives in why and is printed here.
  if (!Table().ReadStrictly(argc, argv, "razozo-moco", take, nullptr, why)) {
    PrintError("%s\n", why.c_str());
    return false;
  }
  // A help request skips every later check, so -h works without -in or -o.
  if (s.help)
    return true;
  if (references > 1) {
    PrintError("give one reference: -refvol, -reffile or -mean\n");
    return false;
  }
  if (s.series.empty() || s.prefix.empty()) {
    PrintError("razozo-moco needs -in SERIES and -o PREFIX\n");
    return false;
  }
  // The last five characters are compared case-blind, so REPORT.HTML passes, while a name of five
  // characters or fewer, such as .html alone, gets an empty ending and is refused.
  std::string ending = s.report.size() > 5 ? s.report.substr(s.report.size() - 5) : "";
  for (char& c : ending)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!s.report.empty() && ending != ".html") {
    PrintError("-report %s: the report is written as HTML, so its name must end in .html\n", s.report.c_str());
    return false;
  }
  // Giving exactly one of the two is an error; giving neither or both passes.
  if (s.transformFile.empty() != s.gridFile.empty()) {
    PrintError("-t and -ref go together: the transformation and the grid it maps from\n");
    return false;
  }
  return true;
}

namespace {

// These forms serve both as the usage heading and, through SynopsisOfUsage, as the man page
// synopsis.
const char kForms[] =
    "usage: razozo-moco -in SERIES -o PREFIX [-refvol N | -reffile IMAGE | -mean] [-interp linear|cubic|sinc]\n"
    "                   [-type float32|keep] [-mats-dir DIR] [-t FILE[,inv] -ref GRID [-no-check]]\n"
    "                   [-fd-radius MM] [-threads N]\n";
const char kPurpose[] = "Corrects head motion in a 4-D series: every volume registered rigidly to one reference.";

}  // namespace

std::string MocoUsage()
{
  // The forms, the purpose line, a blank line, then the table's option help.
  return kForms + std::string(kPurpose) + "\n\n" + Table().OptionHelp(28);
}

const razozoCliOptionTable& MocoOptionTable()
{
  return Table();
}

razozoManPage MocoManPage()
{
  // The man page reuses the forms, the purpose and the option table, so it lists the same options
  // as the parser.
  return {"razozo-moco",
          "correct head motion in a 4-D series",
          SynopsisOfUsage(kForms),
          {TextSection("Description", {kPurpose}), OptionSection("Options", Table(), "Also accepted:")},
          {"razozo", "razozo-apply", "razozo-xfm"}};
}
