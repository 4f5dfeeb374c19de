/*
 * Draws a motion plot of three stacked panels (translations, rotations, and framewise displacement
 * with its threshold line) on one canvas and writes it as PNG. MakePanel fixes each panel's place
 * and value range, and Panel::X and Panel::Y map volume indices and values into its pixels;
 * DrawFrame, DrawTrace and DrawLegend draw through those maps. Volumes whose FD exceeds the
 * threshold get a red tick on all three panels and a dot on the FD trace. Every trace must have
 * the FD trace's length, and that length must be at least one.
 */
#include "interop/mevMotionPlot.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "interop/mevBitmapFont.h"
#include "interop/mevCanvas.h"
#include "interop/mevReportPlots.h"

namespace {

// The label strip is 7·2+6 = 20 rows, so each panel takes 150+20+8 = 178 rows, and the canvas
// height is 8 + 3·178 + 44 = 586.
constexpr int kWidth = 720, kPanelHeight = 150, kMargin = 8, kLabelHeight = kGlyphHeight * kTextScale + 6;
// Room left of the panels for the value ticks' labels, and under them for
// the volume ticks' labels and the axis name.
constexpr int kAxisWidth = 7 * (kGlyphWidth + 1) * kTextScale, kVolumeAxisHeight = 2 * kLabelHeight + 4;
// The X, Y and Z colours are shared by the legend and the traces.
constexpr mevRgb kAxes[3] = {{230, 60, 60}, {60, 200, 60}, {80, 140, 255}};
constexpr mevRgb kText = {230, 230, 230}, kFrame = {90, 90, 90}, kGrid = {38, 38, 38}, kZero = {130, 130, 130},
                 kFlag = {255, 40, 40}, kThreshold = {255, 200, 0}, kFd = {230, 230, 230};

struct Panel
{
  int left, top, width, height;
  double low, high;
  int count;
  // Volumes are spread evenly across the panel width. With count 101 and width 620 (720 − 16 −
  // 84), volume 50 lands at left + 309; a single volume is centred.
  int X(int v) const { return left + (count > 1 ? v * (width - 1) / (count - 1) : width / 2); }
  int Y(double value) const
  {
    // The value low maps to the bottom row and high to the top row; MakePanel keeps high above low
    // because the floor is positive.
    const double f = (value - low) / (high - low);
    return top + height - 1 - static_cast<int>(std::lround(f * (height - 1)));
  }
};

// The panel's range always holds zero (a line marks it); a measure that
// cannot be negative (`fromZero`) starts its axis at zero exactly.
Panel MakePanel(int index, int count, std::initializer_list<const std::vector<double>*> traces, double floor,
                bool fromZero = false)
{
  // Starting both bounds at 0 makes the range always include zero.
  double low = 0.0, high = 0.0;
  for (const std::vector<double>* t : traces)
    for (double x : *t) {
      low = std::min(low, x);
      high = std::max(high, x);
    }
  // A still series keeps a visible scale instead of magnifying rounding.
  if (high - low < floor) {
    // For example, translations within [-0.01, 0.03] span 0.04 < 0.2, so the range becomes [-0.09,
    // 0.11] and then, with the margin, [-0.10, 0.12]. With fromZero, [0, 0.2] becomes [0, 0.21].
    const double middle = fromZero ? 0.5 * floor : 0.5 * (high + low);
    low = middle - 0.5 * floor;
    high = middle + 0.5 * floor;
  }
  // A margin keeps the extremes (and the threshold line) off the frame.
  const double margin = 0.05 * (high - low);
  low = fromZero ? 0.0 : low - margin;
  high += margin;
  // Each panel sits 178 rows below the one before, under its 20-row label strip.
  const int top = kMargin + index * (kPanelHeight + kLabelHeight + kMargin) + kLabelHeight;
  return {kMargin + kAxisWidth, top, kWidth - 2 * kMargin - kAxisWidth, kPanelHeight, low, high, count};
}

// The volume ticks: whole steps far enough apart for their labels.
std::vector<double> VolumeTicks(int count, int width)
{
  // last is at least 1, so a single volume does not divide by zero below.
  const double last = std::max(1, count - 1);
  // Tick counts are tried from 10 down to 2, skipping steps under one volume. The first count
  // whose tick spacing in pixels holds the last tick's label plus two characters (24 pixels) is
  // kept, and otherwise only the first and last volumes are marked.
  for (int wanted = 10; wanted > 1; --wanted) {
    const std::vector<double> ticks = AxisTicks(0.0, last, wanted);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : last;
    if (step < 1.0)
      continue;
    const int label = TextWidth(TickText(ticks.back(), 1.0));
    if (step * (width - 1) / last >= label + 2 * (kGlyphWidth + 1) * kTextScale)
      return ticks;
  }
  return {0.0, last};
}

void DrawFrame(mevCanvas& canvas, const Panel& p, const std::string& label)
{
  canvas.Text(p.left, p.top - kLabelHeight + 2, label, kText);
  // Value ticks: a faint line across, a mark and its label left of the frame.
  const std::vector<double> ticks = AxisTicks(p.low, p.high, 4);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
  const int half = kGlyphHeight * kTextScale / 2;
  for (double t : ticks) {
    const int y = p.Y(t);
    // Ticks whose row falls outside the frame are skipped.
    if (y < p.top || y > p.top + p.height - 1)
      continue;
    canvas.Line(p.left + 1, y, p.left + p.width - 2, y, kGrid);
    canvas.Line(p.left - 4, y, p.left - 1, y, kFrame);
    const std::string text = TickText(t, step);
    canvas.Text(p.left - 6 - TextWidth(text), y - half, text, kText);
  }
  canvas.Line(p.left + 1, p.Y(0.0), p.left + p.width - 2, p.Y(0.0), kZero);
  canvas.Line(p.left, p.top, p.left + p.width - 1, p.top, kFrame);
  canvas.Line(p.left, p.top + p.height - 1, p.left + p.width - 1, p.top + p.height - 1, kFrame);
  canvas.Line(p.left, p.top, p.left, p.top + p.height - 1, kFrame);
  canvas.Line(p.left + p.width - 1, p.top, p.left + p.width - 1, p.top + p.height - 1, kFrame);
  for (double t : VolumeTicks(p.count, p.width)) {
    const int x = p.X(static_cast<int>(std::lround(t)));
    canvas.Line(x, p.top + p.height, x, p.top + p.height + 3, kFrame);
  }
}

// The volume axis under the last panel: tick labels and the axis name.
void DrawVolumeAxis(mevCanvas& canvas, const Panel& p)
{
  const int y = p.top + p.height + 6;
  for (double t : VolumeTicks(p.count, p.width)) {
    const std::string text = TickText(t, 1.0);
    // TextWidth includes a trailing 2-pixel gap, so half of it overshoots by one pixel; the added
    // kTextScale / 2 centres the digits themselves under the tick.
    canvas.Text(p.X(static_cast<int>(std::lround(t))) - TextWidth(text) / 2 + kTextScale / 2, y, text, kText);
  }
  canvas.Text(p.left + (p.width - TextWidth("VOLUME")) / 2, y + kLabelHeight, "VOLUME", kText);
}

void DrawTrace(mevCanvas& canvas, const Panel& p, const std::vector<double>& t, mevRgb colour)
{
  // Consecutive volumes are joined by lines; a single value is drawn as one dot, and an empty
  // trace draws nothing.
  for (size_t v = 1; v < t.size(); ++v)
    canvas.Line(p.X(static_cast<int>(v) - 1), p.Y(t[v - 1]), p.X(static_cast<int>(v)), p.Y(t[v]), colour);
  if (t.size() == 1)
    canvas.Set(p.X(0), p.Y(t[0]), colour);
}

void DrawLegend(mevCanvas& canvas, const Panel& p)
{
  const char* names[3] = {"X", "Y", "Z"};
  // The three letters take three "X " widths (24 pixels each), ending at the panel's right edge.
  int x = p.left + p.width - 3 * TextWidth("X ");
  for (int a = 0; a < 3; ++a, x += TextWidth("X "))
    canvas.Text(x, p.top - kLabelHeight + 2, names[a], kAxes[a]);
}

}  // namespace

