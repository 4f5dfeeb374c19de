#include "interop/mevQualityPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "base/mevFileName.h"
#include "interop/mevBitmapFont.h"
#include "interop/mevCanvas.h"

namespace {

using Canvas = mevCanvas;
using Rgb = mevRgb;

constexpr int kPanelSide = 220;  // pixels of a panel's longer side
constexpr int kGap = 4;
constexpr int kCaptionHeight = kGlyphHeight * kTextScale + 2 * kGap;

// A slice through the centre: axes u (left to right) and v (bottom to top),
// the third axis fixed at its centre.
struct Slice
{
  int u, v, fixed;
};

// The grey window: the 1st and 99.5th percentiles of the non-zero voxels.
void GreyWindow(const mevImageDataT<short>& image, float& low, float& high)
{
  std::vector<short> values;
  const int count = image.GetNumberOfPixels();
  const int stride = std::max(1, count / 200000);
  for (int i = 0; i < count; i += stride)
    if (image.GetPixelByIndex(i) != 0)
      values.push_back(image.GetPixelByIndex(i));
  if (values.empty()) {
    low = 0.0f, high = 1.0f;
    return;
  }
  // Two selections give the two ranks a full sort would.
  const size_t lowRank = values.size() / 100, highRank = std::min(values.size() - 1, values.size() * 995 / 1000);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(highRank), values.end());
  high = values[highRank];
  std::nth_element(values.begin(), values.begin() + static_cast<long>(lowRank), values.begin() + static_cast<long>(highRank));
  low = values[lowRank];
  if (high <= low)
    high = low + 1.0f;
}

struct SliceGeometry
{
  int size[3], index[3];
  float spacing[3];
  int nu, nv;
};

SliceGeometry Geometry(const mevImageDataT<short>& image, const Slice& slice)
{
  SliceGeometry g;
  for (int d = 0; d < 3; ++d) {
    g.size[d] = image.m_ImageInfo.m_iSize[d];
    g.spacing[d] = std::fabs(image.m_ImageInfo.m_fSpacing[d]) > 0 ? std::fabs(image.m_ImageInfo.m_fSpacing[d]) : 1.0f;
    g.index[d] = (g.size[d] - 1) / 2;
  }
  g.nu = g.size[slice.u];
  g.nv = g.size[slice.v];
  return g;
}

short VoxelAt(const mevImageDataT<short>& image, const Slice& slice, const SliceGeometry& g, int u, int v)
{
  int p[3] = {g.index[0], g.index[1], g.index[2]};
  p[slice.u] = std::min(std::max(u, 0), g.nu - 1);
  p[slice.v] = std::min(std::max(v, 0), g.nv - 1);
  return image.GetPixelByGreyscale(p[0], p[1], p[2], 0);
}

// The resampled source on one slice: nu x nv values, u fastest.
using Plane = std::vector<short>;

short PlaneAt(const Plane& plane, const SliceGeometry& g, int u, int v)
{
  u = std::min(std::max(u, 0), g.nu - 1);
  v = std::min(std::max(v, 0), g.nv - 1);
  return plane[static_cast<size_t>(v) * g.nu + u];
}

// The slice of a volume, as the picture reads it.
Plane PlaneOf(const mevImageDataT<short>& image, const Slice& slice, const SliceGeometry& g)
{
  Plane plane(static_cast<size_t>(g.nu) * g.nv);
  for (int v = 0; v < g.nv; ++v)
    for (int u = 0; u < g.nu; ++u)
      plane[static_cast<size_t>(v) * g.nu + u] = VoxelAt(image, slice, g, u, v);
  return plane;
}

// The voxels of a slice as a box of the target's grid: iterated x fastest,
// they come in the plane's order (u fastest).
mevVoxelBox BoxOf(const Slice& slice, const SliceGeometry& g)
{
  mevVoxelBox box = {{0, 0, 0, 0}, {1, 1, 1, 1}};
  box.from[slice.fixed] = g.index[slice.fixed];
  box.to[slice.fixed] = g.index[slice.fixed] + 1;
  box.to[slice.u] = g.nu;
  box.to[slice.v] = g.nv;
  return box;
}

// Gradient magnitudes (per mm) of a slice of the resampled source.
std::vector<float> EdgeStrength(const Plane& plane, const Slice& slice, const SliceGeometry& g)
{
  std::vector<float> strength(static_cast<size_t>(g.nu) * g.nv, 0.0f);
  for (int v = 0; v < g.nv; ++v)
    for (int u = 0; u < g.nu; ++u) {
      const float du = (PlaneAt(plane, g, u + 1, v) - PlaneAt(plane, g, u - 1, v)) / (2 * g.spacing[slice.u]);
      const float dv = (PlaneAt(plane, g, u, v + 1) - PlaneAt(plane, g, u, v - 1)) / (2 * g.spacing[slice.v]);
      strength[static_cast<size_t>(v) * g.nu + u] = std::sqrt(du * du + dv * dv);
    }
  return strength;
}

