#include "template/razozoTemplateBuild.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "base/console.h"
#include "base/mevBlockRunner.h"
#include "image/mevPixelConversion.h"
#include "registration/mevRigidRegistration.h"
#include "transform/mevTransformAffine.h"

namespace {

using mevLogDomain::Multiply;

constexpr mevMatrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Coarse to fine: 8, 4 and 2 mm sampling, smoothed by 4, 2 and 1 mm (a
// last level smoothed by about a voxel of a 1 mm image keeps NMI from
// favouring the positions where two grids coincide).
mevRigidSettings TemplateSchedule()
{
  mevRigidSettings s;
  s.levels = {{8.0, 4.0, 40, 4.0}, {4.0, 2.0, 40, 2.0}, {2.0, 1.0, 30, 0.5}};
  return s;
}

mevMatrix4 VoxelToWorld(const mevImageInfo& info)
{
  mevMatrix4 m;
  for (int k = 0; k < 16; ++k)
    m[k] = info.m_fImageToWorldMatrix[k / 4][k % 4];
  return m;
}

double Slope(const mevImageInfo& info)
{
  return info.m_fSlope != 0.0f && std::isfinite(info.m_fSlope) ? info.m_fSlope : 1.0;
}

double Intercept(const mevImageInfo& info)
{
  return info.m_fSlope != 0.0f && std::isfinite(info.m_fIntercept) ? info.m_fIntercept : 0.0;
}

// FNV-1a (over 64-bit words, the tail byte by byte) of the grid, the
// scaling and the pixels: the order of the images is theirs, not the
// command line's.
uint64_t Digest(const mevImageDataT<short>& image)
{
  uint64_t hash = 1469598103934665603ULL;
  auto add = [&](const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      hash = (hash ^ word) * 1099511628211ULL;
    }
    for (; i < bytes; ++i)
      hash = (hash ^ p[i]) * 1099511628211ULL;
  };
  const mevImageInfo& info = image.m_ImageInfo;
  add(info.m_iSize, sizeof(int) * 3);
  add(info.m_fImageToWorldMatrix, sizeof(info.m_fImageToWorldMatrix));
  add(&info.m_fSlope, sizeof(float));
  add(&info.m_fIntercept, sizeof(float));
  add(image.GetImageData(), sizeof(short) * static_cast<size_t>(image.m_iVolumeSize));
  return hash;
}

// The intensity-weighted centre of mass (world mm) of the voxels above the
// image's smallest value, from every second voxel along each axis (a start
// for the registration, which needs no more).
void CentreOfMass(const mevImageDataT<short>& image, double centre[3])
{
  const mevImageInfo& info = image.m_ImageInfo;
  const short* p = image.GetImageData();
  const short low = *std::min_element(p, p + image.m_iVolumeSize);
  double sum[3] = {0, 0, 0}, weight = 0.0;
  for (int z = 0; z < info.m_iSize[2]; z += 2)
    for (int y = 0; y < info.m_iSize[1]; y += 2)
      for (int x = 0; x < info.m_iSize[0]; x += 2) {
        const double w = static_cast<double>(p[x + info.m_iSize[0] * (y + static_cast<long long>(info.m_iSize[1]) * z)]) - low;
        sum[0] += w * x;
        sum[1] += w * y;
        sum[2] += w * z;
        weight += w;
      }
  const mevMatrix4 g = VoxelToWorld(info);
  for (int r = 0; r < 3; ++r) {
    const double v[3] = {sum[0] / weight, sum[1] / weight, sum[2] / weight};
    centre[r] = g[4 * r] * v[0] + g[4 * r + 1] * v[1] + g[4 * r + 2] * v[2] + g[4 * r + 3];
  }
}

// The rotation nearest a 3x3 linear part (polar decomposition by the
// averaging iteration R <- (R + R^-T) / 2).
void NearestRotation(const mevMatrix4& m, double rotation[9])
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      rotation[3 * r + c] = m[4 * r + c];
  for (int iteration = 0; iteration < 30; ++iteration) {
    const double* a = rotation;
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6])
                     + a[2] * (a[3] * a[7] - a[4] * a[6]);
    // R^-T = cofactor matrix / det.
    const double cof[9] = {a[4] * a[8] - a[5] * a[7], a[5] * a[6] - a[3] * a[8], a[3] * a[7] - a[4] * a[6],
                           a[2] * a[7] - a[1] * a[8], a[0] * a[8] - a[2] * a[6], a[1] * a[6] - a[0] * a[7],
                           a[1] * a[5] - a[2] * a[4], a[2] * a[3] - a[0] * a[5], a[0] * a[4] - a[1] * a[3]};
    for (int k = 0; k < 9; ++k)
      rotation[k] = 0.5 * (rotation[k] + cof[k] / det);
  }
}

