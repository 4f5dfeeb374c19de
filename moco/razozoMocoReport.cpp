/*
 * Draws the motion-correction report as one HTML page from arrays and volumes the caller has
 * already computed. WriteMocoReport checks its inputs and picks the voxels to measure: the mask's
 * non-zero voxels, or every voxel. It then computes temporal SNR of the series before and after
 * correction, on two threads unless one is asked for. The page holds these sections in order:
 * summary facts, the Motion plots, the Carpet plots, the Correction flicker views and the Run
 * facts. The helpers in the anonymous namespace each build one piece of the page and share no
 * state.
 */
#include "moco/razozoMocoReport.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <numeric>

#include "base/console.h"
#include "base/programVersion.h"
#include "interop/mevCanvas.h"
#include "interop/mevReportPage.h"
#include "interop/mevReportPanels.h"
#include "interop/mevReportPlots.h"
#include "modeling/mevImageModelingLinearT.h"

namespace {

// Caps the carpet's height, so a large mask still gives a picture of at most 400 rows.
constexpr int kCarpetRows = 400;
constexpr int kSlicesPerPlane = 4;
constexpr int kPanelSide = 170;

// The carpet's voxels: at most kCarpetRows of the mask, evenly spread, the
// brightest of the reference at the top so that tissues gather in bands.
std::vector<long long> CarpetVoxels(const std::vector<long long>& voxels, const mevImageDataT<short>& reference)
{
  std::vector<long long> rows;
  const size_t count = std::min<size_t>(kCarpetRows, voxels.size());
  // Picks evenly spaced mask entries: index k * size / count. For example, 1000 voxels and 400
  // rows give indices 0, 2, 5, 7 and so on. An empty list gives count 0, and the loop never
  // divides.
  for (size_t k = 0; k < count; ++k)
    rows.push_back(voxels[k * voxels.size() / count]);
  const short* values = reference.GetImageData();
  // The stable sort keeps storage order among voxels of equal reference value, so ties stay
  // spatially grouped.
  std::stable_sort(rows.begin(), rows.end(), [values](long long a, long long b) { return values[a] > values[b]; });
  return rows;
}

// Grey values over time, each voxel's row z-scored (mean 0, standard
// deviation 1) and shown from -2 (black) to 2 (white).
std::string CarpetPng(const razozoMocoVolumes& volumes, const std::vector<long long>& rows)
{
  // Has one column per volume and one row per chosen voxel, with one palette index per pixel.
  const int width = static_cast<int>(volumes.size()), height = static_cast<int>(rows.size());
  std::vector<uint8_t> indices(static_cast<size_t>(width) * height, 0);
  std::vector<double> series(volumes.size());
  for (int y = 0; y < height; ++y) {
    double sum = 0.0, squares = 0.0;
    for (int t = 0; t < width; ++t) {
      series[t] = volumes[t]->GetImageData()[rows[y]];
      sum += series[t];
    }
    const double mean = sum / width;
    for (double v : series)
      squares += (v - mean) * (v - mean);
    // The population deviation (divided by the volume count) of this voxel's time course.
    const double deviation = std::sqrt(squares / width);
    for (int t = 0; t < width; ++t) {
      // A constant voxel gets z 0, which maps to mid grey. z = 0 gives 0.5 * 255 = 127.5, which
      // rounds to 128. Values of z at -2 or below are clamped to black, and values at 2 or above
      // to white.
      const double z = deviation > 0.0 ? (series[t] - mean) / deviation : 0.0;
      indices[static_cast<size_t>(y) * width + t] =
          static_cast<uint8_t>(std::lround(255.0 * std::min(1.0, std::max(0.0, (z + 2.0) / 4.0))));
    }
  }
  // An identity palette, so index k is displayed as grey level k.
  std::vector<mevRgb> grey;
  for (int k = 0; k < 256; ++k)
    grey.push_back({static_cast<uint8_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(k)});
  return EncodeIndexedPng(width, height, indices, grey);
}

// Temporal SNR (mean over standard deviation over time) of every voxel,
// on the grid of the volumes; 0 where the signal does not vary.
void TemporalSnr(const razozoMocoVolumes& volumes, mevImageDataT<float>& snr)
{
  // The output takes the first volume's grid, and every volume is read over that volume's pixel
  // count.
  mevImageInfo info = volumes[0]->m_ImageInfo;
  snr.NewImage(&info);
  const long long n = volumes[0]->GetNumberOfPixels();
  std::vector<double> sum(static_cast<size_t>(n), 0.0), squares(static_cast<size_t>(n), 0.0);
  for (const auto& volume : volumes) {
    const short* v = volume->GetImageData();
    for (long long i = 0; i < n; ++i) {
      sum[i] += v[i];
      squares[i] += static_cast<double>(v[i]) * v[i];
    }
  }
  const double count = static_cast<double>(volumes.size());
  float* out = snr.GetImageData();
  for (long long i = 0; i < n; ++i) {
    // Variance is taken as E[x²] − mean². For example, the values 100 and 102 give mean 101,
    // variance 1 and SNR 101. The 1e-12 floor maps flat voxels, including tiny negative rounding
    // results, to 0.
    const double mean = sum[i] / count, variance = squares[i] / count - mean * mean;
    out[i] = variance > 1e-12 ? static_cast<float>(mean / std::sqrt(variance)) : 0.0f;
  }
}

// Gives the median of the image at the listed voxels. For an even count it takes the upper middle
// value (of 4 values, the third smallest), and an empty list gives 0.
double MedianOver(const mevImageDataT<float>& image, const std::vector<long long>& voxels)
{
  std::vector<float> values;
  for (long long i : voxels)
    values.push_back(image.GetImageData()[i]);
  if (values.empty())
    return 0.0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Returns the indices whose value is strictly above the threshold, so a value equal to it is not
// marked.
std::vector<int> Above(const std::vector<double>& values, double threshold)
{
  std::vector<int> above;
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] > threshold)
      above.push_back(static_cast<int>(i));
  return above;
}

