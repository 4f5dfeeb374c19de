/*
 * Draws the report's plots as SVG text. AxisTicks picks round tick values through Step, and
 * TickText prints them with the decimals their step needs; SvgPlot uses both for its y and x axes.
 * SvgCarpet shares the margins kLeft, kRight and kTop with SvgPlot, so at equal widths a carpet's
 * columns line up with the plots' volume positions. Every caller-given text is passed through
 * HtmlEscape before it enters the markup.
 */
#include "interop/mevReportPlots.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "interop/mevReportPage.h"

namespace {

// Margins of the plot area inside the picture, in SVG units (pixels).
constexpr int kLeft = 64, kRight = 16, kTop = 26, kBottom = 40;

}  // namespace

std::string TickText(double value, double step)
{
  // As many decimals as the tick step needs, and no "-0".
  const int decimals = step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  // A value within a millionth of a step of zero, such as a tiny negative left by k·step
  // arithmetic, prints as "0".
  if (std::fabs(value) < step * 1e-6)
    value = 0.0;
  return FormatText("%.*f", decimals, value);
}

namespace {

double Step(double range, int approximate)
{
  // raw is the step that would give exactly `approximate` intervals. The result is the first of 1,
  // 2 or 5 times raw's power of ten that is not below raw. A range of 7.3 over 5 gives raw 1.46
  // and step 2; raw 6 gives 10.
  const double raw = range / std::max(1, approximate);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0})
    if (raw <= factor * power * (1 + 1e-9))
      return factor * power;
  return 10.0 * power;
}

}  // namespace

std::vector<double> AxisTicks(double low, double high, int approximate)
{
  // An empty, inverted or non-finite range gives one tick at `low`.
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high))
    return {low};
  const double step = Step(high - low, approximate);
  std::vector<double> ticks;
  // Ticks are the multiples of the step inside [low, high], with a tolerance of 1e-9 step at both
  // ends: −0.2..7.5 with step 2 gives 0, 2, 4 and 6.
  for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1.0)
    ticks.push_back(k * step);
  return ticks;
}

std::string SvgCarpet(const std::string& title, const std::string& png, int rows, int volumes, int width, int height)
{
  // The plot area spans the same x range as SvgPlot's. The bottom margin is only 8, since a carpet
  // has no x labels.
  const int w = width - kLeft - kRight, h = height - kTop - 8;
  // Column i is centred on volume i, where the plots below put it.
  const double column = volumes > 1 ? static_cast<double>(w) / (volumes - 1) : w;
  std::string svg = FormatText("<svg class=\"plot carpet\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                               "role=\"img\" aria-label=\"%s\">\n",
                               width, height, width, height, HtmlEscape(title).c_str());
  svg += FormatText("<text x=\"%d\" y=\"16\" font-size=\"13\" font-weight=\"600\">%s</text>\n", kLeft,
                    HtmlEscape(title).c_str());
  svg += FormatText("<clipPath id=\"carpet-clip-%zu\"><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/></clipPath>",
                    png.size(), kLeft, kTop, w, h);
  // The image starts half a column left of the plot area and is one column wider, so column i is
  // centred on kLeft + i·column. The clip cuts off the outer halves of the first and last columns.
  // The clip's id is built from the PNG's byte count, and the image refers to it by that id.
  svg += FormatText("<image clip-path=\"url(#carpet-clip-%zu)\" x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"%d\" "
                    "preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" href=\"data:image/png;base64,",
                    png.size(), kLeft - column / 2, kTop, w + column, h);
  svg += Base64(png) + "\"/>\n";
  svg += FormatText("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#9aa5b5\"/>\n", kLeft,
                    kTop, w, h);
  svg += FormatText("<text class=\"axis-label\" x=\"14\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\" "
                    "transform=\"rotate(-90 14 %.1f)\">voxels (%d)</text>\n",
                    kTop + h / 2.0, kTop + h / 2.0, rows);
  return svg + "</svg>";
}