// The template grid: the first image's size and spacing, its centre where
// the first image's centre lies in template space, its axes turned by the
// rotation of the first image's map.
bool TemplateGrid(const mevImageInfo& first, const mevMatrix4& toFirst, mevImageInfo& grid)
{
  mevMatrix4 fromFirst;
  if (!mevLogDomain::Invert(toFirst, fromFirst))
    return false;
  double rotation[9];
  NearestRotation(fromFirst, rotation);
  const mevMatrix4 g = VoxelToWorld(first);
  const double middle[3] = {(first.m_iSize[0] - 1) * 0.5, (first.m_iSize[1] - 1) * 0.5, (first.m_iSize[2] - 1) * 0.5};
  double centre[3];
  for (int r = 0; r < 3; ++r)
    centre[r] = g[4 * r] * middle[0] + g[4 * r + 1] * middle[1] + g[4 * r + 2] * middle[2] + g[4 * r + 3];
  mevImageInfo info = first;
  info.m_iDimension = 3;
  info.m_iSize[3] = 1;
  info.m_NiftiForms = mevImageInfo::NiftiForms();
  info.m_fSlope = 1.0f;
  info.m_fIntercept = 0.0f;
  info.m_bPixelsUnscaled = false;
  info.m_usFileDataType = 0;
  for (int r = 0; r < 3; ++r) {
    double placed = fromFirst[4 * r + 3];
    for (int c = 0; c < 3; ++c)
      placed += fromFirst[4 * r + c] * centre[c];
    double offset = placed;
    for (int c = 0; c < 3; ++c) {
      double column = 0.0;
      for (int k = 0; k < 3; ++k)
        column += rotation[3 * r + k] * g[4 * k + c];
      info.m_fImageToWorldMatrix[r][c] = static_cast<float>(column);
      offset -= column * middle[c];
    }
    info.m_fImageToWorldMatrix[r][3] = static_cast<float>(offset);
  }
  for (int c = 0; c < 4; ++c)
    info.m_fImageToWorldMatrix[3][c] = c == 3 ? 1.0f : 0.0f;
  info.UpdateOrientation(kOrientationFromMatrix);
  grid = info;
  return true;
}

// The largest move of a corner of the grid's box between two maps.
double LargestCornerMove(const mevImageInfo& grid, const mevMatrix4& a, const mevMatrix4& b)
{
  const mevMatrix4 g = VoxelToWorld(grid);
  double largest = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    const double v[3] = {corner & 1 ? grid.m_iSize[0] - 1.0 : 0.0, corner & 2 ? grid.m_iSize[1] - 1.0 : 0.0,
                         corner & 4 ? grid.m_iSize[2] - 1.0 : 0.0};
    double p[3], move = 0.0;
    for (int r = 0; r < 3; ++r)
      p[r] = g[4 * r] * v[0] + g[4 * r + 1] * v[1] + g[4 * r + 2] * v[2] + g[4 * r + 3];
    for (int r = 0; r < 3; ++r) {
      double d = a[4 * r + 3] - b[4 * r + 3];
      for (int c = 0; c < 3; ++c)
        d += (a[4 * r + c] - b[4 * r + c]) * p[c];
      move += d * d;
    }
    largest = std::max(largest, std::sqrt(move));
  }
  return largest;
}

mevMatrix4 MatrixOf(const mevTransformAffine& transform)
{
  float m[16];
  transform.GetMatrix(m);
  mevMatrix4 out;
  for (int k = 0; k < 16; ++k)
    out[k] = m[k];
  return out;
}

// The 98th percentile of an image's real values.
double HighValue(const mevImageDataT<short>& image)
{
  const short* p = image.GetImageData();
  std::vector<short> values(p, p + image.m_iVolumeSize);
  const size_t at = values.size() * 98 / 100;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at] * Slope(image.m_ImageInfo) + Intercept(image.m_ImageInfo);
}

float MeanOf(const float* values, size_t count)
{
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i)
    sum += values[i];
  return static_cast<float>(sum / static_cast<double>(count));
}

