/*
 * Lays out a mosaic of image slices, then turns one image's values on it into an indexed PNG and
 * page HTML. The constructor fixes each panel's place in the mosaic and gives it a world-space
 * grid of its pixels. Sample reads one image on those grids. Boundary and Png take that result, so
 * all three must use the same mevReportSlices. Boundary finds the edge of the brighter tissue with
 * two Otsu levels, and Png maps values to a grey palette and paints that boundary mask over it.
 * LetterOverlay, FlickerView and StillView wrap the pictures with orientation letters for the
 * page.
 */
#include "interop/mevReportPanels.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "interop/mevCanvas.h"
#include "interop/mevQualityPicture.h"
#include "interop/mevReportPage.h"

namespace {

constexpr int kGap = 3;  // pixels between panels
// Palette: grey levels 0..kGreyLevels-1, then the boundary and the gaps.
constexpr int kGreyLevels = 254;
// Indices 254 and 255 sit past the greys, so no grey value collides with the boundary or gap
// colour; Png clamps greys to 253.
constexpr uint8_t kBoundary = 254, kBackground = 255;

// Index k holds grey round(255·k/253): k = 0 is black, k = 1 gives 1 and k = 253 is white. Index
// 254 is the boundary colour and 255 the gap colour, 256 entries in all, the most an 8-bit palette
// holds.
std::vector<mevRgb> Palette()
{
  std::vector<mevRgb> palette;
  for (int k = 0; k < kGreyLevels; ++k) {
    const auto level = static_cast<uint8_t>(std::lround(255.0 * k / (kGreyLevels - 1)));
    palette.push_back({level, level, level});
  }
  palette.push_back({255, 64, 32});
  palette.push_back({24, 28, 36});
  return palette;
}

// Zeros are left out, as are values that are not finite; with `stride` 4 only every fourth value
// of each slice is looked at, counted from the slice's start.
std::vector<float> NonZero(const mevSliceValues& image, size_t stride = 1)
{
  std::vector<float> values;
  for (const auto& slice : image)
    for (size_t k = 0; k < slice.size(); k += stride)
      if (slice[k] != 0.0f && std::isfinite(slice[k]))
        values.push_back(slice[k]);
  return values;
}

// The window is the 1 % and 99.5 % ranks of the sampled values. With 1000 values, lowRank is 10
// and highRank 995; with a single value both are 0. With no values the window stays 0..1.
void Window(const mevSliceValues& image, float& low, float& high)
{
  // Every few values are enough for two percentiles of a picture.
  std::vector<float> values = NonZero(image, 4);
  low = 0.0f, high = 1.0f;
  if (values.empty())
    return;
  const size_t lowRank = values.size() / 100, highRank = std::min(values.size() - 1, values.size() * 995 / 1000);
  // The first nth_element puts every value not above `high` before highRank, so the second one
  // only has to search that front part for the low rank.
  std::nth_element(values.begin(), values.begin() + static_cast<long>(highRank), values.end());
  high = values[highRank];
  std::nth_element(values.begin(), values.begin() + static_cast<long>(lowRank),
                   values.begin() + static_cast<long>(highRank));
  // The low end never rises above zero, so a positive-only image keeps 0 as black.
  low = std::min(0.0f, values[lowRank]);
  // All values equal and negative, say −3, give low = high = −3. The window then becomes −3..−2,
  // so Png's scale stays finite.
  if (high <= low)
    high = low + 1.0f;
}

// Otsu's level of the values inside [from, to]: the split of a 256-bin
// histogram with the largest between-class variance.
float OtsuLevel(const std::vector<float>& values, float from, float to)
{
  constexpr int kBins = 256;
  double histogram[kBins] = {};
  double count = 0.0, sum = 0.0;
  for (float v : values)
    if (v >= from && v <= to) {
      // Needs from < to. A value's bin is floor((v − from)/(to − from)·256), and v == to is
      // clamped into the last bin. `sum` adds bin numbers, not values, so the class means below
      // are in bin units.
      const int bin = std::min(kBins - 1, static_cast<int>((v - from) / (to - from) * kBins));
      histogram[bin] += 1.0;
      count += 1.0;
      sum += bin;
    }
  double below = 0.0, belowSum = 0.0, best = -1.0;
  int split = kBins / 2;
  // Split k puts bins 0..k below. below·above·difference² is the between-class variance times
  // count², so its largest value picks the same split. When every value lands in one bin, no split
  // has two classes and split stays 128.
  for (int k = 0; k < kBins - 1; ++k) {
    below += histogram[k];
    belowSum += histogram[k] * k;
    const double above = count - below;
    if (below <= 0.0 || above <= 0.0)
      continue;
    const double difference = belowSum / below - (sum - belowSum) / above;
    const double between = below * above * difference * difference;
    if (between > best) {
      best = between;
      split = k;
    }
  }
  // The level is the upper edge of bin `split`: with from 0, to 256 and split 99 it is 100. Split
  // is at most 254, so the level stays below `to`.
  return from + (to - from) * (split + 1) / kBins;
}

// The brighter tissue's level: Otsu's level inside the foreground, which
// is itself above Otsu's level of the whole range.
float BoundaryLevel(const mevSliceValues& image)
{
  const std::vector<float> values = NonZero(image, 2);
  if (values.empty())
    return 0.0f;
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  // If all non-zero values are equal, that value is the level, and Boundary's strict "above" test
  // then finds nothing inside.
  if (*most <= *least)
    return *most;
  // The second call's range [foreground, most] is non-empty, because OtsuLevel returns less than
  // `to`.
  const float foreground = OtsuLevel(values, *least, *most);
  return OtsuLevel(values, foreground, *most);
}

float Spacing(const mevImageInfo& grid, int axis)
{
  // A zero or non-finite spacing counts as 1, so a panel's aspect never becomes zero or NaN.
  const float s = std::fabs(grid.m_fSpacing[axis]);
  return s > 0.0f && std::isfinite(s) ? s : 1.0f;
}

// Whether voxel axis `axis` points to L, P or I: a panel then runs it
// right to left (or top to bottom), so that every panel shows R, A or S to
// the right and to the top whatever order the voxels are stored in.
bool PointsBack(const mevImageInfo& grid, int axis)
{
  // Column `axis` of the image-to-world matrix is that voxel axis's direction in world space.
  const float direction[3] = {grid.m_fImageToWorldMatrix[0][axis], grid.m_fImageToWorldMatrix[1][axis],
                              grid.m_fImageToWorldMatrix[2][axis]};
  const char letter = WorldDirectionLetter(direction);
  return letter == 'L' || letter == 'P' || letter == 'I';
}

// The grid of a panel's pixels: pixel (i, j) at the world point of the
// voxel coordinates its centre covers, u across (from its far end when
// `flipU`) and v up from the bottom (down from the top when `flipV`), the
// third axis at `index`.
mevImageInfo PanelGrid(const mevImageInfo& grid, int u, int v, int fixed, int index, int width, int height, bool flipU,
                       bool flipV)
{
  mevImageInfo panel = grid;
  // du and dv are voxels per panel pixel: 182 voxels over 167 pixels give du ≈ 1.09.
  const float du = static_cast<float>(grid.m_iSize[u]) / width, dv = static_cast<float>(grid.m_iSize[v]) / height;
  float voxel[3];
  // Pixel centre i lies at voxel coordinate (i + 0.5)·du − 0.5; for du = 1, pixel 0 is voxel 0.
  // Flipped, pixel 0 starts at the far end and steps back. Panel y runs down, so v normally starts
  // at its far end, and flipV makes it start at the near one.
  voxel[u] = flipU ? grid.m_iSize[u] - 0.5f * du - 0.5f : 0.5f * du - 0.5f;
  voxel[v] = flipV ? 0.5f * dv - 0.5f : grid.m_iSize[v] - 0.5f * dv - 0.5f;
  voxel[fixed] = static_cast<float>(index);
  const auto& M = grid.m_fImageToWorldMatrix;
  // Columns 0 and 1 step one pixel along u and v, with the signs chosen above. Column 2 keeps the
  // fixed axis, and column 3 is the world point of pixel (0, 0) on slice `index`.
  for (int row = 0; row < 3; ++row) {
    panel.m_fImageToWorldMatrix[row][0] = M[row][u] * (flipU ? -du : du);
    panel.m_fImageToWorldMatrix[row][1] = M[row][v] * (flipV ? dv : -dv);
    panel.m_fImageToWorldMatrix[row][2] = M[row][fixed];
    panel.m_fImageToWorldMatrix[row][3] = M[row][0] * voxel[0] + M[row][1] * voxel[1] + M[row][2] * voxel[2] + M[row][3];
  }
  // The panel grid is one slice of one volume, width × height pixels.
  panel.m_iSize[0] = width;
  panel.m_iSize[1] = height;
  panel.m_iSize[2] = panel.m_iSize[3] = 1;
  return panel;
}

}  // namespace

