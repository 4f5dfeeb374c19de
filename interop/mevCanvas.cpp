/*
 * Draws into an RGB byte buffer and encodes it as PNG with libpng. Every drawing call ends in Set,
 * which clips to the picture, so lines, fills and text may run past the edges. WriteRows holds the
 * libpng steps shared by the file writer and the in-memory encoders. The file writer writes under
 * a temporary name and commits it, while the encoders gather bytes in a string and return an empty
 * string on any failure.
 */
#include "interop/mevCanvas.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "base/mevFileName.h"
#include "interop/mevBitmapFont.h"

void mevCanvas::Set(int x, int y, mevRgb c)
{
  if (x < 0 || y < 0 || x >= width || y >= height)
    return;
  // Pixels are stored row by row at 3 bytes each, so (x, y) starts at (y·width + x)·3; widening to
  // size_t first keeps the product out of int range.
  uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
  p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

void mevCanvas::Text(int x, int y, const std::string& text, mevRgb colour)
{
  for (char c : text) {
    const uint8_t* rows = GlyphRows(c);
    // Bit 0x10 >> column maps column 0 to bit 4. Each set font pixel becomes a kTextScale square:
    // with scale 2, k runs 0 to 3, k % 2 gives the x offset and k / 2 the y offset.
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int column = 0; column < kGlyphWidth; ++column)
        if (rows[row] & (0x10 >> column))
          for (int k = 0; k < kTextScale * kTextScale; ++k)
            Set(x + column * kTextScale + k % kTextScale, y + row * kTextScale + k / kTextScale, colour);
    // Each character advances by its width plus one gap pixel, all scaled, which is 12 pixels;
    // TextWidth uses the same step, so "AB" measures 24 including the trailing gap.
    x += (kGlyphWidth + 1) * kTextScale;
  }
}

void mevCanvas::Line(int x0, int y0, int x1, int y1, mevRgb colour)
{
  // Bresenham: every step moves one pixel along the longer axis.
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    Set(x0, y0, colour);
    if (x0 == x1 && y0 == y1)
      return;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

void mevCanvas::Fill(int left, int top, int w, int h, mevRgb colour)
{
  // A zero or negative w or h draws nothing.
  for (int y = top; y < top + h; ++y)
    for (int x = left; x < left + w; ++x)
      Set(x, y, colour);
}

int TextWidth(const std::string& text)
{
  return static_cast<int>(text.size()) * (kGlyphWidth + 1) * kTextScale;
}

namespace {

// The rows of one picture: RGB (3 bytes a pixel) or palette indices (1).
struct Picture
{
  int width, height;
  const uint8_t* rows;
  const std::vector<mevRgb>* palette;  // null for RGB
};

// libpng reports errors by longjmp: nothing here changes after setjmp.
// `file` null: the caller has set its own write function.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, const Picture& picture)
{
  // A libpng error jumps back here with a nonzero value and the function returns false; the caller
  // still destroys the structs.
  if (setjmp(png_jmpbuf(png)) != 0)
    return false;
  if (file)
    png_init_io(png, file);
  // Level 1 and one fixed row filter (the difference from the pixel on the
  // left): several times faster than the default level and libpng's trial
  // of every filter on every row, for a slightly larger file; the picture
  // is the same.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  // Palette rows hold one index byte per pixel, RGB rows three bytes.
  const int bytesPerPixel = picture.palette ? 1 : 3;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               picture.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  if (picture.palette) {
    for (const mevRgb& c : *picture.palette)
      colours.push_back({c.r, c.g, c.b});
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  }
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y)
    png_write_row(png, const_cast<uint8_t*>(&picture.rows[static_cast<size_t>(y) * picture.width * bytesPerPixel]));
  png_write_end(png, nullptr);
  return true;
}

void AppendToString(png_structp png, png_bytep data, png_size_t length)
{
  // The I/O pointer is the string that Encode registered with png_set_write_fn.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

std::string Encode(const Picture& picture)
{
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // The write function is set before WriteRows, which gets a null file so that png_init_io is
  // skipped.
  if (png && info)
    png_set_write_fn(png, &bytes, AppendToString, nullptr);
  const bool ok = png && info && WriteRows(png, info, nullptr, picture);
  // A null is passed for each struct that was never created, so destruction also covers a partial
  // setup.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return ok ? bytes : std::string();
}

}  // namespace

bool WritePng(const std::string& fileName, const mevCanvas& canvas)
{
  const std::string temporary = TemporaryNameFor(fileName);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && WriteRows(png, info, file, {canvas.width, canvas.height, canvas.pixels.data(), nullptr});
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // The result of fclose counts as well, since buffered bytes may fail to reach the file only at
  // close.
  ok = std::fclose(file) == 0 && ok;
  // The commit runs only when everything so far succeeded; otherwise the temporary file is
  // removed.
  if (!ok || !CommitTemporaryFile(temporary, fileName)) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string EncodePng(const mevCanvas& canvas)
{
  return Encode({canvas.width, canvas.height, canvas.pixels.data(), nullptr});
}

std::string EncodeIndexedPng(int width, int height, const std::vector<uint8_t>& indices,
                             const std::vector<mevRgb>& palette)
{
  // This needs 1 to 256 colours and exactly width × height indices; for example, a 100×50 picture
  // needs 5000.
  if (palette.empty() || palette.size() > 256 || indices.size() != static_cast<size_t>(width) * height)
    return std::string();
  return Encode({width, height, indices.data(), &palette});
}
