#ifndef RAZOZO_INTEROP_MEVREPORTPLOTS_H
#define RAZOZO_INTEROP_MEVREPORTPLOTS_H

// Plots for the report page as inline SVG: values over the volume index
// with both axes ticked at round numbers and labelled with their units, a
// zero line, an optional dashed threshold with the volumes above it marked,
// and a legend. The browser sets the text, so it scales and never blurs.

#include <string>
#include <vector>

struct mevPlotSeries
{
  std::string name;    // legend entry
  std::string colour;  // CSS colour
  std::vector<double> values;  // one a volume
};

struct mevPlot
{
  std::string title;
  std::string xLabel = "volume";
  std::string yLabel;  // with its unit: "translation (mm)"
  std::vector<mevPlotSeries> series;
  bool hasThreshold = false;
  double threshold = 0.0;
  std::string thresholdLabel;
  // Volumes marked on the first series (those above the threshold).
  std::vector<int> marked;
  int width = 900, height = 200;
};

// Round tick values covering [low, high], about `approximate` of them, at
// steps of 1, 2 or 5 times a power of ten.
std::vector<double> AxisTicks(double low, double high, int approximate);

// A carpet: a picture of `rows` voxels (top to bottom) over `volumes`
// volumes (left to right) laid over the plot area of a plot of the same
// width, so that its columns stand above the volumes of the plots under
// it.
std::string SvgCarpet(const std::string& title, const std::string& png, int rows, int volumes, int width = 900,
                      int height = 240);

// A tick's label with as many decimals as the step between ticks needs.
std::string TickText(double value, double step);

// The plot as an <svg> element; each series is one polyline with one point
// a volume. Values that are not finite are left out of the line.
std::string SvgPlot(const mevPlot& plot);

#endif
