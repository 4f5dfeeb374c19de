// Whole runs of "-bbr WMSEG" and "-cr" on EPI-like images made from a real
// T1 of ../shared/data: the contrast turned toward T2*, a 3 mm grid,
// smoothing, noise, a bias field and signal dropout near the sinuses and
// the temporal lobes, moved by a known rigid transformation in the header
// (the exact truth). The white-matter map is a threshold of the smoothed
// T1 inside a brain ellipsoid. Skipped, saying why, when the data is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/mevFileName.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// Every shared-data path, including the one REQUIRE_SHARED checks, is built here from the
// RAZOZO_SHARED_DATA folder.
std::string Shared(const std::string& name)
{
  return std::string(RAZOZO_SHARED_DATA) + "/" + name;
}

// Expands to an if statement that skips the current test with a message when the file is missing.
// The caller supplies the semicolon. It must come before MakeScene, which opens the T1 and needs
// the file.
#define REQUIRE_SHARED(file)                                                                 \
  if (!FileExists(Shared(file)))                                                             \
  GTEST_SKIP() << "shared data file " << Shared(file) << " is not available"

const char* const kT1 = "spm12_single_subj_T1.nii.gz";

// The brain of the T1 (MNI space): an ellipsoid, with a soft edge of
// `edge` mm; 1 inside, 0 outside.
double BrainWeight(const float w[3], double shrink = 0.0, double edge = 0.0)
{
  // Centre and radii in world mm. `shrink` is taken off every radius: 6 gives the smaller
  // white-matter ellipsoid, and -4 widens it for the EPI's brain weight.
  const double c[3] = {0, -18, 14}, radius[3] = {66 - shrink, 86 - shrink, 60 - shrink};
  double r2 = 0;
  for (int k = 0; k < 3; ++k)
    r2 += (w[k] - c[k]) * (w[k] - c[k]) / (radius[k] * radius[k]);
  // r is the normalised radius, 1 on the surface. For example, the world point (0, -18, 80) gives
  // r = 66 / 60 = 1.1.
  const double r = std::sqrt(r2);
  if (edge <= 0)
    return r <= 1.0 ? 1.0 : 0.0;
  // The distance past the surface is estimated by scaling with the x radius alone. The weight then
  // falls linearly from 1 at -edge/2 to 0 at +edge/2, and is 0.5 on the surface. With edge 8 and
  // mm 2, it is 0.5 - 0.25 = 0.25.
  const double mm = (r - 1.0) * radius[0];
  return std::min(1.0, std::max(0.0, 0.5 - mm / edge));
}

// The T1's real values, smoothed by one [1 4 6 4 1] / 16 pass per axis.
std::vector<float> SmoothedValues(const mevImageDataT<short>& t1)
{
  // Stored values are first turned into real values with slope and intercept, so the smoothing and
  // later thresholds work in the T1's units.
  const int* s = t1.m_ImageInfo.m_iSize;
  std::vector<float> v(static_cast<size_t>(s[0]) * s[1] * s[2]);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(t1.m_ImageInfo.m_fSlope * t1.m_pImageData[i] + t1.m_ImageInfo.m_fIntercept);
  // Offsets for one step along x, y and z in the flat, x-fastest voxel order.
  const int stride[3] = {1, s[0], s[0] * s[1]};
  // The filter is separable. Each pass reads the previous pass's `v`, writes `out` and swaps, so
  // three passes give a 3-D binomial smoothing.
  for (int a = 0; a < 3; ++a) {
    std::vector<float> out(v.size());
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          const int c[3] = {x, y, z};
          const size_t i = static_cast<size_t>(x + y * stride[1] + z * stride[2]);
          float sum = 0;
          const float w[5] = {1, 4, 6, 4, 1};
          for (int k = -2; k <= 2; ++k) {
            // The neighbour index is clamped to the border, so edge voxels repeat and the weights
            // still sum to 16. At x = 0 this gives (1+4+6)·v0 + 4·v1 + v2.
            const int n = std::min(std::max(c[a] + k, 0), s[a] - 1);
            // (n - c[a]) · stride[a] moves from voxel i along axis a only.
            sum += w[k + 2] * v[i + static_cast<size_t>((n - c[a]) * stride[a])];
          }
          out[i] = sum / 16.0f;
        }
    v.swap(out);
  }
  return v;
}

// Built once and shared by all tests. It holds the scratch paths, the loaded T1, its smoothed
// values in voxel order, and the level that normalises the EPI contrast.
struct Scene
{
  std::string folder, target, whiteMatter, epi;
  mevImageDataT<short> t1;
  std::vector<float> smooth;
  double whiteLevel = 1.0;  // the T1's white-matter intensity
};