// The median of a few values (sorted in place: up to 16 by a network of
// compare-exchanges, which has no branch to mispredict on noisy values);
// of an even count, the mean of the middle two.
float MedianOf(float* values, size_t count)
{
  if (count <= 16) {
    for (size_t pass = 1; pass < count; ++pass)
      for (size_t j = 0; j + pass < count; ++j) {
        const float low = std::min(values[j], values[j + 1]), high = std::max(values[j], values[j + 1]);
        values[j] = low;
        values[j + 1] = high;
      }
  } else {
    std::sort(values, values + count);
  }
  return count % 2 == 1 ? values[count / 2]
                        : static_cast<float>(0.5 * (static_cast<double>(values[count / 2 - 1]) + values[count / 2]));
}

class Builder
{
public:
  Builder(const std::vector<const mevImageDataT<short>*>& images, const razozoTemplateOptions& options,
          mevInterpolation interpolation)
      : m_Options(options), m_Interpolation(interpolation), m_Schedule(TemplateSchedule())
  {
    m_Runner.SetNumberOfThreads(options.threads);
    std::vector<uint64_t> digests;
    for (const mevImageDataT<short>* image : images)
      digests.push_back(Digest(*image));
    std::vector<size_t> order(images.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return digests[a] < digests[b]; });
    for (size_t i : order)
      m_Images.push_back(images[i]);
    m_Order = order;
    // The grid comes from the image with the smallest voxels (the first of
    // equals), so the template keeps the finest detail any input has.
    auto voxel = [](const mevImageInfo& info) {
      return std::fabs(static_cast<double>(info.m_fSpacing[0]) * info.m_fSpacing[1] * info.m_fSpacing[2]);
    };
    for (size_t k = 1; k < m_Images.size(); ++k)
      if (voxel(m_Images[k]->m_ImageInfo) < voxel(m_Images[m_iGridImage]->m_ImageInfo))
        m_iGridImage = k;
    // Scans of other sessions or scanners differ in scale: each enters the
    // average scaled so that its 98th percentile is the images' mean one.
    std::vector<double> high;
    for (const mevImageDataT<short>* image : m_Images)
      high.push_back(HighValue(*image));
    const double mean = std::accumulate(high.begin(), high.end(), 0.0) / static_cast<double>(high.size());
    for (double h : high)
      m_Gains.push_back(static_cast<float>(h > 0.0 ? mean / h : 1.0));
  }

  bool Run(razozoTemplateResult& result);

private:
  bool BuildPyramids();
  bool Start();
  bool ResampleAll(mevInterpolation kind, razozoFloatImages& resampled);
  bool Combine(const razozoFloatImages& resampled, mevImageDataT<float>& image);
  bool RegisterToTemplate(const mevImageDataT<float>& image);
  bool Centre();
  // Runs work(i) for every image, images shared among the threads whole;
  // false when any work failed.
  template <class Work>
  bool ForEachImage(const Work& work);

  razozoTemplateOptions m_Options;
  mevInterpolation m_Interpolation;
  mevRigidSettings m_Schedule;
  mevBlockRunner m_Runner;
  std::vector<const mevImageDataT<short>*> m_Images;  // in the template's order
  std::vector<size_t> m_Order;                        // m_Images[k] is input m_Order[k]
  size_t m_iGridImage = 0;                            // the image whose grid the template takes
  std::vector<float> m_Gains;                         // each image's intensity scale in the average
  std::vector<std::unique_ptr<mevRigidPyramid>> m_Pyramids;
  std::vector<mevMatrix4> m_ToImage;
  mevImageInfo m_Grid;
};

template <class Work>
bool Builder::ForEachImage(const Work& work)
{
  std::vector<char> ok(m_Images.size(), 0);
  m_Runner.Run(static_cast<int>(m_Images.size()), [&](int i) { ok[static_cast<size_t>(i)] = work(i) ? 1 : 0; });
  return std::all_of(ok.begin(), ok.end(), [](char k) { return k != 0; });
}

bool Builder::BuildPyramids()
{
  m_Pyramids.clear();
  for (size_t i = 0; i < m_Images.size(); ++i)
    m_Pyramids.push_back(std::make_unique<mevRigidPyramid>());
  return ForEachImage([&](int i) { return m_Pyramids[i]->Build(*m_Images[i], m_Schedule); });
}

