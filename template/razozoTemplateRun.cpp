/*
 * Drives razozo-template from argv to files. RunTemplate parses the settings and sets the console
 * verbosity, then either prints the help or hands the settings to a Run. Run::Execute checks every
 * output name against the inputs, reads each input as 16-bit pixels and calls BuildTemplate. It
 * then reports the rounds taken and the seconds spent. The template image, each image's map and
 * each resampled image are written by the helpers here through one WriteOutputFiles call, and only
 * the names written are reported. A failure at any step ends with status 255.
 */
#include "template/razozoTemplateRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/mevProcessor.h"
#include "base/outputFiles.h"
#include "cli/razozoCliInputs.h"
#include "image/mevPixelConversion.h"
#include "imageio/mevImageFile.h"
#include "interop/mevTransformChain.h"
#include "template/razozoTemplateOptions.h"
#include "transform/mevGridRecord.h"
#include "transform/mevTransformBase.h"

namespace {

// Every refused or failed run returns this status; success returns 0.
constexpr int kFailure = 255;

// "01", "02", ...: at least two digits, as many as the largest number needs.
std::string Number(size_t index, size_t count)
{
  // The width is the digit count of the image count, but never below two. With 7 images the
  // numbers run 01 to 07, and with 120 images they run 001 to 120.
  const int width = std::max<int>(2, static_cast<int>(std::to_string(count).size()));
  std::string text = std::to_string(index + 1);
  // The pad is width minus the length of the text. The min keeps that unsigned subtraction from
  // wrapping if the text is ever longer.
  return std::string(static_cast<size_t>(width) - std::min<size_t>(width, text.size()), '0') + text;
}

// Every output name comes from the prefix and the image count. The names are computed once, so the
// names checked before the run are the names written after it.
struct Outputs
{
  std::string image;
  std::vector<std::string> transforms, resampled;
  // For example, prefix "out" with 3 images gives out_template.nii.gz, then out_01.AFF to
  // out_03.AFF and out_01.nii.gz to out_03.nii.gz.
  Outputs(const std::string& prefix, size_t count) : image(prefix + "_template.nii.gz")
  {
    for (size_t i = 0; i < count; ++i) {
      transforms.push_back(prefix + "_" + Number(i, count) + ".AFF");
      resampled.push_back(prefix + "_" + Number(i, count) + ".nii.gz");
    }
  }
  // The order is the template, then all the maps, then all the resampled images. Execute checks
  // this list against the inputs before reading anything.
  std::vector<std::string> All() const
  {
    std::vector<std::string> all = {image};
    all.insert(all.end(), transforms.begin(), transforms.end());
    all.insert(all.end(), resampled.begin(), resampled.end());
    return all;
  }
};

// The one writer of a template's map: M (template world -> the image's
// world) as a .AFF, its parameters about the template grid's centre.
// The map of one image (template world -> the image's world), with the
// record of the two grids it is between: the template's, named after the
// template image, and the image's.
bool WriteTemplateTransform(const std::string& name, const mevMatrix4& M, const mevImageInfo& grid,
                            const std::string& templateName, const mevImageDataT<short>& image)
{
  // "from" is the template grid, named after the template file. "to" is the input under the name
  // it was read by. Both are marked known, so the record carries both geometries.
  mevChainImage from, to;
  from.name = templateName;
  from.geometry = GetExportGeometry(grid);
  from.known = true;
  to.name = image.m_ImageInfo.m_strFileName;
  to.geometry = GetExportGeometry(image);
  to.known = true;
  double matrix[4][4];
  // Copies the matrix row by row: M[k] goes to row k/4, column k%4, so M[6] lands at row 1, column
  // 2.
  for (int k = 0; k < 16; ++k)
    matrix[k / 4][k % 4] = M[k];
  std::string text, why;
  // If formatting fails, the file name and the formatter's reason are printed and nothing is
  // written.
  if (!FormatTransform(mevTransformForm::kAff, matrix, from, to, GridRecordOf(grid, templateName),
                       GridRecordOf(image.m_ImageInfo, image.m_ImageInfo.m_strFileName), text, why)) {
    PrintError("%s: %s\n", name.c_str(), why.c_str());
    return false;
  }
  return WriteTextFile(name, text);
}

// An image resampled into the template grid (real values, NaN outside it)
// stored like the image it came from (its pixels' scaling kept), its
// background outside it.
bool WriteResampled(const std::string& name, const mevImageDataT<float>& real, const mevImageDataT<short>& image,
                    int threads)
{
  // The output takes the grid of the resampled image, which is the template's grid, but the
  // input's slope and intercept. Its stored values therefore read back as the input's intensities.
  mevImageDataT<short> out;
  if (!out.NewImage(&real.m_ImageInfo))
    return false;
  out.CopySlopeInterceptFrom(&image.m_ImageInfo);
  out.m_ImageInfo.m_bPixelsUnscaled = image.m_ImageInfo.m_bPixelsUnscaled;
  // A zero slope is read as no scaling: slope 1 and intercept 0.
  const double slope = image.m_ImageInfo.m_fSlope != 0.0f ? image.m_ImageInfo.m_fSlope : 1.0;
  const double intercept = image.m_ImageInfo.m_fSlope != 0.0f ? image.m_ImageInfo.m_fIntercept : 0.0;
  const float* in = real.GetImageData();
  short* pixels = out.GetImageData();
  // This is the stored value that reads back as 0. For example, slope 2 and intercept -100 give
  // 50, and 2·50 - 100 = 0.
  const short outside = RoundToShort(-intercept / slope);
  for (long long v = 0; v < out.m_iVolumeSize; ++v)
    pixels[v] = in[v] == in[v] ? RoundToShort((in[v] - intercept) / slope) : outside;
  return SaveImage(&out, 15, name, 1, threads);
}

// The template as 16-bit pixels with a slope: its largest magnitude at
// 32000 levels.
bool WriteTemplateImage(const std::string& name, const mevImageDataT<float>& image, int threads)
{
  mevImageDataT<short> out;
  if (!out.NewImage(&image.m_ImageInfo))
    return false;
  const float* in = image.GetImageData();
  float largest = 0.0f;
  // Takes the largest magnitude of either sign, so negative values also stay within the short
  // range.
  for (long long v = 0; v < image.m_iVolumeSize; ++v)
    largest = std::max(largest, std::fabs(in[v]));
  // The largest magnitude is stored as 32000. For example, a largest value of 640 gives slope
  // 0.02, so 640 stores as 32000 and -320 as -16000. An all-zero template keeps slope 1 instead of
  // dividing by zero.
  const double slope = largest > 0.0f ? largest / 32000.0 : 1.0;
  for (long long v = 0; v < image.m_iVolumeSize; ++v)
    out.GetImageData()[v] = RoundToShort(in[v] / slope);
  out.m_ImageInfo.m_fSlope = static_cast<float>(slope);
  out.m_ImageInfo.m_fIntercept = 0.0f;
  out.m_ImageInfo.m_bPixelsUnscaled = true;
  return SaveImage(&out, 15, name, 1, threads);
}

// Holds the settings by reference, so a Run must not outlive them. RunTemplate keeps both on its
// stack.
class Run
{
public:
  explicit Run(const razozoTemplateSettings& s) : m_Settings(s), m_Outputs(s.prefix, s.inputs.size()) {}
  int Execute();

private:
  bool ReadInputs();
  bool WriteOutputs(const razozoTemplateResult& result);