// The T1 as target, its white-matter map and an unmoved EPI-like image.
const Scene& MakeScene()
{
  // The static pointer is filled by the lambda on the first call only and is never freed. Every
  // later test reuses the same files and values instead of rebuilding them.
  static Scene* scene = [] {
    const VerbosityGuard quiet(0);
    auto* s = new Scene;
    s->folder = ScratchFolder();
    s->target = Shared(kT1);
    EXPECT_TRUE(s->t1.OpenImage(s->target));
    s->smooth = SmoothedValues(s->t1);
    const int* size = s->t1.m_ImageInfo.m_iSize;
    std::vector<float> brain;
    // Maps voxel indices of the T1 grid to world mm, with w[3] set to 0 so ImageToWorld treats it
    // as a point.
    auto world = [&](int x, int y, int z, float w[4]) {
      w[0] = static_cast<float>(x);
      w[1] = static_cast<float>(y);
      w[2] = static_cast<float>(z);
      w[3] = 0;
      s->t1.ImageToWorld(w);
    };
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          float w[4];
          world(x, y, z, w);
          if (BrainWeight(w) > 0)
            brain.push_back(s->smooth[static_cast<size_t>(x + size[0] * (y + size[1] * z))]);
        }
    std::sort(brain.begin(), brain.end());
    // The 95th percentile of smoothed values inside the hard ellipsoid. With 1000 brain voxels it
    // is element 950 of the sorted list.
    s->whiteLevel = brain[brain.size() * 95 / 100];
    // White matter: above 80 % of its level, well inside the brain.
    mevImageDataT<short> map;
    // Opening the T1 again gives the map the target's exact grid and header. Slope 1 and intercept
    // 0 make the stored 0 and 1 the real values.
    EXPECT_TRUE(map.OpenImage(s->target));
    map.m_ImageInfo.m_fSlope = 1.0f;
    map.m_ImageInfo.m_fIntercept = 0.0f;
    map.m_ImageInfo.m_bPixelsUnscaled = false;
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          float w[4];
          world(x, y, z, w);
          const size_t i = static_cast<size_t>(x + size[0] * (y + size[1] * z));
          map.m_pImageData[i] = BrainWeight(w, 6.0) > 0 && s->smooth[i] > 0.8 * s->whiteLevel ? 1 : 0;
        }
    s->whiteMatter = s->folder + "wm.nii.gz";
    EXPECT_TRUE(SaveImage(&map, 15, s->whiteMatter));
    // The EPI-like image on a 3 mm grid over the same box.
    const int n[3] = {61, 73, 61};
    const float spacing[4] = {3, 3, 3, 1};
    const int epiSize[4] = {n[0], n[1], n[2], 1};
    mevImageInfo orientation;
    orientation.m_fQuaternOffset[0] = -90;
    orientation.m_fQuaternOffset[1] = -126;
    orientation.m_fQuaternOffset[2] = -72;
    orientation.UpdateOrientation(kOrientationFromQuaternion);
    mevImageDataT<short> epi;
    epi.NewImage(3, epiSize, spacing, &orientation);
    // A fixed seed makes the noise, and so the EPI file, identical on every run.
    std::mt19937 random(20260613);
    std::normal_distribution<double> noise(0.0, 0.03);
    // Row-major 4 × 4 world-to-image matrix of the T1. Rows 0 to 2 give the continuous voxel
    // position q of each EPI voxel centre.
    const float* w2i = &s->t1.m_ImageInfo.m_fWorldToImageMatrix[0][0];
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x) {
          float w[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
          epi.ImageToWorld(w);
          double q[3];
          for (int r = 0; r < 3; ++r)
            q[r] = w2i[4 * r] * w[0] + w2i[4 * r + 1] * w[1] + w2i[4 * r + 2] * w[2] + w2i[4 * r + 3];
          double t = 0;
          // Trilinear sampling runs only where all eight neighbours lie inside the T1. Elsewhere t
          // stays 0, so tn ≤ 0.08 and the voxel gets only background noise.
          if (q[0] >= 0 && q[1] >= 0 && q[2] >= 0 && q[0] < size[0] - 1 && q[1] < size[1] - 1 && q[2] < size[2] - 1) {
            const int i0 = static_cast<int>(q[0]), j0 = static_cast<int>(q[1]), k0 = static_cast<int>(q[2]);
            const double f[3] = {q[0] - i0, q[1] - j0, q[2] - k0};
            // Bits 0, 1 and 2 of c pick the x, y and z neighbour. Each weight is the product of f
            // or 1 - f per axis, and the eight weights sum to 1.
            for (int c = 0; c < 8; ++c) {
              const int i = i0 + (c & 1), j = j0 + ((c >> 1) & 1), k = k0 + ((c >> 2) & 1);
              const double weight = ((c & 1) ? f[0] : 1 - f[0]) * (((c >> 1) & 1) ? f[1] : 1 - f[1])
                                    * (((c >> 2) & 1) ? f[2] : 1 - f[2]);
              t += weight * s->smooth[static_cast<size_t>(i + size[0] * (j + size[1] * k))];
            }
          }
          // White matter gives tn near 1. Inside the brain, 1.3 - 0.3·tn inverts the contrast:
          // white 1.0 → 1.0, grey 0.6 → 1.12, CSF 0.1 → 1.27.
          const double tn = t / s->whiteLevel;
          // The radii are widened by 4 mm and given an 8 mm soft edge. Tissue near the brain's
          // border therefore blends into the faint 0.08·tn head signal.
          const double inBrain = BrainWeight(w, -4.0, 8.0);
          // T2*-like inside the brain (CSF bright, grey above white), the
          // rest of the head faint.
          double v = tn > 0.08 ? inBrain * (1.3 - 0.3 * std::min(tn, 1.1)) + (1 - inBrain) * 0.08 * tn : 0.0;
          // A bias field linear in world x and z. At x = 90 and z = 0 the signal is scaled by
          // 1.25, and at x = -90 by 0.75.
          v *= 1.0 + 0.25 * w[0] / 90.0 + 0.15 * w[2] / 100.0;
          // Dropout Gaussians: one at (0, 35, -18) with sigma 12, and two at x = ±44, y = -8, z =
          // -32 with sigma 11. At their centres the signal keeps 15 % and 30 %.
          const double sinus = std::exp(-((w[0]) * w[0] + (w[1] - 35) * (w[1] - 35) + (w[2] + 18) * (w[2] + 18)) / (2 * 12.0 * 12.0));
          double temporal = 0;
          for (double side : {-44.0, 44.0})
            temporal += std::exp(-((w[0] - side) * (w[0] - side) + (w[1] + 8) * (w[1] + 8) + (w[2] + 32) * (w[2] + 32))
                                 / (2 * 11.0 * 11.0));
          v *= (1 - 0.85 * sinus) * (1 - 0.7 * temporal);
          // Noise has sd 0.03 on signal and 0.009 where v is 0. Negative results clamp to 0 before
          // scaling by 1000, so v = 1.0 is stored as 1000.
          v += noise(random) * (v > 0 ? 1.0 : 0.3);
          epi.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(std::max(0.0, v) * 1000));
        }
    s->epi = s->folder + "epi.nii.gz";
    EXPECT_TRUE(SaveImage(&epi, 15, s->epi));
    return s;
  }();
  return *scene;
}

