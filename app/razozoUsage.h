#ifndef RAZOZO_APP_RAZOZOUSAGE_H
#define RAZOZO_APP_RAZOZOUSAGE_H

// Texts of the short ("-h", no arguments) and long ("-H") usage, one entry a
// line without the line end, and what the program says about itself; the
// help and the manual page are both made from them.

// "global linear registration of medical images", and the notice printed on
// every start.
extern const char* const kProgramSummary;
extern const char* const kNoticeLines[];
extern const int kNoticeLineCount;

// An option shown first by "-h": its name and, for one the option table
// describes by the usage text alone, its syntax and help.
struct razozoQuickOption
{
  const char* name;
  const char* syntax = nullptr;
  const char* help = nullptr;
};

// The usage line of a run with a preset, the options most runs need, and
// an example run.
extern const char* const kQuickUsage;
extern const razozoQuickOption kQuickOptions[];
extern const int kQuickOptionCount;
extern const char* const kQuickExample;

extern const char* const kShortUsageLines[];
extern const int kShortUsageLineCount;
extern const char* const kFullUsageLines[];
extern const int kFullUsageLineCount;

#endif
