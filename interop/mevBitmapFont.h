#ifndef RAZOZO_INTEROP_MEVBITMAPFONT_H
#define RAZOZO_INTEROP_MEVBITMAPFONT_H

// A 5x7 bitmap font for captions: digits, capital letters (small letters
// are drawn as capitals) and a few signs. Each glyph is seven rows of five
// bits, the leftmost pixel in bit 4.

#include <cstdint>

// The rows of a character's glyph; unknown characters are blank.
const uint8_t* GlyphRows(char c);

constexpr int kGlyphWidth = 5, kGlyphHeight = 7;

#endif