// Only the header is moved by K; voxel data is untouched. The true mapping is therefore exactly K,
// with no resampling blur.
std::string MovedEpi(const mevTransformAffine& K, const std::string& name)
{
  const VerbosityGuard quiet(0);
  mevImageDataT<short> image;
  EXPECT_TRUE(image.OpenImage(MakeScene().epi));
  EXPECT_TRUE(TransformImageHeader(&image, &K.m_fMatrix[0][0]));
  const std::string path = MakeScene().folder + name + ".nii.gz";
  EXPECT_TRUE(SaveImage(&image, 15, path));
  return path;
}

// Runs the program; the exit status and the result.
int RunProgram(const std::string& source, const std::string& words, const std::string& name, mevTransformAffine& result)
{
  // The log and the .AFF result both go to the scratch folder under `name`. Paths are
  // single-quoted for the shell.
  const std::string output = MakeScene().folder + name;
  const std::string command = std::string(RAZOZO_BINARY) + " -target '" + MakeScene().target + "' -source '" + source
                            + "' " + words + " -notsaveimage -v 0 -o '" + output + "' > '" + output + ".log' 2>&1";
  const int status = std::system(command.c_str());
  const VerbosityGuard quiet(0);
  // The transform is read only after a clean exit. Otherwise `result` stays as constructed and the
  // caller's status check fails first.
  if (status == 0) {
    EXPECT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
  }
  // Returns -1 when the program did not exit normally, for instance when a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Mean distance (mm) between two mappings over the brain, every second
// voxel on each axis.
double BrainDisplacement(const mevTransformBase& a, const mevTransformBase& b)
{
  // Samples every second T1 voxel on each axis inside the hard ellipsoid. If none qualifies, 1e9
  // is returned so any threshold fails.
  const mevImageDataT<short>& t1 = MakeScene().t1;
  const int* s = t1.m_ImageInfo.m_iSize;
  double sum = 0;
  long count = 0;
  for (int z = 0; z < s[2]; z += 2)
    for (int y = 0; y < s[1]; y += 2)
      for (int x = 0; x < s[0]; x += 2) {
        float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0}, pa[4], pb[4];
        t1.ImageToWorld(p);
        if (BrainWeight(p) <= 0)
          continue;
        a.TransformWorldToWorld(p, pa);
        b.TransformWorldToWorld(p, pb);
        sum += std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1])
                         + (pa[2] - pb[2]) * (pa[2] - pb[2]));
        ++count;
      }
  return count ? sum / count : 1e9;
}

