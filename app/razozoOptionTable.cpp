#include "app/razozoOptionTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/razozoWords.h"
#include "base/console.h"

namespace {

using S = OptionShape;

// Entries without syntax and help are described by the usage text.
const std::vector<OptionEntry> kTable = {
    {"-preset", S::kFixed, 1, "-preset rigid|rigid-fast|affine",
     "measured multi-level schedule; options written after it override its own"},
    {"-threads", S::kFixed, 1, "-threads n", "[1] threads of the similarity evaluation, 0: all cores; same result for every n"},
    {"-engine", S::kFixed, 1, "-engine fast|fd",
     "[fd] fast: exact NMI gradient and L-BFGS steps, as the presets use; fd: finite differences"},
    {"-rigidfirst", S::kFixed, 1, "-rigidfirst n", "[0] fast engine: the first n levels move only the rigid parameters"},
    {"-symmetric", S::kFixed, 0, "-symmetric",
     "fast engine: move both images halfway, so swapping target and source gives the inverse"},
    {"-halfway", S::kFixed, 1, "-halfway prefix",
     "with -symmetric: also write the halfway transformations, both images in halfway space and their picture"},
    {"-qc", S::kFixed, 1, "-qc file.png", "quality-control picture: three slices with the source edges before and after"},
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
    {"-mmi", S::kList, 0, "-mmi f...f", "mixture mutual information with weight f, multi-input related to -Reg"},
    {"-vpref", S::kFixed, 3, "-vpref w img. tol", "volume-preserving term of weight w on the source mask img., MI measures only"},
    {"-vptest", S::kFixed, 3, "-vptest w img. tol", "volume-preserving term of weight w on the target mask img., MI measures only"},
    {"-test", S::kFixed, 1, "-test img.", "same as -target"},
    {"-ref", S::kFixed, 1, "-ref img.", "same as -source"},
    {"-line", S::kList, 0, "-line i...i", "same as -linesearch"},
    {"-linearsearch", S::kList, 0, "-linearsearch i...i", "same as -linesearch"},
    {"-ffd", S::kFixed, 0, "-ffd", "free-form deformation: refused, only linear transformations are registered here"},
    {"-localaffines", S::kFixed, 0, "-localaffines", "locally affine registration: refused like -ffd"},
    {"-localaffine", S::kFixed, 0, "-localaffine", "same as -localaffines"},
    {"-localmatrix", S::kFixed, 0, "-localmatrix", "locally affine matrices: refused like -ffd"},
    {"-savelocalaffines", S::kFixed, 0, "-savelocalaffines", "for the locally affine kind only; no effect here"},
    {"-ffdmultislice", S::kFixed, 0, "-ffdmultislice",
     "multi-slice data smoothed within slices only, without the set-up of -multislice"},
    {"-multisliceffd", S::kFixed, 0, "-multisliceffd", "same as -ffdmultislice"},
    {"-diffeom", S::kFixed, 1, "-diffeom 0|1", "for the deformation kinds only; no effect here"},
    {"-regridding", S::kFixed, 3, "-regridding f f f", "for the deformation kinds only; no effect here"},
    {"-h", S::kFixed, 0, "-h", "alone: the short list of options, then waits for a number"},
    {"-H", S::kFixed, 0, "-H", "alone: the long list of options"},
    // Described by the usage text.
    {"-target", S::kFixed, 1, nullptr, nullptr},
    {"-source", S::kFixed, 1, nullptr, nullptr},
    {"-o", S::kFixed, 1, nullptr, nullptr},
    {"-notsaveimage", S::kFixed, 0, nullptr, nullptr},
    {"-sub", S::kSampling, 0, nullptr, nullptr},
    {"-roi", S::kFixed, 3, nullptr, nullptr},
    {"-ROI", S::kFixed, 3, nullptr, nullptr},
    {"-maskt", S::kFixed, 1, nullptr, nullptr},
    {"-maskr", S::kFixed, 1, nullptr, nullptr},
    {"-masktdi", S::kFixed, 1, nullptr, nullptr},
    {"-maskrdi", S::kFixed, 1, nullptr, nullptr},
    {"-smootht", S::kList, 0, nullptr, nullptr},
    {"-smoothr", S::kList, 0, nullptr, nullptr},
    {"-computeinverse", S::kFixed, 0, nullptr, nullptr},
    {"-Reg", S::kFixed, 1, nullptr, nullptr},
    {"-steps", S::kList, 0, nullptr, nullptr},
    {"-length", S::kList, 0, nullptr, nullptr},
    {"-regular", S::kList, 0, nullptr, nullptr},
    {"-linesearch", S::kList, 0, nullptr, nullptr},
    {"-rig", S::kFixed, 0, nullptr, nullptr},
    {"-scale", S::kFixed, 0, nullptr, nullptr},
    {"-aff", S::kFixed, 0, nullptr, nullptr},
    {"-pre", S::kPreAlignment, 0, nullptr, nullptr},
    {"-scaleimagesize", S::kFixed, 3, nullptr, nullptr},
    {"-dt", S::kNumbers, 3, nullptr, nullptr},
    {"-ds", S::kNumbers, 3, nullptr, nullptr},
    {"-dr", S::kNumbers, 3, nullptr, nullptr},
    {"-dk", S::kFixed, 1, nullptr, nullptr},
    {"-multislice", S::kFixed, 0, nullptr, nullptr},
    {"-MI", S::kFixed, 3, nullptr, nullptr},
    {"-MIIB", S::kBinning, 0, nullptr, nullptr},
    {"-mimg", S::kImagePairs, 0, nullptr, nullptr},
    {"-phase", S::kPhase, 0, nullptr, nullptr},
    {"-cc", S::kFixed, 0, nullptr, nullptr},
    {"-ssd", S::kFixed, 0, nullptr, nullptr},
    {"-je", S::kFixed, 0, nullptr, nullptr},
    {"-JE", S::kFixed, 1, nullptr, nullptr},
    {"-fdmi", S::kFixed, 0, nullptr, nullptr},
    {"-dim", S::kFixed, 1, nullptr, nullptr},
    {"-value", S::kFixed, 1, nullptr, nullptr},
};

// Column of the help text in the usage lines ("  <-target img.>" padded).
constexpr size_t kHelpColumn = 28;

bool IsNumberWord(int argc, char** argv, int k)
{
  return k < argc && !IsOptionString(argv[k]) && IsNumberString(argv[k]);
}

// Words after i up to the next option name.
int ListLength(int argc, char** argv, int i)
{
  int n = 0;
  while (i + n + 1 < argc && !IsOptionString(argv[i + n + 1]))
    ++n;
  return n;
}

int PreAlignmentCount(int argc, char** argv, int i)
{
  const int available = argc - 1 - i;
  if (available < 1)
    return 0;
  const char* form = argv[i + 1];
  if ((form[0] == 'r' || std::strcmp(form, "s") == 0 || std::strcmp(form, "t") == 0) && available >= 4)
    return 4;
  if (std::strcmp(form, "cbplus4") == 0 && available >= 3)
    return 3;
  if (std::strcmp(form, "alignz") == 0)
    return std::min(available, 5);
  return std::atoi(form) == 0 && available >= 2 ? 2 : 1;
}

int ImagePairsCount(int argc, char** argv, int i)
{
  if (!IsNumberWord(argc, argv, i + 1))
    return 0;
  const int n = std::atoi(argv[i + 1]);
  if (n < 1)
    return 1;
  int used = 1 + std::min(2 * n, argc - 2 - i);
  for (int k = 0; k < n && IsNumberWord(argc, argv, i + used + 1); ++k)
    ++used;
  return used;
}

int PhaseCount(int argc, char** argv, int i)
{
  if (i + 1 >= argc)
    return 0;
  int used = 1;
  if (IsNumberWord(argc, argv, i + 2) && IsNumberWord(argc, argv, i + 3) && IsNumberWord(argc, argv, i + 4))
    used += 3;
  if (i + used + 1 < argc && !IsOptionString(argv[i + used + 1]) && argv[i + used + 1][0] == 'm')
    ++used;
  return used;
}

size_t EditDistance(const std::string& a, const std::string& b)
{
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr size_t kNoMatch = 5;

}  // namespace

const std::vector<OptionEntry>& OptionTable()
{
  return kTable;
}

const OptionEntry* FindOption(const std::string& name)
{
  for (const OptionEntry& entry : kTable)
    if (name == entry.name)
      return &entry;
  return nullptr;
}

int ArgumentCount(const OptionEntry& entry, int argc, char** argv, int i)
{
  const int available = argc - 1 - i;
  switch (entry.shape) {
    case S::kFixed:
      return std::min(entry.count, available);
    case S::kList:
      return ListLength(argc, argv, i);
    case S::kNumbers: {
      int n = 0;
      while (n < entry.count && IsNumberWord(argc, argv, i + n + 1))
        ++n;
      return n;
    }
    case S::kSampling: {
      if (available < 3)
        return available;
      return IsNumberWord(argc, argv, i + 4) ? 4 : 3;
    }
    case S::kBinning:
      if (available < 1)
        return 0;
      return std::atoi(argv[i + 1]) == 5 && available >= 3 ? 3 : 1;
    case S::kPreAlignment:
      return PreAlignmentCount(argc, argv, i);
    case S::kImagePairs:
      return ImagePairsCount(argc, argv, i);
    case S::kPhase:
      return PhaseCount(argc, argv, i);
    case S::kOptionalWord:
      return available >= 1 && !IsOptionString(argv[i + 1]) ? 1 : 0;
  }
  return 0;
}

std::string SuggestOption(const std::string& word)
{
  // Short names are one or two edits from many others: the allowance
  // shrinks with the length of the shorter name, so "-x" suggests nothing.
  // Scores count half edits: a name differing only in case ("-reg") scores
  // 1 and wins over another name one edit away ("-ref").
  const size_t typed = word.size() > 1 ? word.size() - 1 : 0;
  std::string best;
  size_t bestScore = kNoMatch;
  for (const OptionEntry& entry : kTable) {
    const std::string name = entry.name;
    const size_t allowed = std::min<size_t>(2, std::min(typed, name.size() - 1) / 2);
    const size_t distance = EditDistance(word, name);
    size_t score = kNoMatch;
    if (distance > 0 && EditDistance(Lower(word), Lower(name)) == 0)
      score = 1;
    else if (distance <= allowed)
      score = 2 * distance;
    else if (typed >= 3 && name.compare(0, word.size(), word) == 0)
      score = 4;
    if (score < bestScore) {
      bestScore = score;
      best = name;
    }
  }
  return best;
}

std::vector<std::string> FurtherOptionLines()
{
  std::vector<std::string> lines = {"------------------------------------------------------", "  Further options"};
  for (const OptionEntry& entry : kTable) {
    if (!entry.help)
      continue;
    std::string line = std::string("  <") + entry.syntax + ">";
    line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
    lines.push_back(line + "(" + entry.help + ")");
  }
  return lines;
}

int WarnUnknownOptions(int argc, char** argv)
{
  int warnings = 0;
  for (int i = 1; i < argc; ++i) {
    if (const OptionEntry* entry = FindOption(argv[i])) {
      i += ArgumentCount(*entry, argc, argv, i);
      continue;
    }
    if (!IsOptionString(argv[i]))
      continue;
    const std::string suggestion = SuggestOption(argv[i]);
    if (suggestion.empty())
      PrintWarning("unknown option \"%s\"\n", argv[i]);
    else
      PrintWarning("unknown option \"%s\" (did you mean \"%s\"?)\n", argv[i], suggestion.c_str());
    ++warnings;
  }
  return warnings;
}
