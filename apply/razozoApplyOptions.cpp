/*
 * Parses razozo-apply's command line into a razozoApplyRecord through one option table, and builds
 * the usage text and the manual page from the same table. ParseApplyOptions gives the table's
 * strict reader a callback that passes each accepted option to Take, which stores the value in a
 * local record. That record is copied out only after reading succeeds and -ref, -in and -o are all
 * set, so a failed parse leaves the caller's record as it was. Take converts numbers without
 * checking them, because the table's range and choice checks have already accepted the text.
 */
#include "apply/razozoApplyOptions.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/razozoCliOptionTable.h"
#include "cli/razozoCliWords.h"
#include "imageio/mevNiftiVolumes.h"

namespace {

using S = razozoCliShape;

// Largest magnitude a float32 output voxel holds.
constexpr double kFloatLimit = 3.4e38;

// Each entry gives the option's name, its shape, its argument count, its usage form, its help line
// and, where there are any, the checks on its argument; the help spellings other than -h have no
// help line.
const std::vector<razozoCliOption> kOptions = {
    {"-ref", S::kFixed, 1, "-ref GRID",
     "the image whose grid (size, spacing, qform and sform with their codes) the output takes"},
    {"-in", S::kFixed, 1, "-in IMAGE", "the image to resample (3-D, or 4-D volume by volume)"},
    {"-o", S::kFixed, 1, "-o OUT", "the output image (.nii or .nii.gz)"},
    {"-t", S::kFixed, 1, "-t FILE[,inv][,target=IMAGE][,source=IMAGE]",
     "a transformation (.AFF, ITK text, FSL .mat, RAS 4x4), repeatable: the first maps reference-world points "
     "into the next world, the last into the input's"},
    {"-interp", S::kFixed, 1, "-interp nearest|linear|cubic|sinc|label", "interpolation (linear by default)",
     {Choice("the interpolation", "nearest|linear|cubic|sinc|label")}},
    {"-type", S::kFixed, 1, "-type keep|uint8|int16|int32|float32", "output voxel type (keep: the input's, by default)",
     {Choice("the voxel type", "keep|uint8|int16|int32|float32")}},
    {"-pad", S::kFixed, 1, "-pad VALUE", "value of points outside the input (0 by default)",
     {Finite("the padding value", -kFloatLimit, kFloatLimit)}},
    {"-threads", S::kFixed, 1, "-threads N", "threads (0, the default: every core); the output is the same for every N",
     {Whole("the number of threads", 0, 256)}},
    {"-voxel", S::kFixed, 1, "-voxel MM", "resample the reference's field of view with isotropic voxels of this size",
     {Finite("the voxel size", 1e-3, 1e3)}},
    {"-mats", S::kFixed, 1, "-mats FILE",
     "one world matrix per volume of a 4-D input (reference volume to that volume), after the chain"},
    {"-no-check", S::kFixed, 0, "-no-check",
     "apply the chain even where the grids its files record do not meet -ref, -in or each other"},
    {"-report", S::kFixed, 1, "-report FILE.html", "also write the run as one page: reference and output in a flicker, the chain"},
    {"-h", S::kFixed, 0, "-h", "this help"},
    {"-help", S::kFixed, 0, "-help", nullptr},
    {"--help", S::kFixed, 0, "--help", nullptr},
};

// Built on the first call and then shared, so the parser, ApplyUsage and ApplyManPage all read the
// same object.
const razozoCliOptionTable& Table()
{
  static const razozoCliOptionTable table(kOptions);
  return table;
}

bool Take(const razozoCliOption& option, const std::vector<std::string>& arguments, razozoApplyRecord& r,
          std::string& why)
{
  const std::string name = option.name;
  // Options without an argument (-no-check and the help spellings) arrive with an empty list, so
  // their value is "".
  const std::string value = arguments.empty() ? "" : arguments[0];
  long long whole = 0;
  if (name == "-ref")
    r.reference = value;
  else if (name == "-in")
    r.input = value;
  else if (name == "-o")
    r.output = value;
  else if (name == "-t") {
    mevChainEntry entry;
    // On a refused entry, ParseChainEntry's reason gets "-t " in front, so the line names the
    // option; this is the only way Take fails.
    if (!ParseChainEntry(value, entry, why)) {
      why = "-t " + why;
      return false;
    }
    // Each -t appends to the chain, so the chain keeps the order in which the -t options appear on
    // the command line.
    r.chain.push_back(entry);
  } else if (name == "-interp")
    ParseInterpolation(value, r.interpolation);
  else if (name == "-type") {
    // Reset first so that "-type keep" after an earlier -type goes back to 0, which means the
    // input's type is kept.
    r.datatype = 0;
    if (value != "keep")
      DatatypeOfWord(value, r.datatype);
  } else if (name == "-pad")
    r.pad = std::strtod(value.c_str(), nullptr);
  else if (name == "-threads") {
    // The table's Whole check limits this to 0..256, so the cast to int cannot narrow.
    ReadWholeNumber(value, &whole);
    r.threads = static_cast<int>(whole);
  } else if (name == "-voxel")
    r.voxel = std::strtod(value.c_str(), nullptr);
  else if (name == "-mats")
    r.volumeMatrices = value;
  else if (name == "-no-check")
    r.checkChain = false;
  else if (name == "-report")
    r.report = value;
  else
    r.help = true;
  // Any name not matched above is one of the help spellings and sets help.
  return true;
}

}  // namespace

bool ParseApplyOptions(int argc, char** argv, razozoApplyRecord& record, std::string& why)
{
  // Fills a local record so that the caller's record changes only on full success.
  razozoApplyRecord r;
  const auto take = [&r](const razozoCliOption& option, const std::vector<std::string>& arguments,
                         std::string& reason) { return Take(option, arguments, r, reason); };
  if (!Table().ReadStrictly(argc, argv, "razozo-apply", take, nullptr, why))
    return false;
  // When help is asked for, the required options are not checked, so "razozo-apply -h" alone
  // parses.
  if (!r.help) {
    // The options are checked in the order -ref, -in, -o, and the first missing one is named, for
    // example "-in is required (razozo-apply -h)".
    for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"-ref", &r.reference},
                                      {"-in", &r.input},
                                      {"-o", &r.output}})
      if (value->empty()) {
        why = std::string(name) + " is required (razozo-apply -h)";
        return false;
      }
  }
  record = r;
  return true;
}

namespace {

// These lines are both the head of the usage text and the source of the manual's synopsis, so the
// two show the same forms.
const char kForms[] =
    "usage: razozo-apply -ref GRID -in IMAGE -o OUT [-t FILE[,inv]]... [-interp nearest|linear|cubic|sinc|label]\n"
    "                    [-type keep|uint8|int16|int32|float32] [-pad VALUE] [-threads N] [-no-check]\n";
const char kPurpose[] = "Resamples IMAGE onto the grid of GRID through a chain of transformations.";

}  // namespace

std::string ApplyUsage()
{
  // Usage is the forms, then the purpose line, then the table's option lines.
  return kForms + std::string(kPurpose) + "\n" + Table().OptionHelp(34);
}

const razozoCliOptionTable& ApplyOptionTable()
{
  return Table();
}

razozoManPage ApplyManPage()
{
  // Built from kForms, kPurpose and the same table as the usage, so the manual and -h show the
  // same options and texts.
  return {"razozo-apply",
          "resample an image onto another image's grid through a chain of transformations",
          SynopsisOfUsage(kForms),
          {TextSection("Description", {kPurpose}), OptionSection("Options", Table(), "Also accepted:")},
          {"razozo", "razozo-xfm", "razozo-moco"}};
}
