// The razozo program on bad input: each case ends with its expected status
// and message and never crashes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ScratchFolder.h"
#include "AppFixtures.h"
#include "base/console.h"
#include "VerbosityGuard.h"

namespace {

// The result of one run of the program in a child shell: its exit status and everything it wrote
// to standard error.
struct Outcome
{
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string err;
};

// Reads a whole file as bytes. It is used both for the error text of a run and for the snapshots
// that FolderContents compares.
std::string Slurp(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opening with both in and out overwrites the given bytes in place and keeps the rest of the file.
// This is how one header field of a copied image is damaged.
void Patch(const std::string& path, long offset, const void* data, size_t size)
{
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(static_cast<const char*>(data), static_cast<long>(size));
}

class BadInput : public testing::Test
{
protected:
  // Builds the inputs shared by both tests once for the suite: a 14x12x10 blob, an identical copy
  // as the source, masks of several kinds, and damaged files made by copying or patching good
  // ones.
  static void SetUpTestSuite()
  {
    // Quiet while writing the inputs. The guard puts the level back when setup returns.
    const VerbosityGuard quiet(0);
    // One named folder for the whole suite, not one per test, since both tests read these files.
    // ScratchFolderNamed empties it first.
    folder = ScratchFolderNamed("BadInput");
    // The value is 1000 at the peak (7,6,5) and drops by 10 per squared voxel of distance. Voxel
    // (0,0,0) is 49+36+25 = 110 away, which gives -100.
    auto blob = [](int x, int y, int z) { return 1000 - 10 * ((x - 7) * (x - 7) + (y - 6) * (y - 6) + (z - 5) * (z - 5)); };
    target = WriteVolume(folder + "target.nii", 14, 12, 10, blob);
    source = WriteVolume(folder + "source.nii", 14, 12, 10, blob);
    WriteVolume(folder + "emptymask.nii", 14, 12, 10, [](int, int, int) { return 0; });
    WriteVolume(folder + "smallmask.nii", 5, 4, 3, [](int, int, int) { return 1; });
    // The comparison's bool converts to 1 at voxel (5,5,5) and to 0 everywhere else.
    WriteVolume(folder + "onevoxelmask.nii", 14, 12, 10, [](int x, int y, int z) { return x == 5 && y == 5 && z == 5; });
    // One slice of the same blob through z = 5, giving a 14x12x1 volume.
    WriteVolume(folder + "oneslice.nii", 14, 12, 1, [&](int x, int y, int) { return blob(x, y, 5); });
    mevImageDataT<short> flat;
    const int size[4] = {14, 12, 1, 1};
    const float spacing[4] = {1, 1, 1, 1};
    mevImageInfo orientation;
    flat.NewImage(2, size, spacing, &orientation);
    SaveImage(&flat, 15, folder + "flat.nii");
    const short two = 2;  // dim[0]: a 2-D file (our writer always writes three)
    Patch(folder + "flat.nii", 40, &two, sizeof(two));
    // A zero-byte file and a folder, both named like images.
    std::ofstream(folder + "empty.nii") << "";
    std::filesystem::create_directories(folder + "directory.nii");
    std::filesystem::copy_file(target, folder + "zerospacing.nii");
    const float zeros[3] = {0, 0, 0};
    // Offset 80 holds the NIfTI-1 spacings of the three axes, so the copy keeps its pixels and
    // changes only its spacing.
    Patch(folder + "zerospacing.nii", 80, zeros, sizeof(zeros));
    std::filesystem::copy_file(target, folder + "negativespacing.nii");
    const float negative[3] = {-1, -1, -1};
    Patch(folder + "negativespacing.nii", 80, negative, sizeof(negative));
    std::filesystem::copy_file(target, folder + "singular.nii");
    const short codes[2] = {0, 1};  // qform off, sform on with an all-zero matrix
    Patch(folder + "singular.nii", 252, codes, sizeof(codes));
    std::filesystem::copy_file(target, folder + "truncated.nii");
    // Cut to 400 bytes: past the header, but far short of the 14·12·10·2 = 3360 bytes of pixels.
    std::filesystem::resize_file(folder + "truncated.nii", 400);
    // An affine file whose dimension line is a word, not a number.
    std::ofstream(folder + "garbage.AFF") << "#dimension#\nthree\n";
    std::ofstream(folder + "garbage.gipl") << "not a gipl file at all";
  }

  // `limits`: shell commands run first (ulimit, say).
  Outcome Run(const std::string& options, const std::string& limits = "")
  {
    // Every run writes its standard error to this one file, overwritten each time. FolderContents
    // leaves it out so it never counts as a change.
    const std::string err = folder + "err.txt";
    // limits comes first, so a ulimit applies to the program. Standard output is dropped, and
    // standard input is /dev/null, so a read from it finds its end at once.
    const std::string command =
        limits + std::string(RAZOZO_BINARY) + " " + options + " > /dev/null 2> '" + err + "' < /dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // A run ended by a signal, such as a crash, gives -1, which no case expects.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.err = Slurp(err);
    return outcome;
  }

  static std::string folder, target, source;
};

std::string BadInput::folder, BadInput::target, BadInput::source;

// Every file of a folder with its contents.
std::map<std::string, std::string> FolderContents(const std::string& folder)
{
  // Keyed by full path, so a new, missing or changed file anywhere under the folder makes two
  // snapshots differ.
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != "err.txt")
      contents[entry.path().string()] = Slurp(entry.path().string());
  return contents;
}

template <class T>
void PatchValue(const std::string& path, long offset, T value)
{
  Patch(path, offset, &value, sizeof(value));
}

// Overwrites any earlier copy, so a case always patches a fresh copy of the source.
std::string CopyOf(const std::string& from, const std::string& to)
{
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

// A short affine transformation file whose value lines are given.
std::string WriteAffineFile(const std::string& path, const char* dimension, const char* scaling, const char* skew)
{
  // Only the dimension, the scaling and the first skew value vary by call. The rotation,
  // translation, other skews and the matrix are fixed at zero or identity.
  std::ofstream(path) << "#dimension#\n" << dimension << "\n#one to one#\n1\n#rotation center#\n0 0 0\n"
                      << "#rotation angle#\n0 0 0\n#scaling#\n" << scaling << "\n#translation#\n0 0 0\n"
                      << "#skew#\n" << skew << "\n0\n#skew#\n0\n0\n#skew#\n0\n0\n"
                      << "#matrix#\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  return path;
}

// A .nii.gz of `bytes` zero pixel bytes (int16) that compresses to a
// fraction of a megabyte.
std::string WriteInflatingFile(const std::string& header, const std::string& path, int nx, int ny, int nz)
{
  // Keeps the first 352 bytes of the real header and overwrites its dim fields at offset 40: three
  // axes, then nx, ny and nz, then ones.
  std::string head = Slurp(header).substr(0, 352);
  const short dims[8] = {3, static_cast<short>(nx), static_cast<short>(ny), static_cast<short>(nz), 1, 1, 1, 1};
  std::memcpy(&head[40], dims, sizeof(dims));
  // Level-1 compression. Zeros compress so well that 500·400·500·2 = 200,000,000 bytes of pixels
  // make a file of about one megabyte.
  gzFile file = gzopen(path.c_str(), "wb1");
  gzwrite(file, head.data(), static_cast<unsigned>(head.size()));
  const std::vector<char> zeros(1 << 22, 0);
  // Writes in blocks of 1<<22 bytes, with the last block shortened to what is left. 200,000,000
  // bytes take 48 blocks.
  for (long long left = 2LL * nx * ny * nz; left > 0; left -= static_cast<long long>(zeros.size()))
    gzwrite(file, zeros.data(), static_cast<unsigned>(std::min<long long>(left, static_cast<long long>(zeros.size()))));
  gzclose(file);
  return path;
}

int CountErrorLines(const std::string& text)
{
  int count = 0;
  // Counts occurrences, not lines, so a line holding "error: " twice counts as two.
  for (size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
    ++count;
  return count;
}

struct SafetyCase
{
  const char* label;
  std::string options;  // after -target/-source unless it starts with '!'
  int status;
  std::string message;  // expected in standard error
  int errorLines;       // error lines expected (0: not counted)
  // Shell commands placed before the run, such as a ulimit or the background writer of the FIFO.
  const char* limits = "";
};

// Runs that cannot do what was asked end with status 255 and their error
// line, and leave every file as it was: no input or earlier output is
// changed, nothing new is written, no temporary file is left.
TEST_F(BadInput, RefusedRunsLeaveEveryFileAsItWas)
{
  // Every case that does not start with '!' runs with this pair in front of its options.
  const std::string pair = "-target " + target + " -source " + source;
  const std::string prev = folder + "safety/prev";
  std::filesystem::create_directories(folder + "safety");
  // A good run with -steps 0 writes results under the prefix prev. Most later cases aim -o at it,
  // so a refused run that touched those files would change the snapshot.
  ASSERT_EQ(Run(pair + " -steps 0 -o " + prev).status, 0);  // earlier good results
  const std::string out = " -o " + prev;
  const std::string f = folder + "safety/";
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(source));
  // The source saved again as .nii.gz, for cases that name it as an output or give it without its
  // extension.
  ASSERT_TRUE(SaveImage(&image, 15, f + "sourcez.nii.gz"));
  const std::string nan = "nan";
  // Copies the target under a new name and writes one value at a byte offset. The value's type
  // fixes how many bytes change: 4 for a float or int, 2 for a short.
  auto patched = [&](const char* name, long offset, auto value) {
    PatchValue(CopyOf(target, f + name), offset, value);
    return f + name;
  };
  // NIfTI-1 offsets: 256 is the first quaternion parameter, 268 the first quaternion offset, 80
  // and 84 two spacings, and 108 the data offset.
  const std::string nanQuaternion = patched("nanquat.nii", 256, NAN);
  const std::string nanOffset = patched("nanqoffset.nii", 268, NAN);
  const std::string nanSpacing = patched("nanspacing.nii", 80, NAN);
  const std::string infSpacing = patched("infspacing.nii", 84, INFINITY);
  const std::string zeroDataOffset = patched("voxoffset0.nii", 108, 0.0f);
  const std::string nanDataOffset = patched("voxoffsetnan.nii", 108, NAN);
  // Offsets beyond the int range or the file, or not whole: once cut to an
  // int they read the pixels from byte 348.
  const std::string hugeDataOffset = patched("voxoffset3e9.nii", 108, 3e9f);
  const std::string powerDataOffset = patched("voxoffset2p31.nii", 108, 2147483648.0f);
  const std::string infDataOffset = patched("voxoffsetinf.nii", 108, INFINITY);
  const std::string halfDataOffset = patched("voxoffsethalf.nii", 108, 352.5f);
  // Offsets 252 and 254 are the qform and sform codes. qform is switched off and sform set to 2,
  // and the first sform value, at 280, is made NaN.
  const std::string nanSform = patched("nansform.nii", 252, static_cast<short>(0));
  PatchValue(nanSform, 254, static_cast<short>(2));
  PatchValue(nanSform, 280, NAN);
  // One int of 0 at 252 clears both codes in one write. The three spacings then become 1e4 mm, so
  // the 14 voxels span 140 m.
  const std::string wideVoxels = patched("widevoxels.nii", 252, static_cast<int>(0));  // no qform, no sform
  for (long offset : {80, 84, 88})
    PatchValue(wideVoxels, offset, 1e4f);
  ASSERT_TRUE(image.OpenImage(target));
  ASSERT_TRUE(SaveImage(&image, 15, f + "damaged.nii.gz"));
  const long size = static_cast<long>(std::filesystem::file_size(f + "damaged.nii.gz"));
  // The gzip stream ends with its checksum and then its length, so writing at size - 8 replaces
  // the checksum only.
  PatchValue(f + "damaged.nii.gz", size - 8, static_cast<int>(0x12345678));  // the gzip checksum
  ASSERT_TRUE(SaveImage(&image, 15, f + "nanmatrix.gipl"));
  const unsigned char bigEndianNan[4] = {0x7f, 0xc0, 0, 0};
  Patch(f + "nanmatrix.gipl", 106, bigEndianNan, 4);
  // A 500x400x500 image of zeros behind the target's header. Its case runs under a memory limit
  // that the 200 MB of pixels exceed.
  const std::string inflating = WriteInflatingFile(target, f + "inflating.nii.gz", 500, 400, 500);
  WriteVolume(f + "constant.nii", 14, 12, 10, [](int, int, int) { return 100; });
  std::filesystem::create_directories(f + "blocked.nii.gz");
  std::ofstream(f + "notes.xyz") << "not an image\n";
  // Values from 0 to 4000 spread by position, so the image compresses poorly. Its write then meets
  // the file-size limit its case sets.
  WriteVolume(f + "noisy.nii", 40, 40, 40, [](int x, int y, int z) { return (x * 7919 + y * 104729 + z * 1299709) % 4001; });
  const std::string aff = f + "pre.AFF";
  WriteAffineFile(aff, "3", "1 1 1", "0");
  // Inputs without an end or with a header claiming more than is there: a
  // link to an endless device, 32767^3 voxels over 4 kB, a FIFO carrying
  // the source twice.
  std::filesystem::create_symlink("/dev/zero", f + "zero.nii");
  std::ofstream(f + "huge.nii", std::ios::binary) << Slurp(target).substr(0, 352) << std::string(4096, '\0');
  for (long offset : {42, 44, 46})
    PatchValue(f + "huge.nii", offset, static_cast<short>(32767));
  // A FIFO has no size the reader can check against the header. feedTwice runs as the case's
  // limits and writes the source into it twice.
  ASSERT_EQ(mkfifo((f + "fifo.nii").c_str(), 0600), 0);
  // The writer runs in a background subshell, so the shell goes on to start the program, which
  // opens the FIFO's read end.
  const std::string feedTwice = "(cat '" + source + "' '" + source + "' > '" + f + "fifo.nii' &); ";

  // Peer results that cannot start a run.
  const std::string itkHead = "#Insight Transform File V1.0\n#Transform 0\nTransform: ";
  std::ofstream(f + "bspline.txt") << itkHead
                                   << "BSplineTransform_double_3_3\nParameters: 0 0 0\nFixedParameters: 0 0 0\n";
  std::ofstream(f + "planar.txt") << itkHead
                                  << "AffineTransform_double_2_2\nParameters: 1 0 0 1 0 0\nFixedParameters: 0 0\n";
  // Row 2 of short.mat holds three numbers. In flat.mat the third row is all zero, so the matrix
  // is singular.
  std::ofstream(f + "short.mat") << "1 0 0 0\n0 1 0\n0 0 1 0\n0 0 0 1\n";
  std::ofstream(f + "nan.ras.txt") << "1 0 0 0\n0 nan 0 0\n0 0 1 0\n0 0 0 1\n";
  std::ofstream(f + "flat.mat") << "1 0 0 0\n0 1 0 0\n0 0 0 0\n0 0 0 1\n";
  std::ofstream(f + "ants.mat") << std::string("\0\0\0\0\x0c\0\0\0\x01\0\0\0", 12) << "AffineTransform_double_3_3";
  std::ofstream(f + "identity.txt") << itkHead << "AffineTransform_double_3_3\nParameters: 1 0 0 0 1 0 0 0 1 0 0 0\n"
                                    << "FixedParameters: 0 0 0\n";
  // Every case here must end with status 255, show its message, and leave the folder exactly as
  // the snapshot taken below.
  const std::vector<SafetyCase> cases = {
      // Outputs that name inputs.
      {"-o names the source", "!-target " + target + " -source " + f + "sourcez.nii.gz -steps 0 -o " + f + "sourcez",
       255, "is the input", 1},
      {"-export-ras names the target", "-steps 0 -export-ras " + target + out, 255, "is the input", 1},
      {"-export-fsl names the source", "-steps 0 -export-fsl " + source + out, 255, "is the input", 1},
      {"value file is the target", "-steps 0 -o " + target + " -value run1", 255, "is the input", 1},
      {"-o names the pre-transformation", "-steps 0 -pre 0 " + aff + " -o " + f + "pre", 255, "is the input", 1},
      {"-export-fsl names a -mimg image", "-steps 0 -mimg 1 " + target + " " + f + "sourcez.nii.gz -export-fsl " + f
           + "sourcez.nii.gz" + out, 255, "is the input", 1},
      {"two outputs share a name", "-steps 0 -export-fsl " + f + "x.mat -export-ras " + f + "x.mat" + out, 255,
       "is named twice", 1},
      {"-export-ras names the imported file", "-steps 0 -import-itk " + f + "identity.txt -export-ras " + f
           + "identity.txt" + out, 255, "is the input", 1},
      // Failed runs write nothing.
      {"-pre t nan", "-pre t nan 0 0" + out, 255, "-pre t nan", 1},
      {"GIPL target with a NaN matrix", "!-target " + f + "nanmatrix.gipl -source " + source + out, 255,
       "not a finite number", 2},
      {"no overlap after pre-alignment", "-pre t 500 0 0" + out, 255, "nothing is written", 0},
      {"image name is a folder", "-steps 0 -o " + f + "blocked", 255, "no output is written", 0},
      // Crashes and hangs.
      {"-mimg weight nan", "-mimg 1 " + target + " " + source + " nan" + out, 255, "-mimg nan", 1},
      {"-mimg image with a NaN sform", "-mimg 1 " + target + " " + nanSform + out, 255, "sform", 0},
      {"-sub 0.01", "-sub 0.01 0.01 0.01" + out, 255, "samples", 1},
      {"-MI with 1e8 bins", "-MI 1 2 100000000" + out, 255, "histogram bins", 1},
      {"-roi far beyond the target", "-roi 1000 1000 1000 -ROI 2000 2000 2000" + out, 255, "samples", 1},
      {"-masktdi 1e9", "-maskt " + target + " -masktdi 1e9" + out, 255, "-masktdi", 1},
      {"-phase 1e6", "-phase 1e6" + out, 255, "-phase", 1},
      {"-phase nan", "-phase nan" + out, 255, "-phase nan", 1},
      {"pixdim 1e4 without orientation", "!-target " + wideVoxels + " -source " + source + out, 255, "samples", 1},
      {"-threads 100000", "-threads 100000" + out, 255, "-threads", 1},
      {"-JE 1e9", "-JE 1000000000" + out, 255, "-JE", 1},
      {"-source a link to /dev/zero", "!-target " + target + " -source " + f + "zero.nii" + out, 255,
       "error: Open nifti image " + f + "zero.nii failed because it is not a NIfTI-1 file\nerror: open ref image \n", 2,
       "ulimit -v 1000000; "},
      {"-target of 32767^3 voxels over 4 kB", "!-target " + f + "huge.nii -source " + source + out, 255,
       "error: Open nifti image " + f + "huge.nii failed because its size of 35181150961663 voxels is not supported\n"
       "error: open test image \n", 2},
      {"-source a FIFO carrying the image twice", "!-target " + target + " -source " + f + "fifo.nii" + out, 255,
       "fifo.nii failed because it goes on past the " + std::to_string(std::filesystem::file_size(source))
           + " bytes its header describes\nerror: open ref image \n", 2, feedTwice.c_str()},
      {"1 MB file inflating to 200 MB", "!-target " + inflating + " -source " + source + out, 255, "memory", 0,
       "ulimit -v 300000; "},
      {"file size limit during the image write", "!-target " + f + "noisy.nii -source " + f + "noisy.nii -steps 0"
           + out, 255, "could not be written", 0, "ulimit -f 16; "},
      {"-steps -1e9", "-steps -1000000000" + out, 255, "-steps", 1},
      {"-smootht 1e6", "-smootht 1e6" + out, 255, "-smootht", 1},
      {"-smoothr inf", "-smoothr inf" + out, 255, "-smoothr", 1},
      {"-length nan", "-length nan" + out, 255, "-length", 1},
      {"-pre s 0", "-pre s 0 1 1" + out, 255, "-pre s", 1},
      {"-dt -1", "-dt -1" + out, 255, "-dt", 1},
      // Levels left without a sample say why.
      {"images 2 km apart", "-pre t 2000 0 0 -steps 2" + out, 255,
       "error: no sample of level 1 falls inside the source image: the images do not overlap under the starting "
       "transformation\n", 3},
      {"-maskt with no voxel set", "-maskt " + folder + "emptymask.nii -steps 2" + out, 255,
       "error: level 1 has no sample: the target mask " + folder + "emptymask.nii has no voxel set\n", 3},
      {"-sub coarser than the mask", "-maskt " + folder + "onevoxelmask.nii -sub 20 20 20 -steps 2" + out, 255,
       "error: no sample of level 1 falls inside the target mask: the sampling (20 x 20 x 20 mm) misses it\n", 3},
      // Names no reader can take: whose file, and what is wrong with the name.
      {"-source without its extension", "!-target " + target + " -source " + f + "sourcez" + out, 255,
       "error: the source image " + f + "sourcez does not exist; " + f + "sourcez.nii.gz does: give the name with its extension\n"
           + "error: open ref image \n", 2},
      {"-source of an unknown type", "!-target " + target + " -source " + f + "notes.xyz" + out, 255,
       "error: the source image " + f + "notes.xyz is of an unknown type", 2},
      {"missing -target", "!-target " + f + "absent.nii -source " + source + out, 255,
       "error: the target image " + f + "absent.nii does not exist (tried " + f + "absent.nii and " + f
           + "absent.nii.gz)\nerror: open test image \n", 2},
      {"-maskr is a folder", "-maskr " + f + "blocked.nii.gz" + out, 255,
       "error: the source mask image " + f + "blocked.nii.gz is a folder, not an image file\nerror: open mask image ref \n", 2},
      // Words atoi would read as another number than the one written.
      {"-steps nan", "-steps nan" + out, 255, "error: -steps nan: the number of steps must be a whole number, not \"nan\"\n", 1},
      {"-steps 1e3", "-steps 1e3" + out, 255, "error: -steps 1e3: the number of steps must be a whole number, not \"1e3\"\n", 1},
      {"-Reg 2.9", "-Reg 2.9" + out, 255, "error: -Reg 2.9: the number of levels must be a whole number of at least 1, not \"2.9\"\n", 1},
      {"-threads abc", "-threads abc" + out, 255, "error: -threads abc: the number of threads must be a whole number, not \"abc\"\n", 1},
      {"-MIIB range beyond short", "-MIIB 5 0 99999999" + out, 255,
       "error: -MIIB 5 0 99999999: the intensity must be a whole number from -32768 to 32767, not 99999999\n", 1},
      {"-MIIB range wrapping in short", "-MIIB 5 0 70000" + out, 255, "-MIIB 5 0 70000: the intensity must be", 1},
      {"-MI with one bin", "-MI 2 2 1" + out, 255,
       "error: -MI 2 2 1: the number of histogram bins must be a whole number from 2 to 4096, not 1\n", 1},
      {"-length some", "-length 4 some" + out, 255, "error: -length 4 some: the step length must be a number, not \"some\"\n", 1},
      // Wrong successes.
      {"constant source", "!-target " + target + " -source " + f + "constant.nii" + out, 255, "one value only", 1},
      {"NaN quaternion", "!-target " + nanQuaternion + " -source " + source + out, 255, "qform", 2},
      {"NaN quaternion offset", "!-target " + nanOffset + " -source " + source + out, 255, "qform", 2},
      {"NaN spacing", "!-target " + nanSpacing + " -source " + source + out, 255, "spacing", 2},
      {"infinite spacing", "!-target " + infSpacing + " -source " + source + out, 255, "spacing", 2},
      {"data offset 0", "!-target " + zeroDataOffset + " -source " + source + out, 255, "vox_offset", 2},
      {"data offset NaN", "!-target " + nanDataOffset + " -source " + source + out, 255, "vox_offset", 2},
      {"data offset 3e9", "!-target " + hugeDataOffset + " -source " + source + out, 255, "vox_offset", 2},
      {"data offset 2^31", "!-target " + powerDataOffset + " -source " + source + out, 255, "vox_offset", 2},
      {"data offset inf", "!-target " + infDataOffset + " -source " + source + out, 255, "vox_offset", 2},
      {"data offset 352.5", "!-target " + halfDataOffset + " -source " + source + out, 255, "vox_offset", 2},
      {"gzip checksum wrong", "!-target " + f + "damaged.nii.gz -source " + source + out, 255, "damaged", 2},
      // The source is read ahead while the target is read; its reader still
      // finds and reports the damage.
      {"source gzip checksum wrong", "!-target " + target + " -source " + f + "damaged.nii.gz" + out, 255, "damaged", 2},
      {"affine dimension 0", "-pre 0 " + WriteAffineFile(f + "dim0.AFF", "0", "1 1 1", "0") + out, 255,
       "dimension 0", 0},
      {"affine dimension 1e9", "-pre 0 " + WriteAffineFile(f + "dimhuge.AFF", "1000000000", "1 1 1", "0") + out, 255,
       "dimension 1000000000", 0},
      {"affine scaling 0", "-pre 0 " + WriteAffineFile(f + "s0.AFF", "3", "0 1 1", "0") + out, 255, "scaling 0", 0},
      {"affine scaling 1e-30", "-pre 0 " + WriteAffineFile(f + "s1.AFF", "3", "1 1e-30 1", "0") + out, 255,
       "scaling 1e-30", 0},
      {"affine scaling 1e30", "-pre 0 " + WriteAffineFile(f + "s2.AFF", "3", "1 1 1e30", "0") + out, 255,
       "scaling 1e+30", 0},
      {"affine skew nan", "-pre 0 " + WriteAffineFile(f + "skew.AFF", "3", "1 1 1", "nan") + out, 255,
       "skew \"nan\"", 0},
      {"-import-itk of a B-spline", "-import-itk " + f + "bspline.txt" + out, 255,
       "bspline.txt: the transform type BSplineTransform_double_3_3 is not read", 1},
      {"-import-itk 2-D for 3-D images", "-import-itk " + f + "planar.txt" + out, 255, "a 2-D transform", 1},
      {"-import-fsl number missing", "-import-fsl " + f + "short.mat" + out, 255, "line 2 holds 3 numbers, not 4", 1},
      {"-import-ras NaN", "-import-ras " + f + "nan.ras.txt" + out, 255, "the value nan is not a finite number", 1},
      {"-import-fsl singular", "-import-fsl " + f + "flat.mat" + out, 255, "the matrix is singular", 1},
      {"-import-ras missing file", "-import-ras " + f + "absent.txt" + out, 255, "the file cannot be read", 1},
      {"-import-itk of a binary ANTs file", "-import-itk " + f + "ants.mat" + out, 255, "ConvertTransformFile 3", 1},
      {"-import-fsl and -pre 0", "-import-fsl " + f + "flat.mat -pre 0 " + aff + out, 255,
       "both give the initial transformation", 1},
      {"no -source", "!-target " + target + out, 255, "please set -source", 1},
      {"-sorce typo", "!-target " + target + " -sorce " + source + out, 255, "please set -source", 1},
      {"-Reg 0", "-Reg 0" + out, 255, "-Reg 0", 1},
      {"-MI 7 9 64", "-MI 7 9 64" + out, 255, "PDF type", 1},
      {"-MI 1 9 64", "-MI 1 9 64" + out, 255, "measure must be", 1},
      {"-MIIB 5 100 -100", "-MIIB 5 100 -100" + out, 255, "preset intensity range", 1},
      {"-qc x.jpg", "-qc " + f + "x.jpg" + out, 255, "must end in .png", 1},
  };
  // Taken after every input and the earlier good results exist, so any case that writes, changes
  // or leaves a file makes the maps differ.
  const std::map<std::string, std::string> before = FolderContents(folder);
  for (const SafetyCase& c : cases) {
    SCOPED_TRACE(c.label);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves far more address space than any ulimit -v
    // that shows the fault; the plain build runs this case.
    if (std::string(c.limits).find("ulimit -v") != std::string::npos)
      continue;
#endif
    // '!' marks a case that names its own images; the rest run on the shared pair.
    const std::string options = c.options[0] == '!' ? c.options.substr(1) : pair + " " + c.options;
    const Outcome outcome = Run(options, c.limits);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    if (c.errorLines > 0) {
      EXPECT_EQ(CountErrorLines(outcome.err), c.errorLines) << outcome.err;
    }
    // A sanitizer report in standard error fails the case even when its status and message match.
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    // Compared after every case, so the SCOPED_TRACE label names the case that wrote a file.
    EXPECT_TRUE(FolderContents(folder) == before) << "a file was written, changed or left behind";
  }
}


struct Case
{
  const char* label;
  std::string options;  // after -target/-source unless it starts with '!'
  int status;
  std::string message;  // expected in standard error ("" for none)
};

// Unlike the first test, the expected statuses here include 0 and 1: some bad inputs are read
// leniently or accepted with a warning. Output lands under the suite folder, and no snapshot is
// taken.
TEST_F(BadInput, EveryCaseEndsWithItsStatusAndMessage)
{
  const std::string pair = "-target " + target + " -source " + source;
  const std::string out = " -o " + folder + "out -notsaveimage";
  const std::vector<Case> cases = {
      {"missing target file", "!-target " + folder + "absent.nii -source " + source, 255, "error: open test image"},
      {"missing source file", "!-target " + target + " -source " + folder + "absent.nii", 255, "error: open ref image"},
      {"missing target mask", "-maskt " + folder + "absent.nii", 255, "error: open mask image test"},
      {"missing source mask", "-maskr " + folder + "absent.nii", 255, "error: open mask image ref"},
      {"directory as target", "!-target " + folder + "directory.nii -source " + source, 255, "error: open test image"},
      {"empty target file", "!-target " + folder + "empty.nii -source " + source, 255, "header is truncated"},
      {"truncated target pixels", "!-target " + folder + "truncated.nii -source " + source, 255, "shorter than its header says"},
      {"singular orientation", "!-target " + folder + "singular.nii -source " + source, 255, "orientation matrix is singular"},
      {"zero spacing reads as 1", "!-target " + folder + "zerospacing.nii -source " + source + out + " -steps 0", 0, ""},
      {"negative spacing reads as its size", "!-target " + folder + "negativespacing.nii -source " + source + out + " -steps 0", 0, ""},
      {"damaged GIPL target", "!-target " + folder + "garbage.gipl -source " + source, 255, "header is shorter"},
      {"2-D target, 3-D source", "!-target " + folder + "flat.nii -source " + source + out, 1,
       "error: test image and ref image should have same dimension"},
      {"mask with no voxel set", "-maskt " + folder + "emptymask.nii" + out, 255,
       "error: optimization failed due to metric get value and delta cost"},
      {"ROI outside the image", "-roi 100 100 100 -ROI 120 120 120" + out, 255, "error: optimization failed"},
      {"no overlap after pre-alignment", "-pre t 500 0 0" + out, 255, "error: optimization failed"},
      {"value with no overlap", "-pre t 500 0 0 -steps 0 -o " + folder + "v.txt -value a", 255, "no sample of the target"},
      {"-steps 0 with -value", "-steps 0 -length 0 -o " + folder + "v.txt -value a", 0, ""},
      {"unwritable output folder", "-steps 0 -o " + folder + "absent/dir/out", 255, "error: "},
      {"unwritable value file", "-steps 0 -o " + folder + "absent/v.txt -value a", 255, "error: open file name"},
      {"no target at all", "!-source " + source + out, 255, "error: please set -target "},
      {"no arguments for -o", "-steps 0 -notsaveimage -o", 0, ""},
      {"-sub with two numbers", "-steps 0" + out + " -sub 4 4", 0, ""},
      {"numbers that are not numbers", "-steps many -length some" + out, 255, "-steps many: the number of steps must be"},
      {"more than 20 levels", "-Reg 25 -steps 0" + out, 0, "at most 20 levels"},
      {"more than 20 values", "-steps 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" + out, 0,
       "only 20 levels can be set"},
      {"unknown iPreType", "-pre 7" + out, 255, "error: unknown iPreType 7"},
      {"free-form deformation refused", "-ffd" + out, 255, "please use mevffd"},
      {"locally affine refused", "-localaffine" + out, 255, "please use mevlarm"},
      {"unreadable pre-transformation", "-pre 0 " + folder + "absent.AFF" + out, 255, "error: read transform file"},
      {"damaged pre-transformation", "-pre 0 " + folder + "garbage.AFF" + out, 255, "error: read transform file"},
      {"missing region files", "-pre cbplus4 a b -steps 0" + out, 255, "error: set CBPlusFour parameters failed"},
      {"-mimg with a missing file", "-mimg 1 " + target + " " + folder + "absent.nii" + out, 255,
       "error: open multiple image"},
      {"unknown preset", "-preset nonrigid" + out, 255, "error: -preset needs one of: rigid, rigid-fast, affine"},
      {"-mimg with too few files", "-mimg 2 " + target + " " + source + out, 255, "error: -mimg 2 needs 2 target"},
      {"empty preset intensity range", "-MIIB 5 100 50 -steps 0" + out, 255,
       "the preset intensity range 100 to 50 is empty"},
      {"zero histogram bins", "-MI 1 2 0" + out, 255, "the number of histogram bins must be a whole number from 2 to 4096, not 0"},
      {"mask of another size", "-maskt " + folder + "smallmask.nii -steps 0" + out, 0, ""},
      {"extra unknown words", "these words mean nothing -steps 0" + out, 0, ""},
      {"a run without a schedule names the presets", out.substr(1), 0,
       "warning: neither -preset nor a schedule option is given: the default single level moves the source by well "
       "under a millimetre; add -preset rigid|affine for a measured schedule\n"},
      {"one-slice source with a preset runs on the finite-difference engine",
       "!-target " + target + " -source " + folder + "oneslice.nii -preset rigid-fast" + out, 255,
       "warning: the fast engine is not used: it needs at least 2 voxels along every axis of both images"},
      {"verbosity word that is no number", "-v loud -steps 0" + out, 0, ""},
      // The names of -o stay a prefix; an image suffix on it is named once.
      {"-o with an image suffix", "-steps 0 -notsaveimage -o " + folder + "res.nii.gz", 0,
       "warning: -o " + folder + "res.nii.gz is the prefix of the outputs: this run writes " + folder
           + "res.nii.gz.AFF; give -o " + folder + "res for " + folder + "res.AFF\n"},
      {"-o with an image suffix and the image", "-steps 0 -o " + folder + "img.nii", 0,
       "warning: -o " + folder + "img.nii is the prefix of the outputs: this run writes " + folder + "img.nii.AFF and "
           + folder + "img.nii.nii.gz; give -o " + folder + "img for " + folder + "img.AFF and " + folder
           + "img.nii.gz\n"},
      {"--help alone", "!--help", 0, ""},
      {"-help alone", "!-help", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The '!' rule is the same as in the first test: a marked case replaces the pair, and any
    // other case follows it.
    const std::string options = c.options[0] == '!' ? c.options.substr(1) : pair + " " + c.options;
    const Outcome outcome = Run(options);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // An empty message checks only the status.
    if (!c.message.empty()) {
      EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    // Even a case that expects success must not bring a sanitizer report.
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
  }
}

}  // namespace
