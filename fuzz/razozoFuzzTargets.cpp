/*
 * Registers the fuzz targets by name and writes their seed inputs. Each target hands the input
 * bytes to one or more readers as a scratch file named by process id and extension, as a string
 * stream or through a pipe. It then removes the scratch files and answers whether its main reader
 * accepted the input. FuzzTargets maps names to these functions, FindFuzzTarget looks one up, and
 * WriteFuzzSeeds builds one example per target in a subfolder named after it.
 */
#include "razozoFuzzTargets.h"

#include "razozoFuzzOptions.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/console.h"
#include "app/razozoSetUp.h"
#include "imageio/mevAnalyzeIO.h"
#include "imageio/mevImageFile.h"
#include "imageio/mevNiftiVolumes.h"
#include "interop/mevChainCheck.h"
#include "interop/mevTransformChain.h"
#include "interop/mevTransformImport.h"
#include "interop/mevVolumeMatrices.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIConstraint.h"
#include "optimizer/mevOptimizerGradient.h"
#include "transform/mevTransformAffine.h"

namespace {

// A scratch file name unique to this process.
std::string ScratchName(const std::string& extension)
{
  // The same extension gives the same name within a process, so each run overwrites the file and
  // then removes it.
  return "/tmp/razozo-fuzz-" + std::to_string(getpid()) + "." + extension;
}

void WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size)
{
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // reader opens it.
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}

void Quiet()
{
  // Turns off the program's messages while targets run.
  g_iVerbose = 0;
}

// The bytes through a pipe, as a process substitution (/dev/fd/N) gives
// them: read once, no further than their header says.
void ReadThroughPipe(const std::uint8_t* data, std::size_t size)
{
  // A refused stream is closed before it is read to its end: the feeder's
  // write then fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Opens a pipe whose read end the image reader opens as a /dev/fd path.
  int ends[2];
  if (pipe(ends) != 0)
    return;
  // A separate thread writes while the reader reads, because a pipe holds only a limited amount
  // and a large input written from this thread would block.
  std::thread feeder([&] {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(ends[1], data + done, size - done);
      // A failed write, such as EPIPE once the reader has closed its end, ends the feeding.
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    // Closing the write end gives the reader end of file once the pipe is drained.
    close(ends[1]);
  });
  mevImageDataT<short> image;
  image.OpenImage("/dev/fd/" + std::to_string(ends[0]));
  // Closing the read end makes any write the feeder still has pending fail, so join below returns.
  close(ends[0]);
  // Joined before data and ends go out of scope, since the thread holds references to them.
  feeder.join();
}

bool FuzzNifti(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string name = ScratchName("nii");
  WriteScratch(name, data, size);
  mevImageDataT<short> image;
  // Acceptance comes from the short read alone; the float read and the pipe read only exercise the
  // reader.
  const bool accepted = image.OpenImage(name);
  if (accepted)
    image.GetPixelMax();
  mevImageDataT<float> field;
  field.OpenImage(name);
  std::remove(name.c_str());
  ReadThroughPipe(data, size);
  return accepted;
}

// razozo-apply's and razozo-moco's reader: a series volume by volume, a
// gzip stream inflated whole, member by member or streamed (each path in
// turn, by tiny limits), or plain.
bool FuzzVolumes(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  // The gzip magic bytes choose the .nii.gz name, so the reader treats the file as compressed.
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::string name = ScratchName(gzip ? "nii.gz" : "nii");
  WriteScratch(name, data, size);
  bool accepted = false;
  // The reader is opened three times, once with default limits and twice with the limits listed.
  const mevInflateLimits paths[] = {{}, {1, size_t(32) << 20}, {1, 64}};
  for (const mevInflateLimits& limits : paths) {
    mevNiftiVolumeReader reader(limits);
    std::string why;
    // A header may promise more voxels than a fuzz run should allocate.
    if (!reader.Open(name, why) || reader.VolumeVoxels() > (1 << 20) || reader.Volumes() > 64)
      continue;
    // Inputs with more than 1 << 20 voxels per volume or more than 64 volumes are skipped, which
    // caps the buffer at 4 MiB of floats.
    std::vector<float> volume(static_cast<size_t>(reader.VolumeVoxels()));
    bool whole = true;
    // Reading stops at the first volume that fails.
    for (int v = 0; v < reader.Volumes() && whole; ++v)
      whole = reader.ReadNext(volume.data(), why);
    // The input counts as accepted when any of the configurations reads every volume.
    accepted = accepted || whole;
  }
  std::remove(name.c_str());
  return accepted;
}