// The strength above which a voxel counts as an edge: the 85th percentile
// of the non-zero strengths of the registered slice.
float EdgeThreshold(const std::vector<float>& strength)
{
  std::vector<float> values;
  for (float s : strength)
    if (s > 0.0f)
      values.push_back(s);
  if (values.empty())
    return 1e30f;
  const size_t k = values.size() * 85 / 100;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

void DrawPanel(Canvas& canvas, int left, int top, int width, int height, const Plane& target, const Slice& slice,
               const SliceGeometry& g, float low, float high, const std::vector<float>& edges, float threshold)
{
  const float mmPerPixelU = g.nu * g.spacing[slice.u] / width, mmPerPixelV = g.nv * g.spacing[slice.v] / height;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const int u = std::min(g.nu - 1, static_cast<int>((i + 0.5f) * mmPerPixelU / g.spacing[slice.u]));
      const int v = std::min(g.nv - 1, static_cast<int>((height - 1 - j + 0.5f) * mmPerPixelV / g.spacing[slice.v]));
      if (edges[static_cast<size_t>(v) * g.nu + u] > threshold) {
        canvas.Set(left + i, top + j, {255, 70, 40});
        continue;
      }
      const float grey = (PlaneAt(target, g, u, v) - low) / (high - low);
      const auto level = static_cast<uint8_t>(std::lround(255.0f * std::min(1.0f, std::max(0.0f, grey))));
      canvas.Set(left + i, top + j, {level, level, level});
    }
}

// The orientation letters at the four edges of a panel, half a glyph in.
void DrawEdgeLetters(Canvas& canvas, int left, int top, int width, int height, const mevPanelLetters& letters)
{
  const Rgb colour = {0, 255, 255};
  const int w = kGlyphWidth * kTextScale, h = kGlyphHeight * kTextScale, inset = kTextScale;
  canvas.Text(left + inset, top + (height - h) / 2, std::string(1, letters.left), colour);
  canvas.Text(left + width - inset - w, top + (height - h) / 2, std::string(1, letters.right), colour);
  canvas.Text(left + (width - w) / 2, top + inset, std::string(1, letters.top), colour);
  canvas.Text(left + (width - w) / 2, top + height - inset - h, std::string(1, letters.bottom), colour);
}

// Axial, coronal and sagittal in voxel axes; a plane shows itself.
std::vector<Slice> SlicesOf(const mevImageDataT<short>& target)
{
  return target.m_ImageInfo.m_iSize[2] > 1 ? std::vector<Slice>{{0, 1, 2}, {0, 2, 1}, {1, 2, 0}}
                                           : std::vector<Slice>{{0, 1, 2}};
}

// What the two rows of a picture show on each slice: the grey planes (the
// target's slice in both rows unless given) in the window [low, high], and
// the planes whose edges are drawn over them, above `threshold` (the 85th
// percentile of the registered row's edge strengths when negative).
struct PictureRows
{
  const std::vector<Plane>* grey[2] = {nullptr, nullptr};
  const std::vector<Plane>* edges[2] = {nullptr, nullptr};
  float low = 0.0f, high = 1.0f;
  float threshold = -1.0f;
};

// Each slice's panel in picture pixels (its longer side kPanelSide, the
// voxels' spacing kept), and the row they make with `gap` around every
// panel: its width and its tallest panel.
void PanelSizes(const mevImageDataT<short>& image, const std::vector<Slice>& slices, int gap, std::vector<int>& widths,
                std::vector<int>& heights, int& totalWidth, int& tallest)
{
  totalWidth = gap;
  tallest = 1;
  for (const Slice& slice : slices) {
    const SliceGeometry g = Geometry(image, slice);
    const float eu = g.nu * g.spacing[slice.u], ev = g.nv * g.spacing[slice.v];
    const float scale = kPanelSide / std::max(eu, ev);
    widths.push_back(std::max(1, static_cast<int>(std::lround(eu * scale))));
    heights.push_back(std::max(1, static_cast<int>(std::lround(ev * scale))));
    totalWidth += widths.back() + gap;
    tallest = std::max(tallest, heights.back());
  }
}

