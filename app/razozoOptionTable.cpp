/*
 * Holds kTable, the single list of razozo's options, and builds the shared cli machinery over it.
 * Each entry gives a name, a shape, a word count, syntax and help text (both null for options the
 * usage text covers), the kinds of its arguments, and for kCounted shapes a counting function from
 * razozoOptionShapes. The public functions are thin wrappers: every one except OptionTable and
 * ArgumentCount forwards to one razozoCliOptionTable that is built once over kTable. The
 * argument-kind limits written in the entries, such as SHRT_MIN and SHRT_MAX for the "-MIIB"
 * intensity, match the type into which ParseGeneralOptions casts that value.
 */
#include "app/razozoOptionTable.h"

#include "app/razozoOptionShapes.h"
#include "app/razozoRunSettings.h"

#include <climits>

namespace {

using S = OptionShape;

// Entries without syntax and help are described by the usage text. The
// argument checks refuse words the parsers would read as something else
// than what is written (atoi reads "2.9" as 2, "nan" and "abc" as 0).
const std::vector<OptionEntry> kTable = {
    {"-preset", S::kFixed, 1, "-preset rigid|rigid-fast|affine",
     "measured multi-level schedule; options written after it override its own"},
    {"-threads", S::kFixed, 1, "-threads n", "[1] threads of the similarity evaluation, 0: all cores; same result for every n",
     {Whole("the number of threads")}},
    {"-engine", S::kFixed, 1, "-engine fast|fd",
     "[fd] fast: exact NMI gradient and L-BFGS steps, as the presets use; fd: finite differences"},
    {"-rigidfirst", S::kFixed, 1, "-rigidfirst n", "[0] fast engine: the first n levels move only the rigid parameters",
     {Whole("the number of rigid levels", 0)}},
    {"-search", S::kFixed, 0, "-search",
     "global search before the levels: every orientation (grid within 37 degrees), centres, principal axes"},
    {"-search-flips", S::kFixed, 0, "-search-flips", "-search with mirrored candidates too; a mirrored winner is reported"},
    {"-symmetric", S::kFixed, 0, "-symmetric",
     "fast engine: move both images halfway, so swapping target and source gives the inverse"},
    {"-halfway", S::kFixed, 1, "-halfway prefix",
     "with -symmetric: also write the halfway transformations, both images in halfway space and their picture"},
    {"-cr", S::kFixed, 0, "-cr", "fast engine: the correlation ratio (both ways) in place of the NMI"},
    {"-bbr", S::kFixed, 1, "-bbr WMSEG",
     "fast engine: then boundary-based registration on the target's white-matter map (EPI to T1)"},
    {"-bbr-contrast", S::kFixed, 1, "-bbr-contrast t2|t1", "[t2] the source's contrast: t2 grey above white (EPI), t1 white above grey"},
    {"-qc", S::kFixed, 1, "-qc file.png", "quality-control picture: three slices with the source edges before and after"},
    {"-report", S::kFixed, 1, "-report file.html", "the run as one page: flicker of target and source, levels, facts"},
    {"-export-itk", S::kFixed, 1, "-export-itk file.txt", "also write the transformation as an ITK affine text file, LPS mm"},
    {"-export-fsl", S::kFixed, 1, "-export-fsl file.mat", "also write the transformation as an FSL FLIRT matrix"},
    {"-export-ras", S::kFixed, 1, "-export-ras file.txt",
     "also write the transformation as a 4x4 RAS world matrix, sform first: NiftyReg, nibabel"},
    {"-import-itk", S::kFixed, 1, "-import-itk file", "start from a transformation in an ITK affine text file"},
    {"-import-fsl", S::kFixed, 1, "-import-fsl file", "start from a transformation in an FSL FLIRT matrix"},
    {"-import-ras", S::kFixed, 1, "-import-ras file", "start from a transformation given as a 4x4 RAS world matrix"},
    {"-progress", S::kFixed, 0, "-progress", "show the progress of the run while it works"},
    {"-v", S::kOptionalWord, 0, "-v [level]", "[1] verbosity: 0 only warnings and errors, 2 also debug lines"},
    {"-rms", S::kFixed, 0, "-rms", "minus root mean square difference similarity"},
    {"-skew", S::kFixed, 0, "-skew", "rigid+skew registration"},
    {"-nmi", S::kFixed, 0, "-nmi", "normalized mutual information, the default measure"},
    {"-NMI", S::kFixed, 0, "-NMI", "same as -nmi"},
    {"-FDMI", S::kFixed, 0, "-FDMI", "same as -fdmi"},
    {"-mmi", S::kList, 0, "-mmi f...f", "mixture mutual information with weight f, multi-input related to -Reg",
     {Number("the mixture weight")}},
    {"-vpref", S::kFixed, 3, "-vpref w img. tol", "volume-preserving term of weight w on the source mask img., MI measures only",
     {Number("the weight"), Text(), Number("the tolerance")}},
    {"-vptest", S::kFixed, 3, "-vptest w img. tol", "volume-preserving term of weight w on the target mask img., MI measures only",
     {Number("the weight"), Text(), Number("the tolerance")}},
    {"-test", S::kFixed, 1, "-test img.", "same as -target"},
    {"-ref", S::kFixed, 1, "-ref img.", "same as -source"},
    {"-line", S::kList, 0, "-line i...i", "same as -linesearch", {Number("the line search setting")}},
    {"-linearsearch", S::kList, 0, "-linearsearch i...i", "same as -linesearch", {Number("the line search setting")}},
    {"-ffd", S::kFixed, 0, "-ffd", "free-form deformation: refused, only linear transformations are registered here"},
    {"-localaffines", S::kFixed, 0, "-localaffines", "locally affine registration: refused like -ffd"},
    {"-localaffine", S::kFixed, 0, "-localaffine", "same as -localaffines"},
    {"-localmatrix", S::kFixed, 0, "-localmatrix", "locally affine matrices: refused like -ffd"},
    {"-savelocalaffines", S::kFixed, 0, "-savelocalaffines", "for the locally affine kind only; no effect here"},
    {"-ffdmultislice", S::kFixed, 0, "-ffdmultislice",
     "multi-slice data smoothed within slices only, without the set-up of -multislice"},
    {"-multisliceffd", S::kFixed, 0, "-multisliceffd", "same as -ffdmultislice"},
    {"-diffeom", S::kFixed, 1, "-diffeom 0|1", "for the deformation kinds only; no effect here"},
    {"-regridding", S::kFixed, 3, "-regridding f f f", "for the deformation kinds only; no effect here",
     {Number("the regridding spacing")}},
    {"-h", S::kFixed, 0, "-h", "alone: the common options and the short list, then waits for a number"},
    {"-H", S::kFixed, 0, "-H", "alone: the long list of options"},
    // Described by the usage text.
    {"-target", S::kFixed, 1, nullptr, nullptr},
    {"-source", S::kFixed, 1, nullptr, nullptr},
    {"-o", S::kFixed, 1, nullptr, nullptr},
    {"-notsaveimage", S::kFixed, 0, nullptr, nullptr},
    {"-sub", S::kCounted, 3, nullptr, nullptr, {Number("the sampling spacing")}, SamplingWords},
    {"-roi", S::kFixed, 3, nullptr, nullptr, {Whole("the region corner")}},
    {"-ROI", S::kFixed, 3, nullptr, nullptr, {Whole("the region corner")}},
    {"-maskt", S::kFixed, 1, nullptr, nullptr},
    {"-maskr", S::kFixed, 1, nullptr, nullptr},
    {"-masktdi", S::kFixed, 1, nullptr, nullptr, {Number("the dilation")}},
    {"-maskrdi", S::kFixed, 1, nullptr, nullptr, {Number("the dilation")}},
    {"-smootht", S::kList, 0, nullptr, nullptr, {Number("the smoothing width")}},
    {"-smoothr", S::kList, 0, nullptr, nullptr, {Number("the smoothing width")}},
    {"-computeinverse", S::kFixed, 0, nullptr, nullptr},
    {"-Reg", S::kFixed, 1, nullptr, nullptr, {Whole("the number of levels", 1)}},
    {"-steps", S::kList, 0, nullptr, nullptr, {Whole("the number of steps")}},
    {"-length", S::kList, 0, nullptr, nullptr, {Number("the step length")}},
    {"-regular", S::kList, 0, nullptr, nullptr, {Number("the regular rate")}},
    {"-linesearch", S::kList, 0, nullptr, nullptr, {Number("the line search setting")}},
    {"-rig", S::kFixed, 0, nullptr, nullptr},
    {"-scale", S::kFixed, 0, nullptr, nullptr},
    {"-aff", S::kFixed, 0, nullptr, nullptr},
    {"-pre", S::kCounted, 1, nullptr, nullptr, {}, PreAlignmentWords},
    {"-scaleimagesize", S::kFixed, 3, nullptr, nullptr, {Number("the scaling factor")}},
    {"-dt", S::kNumbers, 3, nullptr, nullptr},
    {"-ds", S::kNumbers, 3, nullptr, nullptr},
    {"-dr", S::kNumbers, 3, nullptr, nullptr},
    {"-dk", S::kFixed, 1, nullptr, nullptr, {Number("the skew step factor")}},
    {"-multislice", S::kFixed, 0, nullptr, nullptr},
    {"-MI", S::kFixed, 3, nullptr, nullptr,
     {Whole("the PDF type"), Whole("the measure"), Whole("the number of histogram bins", 2, kMaxHistogramBins)}},
    {"-MIIB", S::kCounted, 1, nullptr, nullptr,
     {Whole("the binning mode"), Whole("the intensity", SHRT_MIN, SHRT_MAX)}, BinningWords},
    {"-mimg", S::kCounted, 0, nullptr, nullptr, {}, ImagePairsWords},
    {"-phase", S::kCounted, 1, nullptr, nullptr, {}, PhaseWords},
    {"-cc", S::kFixed, 0, nullptr, nullptr},
    {"-ssd", S::kFixed, 0, nullptr, nullptr},
    {"-je", S::kFixed, 0, nullptr, nullptr},
    {"-JE", S::kFixed, 1, nullptr, nullptr, {Whole("the number of histogram bins")}},
    {"-fdmi", S::kFixed, 0, nullptr, nullptr},
    {"-dim", S::kFixed, 1, nullptr, nullptr, {Whole("the dimension")}},
    {"-value", S::kFixed, 1, nullptr, nullptr},
};

// Column of the help text in the usage lines ("  <-target img.>" padded).
constexpr size_t kHelpColumn = 28;

}  // namespace

