#include "app/razozoPresets.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/console.h"
#include "base/mevProcessor.h"
#include "app/razozoRunSettings.h"
#include "app/razozoWords.h"
#include "transform/mevTransformKind.h"

namespace {

struct Preset
{
  const char* name;
  const char* options;
};

// Measured with bench/preset_bench.sh; the README gives the figures. The
// fourth sampling value (-1: every volume) matters only for a series: its
// time axis is sampled once a volume, never between volumes.
const Preset kPresets[] = {
    {"rigid",
     "-engine fast -rig -Reg 3 -sub 8 8 8 -1 -sub 4 4 4 -1 -sub 2 2 2 -1 -smootht 4 2 0 -smoothr 4 2 0 -length 8 4 1 -regular 2 "
     "-steps 60 60 40"},
    {"rigid-fast", "-engine fast -rig -Reg 2 -sub 8 8 8 -1 -sub 4 4 4 -1 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -steps 40"},
    {"affine",
     "-engine fast -aff -rigidfirst 1 -Reg 3 -sub 8 8 8 -1 -sub 4 4 4 -1 -sub 2 2 2 -1 -smootht 4 2 0 -smoothr 4 2 0 -length 8 4 1 -regular 2 "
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

bool IsPresetOptionName(const std::string& word)
{
  return word[0] == '-' && !IsNumberString(word);
}

bool Contains(const std::vector<std::string>& words, const std::string& word)
{
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The words of a preset as it is run: its options, the progress report and,
// unless the command line sets "-threads" itself, `threads` threads.
std::vector<std::string> RunWords(const char* options, bool threadsGiven, int threads)
{
  std::vector<std::string> words = Words(options);
  words.push_back("-progress");
  if (!threadsGiven) {
    words.push_back("-threads");
    words.push_back(std::to_string(threads));
  }
  return words;
}

// Removes from words[1, end) every option named in `names` with the values
// that follow it (up to the next option name); answers how many words went.
size_t DropEarlier(std::vector<std::string>& words, size_t end, const std::vector<std::string>& names,
                   const std::string& preset)
{
  size_t dropped = 0;
  for (size_t k = 1; k < end - dropped;) {
    if (!IsOptionString(words[k]) || !Contains(names, words[k])) {
      ++k;
      continue;
    }
    size_t last = k + 1;
    while (last < end - dropped && !IsOptionString(words[last]))
      ++last;
    // A repeated flag changes nothing; a value the user meant is lost, so say so.
    if (last > k + 1)
      PrintWarning("%s before -preset %s is replaced by the preset's; give it after the preset to change it\n",
                   words[k].c_str(), preset.c_str());
    words.erase(words.begin() + static_cast<long>(k), words.begin() + static_cast<long>(last));
    dropped += last - k;
  }
  return dropped;
}

}  // namespace

int PresetThreadCount()
{
  return std::min(ProcessorCores(), kMaxThreads);
}

const char* PresetOptions(const std::string& name)
{
  for (const Preset& preset : kPresets)
    if (name == preset.name)
      return preset.options;
  return nullptr;
}

bool ChoosesSchedule(int argc, char** argv)
{
  // The options the presets set, less the kind words: a run that names
  // only a kind still runs the bare default schedule.
  std::vector<std::string> schedule = {"-preset", "-value", "-linesearch", "-line", "-linearsearch"};
  for (const Preset& preset : kPresets)
    for (const std::string& word : Words(preset.options))
      if (IsPresetOptionName(word) && !FindLinearKindWord(word))
        schedule.push_back(word);
  for (int i = 1; i < argc; ++i)
    if (Contains(schedule, argv[i]))
      return true;
  return false;
}

namespace {
std::string g_strExpandedPreset;
}  // namespace

const std::string& ExpandedPreset()
{
  return g_strExpandedPreset;
}

bool ExpandPresets(int argc, char** argv, std::vector<std::string>& expanded, int threads)
{
  g_strExpandedPreset.clear();
  expanded.assign(argv, argv + argc);
  const bool threadsGiven = Contains(expanded, "-threads");
  for (size_t i = 1; i < expanded.size(); ++i) {
    if (expanded[i] != "-preset")
      continue;
    const char* options = i + 1 < expanded.size() ? PresetOptions(expanded[i + 1]) : nullptr;
    if (!options) {
      PrintError("-preset needs one of: rigid, rigid-fast, affine\n");
      return false;
    }
    const std::string name = expanded[i + 1];
    g_strExpandedPreset = name;
    // Option names given after the preset; the preset drops its own
    // occurrences of them together with their values.
    std::vector<std::string> later;
    for (size_t k = i + 2; k < expanded.size(); ++k)
      if (IsOptionString(expanded[k]))
        later.push_back(expanded[k]);
    std::vector<std::string> kept, names;
    bool dropping = false;
    for (const std::string& word : RunWords(options, threadsGiven, threads)) {
      if (IsPresetOptionName(word)) {
        dropping = Contains(later, word);
        names.push_back(word);
      }
      if (!dropping)
        kept.push_back(word);
    }
    // Options given before the preset that it sets too give way to it, as
    // any option gives way to a later one: per-level lists never mix, and
    // only what follows the preset changes what it sets.
    i -= DropEarlier(expanded, i, names, name);
    expanded.erase(expanded.begin() + static_cast<long>(i), expanded.begin() + static_cast<long>(i) + 2);
    expanded.insert(expanded.begin() + static_cast<long>(i), kept.begin(), kept.end());
    i += kept.size() - 1;
  }
  return true;
}
