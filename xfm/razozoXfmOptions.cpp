#include "xfm/razozoXfmOptions.h"

#include <cstring>
#include <functional>

namespace {

struct XfmOption
{
  const char* name;
  const char* argument;  // null for a flag
  const char* help;
  std::function<bool(const std::string& value, razozoXfmRecord& r, std::string& why)> store;
};

const std::vector<XfmOption>& Table()
{
  static const std::vector<XfmOption> table = {
      {"-image", "IMAGE", "describe: the image whose corners and centre the displacements are measured at",
       [](const std::string& v, razozoXfmRecord& r, std::string&) { r.image = v; return true; }},
      {"-target", "IMAGE", "the transformation's target (FLIRT's -ref, ITK's fixed): where its points start",
       [](const std::string& v, razozoXfmRecord& r, std::string&) { r.target = v; return true; }},
      {"-source", "IMAGE", "the transformation's source (FLIRT's -in, ITK's moving): where they land",
       [](const std::string& v, razozoXfmRecord& r, std::string&) { r.source = v; return true; }},
      {"-to", "aff|itk|fsl|ras", "the form to write (by default from the output's name: .AFF, .mat, .txt/.tfm)",
       [](const std::string& v, razozoXfmRecord& r, std::string& why) {
         r.formGiven = true;
         if (FormOfWord(v, r.form))
           return true;
         why = "-to " + v + ": not one of aff, itk, fsl, ras";
         return false;
       }},
      {"-h", nullptr, "this help", [](const std::string&, razozoXfmRecord& r, std::string&) { r.help = true; return true; }},
  };
  return table;
}

}  // namespace

bool ParseXfmOptions(int argc, char** argv, razozoXfmRecord& record, std::string& why)
{
  razozoXfmRecord r;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const XfmOption* option = nullptr;
    for (const XfmOption& entry : Table())
      if (word == entry.name || (word == "-help" && std::strcmp(entry.name, "-h") == 0))
        option = &entry;
    if (!option) {
      if (word.size() > 1 && word[0] == '-') {
        why = "unknown option \"" + word + "\" (razozo-xfm -h lists them)";
        return false;
      }
      if (r.command.empty())
        r.command = word;
      else
        r.positional.push_back(word);
      continue;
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
    const struct
    {
      const char* command;
      size_t least, most;
      const char* files;
    } commands[] = {{"describe", 1, 1, "FILE"},
                    {"invert", 2, 2, "IN OUT"},
                    {"compose", 2, 1000, "OUT FILE[,inv]..."},
                    {"convert", 2, 2, "IN OUT"}};
    bool known = false;
    for (const auto& c : commands)
      if (r.command == c.command) {
        known = true;
        if (r.positional.size() < c.least || r.positional.size() > c.most) {
          why = r.command + " takes " + c.files;
          return false;
        }
      }
    if (!known) {
      why = r.command.empty() ? "no command (razozo-xfm -h)"
                              : "unknown command \"" + r.command + "\" (describe, invert, compose, convert)";
      return false;
    }
    if (r.command == "convert" && !r.formGiven) {
      why = "convert needs -to aff|itk|fsl|ras";
      return false;
    }
  }
  record = r;
  return true;
}

std::string XfmUsage()
{
  std::string text =
      "usage: razozo-xfm describe FILE [-image IMAGE]\n"
      "       razozo-xfm invert IN OUT\n"
      "       razozo-xfm compose OUT FILE[,inv] FILE[,inv]...      (same order as razozo-apply's -t list)\n"
      "       razozo-xfm convert IN OUT -to aff|itk|fsl|ras [-target IMAGE -source IMAGE]\n"
      "A FILE is .AFF, ITK text, FSL .mat or RAS 4x4 text, optionally FILE,inv,target=IMAGE,source=IMAGE.\n";
  for (const XfmOption& o : Table()) {
    const std::string head = std::string(o.name) + (o.argument ? std::string(" ") + o.argument : "");
    text += "  " + head + std::string(head.size() < 24 ? 24 - head.size() : 1, ' ') + o.help + "\n";
  }
  return text;
}