  const razozoTemplateSettings& m_Settings;
  Outputs m_Outputs;
  // The images stay owned here from reading to writing, because the maps and the resampled files
  // need each input's grid and scaling.
  std::vector<std::unique_ptr<mevImageDataT<short>>> m_Images;
};

// Reads the inputs in command order, so image i matches the output names numbered i+1. It stops at
// the first name that fails, and any images already read stay held.
bool Run::ReadInputs()
{
  for (const std::string& name : m_Settings.inputs) {
    // A non-empty reason from the name check is printed instead of trying to open the file.
    const std::string why = ExplainUnreadableImageName("input", name);
    if (!why.empty()) {
      PrintError("%s\n", why.c_str());
      return false;
    }
    m_Images.push_back(std::make_unique<mevImageDataT<short>>());
    if (!m_Images.back()->OpenImage(name)) {
      PrintError("cannot read the image \"%s\"\n", name.c_str());
      return false;
    }
    // The name from the command line becomes the file name that the map's grid record uses later.
    m_Images.back()->m_ImageInfo.m_strFileName = name;
  }
  return true;
}

bool Run::WriteOutputs(const razozoTemplateResult& result)
{
  // -threads 0 means one thread per core.
  const int threads = m_Settings.build.threads > 0 ? m_Settings.build.threads : ProcessorCores();
  const mevImageInfo& grid = result.image.m_ImageInfo;
  // Each writer is a lambda run later by WriteOutputFiles. They capture the result, this run and
  // threads by reference, all of which outlive that call. i is copied, because the loop variable
  // moves on.
  std::vector<OutputFile> files = {
      {m_Outputs.image, [&] { return WriteTemplateImage(m_Outputs.image, result.image, threads); }}};
  for (size_t i = 0; i < m_Images.size(); ++i)
    files.push_back({m_Outputs.transforms[i], [&, i] {
                       return WriteTemplateTransform(m_Outputs.transforms[i], result.toImage[i], grid, m_Outputs.image,
                                                     *m_Images[i]);
                     }});
  for (size_t i = 0; i < m_Images.size(); ++i)
    files.push_back({m_Outputs.resampled[i], [&, i] {
                       return WriteResampled(m_Outputs.resampled[i], *result.resampled[i], *m_Images[i], threads);
                     }});
  std::vector<std::string> written;
  // Success is reported only for the names WriteOutputFiles lists as written, in the order it
  // lists them.
  if (!WriteOutputFiles(files, &written))
    return false;
  for (const std::string& name : written)
    PrintProgress("success: wrote ", name, "\n");
  return true;
}

int Run::Execute()
{
  // The output names are checked before any input is read, so a name clash fails before the
  // reading and building work is spent.
  if (!CheckOutputFiles(m_Outputs.All(), m_Settings.inputs) || !ReadInputs())
    return kFailure;
  // The timing covers building only, not reading or writing.
  const auto begin = std::chrono::steady_clock::now();
  std::vector<const mevImageDataT<short>*> images;
  for (const auto& image : m_Images)
    images.push_back(image.get());
  razozoTemplateResult result;
  if (!BuildTemplate(images, m_Settings.build, m_Settings.interpolation, result))
    return kFailure;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  PrintProgress("success: template of ", images.size(), " images in ", result.rounds, " rounds (last move ",
                result.lastChange, " mm), ", seconds, " s\n");
  return WriteOutputs(result) ? 0 : kFailure;
}

}  // namespace

int RunTemplate(int argc, char** argv)
{
  razozoTemplateSettings settings;
  if (!ParseTemplateOptions(argc, argv, settings))
    return kFailure;
  // The verbosity is set only after a successful parse, so parse errors print at the default
  // level. Reading, building and writing all use the level given.
  g_iVerbose = settings.verbosity;
  if (settings.help) {
    std::fputs(TemplateUsage().c_str(), stdout);
    return 0;
  }
  Run run(settings);
  return run.Execute();
}