// The picture, one pair of panels per slice.
bool DrawQualityPicture(const std::string& fileName, const mevImageDataT<short>& target, const PictureRows& rows,
                        const std::string& caption, const char* const rowLabels[2])
{
  const std::vector<Slice> slices = SlicesOf(target);
  const float low = rows.low, high = rows.high;
  std::vector<int> widths, heights;
  int totalWidth = 0, tallest = 0;
  PanelSizes(target, slices, kGap, widths, heights, totalWidth, tallest);
  const int captionWidth = static_cast<int>(caption.size()) * (kGlyphWidth + 1) * kTextScale + 2 * kGap;
  Canvas canvas(std::max(totalWidth, captionWidth), kCaptionHeight + 2 * tallest + 2 * kGap);
  canvas.Text(kGap, kGap, caption, {255, 255, 255});
  int left = kGap;
  for (size_t k = 0; k < slices.size(); ++k) {
    const SliceGeometry g = Geometry(target, slices[k]);
    const std::vector<float> edges[2] = {EdgeStrength((*rows.edges[0])[k], slices[k], g),
                                         EdgeStrength((*rows.edges[1])[k], slices[k], g)};
    // One threshold for both rows, from the registered slice.
    const float threshold = rows.threshold < 0.0f ? EdgeThreshold(edges[1]) : rows.threshold;
    const mevPanelLetters letters = PanelEdgeLetters(target.m_ImageInfo, slices[k].u, slices[k].v);
    const Plane targetPlane = PlaneOf(target, slices[k], g);
    for (int row = 0; row < 2; ++row) {
      const int top = kCaptionHeight + row * (tallest + kGap);
      const Plane& grey = rows.grey[row] ? (*rows.grey[row])[k] : targetPlane;
      DrawPanel(canvas, left, top, widths[k], heights[k], grey, slices[k], g, low, high, edges[row], threshold);
      DrawEdgeLetters(canvas, left, top, widths[k], heights[k], letters);
    }
    left += widths[k] + kGap;
  }
  canvas.Text(kGap + 2, kCaptionHeight + 2, rowLabels ? rowLabels[0] : "BEFORE", {255, 230, 0});
  canvas.Text(kGap + 2, kCaptionHeight + tallest + kGap + 2, rowLabels ? rowLabels[1] : "AFTER", {255, 230, 0});
  if (!WritePng(fileName, canvas)) {
    PrintError("the quality-control picture %s could not be written\n", fileName.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool WriteComparisonPicture(const std::string& fileName, const mevImageDataT<short>& first,
                            const mevImageDataT<short>& second, const std::string& caption,
                            const char* const rowLabels[2])
{
  // Three glyphs between panels: the letters of neighbours never meet.
  constexpr int kLetterGap = 3 * (kGlyphWidth + 1) * kTextScale;
  const std::vector<Slice> slices = SlicesOf(first);
  float low, high;
  GreyWindow(first, low, high);
  std::vector<int> widths, heights;
  int totalWidth = 0, tallest = 0;
  PanelSizes(first, slices, kLetterGap, widths, heights, totalWidth, tallest);
  const int labelHeight = kGlyphHeight * kTextScale + 2 * kGap;
  const int captionWidth = TextWidth(caption) + 2 * kGap;
  Canvas canvas(std::max(totalWidth, captionWidth), kCaptionHeight + 2 * (labelHeight + tallest) + 2 * kGap);
  canvas.Text(kGap, kGap, caption, {255, 255, 255});
  for (int row = 0; row < 2; ++row) {
    const mevImageDataT<short>& image = row == 0 ? first : second;
    const int top = kCaptionHeight + row * (labelHeight + tallest + kGap) + labelHeight;
    // The row's label on a line of its own above its panels.
    canvas.Text(kLetterGap, top - labelHeight + kGap, rowLabels[row], {255, 230, 0});
    int left = kLetterGap;
    for (size_t k = 0; k < slices.size(); ++k) {
      const SliceGeometry g = Geometry(image, slices[k]);
      const std::vector<float> edges(static_cast<size_t>(g.nu) * g.nv, 0.0f);
      DrawPanel(canvas, left, top, widths[k], heights[k], PlaneOf(image, slices[k], g), slices[k], g, low, high, edges,
                1.0f);
      DrawEdgeLetters(canvas, left, top, widths[k], heights[k],
                      PanelEdgeLetters(image.m_ImageInfo, slices[k].u, slices[k].v));
      left += widths[k] + kLetterGap;
    }
  }
  if (!WritePng(fileName, canvas)) {
    PrintError("the quality-control picture %s could not be written\n", fileName.c_str());
    return false;
  }
  return true;
}

char WorldDirectionLetter(const float direction[3])
{
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(direction[k]) > std::fabs(direction[axis]))
      axis = k;
  return direction[axis] >= 0.0f ? "RAS"[axis] : "LPI"[axis];
}

mevPanelLetters PanelEdgeLetters(const mevImageInfo& info, int u, int v)
{
  float du[3], dv[3], minusU[3], minusV[3];
  for (int k = 0; k < 3; ++k) {
    du[k] = info.m_fImageToWorldMatrix[k][u];
    dv[k] = info.m_fImageToWorldMatrix[k][v];
    minusU[k] = -du[k];
    minusV[k] = -dv[k];
  }
  return {WorldDirectionLetter(minusU), WorldDirectionLetter(du), WorldDirectionLetter(minusV),
          WorldDirectionLetter(dv)};
}

bool WriteQualityPicture(const std::string& fileName, const mevImageDataT<short>& target,
                         const mevImageDataT<short>& before, const mevImageDataT<short>& after,
                         const std::string& caption, const char* const rowLabels[2])
{
  std::vector<Plane> beforePlanes, afterPlanes;
  for (const Slice& slice : SlicesOf(target)) {
    const SliceGeometry g = Geometry(target, slice);
    beforePlanes.push_back(PlaneOf(before, slice, g));
    afterPlanes.push_back(PlaneOf(after, slice, g));
  }
  PictureRows rows;
  rows.edges[0] = &beforePlanes;
  rows.edges[1] = &afterPlanes;
  GreyWindow(target, rows.low, rows.high);
  return DrawQualityPicture(fileName, target, rows, caption, rowLabels);
}

bool WriteQualityPicture(const std::string& fileName, const mevImageDataT<short>& target,
                         const mevImageModelingBaseT<short, float>& source, const mevTransformBase& before,
                         const mevTransformBase& after, const std::string& caption)
{
  // Only the voxels shown are resampled: six slices, not two volumes.
  const float outside = source.OutsideValue();
  std::vector<Plane> beforePlanes, afterPlanes;
  for (const Slice& slice : SlicesOf(target)) {
    const SliceGeometry g = Geometry(target, slice);
    const mevVoxelBox box = BoxOf(slice, g);
    beforePlanes.emplace_back(static_cast<size_t>(box.Count()));
    afterPlanes.emplace_back(static_cast<size_t>(box.Count()));
    source.TransformRegion(target.m_ImageInfo, box, beforePlanes.back().data(), &before, outside);
    source.TransformRegion(target.m_ImageInfo, box, afterPlanes.back().data(), &after, outside);
  }
  PictureRows rows;
  rows.edges[0] = &beforePlanes;
  rows.edges[1] = &afterPlanes;
  GreyWindow(target, rows.low, rows.high);
  return DrawQualityPicture(fileName, target, rows, caption, nullptr);
}

bool WriteBoundaryPicture(const std::string& fileName, const mevImageDataT<short>& target,
                          const mevImageDataT<short>& boundary, const mevImageDataT<short>& sourceImage,
                          const mevImageModelingBaseT<short, float>& source, const mevTransformBase& before,
                          const mevTransformBase& after, const std::string& caption)
{
  const float outside = source.OutsideValue();
  std::vector<Plane> beforePlanes, afterPlanes, boundaryPlanes;
  for (const Slice& slice : SlicesOf(target)) {
    const SliceGeometry g = Geometry(target, slice);
    const mevVoxelBox box = BoxOf(slice, g);
    beforePlanes.emplace_back(static_cast<size_t>(box.Count()));
    afterPlanes.emplace_back(static_cast<size_t>(box.Count()));
    source.TransformRegion(target.m_ImageInfo, box, beforePlanes.back().data(), &before, outside);
    source.TransformRegion(target.m_ImageInfo, box, afterPlanes.back().data(), &after, outside);
    // Nothing but the level of the map shows: its upper half is one value.
    Plane plane = PlaneOf(boundary, slice, g);
    const short top = *std::max_element(plane.begin(), plane.end());
    for (short& v : plane)
      v = 2 * v >= top && top > 0 ? 1 : 0;
    boundaryPlanes.push_back(std::move(plane));
  }
  PictureRows rows;
  rows.grey[0] = &beforePlanes;
  rows.grey[1] = &afterPlanes;
  rows.edges[0] = rows.edges[1] = &boundaryPlanes;
  rows.threshold = 0.0f;
  GreyWindow(sourceImage, rows.low, rows.high);
  return DrawQualityPicture(fileName, target, rows, caption, nullptr);
}