// Every image registered to the first (from the centres of mass matched),
// then the space moved to the centre of the maps.
bool Builder::Start()
{
  const size_t n = m_Images.size();
  m_ToImage.assign(n, kIdentity);
  double first[3];
  CentreOfMass(*m_Images[0], first);
  const float* middle = m_Images[0]->m_ImageInfo.m_fOrigin;
  const bool registered = ForEachImage([&](int i) {
    if (i == 0)
      return true;
    double centre[3];
    CentreOfMass(*m_Images[i], centre);
    mevTransformAffine transform;
    transform.m_iDimension = 3;
    transform.SetIdentity();
    for (int a = 0; a < 3; ++a) {
      transform.SetParameterValueNoUpdate(a, static_cast<float>(centre[a] - first[a]));
      transform.SetParameterValueNoUpdate(12 + a, middle[a]);
    }
    transform.UpdateMatrix();
    mevLinearSchedule schedule;
    schedule.kind = m_Options.kind;
    schedule.rigidLevels = m_Options.kind == 0 ? 0 : 1;
    mevRigidRegistration registration;
    if (!registration.RegisterLinear(*m_Pyramids[0], *m_Pyramids[i], nullptr, m_Schedule, schedule, transform))
      return false;
    m_ToImage[i] = MatrixOf(transform);
    return true;
  });
  return registered && Centre();
}

bool Builder::Centre()
{
  mevMatrix4 centre;
  if (!mevLogDomain::CentreOf(m_ToImage, centre)) {
    PrintError("the images' maps have no centre in the log domain (a half turn or a reflection between them)\n");
    return false;
  }
  for (mevMatrix4& m : m_ToImage)
    m = Multiply(m, centre);
  return TemplateGrid(m_Images[m_iGridImage]->m_ImageInfo, m_ToImage[m_iGridImage], m_Grid);
}

// Every image resampled into the template grid (real values, NaN outside
// the image).
bool Builder::ResampleAll(mevInterpolation kind, razozoFloatImages& resampled)
{
  resampled.clear();
  for (size_t i = 0; i < m_Images.size(); ++i)
    resampled.push_back(std::make_unique<mevImageDataT<float>>());
  const float outside = std::numeric_limits<float>::quiet_NaN();
  return ForEachImage([&](int i) {
    return resampled[i]->NewImage(&m_Grid) && ResampleReal(*m_Images[i], m_ToImage[i], kind, outside, 1, *resampled[i]);
  });
}

// The voxel-wise median or mean of the images that cover the voxel (0
// where none does).
bool Builder::Combine(const razozoFloatImages& resampled, mevImageDataT<float>& image)
{
  const size_t n = resampled.size();
  if (!image.NewImage(&m_Grid))
    return false;
  std::vector<const float*> planes;
  for (const auto& r : resampled)
    planes.push_back(r->GetImageData());
  const long long count = image.m_iVolumeSize;
  const int blocks = static_cast<int>(std::min<long long>(64, count));
  float* out = image.GetImageData();
  const bool mean = m_Options.average == razozoTemplateAverage::kMean;
  m_Runner.Run(blocks, [&](int b) {
    std::vector<float> values(n);
    const long long begin = count * b / blocks, end = count * (b + 1) / blocks;
    for (long long v = begin; v < end; ++v) {
      size_t k = 0;
      for (size_t i = 0; i < n; ++i) {
        const float value = planes[i][v] * m_Gains[i];
        if (value == value)  // not NaN: the image covers the voxel
          values[k++] = value;
      }
      out[v] = k == 0 ? 0.0f : mean ? MeanOf(values.data(), k) : MedianOf(values.data(), k);
    }
  });
  return true;
}

// The template as 16-bit pixels for the measure (its range over the short
// levels), its pyramid, and every image registered to it from its map.
bool Builder::RegisterToTemplate(const mevImageDataT<float>& image)
{
  mevImageDataT<short> levels;
  if (!levels.NewImage(&m_Grid))
    return false;
  const float* in = image.GetImageData();
  const long long count = image.m_iVolumeSize;
  float largest = 0.0f;
  for (long long v = 0; v < count; ++v)
    largest = std::max(largest, std::fabs(in[v]));
  const double scale = largest > 0.0f ? 32000.0 / largest : 1.0;
  for (long long v = 0; v < count; ++v)
    levels.GetImageData()[v] = RoundToShort(in[v] * scale);
  mevRigidPyramid pyramid;
  if (!pyramid.Build(levels, m_Schedule))
    return false;
  const float* middle = m_Grid.m_fOrigin;
  std::vector<mevMatrix4> registered(m_Images.size());
  const bool ok = ForEachImage([&](int i) {
    mevTransformAffine transform;
    const float centre[4] = {middle[0], middle[1], middle[2], 0.0f};
    float matrix[16];
    for (int k = 0; k < 16; ++k)
      matrix[k] = static_cast<float>(m_ToImage[i][k]);
    transform.m_iDimension = 3;
    if (!transform.SetParametersFromMatrix(matrix, centre, 1e-6f)) {
      PrintError("the map of \"%s\" has no affine parameters (it is singular or mirrors)\n",
                 m_Images[i]->m_ImageInfo.m_strFileName.c_str());
      return false;
    }
    transform.UpdateMatrix();
    mevLinearSchedule schedule;
    schedule.kind = m_Options.kind;
    // A round refines: the start ran every level, so the maps are already
    // within a fraction of a millimetre, which the finest level recovers.
    schedule.firstLevel = static_cast<int>(m_Schedule.levels.size()) - 1;
    mevRigidRegistration registration;
    if (!registration.RegisterLinear(pyramid, *m_Pyramids[i], nullptr, m_Schedule, schedule, transform))
      return false;
    registered[i] = MatrixOf(transform);
    return true;
  });
  if (!ok)
    return false;
  m_ToImage = registered;
  return true;
}