bool FuzzGipl(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string name = ScratchName("gipl");
  WriteScratch(name, data, size);
  mevImageDataT<short> image;
  const bool accepted = image.OpenImage(name);
  if (accepted)
    image.GetPixelMin();
  mevImageDataT<float> field;
  field.OpenImage(name);
  std::remove(name.c_str());
  return accepted;
}

bool FuzzAnalyze(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string stem = ScratchName("pair");
  // The first 348 bytes form the header and the rest the image: 400 bytes split into 348 and 52,
  // and a shorter input is all header with an empty image file.
  const std::size_t header = size < 348 ? size : 348;
  WriteScratch(stem + ".hdr", data, header);
  WriteScratch(stem + ".img", data + header, size - header);
  mevImageDataT<short> image;
  const bool accepted = ReadAnalyze(stem + ".hdr", &image, true) == 0;
  mevImageDataT<float> field;
  // Reads the pair again through the image file's name; the result does not count towards
  // acceptance.
  ReadAnalyze(stem + ".img", &field, true);
  std::remove((stem + ".hdr").c_str());
  std::remove((stem + ".img").c_str());
  return accepted;
}

bool FuzzAff(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  mevTransformAffine t;
  // A point is transformed only when the stream parse succeeded; acceptance comes from the file
  // reader below.
  if (t.ReadFromStream(in)) {
    const float p[4] = {1, 2, 3, 0};
    float q[4];
    t.TransformWorldToWorld(p, q);
  }
  const std::string name = ScratchName("AFF");
  WriteScratch(name, data, size);
  mevTransformAffine fromFile;
  const bool accepted = fromFile.ReadTransform(name.c_str());
  std::remove(name.c_str());
  return accepted;
}

bool FuzzMatrix(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string name = ScratchName("mat");
  WriteScratch(name, data, size);
  mevTransformAffine t;
  const bool accepted = t.ReadTransform(name.c_str());
  std::remove(name.c_str());
  return accepted;
}

bool FuzzCBPlusFour(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string name = ScratchName("txt");
  WriteScratch(name, data, size);
  // Room for six points of four floats each.
  float points[6][4];
  const bool accepted = ReadCBPlusFourFile(name, points);
  std::remove(name.c_str());
  return accepted;
}

// Geometries of the import target: a target stored like an ordinary NIfTI
// and a source with x reversed (negative determinant), whose sform differs
// from its qform, so every branch of the three conventions is reached.
void ImportGeometries(mevExportGeometry& target, mevExportGeometry& source)
{
  // The comma operator sets several fields per statement; fields not named here keep their
  // defaults.
  target.size[0] = 10, target.size[1] = 12, target.size[2] = 8;
  target.spacing[0] = 1.5, target.spacing[2] = 2;
  source.size[0] = 9, source.size[1] = 9, source.size[2] = 9;
  source.G[0][0] = -1, source.G[0][3] = 8;
  source.W[0][0] = -1, source.W[0][3] = 8.5;
}

// Accepted when any of the three transformation importers takes the text.
bool FuzzImport(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  mevExportGeometry target, source;
  ImportGeometries(target, source);
  double M[4][4];
  int dimension = 3;
  std::string why;
  bool accepted = ImportItkTransform(text, M, &dimension, why);
  // |= runs all three importers on every input, each one writing M.
  accepted |= ImportFlirtMatrix(text, target, source, M, why);
  accepted |= ImportWorldMatrix(text, target, source, M, why);
  return accepted;
}