std::string SvgPlot(const mevPlot& plot)
{
  size_t count = 0;
  double low = 0.0, high = 0.0;  // the zero line is always in view
  for (const mevPlotSeries& s : plot.series) {
    count = std::max(count, s.values.size());
    for (double v : s.values)
      if (std::isfinite(v)) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
  }
  // A finite threshold is taken into the range, so its line falls inside the frame.
  if (plot.hasThreshold && std::isfinite(plot.threshold)) {
    low = std::min(low, plot.threshold);
    high = std::max(high, plot.threshold);
  }
  // All values zero, or none at all, leave an empty range; it becomes low..low + 1.
  if (high - low <= 0.0)
    high = low + 1.0;
  // A little room above and below, but never below zero for a series that
  // never goes there.
  const double pad = 0.05 * (high - low);
  // Values 0..2 give a pad of 0.1, so high becomes 2.1 while low stays 0.
  high += pad;
  if (low < 0.0)
    low -= pad;
  const std::vector<double> yTicks = AxisTicks(low, high, 5);
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1.0;
  // The range grows to take in the outer ticks, so no tick lies outside the frame. For 0..2.1 the
  // ticks are 0, 0.5, …, 2, and the range does not change.
  low = std::min(low, yTicks.front());
  high = std::max(high, yTicks.back());
  // Volume i is drawn at X(i), from kLeft at volume 0 to kLeft + w at the last; a single volume
  // counts as the range 0..1.
  const double lastIndex = count > 1 ? static_cast<double>(count - 1) : 1.0;
  const int w = plot.width - kLeft - kRight, h = plot.height - kTop - kBottom;
  const auto X = [&](double i) { return kLeft + w * i / lastIndex; };
  // Y is upside down: high maps to the top of the area and low to its bottom.
  const auto Y = [&](double v) { return kTop + h * (high - v) / (high - low); };

  std::string svg = FormatText("<svg class=\"plot\" width=\"%d\" height=\"%d\" "
                               "viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"%s\">\n",
                               plot.width, plot.height, plot.width, plot.height, HtmlEscape(plot.title).c_str());
  svg += FormatText("<text x=\"%d\" y=\"16\" font-size=\"13\" font-weight=\"600\">%s</text>\n", kLeft,
                    HtmlEscape(plot.title).c_str());
  // The frame, the grid at the ticks and the tick labels.
  svg += FormatText("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fff\" stroke=\"#9aa5b5\"/>\n", kLeft,
                    kTop, w, h);
  for (double t : yTicks) {
    svg += FormatText("<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#e3e7ee\"/>", kLeft, kLeft + w, Y(t),
                      Y(t));
    svg += FormatText("<text class=\"tick\" x=\"%d\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\" "
                      "dominant-baseline=\"middle\">%s</text>\n",
                      kLeft - 5, Y(t), TickText(t, yStep).c_str());
  }
  const std::vector<double> xTicks = AxisTicks(0.0, lastIndex, 10);
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1.0;
  for (double t : xTicks) {
    svg += FormatText("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%d\" y2=\"%d\" stroke=\"#9aa5b5\"/>", X(t), X(t), kTop + h,
                      kTop + h + 4);
    svg += FormatText("<text class=\"tick\" x=\"%.1f\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\">%s</text>\n",
                      X(t), kTop + h + 16, TickText(t, std::max(1.0, xStep)).c_str());
  }
  svg += FormatText("<line class=\"zero\" x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#4a5568\"/>\n", kLeft,
                    kLeft + w, Y(0.0), Y(0.0));
  svg += FormatText("<text class=\"axis-label\" x=\"%.1f\" y=\"%d\" font-size=\"12\" text-anchor=\"middle\">%s</text>\n",
                    kLeft + w / 2.0, plot.height - 6, HtmlEscape(plot.xLabel).c_str());
  svg += FormatText("<text class=\"axis-label\" x=\"14\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\" "
                    "transform=\"rotate(-90 14 %.1f)\">%s</text>\n",
                    kTop + h / 2.0, kTop + h / 2.0, HtmlEscape(plot.yLabel).c_str());
  if (plot.hasThreshold) {
    svg += FormatText("<line class=\"threshold\" x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" "
                      "stroke-dasharray=\"6 4\"/>\n",
                      kLeft, kLeft + w, Y(plot.threshold), Y(plot.threshold));
    // At the left end, clear of the legend above the plot's right end.
    svg += FormatText("<text x=\"%d\" y=\"%.1f\" font-size=\"11\" fill=\"#d62728\">%s</text>\n", kLeft + 4,
                      Y(plot.threshold) - 4, HtmlEscape(plot.thresholdLabel).c_str());
  }
  for (const mevPlotSeries& s : plot.series) {
    // Non-finite values are skipped, so the line joins the finite points on either side of a gap.
    svg += "<polyline fill=\"none\" stroke-width=\"1.4\" stroke=\"" + HtmlEscape(s.colour) + "\" data-name=\""
         + HtmlEscape(s.name) + "\" points=\"";
    for (size_t i = 0; i < s.values.size(); ++i)
      if (std::isfinite(s.values[i]))
        svg += FormatText(i == 0 ? "%.1f,%.1f" : " %.1f,%.1f", X(static_cast<double>(i)), Y(s.values[i]));
    svg += "\"/>\n";
  }
  // Markers go on the first series only, and indices outside its values are ignored.
  if (!plot.series.empty())
    for (int i : plot.marked)
      if (i >= 0 && static_cast<size_t>(i) < plot.series[0].values.size())
        svg += FormatText("<circle class=\"marked\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"#d62728\"/>", X(i),
                          Y(plot.series[0].values[static_cast<size_t>(i)]));
  // The legend along the top, right of the title.
  double legend = kLeft + w;
  // Built right to left from the plot's right edge over the series in reverse, so the entries read
  // in series order. Each entry takes an estimated 7 units a character plus 28 for its swatch and
  // spacing.
  for (auto s = plot.series.rbegin(); s != plot.series.rend(); ++s) {
    legend -= 7.0 * static_cast<double>(s->name.size()) + 28.0;
    svg += FormatText("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"12\" y2=\"12\" stroke=\"%s\" stroke-width=\"2\"/>", legend,
                      legend + 16, HtmlEscape(s->colour).c_str());
    svg += FormatText("<text x=\"%.1f\" y=\"16\" font-size=\"11\">%s</text>\n", legend + 20,
                      HtmlEscape(s->name).c_str());
  }
  return svg + "</svg>";
}
