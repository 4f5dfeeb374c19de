// The report writer's pieces: base64 and escaping of the page, round axis
// ticks, SVG plots with one point a volume, and image panels that show R, A
// and S to the right and top whatever order the voxels are stored in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interop/mevReportPage.h"
#include "interop/mevReportPanels.h"
#include "interop/mevReportPlots.h"

namespace {

TEST(mevReportPage, Base64AndEscapingFollowTheirStandards)
{
  // RFC 4648, section 10.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(Base64(bytes), text) << bytes;
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

TEST(mevReportPlots, TicksAreRoundAndCoverTheRange)
{
  struct Case
  {
    double low, high;
    int approximate;
    std::vector<double> ticks;
  };
  const std::vector<Case> cases = {{0.0, 77.0, 10, {0, 10, 20, 30, 40, 50, 60, 70}},
                                   {0.0, 0.525, 4, {0.0, 0.2, 0.4}},
                                   {-0.13, 0.22, 4, {-0.1, 0.0, 0.1, 0.2}},
                                   {0.0, 9.0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  for (const Case& c : cases) {
    const std::vector<double> ticks = AxisTicks(c.low, c.high, c.approximate);
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << " " << c.high;
    for (size_t k = 0; k < ticks.size(); ++k)
      EXPECT_NEAR(ticks[k], c.ticks[k], 1e-12);
  }
  EXPECT_EQ(TickText(0.2, 0.1), "0.2");
  EXPECT_EQ(TickText(-1e-17, 0.05), "0.00");
  EXPECT_EQ(TickText(40.0, 10.0), "40");
}

size_t Count(const std::string& text, const std::string& what)
{
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST(mevReportPlots, APlotHasOnePointAVolumeAxisLabelsAndItsMarks)
{
  mevPlot plot;
  plot.title = "FD";
  plot.yLabel = "FD (mm)";
  plot.series.push_back({"FD", "#333", {0.0, 0.2, 0.9, 0.1, 0.7}});
  plot.series.push_back({"other", "#999", {0.1, 0.1, 0.1, 0.1, 0.1}});
  plot.hasThreshold = true;
  plot.threshold = 0.5;
  plot.marked = {2, 4};
  const std::string svg = SvgPlot(plot);
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_EQ(Count(svg, "<polyline"), 2u);
  const size_t points = svg.find("points=\"");
  const std::string first = svg.substr(points + 8, svg.find('"', points + 8) - points - 8);
  EXPECT_EQ(Count(first, ",") , 5u);
  EXPECT_EQ(Count(svg, "class=\"axis-label\""), 2u);
  EXPECT_NE(svg.find(">volume</text>"), std::string::npos);
  EXPECT_NE(svg.find(">FD (mm)</text>"), std::string::npos);
  EXPECT_EQ(Count(svg, "class=\"threshold\""), 1u);
  EXPECT_EQ(Count(svg, "class=\"marked\""), 2u);
  EXPECT_EQ(Count(svg, "class=\"zero\""), 1u);
  EXPECT_EQ(svg.find("http"), std::string::npos);
}

// A 6 x 4 x 3 grid of 2 mm voxels whose x axis points left (LAS storage).
mevImageInfo LeftwardGrid()
{
  mevImageInfo info;
  info.m_iDimension = 3;
  const int size[4] = {6, 4, 3, 1};
  for (int a = 0; a < 4; ++a) {
    info.m_iSize[a] = size[a];
    info.m_fSpacing[a] = a < 3 ? 2.0f : 1.0f;
  }
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      info.m_fImageToWorldMatrix[row][col] = row == col ? (row == 3 ? 1.0f : 2.0f) : 0.0f;
  info.m_fImageToWorldMatrix[0][0] = -2.0f;
  return info;
}

TEST(mevReportPanels, PanelsShowRightAndAnteriorToTheRightAndTop)
{
  const mevImageInfo grid = LeftwardGrid();
  const mevReportSlices slices(grid, 2, 60);
  ASSERT_EQ(slices.Count(), 6u);  // two positions through each of three planes
  // The sampler hands back the world x (right) and y (anterior) of each pixel.
  const mevGridSampler worldX = [](const mevImageInfo& panel, const mevVoxelBox& box, std::vector<float>& values) {
    values.clear();
    for (int y = box.from[1]; y < box.to[1]; ++y)
      for (int x = box.from[0]; x < box.to[0]; ++x) {
        float p[4] = {static_cast<float>(x), static_cast<float>(y), 0.0f, 0.0f};
        panel.ImageToWorld(p);
        values.push_back(p[0] + 1000.0f * p[1]);
      }
  };
  const mevSliceValues values = slices.Sample(worldX);
  // The first (axial) panel: 6 x 4 voxels of 2 mm drawn 60 x 40 pixels.
  ASSERT_EQ(values[0].size(), 60u * 40u);
  const auto at = [&](int i, int j) { return values[0][static_cast<size_t>(j) * 60 + i]; };
  EXPECT_GT(at(59, 20), at(0, 20));  // rightward along a row
  EXPECT_GT(at(30, 0), at(30, 39));  // anterior at the top
  const std::string letters = slices.LetterOverlay();
  EXPECT_NE(letters.find(">L</span>"), std::string::npos);
  EXPECT_LT(letters.find(">L</span>"), letters.find(">R</span>"));  // left edge first
  EXPECT_EQ(GridDescription(grid), "6 \u00d7 4 \u00d7 3 voxels of 2 \u00d7 2 \u00d7 2 mm, axes towards LAS");
}

}  // namespace