double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  // With an even count the two middle values are averaged. For the four cases here that is the
  // mean of the 2nd and 3rd smallest.
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

TEST(Boundary, RecoversKnownRigidMotionsOfEpiLikeImagesBetterThanTheNmiPreset)
{
  REQUIRE_SHARED(kT1);
  const Scene& scene = MakeScene();
  // Rotation and translation only: scaling stays 1 and skew zero, so every truth is rigid.
  const blobs::Motion motions[] = {
      {{8, -6, 4}, {6, -9, 5}, {1, 1, 1}, {}},
      {{-5, 7, -9}, {-8, 4, 7}, {1, 1, 1}, {}},
      {{3, 9, -6}, {9, 7, -4}, {1, 1, 1}, {}},
      {{-9, -4, 7}, {-5, -6, -9}, {1, 1, 1}, {}},
  };
  // All three runs share the rigid preset and two threads. They differ only in the cost: the
  // preset's default, -cr, or -bbr with the white-matter map.
  const std::string words[3] = {"-preset rigid -threads 2", "-preset rigid -threads 2 -cr",
                                "-preset rigid -threads 2 -bbr '" + scene.whiteMatter + "'"};
  const char* const names[3] = {"nmi", "cr", "bbr"};
  std::vector<double> errors[3];
  std::ostringstream table;
  table << "case   NMI (mm)   CR (mm)   BBR (mm)\n";
  int index = 0;
  for (const blobs::Motion& m : motions) {
    SCOPED_TRACE(index);
    // The rotation centre is the brain ellipsoid's centre, so rotations turn about the middle of
    // the brain.
    const float centre[4] = {0, -18, 14, 0};
    const mevTransformAffine K = blobs::MotionAbout(centre, 3, m);
    const std::string source = MovedEpi(K, "epi" + std::to_string(index));
    table << index;
    for (int k = 0; k < 3; ++k) {
      mevTransformAffine result;
      ASSERT_EQ(RunProgram(source, words[k], std::string(names[k]) + std::to_string(index), result), 0) << words[k];
      errors[k].push_back(BrainDisplacement(result, K));
      char cell[32];
      std::snprintf(cell, sizeof cell, "   %8.3f", errors[k].back());
      table << cell;
    }
    table << "\n";
    ++index;
  }
  std::printf("%s", table.str().c_str());
  const double nmi = Median(errors[0]), cr = Median(errors[1]), bbr = Median(errors[2]);
  std::printf("median NMI %.3f CR %.3f BBR %.3f mm\n", nmi, cr, bbr);
  // Medians over the four cases keep one poor case from deciding the result. BBR must stay under
  // 0.3 mm and beat the preset.
  EXPECT_LT(bbr, 0.3);
  EXPECT_LT(bbr, nmi);
  // The correlation ratio settles near the NMI: both under a millimetre,
  // within a quarter of a millimetre of each other.
  EXPECT_LT(cr, 1.0);
  EXPECT_LT(std::fabs(cr - nmi), 0.25);
}