// razozo-apply's chain reader on one file given twice (plain, then
// inverted), its recorded grids checked against a reference and an input
// grid and the chain described; the record read back from its own text
// must give the same grids. Accepted when the chain is read.
bool FuzzChain(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  mevGridRecord target, source, again[2];
  // Formats what was read and reads it back, so the two reads can be compared.
  ReadGridRecord(text, target, source);
  ReadGridRecord(FormatGridRecord(target, source), again[0], again[1]);
  // A difference in the known flag or in any size between a record and its reread aborts, so the
  // fuzzer records the input.
  for (const auto& [read, reread] : {std::pair<const mevGridRecord*, const mevGridRecord*>{&target, &again[0]},
                                     {&source, &again[1]}})
    if (read->known != reread->known || read->size[0] != reread->size[0] || read->size[1] != reread->size[1]
        || read->size[2] != reread->size[2])
      std::abort();
  mevChainImage reference, input;
  ImportGeometries(reference.geometry, input.geometry);
  // Both images are marked known and carry the import geometries, so the grid checks have
  // something to compare.
  reference.known = input.known = true;
  reference.name = "ref.nii.gz";
  input.name = "in.nii.gz";
  const std::string name = ScratchName("txt");
  WriteScratch(name, data, size);
  mevChainEntry plain, inverted;
  plain.file = inverted.file = name;
  // The same file appears twice, the second time as inverted.
  inverted.inverted = true;
  std::vector<mevChainStep> steps;
  std::string why;
  const bool accepted = ReadChain({plain, inverted}, reference, input, steps, why);
  if (accepted) {
    // Runs only for an accepted chain; the results of the check and the description are not used.
    CheckChainGrids(steps, GridRecordOf(reference), "-ref", GridRecordOf(input), "-in", why);
    DescribeChain(steps);
  }
  std::remove(name.c_str());
  return accepted;
}

// Accepted when the per-volume matrix list reader, or the chain entry
// parser of razozo-apply's -t, takes the text.
bool FuzzVolumeMatrices(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<mevVolumeMatrix> matrices;
  mevChainEntry entry;
  std::string why;
  const bool list = ParseVolumeMatrices(text, matrices, why);
  // Both parsers always run: the list parse comes first, and ParseChainEntry stands on the left of
  // ||.
  return ParseChainEntry(text, entry, why) || list;
}

// Accepted when any of the dump readers takes the text.
bool FuzzDumps(const std::uint8_t* data, std::size_t size)
{
  Quiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  {
    std::istringstream in(text);
    mevMetricMIConstraint metric;
    // Each reader gets a fresh stream of the same text, and |= lets every reader run.
    accepted |= metric.ReadFromStream(in);
  }
  {
    std::istringstream in(text);
    mevMetricJE metric;
    accepted |= metric.ReadFromStream(in);
  }
  {
    std::istringstream in(text);
    mevOptimizerGradient optimizer;
    accepted |= optimizer.ReadFromStream(in);
  }
  {
    std::istringstream in(text);
    mevImageInfo info;
    accepted |= info.ReadQuaternion(in);
  }
  return accepted;
}

void WriteText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

const std::vector<FuzzTargetEntry>& FuzzTargets()
{
  // Built once, on the first call; the names are the ones FindFuzzTarget matches.
  static const std::vector<FuzzTargetEntry> targets = {
      {"nifti", FuzzNifti}, {"gipl", FuzzGipl},       {"analyze", FuzzAnalyze}, {"aff", FuzzAff},
      {"matrix", FuzzMatrix}, {"cbplus4", FuzzCBPlusFour}, {"dumps", FuzzDumps},   {"options", FuzzOptions},
      {"import", FuzzImport}, {"mats", FuzzVolumeMatrices}, {"volumes", FuzzVolumes}, {"chain", FuzzChain},
  };
  return targets;
}

FuzzTarget FindFuzzTarget(const std::string& name)
{
  for (const FuzzTargetEntry& entry : FuzzTargets())
    if (name == entry.name)
      return entry.run;
  // Null when no target has the name.
  return nullptr;
}