// Returns kTable itself by reference, in the order it is written, from "-preset" to "-value".
const std::vector<OptionEntry>& OptionTable()
{
  return kTable;
}

const razozoCliOptionTable& RazozoOptionTable()
{
  // The function-local static builds the machinery on the first call and shares it with every
  // later wrapper, so kTable is read only once.
  static const razozoCliOptionTable table(kTable);
  return table;
}

const OptionEntry* FindOption(const std::string& name)
{
  // The table lists case variants as separate entries, such as "-roi" and "-ROI", which
  // ParseGeneralOptions stores in different fields, so a lookup must keep the case as written.
  return RazozoOptionTable().Find(name);
}

int ArgumentCount(const OptionEntry& entry, int argc, char** argv, int i)
{
  // Forwards to the static member of the machinery, so the built table is not needed here. The
  // entry should be one of kTable's, for example as returned by FindOption.
  return razozoCliOptionTable::ArgumentCount(entry, argc, argv, i);
}

std::string SuggestOption(const std::string& word)
{
  // The suggestion is drawn from the names of kTable's entries.
  return RazozoOptionTable().Suggest(word);
}

std::vector<std::string> FurtherOptionLines()
{
  // Passes kHelpColumn (28) as the column where each line's help text starts.
  return RazozoOptionTable().FurtherOptionLines(kHelpColumn);
}

int WarnUnknownOptions(int argc, char** argv)
{
  // Runs over the same shared table, so any name added to kTable stops being reported as unknown.
  return RazozoOptionTable().WarnUnknownOptions(argc, argv);
}

bool CheckOptionArguments(int argc, char** argv)
{
  // The argument kinds listed in each entry (Whole, Number, Text) are what this check holds the
  // words to. For example, "-MI" limits its third value to between 2 and kMaxHistogramBins.
  return RazozoOptionTable().CheckArguments(argc, argv);
}