// A T1 source registered with "-bbr-contrast t1" (the default, T2*-like
// contrast, pushes such a source tens of millimetres away).
TEST(Boundary, T1ContrastRegistersAT1Source)
{
  REQUIRE_SHARED(kT1);
  const Scene& scene = MakeScene();
  const float centre[4] = {0, -18, 14, 0};
  // The source is the target T1 itself with a moved header, so its contrast matches the T1 setting
  // exactly.
  const mevTransformAffine K = blobs::MotionAbout(centre, 3, {{-6, 4, 7}, {5, -7, 4}, {1, 1, 1}, {}});
  mevImageDataT<short> moved;
  {
    const VerbosityGuard quiet(0);
    ASSERT_TRUE(moved.OpenImage(scene.target));
    ASSERT_TRUE(TransformImageHeader(&moved, &K.m_fMatrix[0][0]));
    ASSERT_TRUE(SaveImage(&moved, 15, scene.folder + "t1moved.nii.gz"));
  }
  mevTransformAffine result;
  ASSERT_EQ(RunProgram(scene.folder + "t1moved.nii.gz",
                       "-preset rigid -threads 2 -bbr '" + scene.whiteMatter + "' -bbr-contrast t1", "t1contrast", result),
            0);
  EXPECT_LT(BrainDisplacement(result, K), 0.3);
}

TEST(Boundary, SameResultAndPictureForOneTwoAndThreeThreads)
{
  REQUIRE_SHARED(kT1);
  const float centre[4] = {0, -18, 14, 0};
  const mevTransformAffine K = blobs::MotionAbout(centre, 3, {{4, -3, 5}, {-3, 5, 2}, {1, 1, 1}, {}});
  const std::string source = MovedEpi(K, "threads");
  std::string first;
  for (int threads = 1; threads <= 3; ++threads) {
    mevTransformAffine result;
    const std::string name = "threads" + std::to_string(threads);
    const std::string picture = MakeScene().folder + name + ".png";
    ASSERT_EQ(RunProgram(source, "-preset rigid -threads " + std::to_string(threads) + " -bbr '" + MakeScene().whiteMatter
                                     + "' -qc '" + picture + "'",
                         name, result),
              0);
    // The .AFF bytes followed by the -qc PNG bytes are compared as one string. The one-thread run
    // is the reference for two and three threads.
    std::ifstream in(MakeScene().folder + name + ".AFF", std::ios::binary), png(picture, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf() << png.rdbuf();
    if (threads == 1)
      first = text.str();
    else
      EXPECT_EQ(text.str(), first) << threads << " threads";
  }
}

// Needs no shared data. The target and source are blob volumes, `other` has a different 12 × 10 ×
// 8 grid, and `empty` has the target's grid with every voxel zero.
TEST(Boundary, RefusesWhatItCannotRun)
{
  const VerbosityGuard quiet(0);
  const std::string folder = ScratchFolder();
  const std::string target = folder + "target.nii", source = folder + "source.nii", other = folder + "other.nii";
  blobs::WriteBlobs(target, 3, nullptr);
  blobs::WriteBlobs(source, 3, nullptr);
  WriteVolume(other, 12, 10, 8, [](int, int, int) { return 1; });
  const std::string empty = folder + "empty.nii";
  {
    mevImageDataT<short> zeros;
    ASSERT_TRUE(zeros.OpenImage(target));
    std::fill(zeros.m_pImageData, zeros.m_pImageData + zeros.GetNumberOfPixels(), 0);
    ASSERT_TRUE(SaveImage(&zeros, 15, empty));
  }
  struct Case
  {
    std::string words, message;
  };
  // The first two cases omit "-preset rigid", so the program is not on the fast engine. Each case
  // must exit with 255, print its message and write no transform.
  const Case cases[] = {
      {"-bbr '" + target + "'", "error: -bbr needs the fast engine (-preset rigid, or -engine fast)"},
      {"-cr", "error: -cr needs the fast engine (-preset rigid, or -engine fast)"},
      {"-preset rigid -cr -symmetric", "error: -cr does not run with -symmetric"},
      {"-preset rigid -bbr '" + target + "' -bbr-contrast t3", "error: -bbr-contrast needs t2 or t1"},
      {"-preset rigid -bbr-contrast t1", "error: -bbr-contrast needs -bbr WMSEG"},
      {"-preset rigid -bbr '" + other + "'", "error: -bbr needs the white-matter map on the target's grid"},
      {"-preset rigid -bbr '" + empty + "'", "error: -bbr: the white-matter map " + empty + " holds nothing above zero"},
      {"-preset rigid -bbr '" + folder + "missing.nii'", "error: the white-matter map image " + folder + "missing.nii does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string log = folder + "refused.log";
    const std::string command = std::string(RAZOZO_BINARY) + " -target '" + target + "' -source '" + source + "' "
                              + c.words + " -notsaveimage -o '" + folder + "refused' > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 255);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
    // Every case uses the same log and output names, so this check only holds if no refused run
    // has written a transform file.
    EXPECT_FALSE(FileExists(folder + "refused.AFF"));
  }
}

}  // namespace