bool WriteFuzzSeeds(const std::string& folder)
{
  Quiet();
  // Makes one subfolder per target, options included.
  for (const FuzzTargetEntry& entry : FuzzTargets())
    std::filesystem::create_directories(folder + "/" + entry.name);
  mevImageDataT<short> image;
  const int size[4] = {4, 3, 2, 1};
  const float spacing[4] = {1.5f, 1, 2, 1};
  mevImageInfo orientation;
  // A non-zero quaternion component makes the seed's orientation differ from the identity.
  orientation.m_fQuaternC = 0.2f;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  image.NewImage(3, size, spacing, &orientation);
  // Pixel values i * 11 - 40 run from -40 upwards, so the seed holds both negative and positive
  // values.
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>(i * 11 - 40));
  // ok reflects only the image saves and the option seeds; the results of WriteText are not
  // checked.
  bool ok = SaveImage(&image, 15, folder + "/nifti/seed.nii") && SaveImage(&image, 15, folder + "/gipl/seed.gipl");
  // A short series, plain and gzipped in several members.
  mevImageDataT<short> series;
  const int seriesSize[4] = {4, 3, 2, 3};
  const float seriesSpacing[4] = {1.5f, 1, 2, 2};
  series.NewImage(4, seriesSize, seriesSpacing, &orientation);
  for (int i = 0; i < series.GetNumberOfPixels(); ++i)
    series.SetPixelByIndex(i, static_cast<short>(i * 7 - 30));
  // Both saves are evaluated before && ok, so an earlier failure does not skip them.
  ok = SaveImage(&series, 15, folder + "/volumes/seed.nii") && SaveImage(&series, 15, folder + "/volumes/seed.nii.gz")
       && ok;
  // An Analyze pair as one input: 348 header bytes, then the pixels.
  std::string analyze(348, '\0');
  // A zero-filled 348-byte header with a few fields set, followed by 24 two-byte pixels (48
  // bytes).
  const unsigned char fields[] = {0, 0, 1, 0x5C};
  analyze.replace(0, 4, reinterpret_cast<const char*>(fields), 4);
  const unsigned char dims[] = {0, 4, 0, 4, 0, 3, 0, 2, 0, 1};
  analyze.replace(40, 10, reinterpret_cast<const char*>(dims), 10);
  analyze[71] = 4;
  for (int i = 0; i < 24; ++i)
    analyze += std::string{static_cast<char>(0), static_cast<char>(i)};
  WriteText(folder + "/analyze/seed.bin", analyze);
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float angles[4] = {3, -2, 5, 0};
  t.SetRotationAngles(angles);
  // The affine seed is a rotation written in the class's own print format.
  WriteText(folder + "/aff/seed.AFF", t.GetPrintString());
  WriteText(folder + "/matrix/seed.mat", "1 0 0 4\n0 1 0 -2\n0 0 1 1\n");
  WriteText(folder + "/cbplus4/seed.txt", "CBPLUS4\n0 0 0\n0 0 10\n-5 0 0\n5 0 0\n0 -5 0\n0 5 0\n");
  mevExportGeometry target, source;
  ImportGeometries(target, source);
  const double M[4][4] = {{0.98, -0.17, 0.05, 3}, {0.17, 0.97, 0.1, -4}, {-0.03, -0.1, 1.02, 2}, {0, 0, 0, 1}};
  WriteText(folder + "/import/seed.txt", FormatItkAffine(M, 3));
  WriteText(folder + "/import/seed.mat", FormatFlirtMatrix(M, target, source));
  WriteText(folder + "/import/seed.ras", FormatWorldMatrix(M, target, source));
  mevChainImage targetImage, sourceImage;
  targetImage.geometry = target;
  sourceImage.geometry = source;
  targetImage.known = sourceImage.known = true;
  targetImage.name = "mni.nii.gz";
  // A source name with a blank and a folder part is written into the grid record.
  sourceImage.name = "sub 01/T1w.nii.gz";
  const std::string record = FormatGridRecord(GridRecordOf(targetImage), GridRecordOf(sourceImage));
  // Each chain seed is a transform text, affine or ITK, with a grid record appended.
  WriteText(folder + "/chain/seed.AFF", t.GetPrintString() + record);
  WriteText(folder + "/chain/seed.txt", FormatItkAffine(M, 3) + record);
  WriteText(folder + "/mats/seed_mats.txt", "# volume 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n\n# volume 1\n"
                                            "0.99 -0.1 0 1.5\n0.1 0.99 0 -2\n0 0 1 0.25\n0 0 0 1\n");
  WriteText(folder + "/mats/seed_entry.txt", "t1_mni.mat,inv,target=mni.nii.gz,source=t1.nii.gz");
  mevMetricMIConstraint metric;
  metric.m_iDimension = 3;
  mevOptimizerGradient optimizer;
  WriteText(folder + "/dumps/metric.txt", metric.GetPrintString());
  WriteText(folder + "/dumps/optimizer.txt", optimizer.GetPrintString());
  WriteText(folder + "/dumps/quaternion.txt", orientation.GetQuaternionString());
  // WriteOptionSeeds is called first, so it runs even when ok is already false.
  return WriteOptionSeeds(folder + "/options") && ok;
}