bool Builder::Run(razozoTemplateResult& result)
{
  if (!BuildPyramids() || !Start())
    return false;
  result.rounds = 0;
  result.lastChange = 0.0;
  mevImageDataT<float> image;
  for (int round = 0; round < m_Options.rounds; ++round) {
    const std::vector<mevMatrix4> before = m_ToImage;
    const mevImageInfo grid = m_Grid;
    razozoFloatImages resampled;
    if (!ResampleAll(mevInterpolation::kLinear, resampled) || !Combine(resampled, image))
      return false;
    resampled.clear();
    if (!RegisterToTemplate(image) || !Centre())
      return false;
    double change = 0.0;
    for (size_t i = 0; i < m_ToImage.size(); ++i)
      change = std::max(change, LargestCornerMove(grid, m_ToImage[i], before[i]));
    result.rounds = round + 1;
    result.lastChange = change;
    if (g_iVerbose > 1)
      PrintDebug("round %d: the maps moved by at most %.4f mm\n", round + 1, change);
    if (change < kTemplateTolerance)
      break;
  }
  image.ReleaseImage();
  razozoFloatImages resampled;
  if (!ResampleAll(m_Interpolation, resampled) || !Combine(resampled, result.image))
    return false;
  result.toImage.assign(m_Images.size(), kIdentity);
  result.resampled.resize(m_Images.size());
  for (size_t k = 0; k < m_Images.size(); ++k) {
    result.toImage[m_Order[k]] = m_ToImage[k];
    result.resampled[m_Order[k]] = std::move(resampled[k]);
  }
  return true;
}

}  // namespace

bool ResampleReal(const mevImageDataT<short>& image, const mevMatrix4& toImage, mevInterpolation kind, float pad,
                  int threads, mevImageDataT<float>& out)
{
  if (image.IsEmpty() || out.IsEmpty())
    return false;
  // Output voxel -> output world -> image world -> image voxel.
  mevMatrix4 worldToVoxel;
  for (int k = 0; k < 16; ++k)
    worldToVoxel[k] = image.m_ImageInfo.m_fWorldToImageMatrix[k / 4][k % 4];
  const mevMatrix4 A = Multiply(Multiply(worldToVoxel, toImage), VoxelToWorld(out.m_ImageInfo));
  const short* in = image.GetImageData();
  const double slope = Slope(image.m_ImageInfo), intercept = Intercept(image.m_ImageInfo);
  std::vector<float> samples(static_cast<size_t>(image.m_iVolumeSize));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(in[i] * slope + intercept);
  const mevVolumeResampler resampler(samples.data(), image.m_ImageInfo.m_iSize, kind, threads);
  return resampler.Resample(A.data(), out.m_ImageInfo.m_iSize, pad, out.GetImageData(), threads);
}

bool BuildTemplate(const std::vector<const mevImageDataT<short>*>& images, const razozoTemplateOptions& options,
                   mevInterpolation interpolation, razozoTemplateResult& result)
{
  if (images.size() < 2) {
    PrintError("a template needs at least two images\n");
    return false;
  }
  for (const mevImageDataT<short>* image : images) {
    const mevImageInfo& info = image->m_ImageInfo;
    if (image->IsEmpty() || image->GetDimension() != 3 || info.m_iSize[0] < 2 || info.m_iSize[1] < 2
        || info.m_iSize[2] < 2) {
      PrintError("\"%s\" is not a 3-D image of at least two voxels along each axis\n", info.m_strFileName.c_str());
      return false;
    }
    const short* p = image->GetImageData();
    if (std::all_of(p, p + image->m_iVolumeSize, [&](short v) { return v == p[0]; })) {
      PrintError("\"%s\" holds one value only\n", info.m_strFileName.c_str());
      return false;
    }
  }
  Builder builder(images, options, interpolation);
  return builder.Run(result);
}