std::vector<int> VolumesAboveThreshold(const mevMotionTraces& traces)
{
  std::vector<int> above;
  // Only values strictly above the threshold are flagged.
  for (size_t v = 0; v < traces.fd.size(); ++v)
    if (traces.fd[v] > traces.threshold)
      above.push_back(static_cast<int>(v));
  return above;
}

bool WriteMotionPlot(const std::string& fileName, const mevMotionTraces& traces)
{
  const size_t count = traces.fd.size();
  bool consistent = count > 0;
  for (int a = 0; a < 3; ++a)
    consistent = consistent && traces.translation[a].size() == count && traces.rotation[a].size() == count;
  if (!consistent) {
    PrintError("the motion plot needs traces of one length\n");
    return false;
  }
  const int n = static_cast<int>(count);
  mevCanvas canvas(kWidth, kMargin + 3 * (kPanelHeight + kLabelHeight + kMargin) + kVolumeAxisHeight);
  const Panel moves = MakePanel(0, n, {&traces.translation[0], &traces.translation[1], &traces.translation[2]}, 0.2);
  const Panel turns = MakePanel(1, n, {&traces.rotation[0], &traces.rotation[1], &traces.rotation[2]}, 0.2);
  // The threshold joins the FD panel as a constant trace so that the panel's range always holds
  // the line.
  const std::vector<double> line(count, traces.threshold);
  const Panel fd = MakePanel(2, n, {&traces.fd, &line}, 0.2, true);
  DrawFrame(canvas, moves, "TRANSLATION (MM)");
  DrawFrame(canvas, turns, "ROTATION (DEG)");
  DrawFrame(canvas, fd, FormatText("FD (MM), LINE AT %.3g", traces.threshold));
  DrawVolumeAxis(canvas, fd);
  DrawLegend(canvas, moves);
  DrawLegend(canvas, turns);
  for (int a = 0; a < 3; ++a) {
    DrawTrace(canvas, moves, traces.translation[a], kAxes[a]);
    DrawTrace(canvas, turns, traces.rotation[a], kAxes[a]);
  }
  const int y = fd.Y(traces.threshold);
  // A dashed line: pixels where x / 6 is even are drawn, giving 6 on and 6 off.
  for (int x = fd.left + 1; x < fd.left + fd.width - 1; ++x)
    if ((x / 6) % 2 == 0)
      canvas.Set(x, y, kThreshold);
  // FD is drawn after the threshold line so that it lies on top.
  DrawTrace(canvas, fd, traces.fd, kFd);
  // Flagged volumes: a red tick atop every panel and a dot on the FD trace.
  for (int v : VolumesAboveThreshold(traces))
    for (const Panel* p : {&moves, &turns, &fd})
      canvas.Line(p->X(v), p->top + 1, p->X(v), p->top + 6, kFlag);
  // Each flagged volume gets a 5×5 dot centred on its FD value.
  for (int v : VolumesAboveThreshold(traces))
    canvas.Fill(fd.X(v) - 2, fd.Y(traces.fd[v]) - 2, 5, 5, kFlag);
  if (!WritePng(fileName, canvas)) {
    PrintError("cannot write the motion plot \"%s\"\n", fileName.c_str());
    return false;
  }
  return true;
}
