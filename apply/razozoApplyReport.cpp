/*
 * Draws the -report page of a finished razozo-apply run. The first volume of the output and of the
 * input is wrapped in float images on their 3-D grids, and the reference is read from disk. All
 * three are then sampled through mevImageModelingLinearT models on slices of the output's grid.
 * The reference's boundary is computed once and drawn on both flicker views. Text sections for the
 * chain's steps, their product and the command line follow. If any of the three images cannot be
 * built or read, the page is not written and one error line names the report.
 */
#include "apply/razozoApplyReport.h"

#include "base/console.h"
#include "base/programVersion.h"
#include "image/mevImageDataT.h"
#include "interop/mevReportPage.h"
#include "interop/mevReportPanels.h"
#include "modeling/mevImageModelingLinearT.h"

namespace {

constexpr int kSlicesPerPlane = 4;
constexpr int kPanelSide = 170;

// A 3-D float image of `grid` holding `values` (one volume).
bool ImageOf(const mevImageInfo& grid, const std::vector<float>& values, mevImageDataT<float>& image)
{
  // The grid is forced to one 3-D volume, so a 4-D grid gives one volume's worth of voxels; the
  // size check then refuses values of any other length. For example, a 64×64×30 grid needs exactly
  // 122880 values.
  mevImageInfo info = grid;
  info.m_iDimension = 3;
  info.m_iSize[3] = 1;
  if (!image.NewImage(&info) || static_cast<size_t>(image.GetNumberOfPixels()) != values.size())
    return false;
  std::copy(values.begin(), values.end(), image.GetImageData());
  return true;
}

// Four rows of four numbers, each 12 characters wide with six decimals, one row per line.
std::string MatrixText(const double M[4][4])
{
  std::string text;
  for (int row = 0; row < 4; ++row)
    text += FormatText("%12.6f %12.6f %12.6f %12.6f\n", M[row][0], M[row][1], M[row][2], M[row][3]);
  return text;
}

}  // namespace

bool WriteApplyReport(const razozoApplyReportInputs& in)
{
  const razozoApplyRecord& r = *in.record;
  mevReportPage page("razozo-apply: " + r.output);
  mevImageDataT<float> output, input;
  mevImageDataT<short> reference;
  // Verbosity is 0 only around the reference read and is restored right after it. Any success or
  // debug lines the read prints are held back, because those check g_iVerbose; error lines are
  // not.
  const int verbose = g_iVerbose;
  g_iVerbose = 0;
  const bool referenceRead = reference.OpenImage(r.reference);
  g_iVerbose = verbose;
  // The reference is read before this check, so verbosity is already restored whichever image
  // fails.
  if (!ImageOf(in.outputGrid, *in.output, output) || !ImageOf(in.inputGrid, *in.input, input) || !referenceRead) {
    PrintError("the report %s could not be drawn\n", r.report.c_str());
    return false;
  }
  page.Facts({{"reference", r.reference + ": " + GridDescription(reference.m_ImageInfo)},
              {"input", r.input + ": " + GridDescription(in.inputGrid)},
              {"output", r.output + ": " + GridDescription(in.outputGrid)
                             + (in.volumes > 1 ? FormatText(", %d volumes", in.volumes) : "")},
              {"interpolation", in.interpolation}});
  // Every warning printed by the process up to this point, not only those of the resampling.
  page.Warnings(WarningLinesSoFar());

  // The slices lie on the output's grid, so the reference, the output and the unresampled input
  // are all sampled at the same points.
  const mevReportSlices slices(output.m_ImageInfo, kSlicesPerPlane, kPanelSide);
  mevImageModelingLinearT<short, float> referenceModel;
  mevImageModelingLinearT<float, float> outputModel, inputModel;
  referenceModel.SetImage(&reference);
  outputModel.SetImage(&output);
  inputModel.SetImage(&input);
  const mevSliceValues referenceValues = slices.Sample(SamplerOfModel(referenceModel, nullptr, 0.0f));
  // The boundary comes from the reference alone and is passed to every panel, so the same line
  // marks each view.
  const std::vector<uint8_t> boundary = slices.Boundary(referenceValues);
  const std::string referencePng = slices.Png(referenceValues, &boundary);
  const std::string letters = slices.LetterOverlay();
  page.Section("Reference and resampled input");
  page.Element("<p class=\"hint\">Each view toggles every second between the reference and the input on its grid; "
               "click to toggle by hand, hold the pointer over it to hold still. The line is the reference's tissue "
               "boundary, drawn on both.</p>");
  page.Element("<div class=\"views\">"
               + FlickerView("Through the chain", referencePng, "reference",
                             slices.Png(slices.Sample(SamplerOfModel(outputModel, nullptr, 0.0f)), &boundary),
                             "input, resampled", letters)
               + FlickerView("Without the chain (as the headers place the input)", referencePng, "reference",
                             slices.Png(slices.Sample(SamplerOfModel(inputModel, nullptr, 0.0f)), &boundary),
                             "input, headers only", letters)
               + "</div>");

  page.Section("Chain");
  // With no steps, only the product below is shown.
  page.Paragraph(in.steps->empty()
                     ? "No transformation: the input is read where its header places it."
                     : "Each step starts in the world the previous one ended in (checked when the chain was read):");
  if (!in.steps->empty())
    page.Preformatted(DescribeChain(*in.steps));
  page.Paragraph("Product (reference world to input world, mm):");
  page.Preformatted(MatrixText(in.chain));
  if (!r.volumeMatrices.empty())
    page.Paragraph("then one matrix per volume from " + r.volumeMatrices);

  page.Section("Run");
  page.Facts({{"command line", r.commandLine}, {"program", std::string("razozo-apply ") + ProjectVersion()}});
  // The result is the page writer's answer.
  return WriteReportPage(r.report, page);
}