mevReportSlices::mevReportSlices(const mevImageInfo& grid, int perPlane, int panelSide) : m_Grid(grid)
{
  // A grid of one slice gets one row, holding one panel of voxel axes 0 and 1 at slice 0. Any
  // other grid gets three rows, one for each pair of voxel axes, with the third axis fixed.
  const bool flat = grid.m_iSize[2] <= 1;
  const int planes[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
  int top = 0;
  for (int p = 0; p < (flat ? 1 : 3); ++p) {
    const int u = planes[p][0], v = planes[p][1], fixed = planes[p][2];
    const float eu = grid.m_iSize[u] * Spacing(grid, u), ev = grid.m_iSize[v] * Spacing(grid, v);
    // Millimetres to pixels, set by the longer physical side: sides of 182 and 218 mm with
    // panelSide 200 give 0.917, so the panel is 167 × 200 pixels.
    const float scale = panelSide / std::max(eu, ev);
    const int width = std::max(1, static_cast<int>(std::lround(eu * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(ev * scale)));
    const int positions = flat ? 1 : perPlane;
    const bool flipU = PointsBack(grid, u), flipV = PointsBack(grid, v);
    for (int k = 0; k < positions; ++k) {
      // Positions spread over the middle 60 %: with three a plane, the fractions are 0.3, 0.5 and
      // 0.7, which on 182 slices are indices 54, 91 and 127.
      const double fraction = flat ? 0.0 : 0.2 + 0.6 * (k + 0.5) / positions;
      const int index = std::min(grid.m_iSize[fixed] - 1, static_cast<int>(fraction * grid.m_iSize[fixed]));
      // Only a row's first panel (k == 0) is labelled. Panels run left to right, with kGap between
      // and around them.
      m_Slices.push_back({u, v, flipU, flipV, k == 0, PanelGrid(grid, u, v, fixed, index, width, height, flipU, flipV),
                          kGap + k * (width + kGap), top + kGap, width, height});
      // The mosaic is as wide as its widest row, since rows of different planes can differ in
      // panel width.
      m_iWidth = std::max(m_iWidth, m_Slices.back().left + width + kGap);
    }
    top += height + kGap;
  }
  // One more kGap goes below the last row.
  m_iHeight = top + kGap;
}

mevSliceValues mevReportSlices::Sample(const mevGridSampler& sampler) const
{
  mevSliceValues image(m_Slices.size());
  for (size_t k = 0; k < m_Slices.size(); ++k) {
    const Slice& s = m_Slices[k];
    // The box covers the whole panel grid, width × height × 1 × 1 from voxel (0, 0, 0, 0).
    const mevVoxelBox box = {{0, 0, 0, 0}, {s.width, s.height, 1, 1}};
    sampler(s.pixels, box, image[k]);
    // Pads with zeros or cuts to exactly width × height values, so Boundary and Png can index
    // every panel pixel whatever count the sampler left.
    image[k].resize(static_cast<size_t>(box.Count()), 0.0f);
  }
  return image;
}

std::vector<uint8_t> mevReportSlices::Boundary(const mevSliceValues& image) const
{
  // One level serves the whole mosaic, so every panel's line follows the same tissue level.
  const float level = BoundaryLevel(image);
  // The mask has the mosaic's size and layout, matching the indices Png builds; gap pixels stay 0.
  std::vector<uint8_t> boundary(static_cast<size_t>(m_iWidth) * m_iHeight, 0);
  for (size_t k = 0; k < m_Slices.size() && k < image.size(); ++k) {
    const Slice& s = m_Slices[k];
    const std::vector<float>& shown = image[k];
    const auto inside = [&](size_t at) { return shown[at] > level; };
    // A boundary pixel lies inside with a neighbour outside: a line one
    // pixel wide along the tissue's edge.
    for (int j = 1; j + 1 < s.height; ++j)
      for (int i = 1; i + 1 < s.width; ++i) {
        const size_t at = static_cast<size_t>(j) * s.width + i;
        if (inside(at) && !(inside(at - 1) && inside(at + 1) && inside(at - s.width) && inside(at + s.width)))
          boundary[static_cast<size_t>(s.top + j) * m_iWidth + s.left + i] = 1;
      }
  }
  return boundary;
}

std::string mevReportSlices::Png(const mevSliceValues& image, const std::vector<uint8_t>* boundary,
                                 const float* window) const
{
  float low, high;
  Window(image, low, high);
  // A given window is used only when its high end is above its low end; otherwise the percentiles
  // stay.
  if (window && window[1] > window[0])
    low = window[0], high = window[1];
  // Maps low to grey 0 and high to 253. With window 0..1000, a value of 500 becomes 126.5 and
  // rounds to 127.
  const float scale = (kGreyLevels - 1) / (high - low);
  // Gaps between panels keep index 255, the background colour.
  std::vector<uint8_t> indices(static_cast<size_t>(m_iWidth) * m_iHeight, kBackground);
  for (size_t k = 0; k < m_Slices.size() && k < image.size(); ++k) {
    const Slice& s = m_Slices[k];
    for (int j = 0; j < s.height; ++j) {
      uint8_t* row = &indices[static_cast<size_t>(s.top + j) * m_iWidth + s.left];
      const float* values = &image[k][static_cast<size_t>(j) * s.width];
      for (int i = 0; i < s.width; ++i) {
        const float grey = (values[i] - low) * scale;
        // Values below low, and NaN (which fails grey >= 0), go to 0. Values at or above high go
        // to 253, so 254 and 255 stay free.
        row[i] = static_cast<uint8_t>(grey >= 0.0f ? (grey < kGreyLevels - 1 ? grey + 0.5f : kGreyLevels - 1) : 0.0f);
      }
    }
  }
  // Boundary pixels replace the grey at their place; the mask is read only as far as both vectors
  // reach.
  if (boundary)
    for (size_t i = 0; i < indices.size() && i < boundary->size(); ++i)
      if ((*boundary)[i])
        indices[i] = kBoundary;
  return EncodeIndexedPng(m_iWidth, m_iHeight, indices, Palette());
}

std::string mevReportSlices::LetterOverlay() const
{
  std::string html;
  const auto place = [&](double x, double y, char letter) {
    // Positions are percentages of the mosaic's size, so the letters stay in place when the
    // picture is scaled in the page.
    html += FormatText("<span class=\"letter\" style=\"left:%.2f%%;top:%.2f%%\">%c</span>", 100.0 * x / m_iWidth,
                       100.0 * y / m_iHeight, letter);
  };
  for (const Slice& s : m_Slices) {
    // A row's panels share their directions: the first one is labelled, on
    // three sides (the fourth letter is the top one's opposite, and would
    // meet the top letter of the row below).
    if (!s.labelled)
      continue;
    // These are the letters for unflipped axes; a flipped axis runs the other way, so its two edge
    // letters change sides.
    mevPanelLetters letters = PanelEdgeLetters(m_Grid, s.u, s.v);
    if (s.flipU)
      std::swap(letters.left, letters.right);
    if (s.flipV)
      std::swap(letters.top, letters.bottom);
    // Letters sit 7 mosaic pixels in from the left, right and top edges, centred along each edge.
    const double inset = 7.0;
    place(s.left + inset, s.top + s.height / 2.0, letters.left);
    place(s.left + s.width - inset, s.top + s.height / 2.0, letters.right);
    place(s.left + s.width / 2.0, s.top + inset, letters.top);
  }
  return html;
}

std::string FlickerView(const std::string& heading, const std::string& firstPng, const std::string& firstLabel,
                        const std::string& secondPng, const std::string& secondLabel, const std::string& letters)
{
  // Both pictures and both labels go into one container, told apart by the classes "first" and
  // "second" for the page's styles and script. The title tells a reader to click.
  return "<div class=\"view\"><h3>" + HtmlEscape(heading) + "</h3>\n<div class=\"flicker\" data-toggles=\"0\" title=\""
       + HtmlEscape("click to toggle " + firstLabel + " / " + secondLabel) + "\">"
       + InlinePngImage(firstPng, firstLabel, "class=\"first\"") + InlinePngImage(secondPng, secondLabel, "class=\"second\"")
       + "<span class=\"frame-label\"><span class=\"first\">" + HtmlEscape(firstLabel) + "</span><span class=\"second\">"
       + HtmlEscape(secondLabel) + "</span></span>" + letters + "</div></div>";
}

std::string StillView(const std::string& heading, const std::string& png, const std::string& letters)
{
  // The letters go in the same relatively positioned box as the picture, so their percentage
  // positions refer to the picture. Line-height 0 leaves no line gap under the image.
  return "<div class=\"view\"><h3>" + HtmlEscape(heading) + "</h3>\n<div style=\"position:relative;line-height:0\">"
       + InlinePngImage(png, heading, "class=\"panel\" style=\"width:100%\"") + letters + "</div></div>";
}

std::string GridDescription(const mevImageInfo& info)
{
  // A grid with one slice is described with two axes only.
  const int axes = info.m_iSize[2] > 1 ? 3 : 2;
  std::string size, spacing, letters;
  for (int a = 0; a < axes; ++a) {
    size += FormatText(a ? " \u00d7 %d" : "%d", info.m_iSize[a]);
    spacing += FormatText(a ? " \u00d7 %g" : "%g", info.m_fSpacing[a]);
    const float direction[3] = {info.m_fImageToWorldMatrix[0][a], info.m_fImageToWorldMatrix[1][a],
                                info.m_fImageToWorldMatrix[2][a]};
    // One world letter for each voxel axis, in voxel order, so "RAS" means axis 0 points towards
    // R.
    letters += WorldDirectionLetter(direction);
  }
  // The volume count appears only for a series of more than one volume.
  const std::string volumes = info.m_iSize[3] > 1 ? FormatText(", %d volumes", info.m_iSize[3]) : "";
  return size + " voxels of " + spacing + " mm" + volumes + ", axes towards " + letters;
}
