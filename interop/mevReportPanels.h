#ifndef RAZOZO_INTEROP_MEVREPORTPANELS_H
#define RAZOZO_INTEROP_MEVREPORTPANELS_H

// Image panels of the report page: a mosaic of slices of one grid (the
// three planes in rows, several positions through each in columns, the
// physical aspect of the voxels kept, R, A and S to the right and top), in grey with the tissue boundary of
// another image drawn over it, as an 8-bit palette PNG; and the "flicker"
// that shows two mosaics in one place, toggling between them, with the
// orientation letters at the edges of every panel set as page text.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/mevImageInfo.h"
#include "modeling/mevImageModelingBaseT.h"

// Fills `values` (one per voxel of `box` of `grid`, x fastest) with one
// image's values at the grid's world points.
using mevGridSampler = std::function<void(const mevImageInfo& grid, const mevVoxelBox& box, std::vector<float>& values)>;

// A sampler of an image through its model: linear reads of the image at
// the points `transform` (null: the identity) maps the grid's points to,
// `outside` beyond it.
template <class TPixel>
mevGridSampler SamplerOfModel(const mevImageModelingBaseT<TPixel, float>& model, const mevTransformBase* transform,
                              float outside)
{
  return [&model, transform, outside](const mevImageInfo& grid, const mevVoxelBox& box, std::vector<float>& values) {
    std::vector<TPixel> read(static_cast<size_t>(box.Count()));
    model.TransformRegion(grid, box, read.data(), transform, outside);
    values.assign(read.begin(), read.end());
  };
}

// An image's pixels on the grid's slices: one value list a slice, each the
// slice's panel pixels row by row from the top.
using mevSliceValues = std::vector<std::vector<float>>;

class mevReportSlices
{
public:
  // `perPlane` positions through each plane between 20 % and 80 % of its
  // extent (one slice of a 2-D grid); a panel's longer side takes
  // `panelSide` pixels.
  mevReportSlices(const mevImageInfo& grid, int perPlane, int panelSide);

  // The image read at the centres of the panels' pixels (sampled at the
  // panel's resolution, so each panel is one read of the image).
  mevSliceValues Sample(const mevGridSampler& sampler) const;
  // The mosaic's pixels on the boundary of the image's brighter tissue
  // (above the upper of two Otsu levels), 1 there and 0 elsewhere.
  std::vector<uint8_t> Boundary(const mevSliceValues& image) const;
  // The mosaic in grey (from 0, or the 1st percentile when lower, to the
  // 99.5th percentile of its non-zero values), with a boundary drawn over
  // it when given. `window` (low, high) replaces the percentiles, so that
  // two mosaics compare grey for grey.
  std::string Png(const mevSliceValues& image, const std::vector<uint8_t>* boundary,
                  const float* window = nullptr) const;
  // The orientation letters (left, right, top) of the first panel of each
  // plane as positioned page text (a plane's panels share directions).
  std::string LetterOverlay() const;

  int Width() const { return m_iWidth; }
  int Height() const { return m_iHeight; }
  size_t Count() const { return m_Slices.size(); }

private:
  struct Slice
  {
    int u, v;  // the grid's voxel axes across and up the panel
    bool flipU, flipV;  // run from their far ends
    bool labelled;      // the first panel of its plane carries the letters
    mevImageInfo pixels;  // the panel's pixels as a grid: x across, y down
    int left, top, width, height;  // the panel in the mosaic
  };

  mevImageInfo m_Grid;
  std::vector<Slice> m_Slices;
  int m_iWidth = 0, m_iHeight = 0;
};

// "182 × 218 × 182 voxels of 1 × 1 × 1 mm, axes towards RAS" (", 78
// volumes" before the axes for a series).
std::string GridDescription(const mevImageInfo& grid);

// A view that toggles between two mosaics of one mevReportSlices, each
// named by its label, under `heading`.
std::string FlickerView(const std::string& heading, const std::string& firstPng, const std::string& firstLabel,
                        const std::string& secondPng, const std::string& secondLabel, const std::string& letters);
// A still view of one mosaic.
std::string StillView(const std::string& heading, const std::string& png, const std::string& letters);

#endif
