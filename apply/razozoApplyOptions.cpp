#include "apply/razozoApplyOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "imageio/mevNiftiVolumes.h"

namespace {

struct ApplyOption
{
  const char* name;
  const char* argument;  // null for a flag
  const char* help;
  // Stores the argument; false with the reason.
  std::function<bool(const std::string& value, razozoApplyRecord& r, std::string& why)> store;
};

bool Number(const std::string& option, const std::string& value, double low, double high, double& out,
            std::string& why)
{
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !std::isfinite(v)) {
    why = option + " " + value + ": not a number";
    return false;
  }
  if (v < low || v > high) {
    char range[96];
    std::snprintf(range, sizeof(range), "%g to %g", low, high);
    why = option + " " + value + ": out of range (" + range + ")";
    return false;
  }
  out = v;
  return true;
}

const std::vector<ApplyOption>& Table()
{
  static const std::vector<ApplyOption> table = {
      {"-ref", "GRID", "the image whose grid (size, spacing, qform and sform with their codes) the output takes",
       [](const std::string& v, razozoApplyRecord& r, std::string&) { r.reference = v; return true; }},
      {"-in", "IMAGE", "the image to resample (3-D, or 4-D volume by volume)",
       [](const std::string& v, razozoApplyRecord& r, std::string&) { r.input = v; return true; }},
      {"-o", "OUT", "the output image (.nii or .nii.gz)",
       [](const std::string& v, razozoApplyRecord& r, std::string&) { r.output = v; return true; }},
      {"-t", "FILE[,inv][,target=IMAGE][,source=IMAGE]",
       "a transformation (.AFF, ITK text, FSL .mat, RAS 4x4), repeatable: the first maps reference-world points "
       "into the next world, the last into the input's",
       [](const std::string& v, razozoApplyRecord& r, std::string& why) {
         mevChainEntry entry;
         if (!ParseChainEntry(v, entry, why)) {
           why = "-t " + why;
           return false;
         }
         r.chain.push_back(entry);
         return true;
       }},
      {"-interp", "nearest|linear|cubic|sinc|label", "interpolation (linear by default)",
       [](const std::string& v, razozoApplyRecord& r, std::string& why) {
         if (ParseInterpolation(v, r.interpolation))
           return true;
         why = "-interp " + v + ": not one of nearest, linear, cubic, sinc, label";
         return false;
       }},
      {"-type", "keep|uint8|int16|int32|float32", "output voxel type (keep: the input's, by default)",
       [](const std::string& v, razozoApplyRecord& r, std::string& why) {
         if (v == "keep") {
           r.datatype = 0;
           return true;
         }
         if (DatatypeOfWord(v, r.datatype))
           return true;
         why = "-type " + v + ": not one of keep, uint8, int16, int32, float32";
         return false;
       }},
      {"-pad", "VALUE", "value of points outside the input (0 by default)",
       [](const std::string& v, razozoApplyRecord& r, std::string& why) {
         return Number("-pad", v, -3.4e38, 3.4e38, r.pad, why);
       }},
      {"-threads", "N", "threads (0, the default: every core); the output is the same for every N",
       [](const std::string& v, razozoApplyRecord& r, std::string& why) {
         double n = 0;
         if (!Number("-threads", v, 0, 256, n, why))
           return false;
         if (n != std::floor(n)) {
           why = "-threads " + v + ": not a whole number";
           return false;
         }
         r.threads = static_cast<int>(n);
         return true;
       }},
      {"-voxel", "MM", "resample the reference's field of view with isotropic voxels of this size",
       [](const std::string& v, razozoApplyRecord& r, std::string& why) {
         if (!Number("-voxel", v, 1e-3, 1e3, r.voxel, why))
           return false;
         return true;
       }},
      {"-mats", "FILE", "one world matrix per volume of a 4-D input (reference volume to that volume), after the chain",
       [](const std::string& v, razozoApplyRecord& r, std::string&) { r.volumeMatrices = v; return true; }},
      {"-h", nullptr, "this help", [](const std::string&, razozoApplyRecord& r, std::string&) { r.help = true; return true; }},
  };
  return table;
}

}  // namespace

bool ParseApplyOptions(int argc, char** argv, razozoApplyRecord& record, std::string& why)
{
  razozoApplyRecord r;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const ApplyOption* option = nullptr;
    for (const ApplyOption& entry : Table())
      if (word == entry.name || (word == "-help" && std::strcmp(entry.name, "-h") == 0))
        option = &entry;
    if (!option) {
      why = "unknown option \"" + word + "\" (razozo-apply -h lists them)";
      return false;
    }
    std::string value;
    if (option->argument) {
      if (i + 1 >= argc) {
        why = word + " needs " + option->argument;
        return false;
      }
      value = argv[++i];
    }
    if (!option->store(value, r, why))
      return false;
  }
  if (!r.help) {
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

std::string ApplyUsage()
{
  std::string text =
      "usage: razozo-apply -ref GRID -in IMAGE -o OUT [-t FILE[,inv]]... [-interp nearest|linear|cubic|sinc|label]\n"
      "                    [-type keep|uint8|int16|int32|float32] [-pad VALUE] [-threads N]\n"
      "Resamples IMAGE onto the grid of GRID through a chain of transformations.\n";
  size_t width = 0;
  for (const ApplyOption& o : Table())
    width = std::max(width, std::strlen(o.name) + 1 + (o.argument ? std::strlen(o.argument) : 0));
  for (const ApplyOption& o : Table()) {
    std::string head = std::string(o.name) + (o.argument ? std::string(" ") + o.argument : "");
    if (head.size() > 30)
      text += "  " + head + "\n  " + std::string(32, ' ') + o.help + "\n";
    else
      text += "  " + head + std::string(32 - head.size(), ' ') + o.help + "\n";
  }
  return text;
}
