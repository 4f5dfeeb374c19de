#ifndef RAZOZO_APP_RAZOZOUSAGE_H
#define RAZOZO_APP_RAZOZOUSAGE_H

// Texts of the short ("-h", no arguments) and long ("-H") usage, one entry a
// line without the line end.

extern const char* const kShortUsageLines[];
extern const int kShortUsageLineCount;
extern const char* const kFullUsageLines[];
extern const int kFullUsageLineCount;

#endif
