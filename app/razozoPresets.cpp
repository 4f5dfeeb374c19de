#include "app/razozoPresets.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/console.h"
#include "app/razozoWords.h"

namespace {

struct Preset
{
  const char* name;
  const char* options;
};

// Measured with bench/preset_bench.sh; the README gives the figures.
const Preset kPresets[] = {
    {"rigid",
     "-engine fast -rig -Reg 3 -sub 8 8 8 -sub 4 4 4 -sub 2 2 2 -smootht 4 2 0 -smoothr 4 2 0 -length 8 4 1 -regular 2 "
     "-steps 60 60 40"},
    {"rigid-fast", "-engine fast -rig -Reg 2 -sub 8 8 8 -sub 4 4 4 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -steps 40"},
    {"affine",
     "-engine fast -aff -rigidfirst 1 -Reg 3 -sub 8 8 8 -sub 4 4 4 -sub 2 2 2 -smootht 4 2 0 -smoothr 4 2 0 -length 8 4 1 -regular 2 "
     "-steps 60 60 40"},
};

std::vector<std::string> Words(const char* text)
{
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word)
    words.push_back(word);
  return words;
}

}  // namespace

const char* PresetOptions(const std::string& name)
{
  for (const Preset& preset : kPresets)
    if (name == preset.name)
      return preset.options;
  return nullptr;
}

bool ExpandPresets(int argc, char** argv, std::vector<std::string>& expanded)
{
  expanded.assign(argv, argv + argc);
  for (size_t i = 1; i < expanded.size(); ++i) {
    if (expanded[i] != "-preset")
      continue;
    const char* options = i + 1 < expanded.size() ? PresetOptions(expanded[i + 1]) : nullptr;
    if (!options) {
      PrintError("-preset needs one of: rigid, rigid-fast, affine\n");
      return false;
    }
    // Option names given after the preset; the preset drops its own
    // occurrences of them together with their values.
    std::vector<std::string> later;
    for (size_t k = i + 2; k < expanded.size(); ++k)
      if (IsOptionString(expanded[k]))
        later.push_back(expanded[k]);
    std::vector<std::string> kept;
    bool dropping = false;
    for (const std::string& word : Words(options)) {
      if (word[0] == '-' && !IsNumberString(word))
        dropping = std::find(later.begin(), later.end(), word) != later.end();
      if (!dropping)
        kept.push_back(word);
    }
    expanded.erase(expanded.begin() + static_cast<long>(i), expanded.begin() + static_cast<long>(i) + 2);
    expanded.insert(expanded.begin() + static_cast<long>(i), kept.begin(), kept.end());
    i += kept.size() - 1;
  }
  return true;
}
