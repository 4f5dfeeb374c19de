#ifndef RAZOZO_INTEROP_MEVCANVAS_H
#define RAZOZO_INTEROP_MEVCANVAS_H

// An RGB picture drawn in memory and written as PNG (libpng): the
// pictures for people (the quality-control picture, the motion plot)
// draw on it with points, lines and the 5x7 caption font.

#include <cstdint>
#include <string>
#include <vector>

struct mevRgb
{
  uint8_t r, g, b;
};

constexpr int kTextScale = 2;  // caption pixels per font pixel

struct mevCanvas
{
  int width, height;
  std::vector<uint8_t> pixels;
  mevCanvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
  // Points outside the picture are ignored.
  void Set(int x, int y, mevRgb c);
  void Text(int x, int y, const std::string& text, mevRgb colour);
  // A straight line of one pixel's width, both ends drawn.
  void Line(int x0, int y0, int x1, int y1, mevRgb colour);
  void Fill(int left, int top, int width, int height, mevRgb colour);
};

// Width in pixels of a caption text.
int TextWidth(const std::string& text);

// Writes the picture under a temporary name and commits it (inside an
// output batch, with the batch); false when it cannot be written.
bool WritePng(const std::string& fileName, const mevCanvas& canvas);

// The PNG file's bytes in memory (for pages that carry their pictures):
// the canvas as RGB, or an 8-bit picture of `indices` (width x height, row
// by row) into `palette` (at most 256 colours), a third of the bytes for
// pictures of few colours.
std::string EncodePng(const mevCanvas& canvas);
std::string EncodeIndexedPng(int width, int height, const std::vector<uint8_t>& indices,
                             const std::vector<mevRgb>& palette);

#endif