// Gives the count, then up to 20 indices. {3, 7} gives "2 (3, 7)", an empty list gives "0", and 25
// entries end in ", ...)".
std::string VolumeList(const std::vector<int>& volumes)
{
  std::string text = std::to_string(volumes.size());
  for (size_t k = 0; k < volumes.size() && k < 20; ++k)
    text += (k ? ", " : " (") + std::to_string(volumes[k]);
  if (!volumes.empty())
    text += volumes.size() > 20 ? ", ...)" : ")";
  return text;
}

// Adds four plots in a fixed order: translation, rotation, FD and DVARS. Each axis keeps the same
// colour in the translation and rotation plots. DVARS marks only volumes above the threshold in
// the corrected series, with the uncorrected series drawn in light grey behind it.
void AddPlots(mevReportPage& page, const razozoMocoReportInputs& in)
{
  const mevMotionTraces& m = in.traces;
  const char* colours[3] = {"#1f77b4", "#2ca02c", "#ff7f0e"};
  const char* axes[3] = {"x", "y", "z"};
  mevPlot translation, rotation, fd, dvars;
  translation.title = "Translation";
  translation.yLabel = "mm";
  rotation.title = "Rotation";
  rotation.yLabel = "degrees";
  for (int a = 0; a < 3; ++a) {
    translation.series.push_back({axes[a], colours[a], m.translation[a]});
    rotation.series.push_back({std::string("about ") + axes[a], colours[a], m.rotation[a]});
  }
  fd.title = "Framewise displacement (Power)";
  fd.yLabel = "FD (mm)";
  fd.series.push_back({"FD", "#333d4d", m.fd});
  fd.hasThreshold = true;
  fd.threshold = m.threshold;
  fd.thresholdLabel = FormatText("%g mm", m.threshold);
  fd.marked = Above(m.fd, m.threshold);
  dvars.title = "Standardized DVARS";
  dvars.yLabel = "std DVARS";
  dvars.series.push_back({"after", "#333d4d", in.dvarsAfter});
  dvars.series.push_back({"before", "#b8c0cc", in.dvarsBefore});
  dvars.hasThreshold = true;
  dvars.threshold = in.dvarsThreshold;
  dvars.thresholdLabel = FormatText("%g", in.dvarsThreshold);
  dvars.marked = Above(in.dvarsAfter, in.dvarsThreshold);
  page.Section("Motion");
  for (const mevPlot* plot : {&translation, &rotation, &fd, &dvars})
    page.Element(SvgPlot(*plot));
}

