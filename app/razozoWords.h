#ifndef RAZOZO_APP_RAZOZOWORDS_H
#define RAZOZO_APP_RAZOZOWORDS_H

// The two word tests of the option parsers.

#include <string>

// True for an option name: after trimming, longer than one character, starts
// with '-' and the second character is neither a digit nor '.'. So -v, -sub
// and -x1 are option names; -1, -0.5, -.5 and a lone - are values.
bool IsOptionString(const std::string& text);

// True when atof gives a finite non-zero value, or when the text is a
// spelling of zero (0, -0.0, +.0). "abc" and "" are not numbers.
bool IsNumberString(const std::string& text);

#endif
