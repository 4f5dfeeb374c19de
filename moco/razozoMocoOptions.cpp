#include "moco/razozoMocoOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/console.h"

namespace {

using A = razozoMocoArgument;

const razozoMocoOption kOptions[] = {
    {"-in", A::kFile, "SERIES", "the 4-D series to correct"},
    {"-o", A::kFile, "PREFIX", "prefix of every output (PREFIX.nii.gz, _mean.nii.gz, .par, _motion.tsv, _mats.txt, _motion.png, _qc.png)"},
    {"-refvol", A::kVolume, "N", "register to volume N (from 0; default: the middle volume)"},
    {"-reffile", A::kFile, "IMAGE", "register to a separate 3-D image of the volumes' grid (e.g. a single-band reference)"},
    {"-mean", A::kNone, "", "register to the mean: to the middle volume first, then to the mean of the corrected volumes"},
    {"-interp", A::kInterpolation, "linear|cubic|sinc", "interpolation of the corrected series (default linear)"},
    {"-t", A::kFile, "FILE", "a further transformation (.AFF, GRID world -> reference world), with -ref"},
    {"-ref", A::kFile, "GRID", "the grid the corrected series is written onto, with -t"},
    {"-mask", A::kFile, "IMAGE", "reference-space mask: only its non-zero voxels are sampled"},
    {"-fd-radius", A::kMillimetres, "MM", "radius turning rotations into displacement for FD (default 50)"},
    {"-fd-threshold", A::kMillimetres, "MM", "FD above which the plot marks a volume (default 0.5)"},
    {"-threads", A::kThreads, "N", "threads sharing the volumes (default 0: one a core; the result is the same for any N)"},
    {"-v", A::kVerbosity, "N", "verbosity (0: errors and warnings only)"},
    {"-h", A::kNone, "", "this help"},
    {nullptr, A::kNone, nullptr, nullptr},
};

const razozoMocoOption* Find(const char* name)
{
  for (const razozoMocoOption* o = kOptions; o->name; ++o)
    if (std::strcmp(o->name, name) == 0)
      return o;
  return nullptr;
}

// A whole number, all of the word, within [low, high].
bool ReadWhole(const char* word, long low, long high, long& value)
{
  char* end = nullptr;
  errno = 0;
  value = std::strtol(word, &end, 10);
  return *word && end && *end == '\0' && errno == 0 && value >= low && value <= high;
}

bool ReadPositive(const char* word, double& value)
{
  char* end = nullptr;
  errno = 0;
  value = std::strtod(word, &end);
  return *word && end && *end == '\0' && errno == 0 && std::isfinite(value) && value > 0.0;
}

bool Refuse(const razozoMocoOption& o, const char* word, const char* wanted)
{
  PrintError("%s needs %s, not \"%s\"\n", o.name, wanted, word);
  return false;
}

bool Apply(const razozoMocoOption& o, const char* word, razozoMocoSettings& s)
{
  const std::string name = o.name;
  long whole = 0;
  double number = 0.0;
  switch (o.argument) {
    case A::kNone:
      if (name == "-mean")
        s.mean = true;
      else
        s.help = true;
      return true;
    case A::kFile:
      if (!*word)
        return Refuse(o, word, "a file name");
      if (name == "-in")
        s.series = word;
      else if (name == "-o")
        s.prefix = word;
      else if (name == "-reffile")
        s.referenceFile = word;
      else if (name == "-t")
        s.transformFile = word;
      else if (name == "-ref")
        s.gridFile = word;
      else
        s.maskFile = word;
      return true;
    case A::kVolume:
      if (!ReadWhole(word, 0, 1L << 30, whole))
        return Refuse(o, word, "a volume number from 0");
      s.referenceVolume = static_cast<int>(whole);
      return true;
    case A::kThreads:
      if (!ReadWhole(word, 0, 256, whole))
        return Refuse(o, word, "a whole number from 0 to 256");
      s.threads = static_cast<int>(whole);
      return true;
    case A::kMillimetres:
      if (!ReadPositive(word, number))
        return Refuse(o, word, "a positive number of mm");
      (name == "-fd-radius" ? s.fdRadius : s.fdThreshold) = number;
      return true;
    case A::kInterpolation:
      if (std::strcmp(word, "linear") == 0)
        s.interpolation = mevInterpolation::kLinear;
      else if (std::strcmp(word, "cubic") == 0)
        s.interpolation = mevInterpolation::kCubic;
      else if (std::strcmp(word, "sinc") == 0)
        s.interpolation = mevInterpolation::kSinc;
      else
        return Refuse(o, word, "linear, cubic or sinc");
      return true;
    case A::kVerbosity:
      if (!ReadWhole(word, -1000, 1000, whole))
        return Refuse(o, word, "a whole number");
      s.verbosity = static_cast<int>(whole);
      return true;
  }
  return false;
}

}  // namespace

const razozoMocoOption* MocoOptionTable()
{
  return kOptions;
}

bool ParseMocoOptions(int argc, char** argv, razozoMocoSettings& s)
{
  int references = 0;
  for (int i = 1; i < argc; ++i) {
    const razozoMocoOption* o = Find(argv[i]);
    if (!o) {
      PrintError("unknown option \"%s\" (razozo-moco -h lists the options)\n", argv[i]);
      return false;
    }
    const char* word = "";
    if (o->argument != A::kNone) {
      if (i + 1 >= argc) {
        PrintError("%s needs %s\n", o->name, o->value);
        return false;
      }
      word = argv[++i];
    }
    if (!Apply(*o, word, s))
      return false;
    const std::string name = o->name;
    references += name == "-refvol" || name == "-reffile" || name == "-mean";
  }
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
  if (s.transformFile.empty() != s.gridFile.empty()) {
    PrintError("-t and -ref go together: the transformation and the grid it maps from\n");
    return false;
  }
  return true;
}

std::string MocoUsage()
{
  std::string text =
      "usage: razozo-moco -in SERIES -o PREFIX [-refvol N | -reffile IMAGE | -mean] [-interp linear|cubic|sinc]\n"
      "                   [-t FILE -ref GRID] [-fd-radius MM] [-threads N]\n"
      "Corrects head motion in a 4-D series: every volume registered rigidly to one reference.\n\n";
  for (const razozoMocoOption* o = kOptions; o->name; ++o) {
    std::string head = std::string("  ") + o->name + (*o->value ? std::string(" ") + o->value : std::string());
    head.resize(std::max<size_t>(head.size() + 1, 28), ' ');
    text += head + o->help + "\n";
  }
  return text;
}