void AddCarpets(mevReportPage& page, const razozoMocoReportInputs& in, const std::vector<long long>& voxels)
{
  // The rows are chosen once, so both carpets show the same voxels in the same order. With no
  // rows, the whole section is left out.
  const std::vector<long long> rows = CarpetVoxels(voxels, *in.reference);
  if (rows.empty())
    return;
  mevPlot fd;
  fd.title = "FD";
  fd.yLabel = "FD (mm)";
  fd.height = 130;
  fd.series.push_back({"FD", "#333d4d", in.traces.fd});
  fd.hasThreshold = true;
  fd.threshold = in.traces.threshold;
  fd.thresholdLabel = FormatText("%g mm", in.traces.threshold);
  fd.marked = Above(in.traces.fd, in.traces.threshold);
  // The carpet's column count is taken from the uncorrected series, which the caller has checked
  // has the same length as the corrected one.
  const int volumes = static_cast<int>(in.before->size());
  page.Section("Carpet plots");
  page.Element("<p class=\"hint\">Grey values of the head's voxels over time, each voxel z-scored (black -2, white "
               "+2), brightest reference voxels at the top. Motion shows as vertical stripes across many voxels; "
               "after correction they should be gone or fainter.</p>");
  page.Element(SvgCarpet("Before correction", CarpetPng(*in.before, rows), static_cast<int>(rows.size()), volumes));
  page.Element(SvgCarpet("After correction", CarpetPng(*in.after, rows), static_cast<int>(rows.size()), volumes));
  page.Element(SvgPlot(fd));
}

}  // namespace

// Lists voxel indices in storage order. These indices address the reference and every volume
// directly.
std::vector<long long> MaskVoxels(const mevImageDataT<short>& mask)
{
  std::vector<long long> voxels;
  const long long n = mask.GetNumberOfPixels();
  for (long long i = 0; i < n; ++i)
    if (mask.GetImageData()[i] != 0)
      voxels.push_back(i);
  return voxels;
}

