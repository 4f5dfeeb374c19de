#ifndef RAZOZO_CLI_RAZOZOCLIWORDS_H
#define RAZOZO_CLI_RAZOZOCLIWORDS_H

// The word tests of every option parser of the project.

#include <string>

// True for an option name: after trimming, longer than one character, starts
// with '-' and the second character is neither a digit nor '.'. So -v, -sub
// and -x1 are option names; -1, -0.5, -.5 and a lone - are values.
bool IsOptionString(const std::string& text);

// True when atof gives a finite non-zero value, or when the text is a
// spelling of zero (0, -0.0, +.0). "abc" and "" are not numbers.
bool IsNumberString(const std::string& text);

// True when the whole word (blanks around it aside) is an integer that atoi
// reads as written: digits with an optional sign, and an optional point
// followed by zeros only ("60", "-3", "2.0"). "2.9", "1e3", "nan", "abc" and
// values beyond int are not. The value is stored in *value.
bool ReadWholeNumber(const std::string& text, long long* value);

// The value of a word the option table has already checked as a whole
// number (Whole(...)), as an int.
int WholeValue(const std::string& word);

// True when the whole word (blanks around it aside) is a number spelling
// that atof reads entirely ("0.5", "-1e3", "nan", "inf"); "abc", "3mm" and
// "" are not. Finiteness is the caller's concern.
bool IsNumberSpelling(const std::string& text);

#endif