bool WriteMocoReport(const razozoMocoReportInputs& in)
{
  // Both series must be present, non-empty and of equal length, and the reference and mean images
  // must be given. The mask is optional.
  if (!in.before || !in.after || in.before->empty() || in.after->size() != in.before->size() || !in.reference
      || !in.mean) {
    PrintError("the report %s could not be drawn\n", in.fileName.c_str());
    return false;
  }
  std::vector<long long> voxels = in.mask ? MaskVoxels(*in.mask) : std::vector<long long>();
  // With no mask, or a mask with no non-zero voxel, every reference voxel is measured.
  if (voxels.empty()) {
    voxels.resize(static_cast<size_t>(in.reference->GetNumberOfPixels()));
    std::iota(voxels.begin(), voxels.end(), 0LL);
  }
  mevImageDataT<float> snrBefore, snrAfter;
  std::future<void> measured;
  // Unless a single thread is asked for, the uncorrected SNR is computed on another thread while
  // this one computes the corrected SNR. The lambda captures by reference, so get() must finish
  // before snrBefore is read.
  if (in.threads != 1)
    measured = std::async(std::launch::async, [&] { TemporalSnr(*in.before, snrBefore); });
  TemporalSnr(*in.after, snrAfter);
  if (measured.valid())
    measured.get();
  else
    TemporalSnr(*in.before, snrBefore);
  const std::vector<double>& fd = in.traces.fd;
  // Mean and largest FD are taken over every entry; an empty trace gives 0 for both.
  const double meanFd = fd.empty() ? 0.0 : std::accumulate(fd.begin(), fd.end(), 0.0) / fd.size();
  const double maxFd = fd.empty() ? 0.0 : *std::max_element(fd.begin(), fd.end());
  // Averages all entries but the first. {x, 2, 4} gives 3, and one entry or none gives 0.
  const auto meanAfterFirst = [](const std::vector<double>& values) {
    return values.size() > 1 ? std::accumulate(values.begin() + 1, values.end(), 0.0) / (values.size() - 1) : 0.0;
  };

  mevReportPage page(in.title);
  std::vector<std::pair<std::string, std::string>> facts = in.facts;
  facts.push_back({"framewise displacement", FormatText("mean %.3f mm, largest %.3f mm", meanFd, maxFd)});
  facts.push_back({FormatText("volumes with FD above %g mm", in.traces.threshold),
                   VolumeList(Above(fd, in.traces.threshold))});
  facts.push_back({"DVARS after correction", FormatText("mean %.3f %% of the signal, %.2f standardized",
                                                       meanAfterFirst(in.dvarsPercent), meanAfterFirst(in.dvarsAfter))});
  facts.push_back({FormatText("volumes with standardized DVARS above %g", in.dvarsThreshold),
                   VolumeList(Above(in.dvarsAfter, in.dvarsThreshold))});
  facts.push_back({"median temporal SNR in the head", FormatText("%.1f before \u2192 %.1f after",
                                                                 MedianOver(snrBefore, voxels),
                                                                 MedianOver(snrAfter, voxels))});
  page.Facts(facts);
  // Warning lines already printed during the run are repeated on the page.
  page.Warnings(WarningLinesSoFar());
  AddPlots(page, in);
  AddCarpets(page, in, voxels);

  // The slice panels follow the reference's grid, which the corrected mean and the tSNR images
  // share.
  const mevReportSlices slices(in.reference->m_ImageInfo, kSlicesPerPlane, kPanelSide);
  mevImageModelingLinearT<short, float> referenceModel, meanModel;
  mevImageModelingLinearT<float, float> beforeModel, afterModel;
  referenceModel.SetImage(in.reference);
  meanModel.SetImage(in.mean);
  beforeModel.SetImage(&snrBefore);
  afterModel.SetImage(&snrAfter);
  const mevSliceValues referenceValues = slices.Sample(SamplerOfModel(referenceModel, nullptr, 0.0f));
  // The tissue boundary comes from the reference only and is drawn over both the reference view
  // and the corrected-mean view.
  const std::vector<uint8_t> boundary = slices.Boundary(referenceValues);
  const mevSliceValues snrAfterValues = slices.Sample(SamplerOfModel(afterModel, nullptr, 0.0f));
  // One grey scale for both: 0 to the 99th percentile of the corrected tSNR.
  std::vector<float> snrs;
  for (const auto& panel : snrAfterValues)
    snrs.insert(snrs.end(), panel.begin(), panel.end());
  // The 99th-percentile index is size * 99 / 100, so 1000 values give index 990. The window's top
  // is raised to at least 1, so an all-zero tSNR still has a usable scale. Both tSNR views use
  // this same window.
  std::nth_element(snrs.begin(), snrs.begin() + static_cast<long>(snrs.size() * 99 / 100), snrs.end());
  const float window[2] = {0.0f, std::max(1.0f, snrs[snrs.size() * 99 / 100])};
  const std::string letters = slices.LetterOverlay();
  page.Section("Correction");
  page.Element("<p class=\"hint\">Temporal SNR (mean over standard deviation of each voxel) toggles between before "
               "and after correction on one grey scale: motion lowers it along the head's edges. The second view "
               "toggles between the reference and the corrected mean, with the reference's tissue boundary on "
               "both. Click to toggle by hand, hold the pointer over a view to hold it.</p>");
  page.Element("<div class=\"views\">"
               + FlickerView(FormatText("Temporal SNR (0 to %.0f)", window[1]),
                             slices.Png(slices.Sample(SamplerOfModel(beforeModel, nullptr, 0.0f)), nullptr, window),
                             "tSNR before", slices.Png(snrAfterValues, nullptr, window), "tSNR after", letters)
               + FlickerView("Reference and corrected mean", slices.Png(referenceValues, &boundary), "reference",
                             slices.Png(slices.Sample(SamplerOfModel(meanModel, nullptr, 0.0f)), &boundary),
                             "corrected mean", letters)
               + "</div>");
  page.Section("Run");
  // Closes the page with the command line and the program version.
  page.Facts({{"command line", in.commandLine}, {"program", std::string("razozo-moco ") + ProjectVersion()}});
  // Its result is the result of writing the page to the report's file name.
  return WriteReportPage(in.fileName, page);
}
