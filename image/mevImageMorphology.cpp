/*
 * Provides morphology and distance maps for short images. DilateImage and ErodeImage treat a
 * negative radius as a switch to each other. Grow and Shrink then scan a snapshot of the pixels
 * for foreground pixels that touch background across a face, and stamp a ball of offsets around
 * each one into the live image, so the pass sees only the input shape. ComputeDistanceMap marks
 * source voxels by a grey range and runs a one-dimensional squared distance transform along x, y
 * and z in turn. Together these passes give the squared Euclidean distance with each axis's own
 * spacing.
 */
#include "image/mevImageMorphology.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct BallOffset
{
  int dx, dy, dz;
};

// Offsets with components in [-e, e], e = (int)radius, and squared length at
// most radius^2, the last axis outermost.
std::vector<BallOffset> BallOffsets(float radius, bool threeD)
{
  std::vector<BallOffset> offsets;
  const int e = static_cast<int>(radius);
  const float limit = radius * radius;
  const int ez = threeD ? e : 0;
  for (int dz = -ez; dz <= ez; ++dz)
    for (int dy = -e; dy <= e; ++dy)
      for (int dx = -e; dx <= e; ++dx)
        if (static_cast<float>(dx * dx + dy * dy + dz * dz) <= limit)
          offsets.push_back({dx, dy, dz});
  return offsets;
}

bool HasBackgroundFaceNeighbour2D(const short* copy, int x, int y, int nx, short background)
{
  const int i = x + y * nx;
  return copy[i + 1] == background || copy[i - 1] == background || copy[i + nx] == background
      || copy[i - nx] == background;
}

bool Grow(mevImageDataT<short>* image, float radius, short background)
{
  mevImageDataT<short>* copyImage = nullptr;
  image->CloneTo(copyImage);
  // Reads go to this snapshot and writes go to the live buffer. Pixels filled in this pass
  // therefore never seed further growth, and the result depends only on the input shape.
  const std::vector<short> copy(copyImage->GetImageData(), copyImage->GetImageData() + copyImage->GetNumberOfPixels());
  delete copyImage;
  short* data = image->GetImageData();
  const int* s = image->m_ImageInfo.m_iSize;
  const int nx = s[0], ny = s[1];
  if (image->GetDimension() == 2) {
    // For radius 2.5, e = 2 and limit 6.25, giving 21 offsets: the 5 x 5 square without its four
    // corners.
    const std::vector<BallOffset> ball = BallOffsets(radius, false);
    // Only interior pixels seed, because the 4-neighbour test reads one pixel on each side; border
    // pixels can still be filled.
    for (int y = 1; y <= ny - 2; ++y)
      for (int x = 1; x <= nx - 2; ++x) {
        const short v = copy[static_cast<size_t>(x + y * nx)];
        if (v == background || !HasBackgroundFaceNeighbour2D(copy.data(), x, y, nx, background))
          continue;
        // Where balls of different labels overlap, the seed later in scan order (x fastest) wins,
        // because each write replaces the previous one.
        for (const BallOffset& o : ball) {
          const int px = x + o.dx, py = y + o.dy;
          if (px < 0 || px >= nx || py < 0 || py >= ny)
            continue;
          const int j = px + py * nx;
          // Pixels that were foreground in the input are never overwritten.
          if (copy[static_cast<size_t>(j)] == background)
            data[j] = v;
        }
      }
    return true;
  }
  // 3-D and 4-D work on linear indices; only the whole buffer bounds the
  // ball, so near a face it continues on the adjacent row or slice.
  const long long n = static_cast<long long>(copy.size());
  const long long face[6] = {1, -1, nx, -nx, static_cast<long long>(nx) * ny, -static_cast<long long>(nx) * ny};
  std::vector<long long> ball;
  for (const BallOffset& o : BallOffsets(radius, true))
    ball.push_back((static_cast<long long>(o.dz) * ny + o.dy) * nx + o.dx);
  for (long long j = 0; j < n; ++j) {
    const short v = copy[static_cast<size_t>(j)];
    if (v == background)
      continue;
    bool boundary = false;
    for (long long o : face) {
      const long long k = j + o;
      if (k >= 0 && k < n && copy[static_cast<size_t>(k)] == background) {
        boundary = true;
        break;
      }
    }
    if (!boundary)
      continue;
    for (long long o : ball) {
      const long long k = j + o;
      if (k >= 0 && k < n && copy[static_cast<size_t>(k)] == background)
        data[k] = v;
    }
  }
  return true;
}

bool Shrink(mevImageDataT<short>* image, float radius, short background)
{
  mevImageDataT<short>* copyImage = nullptr;
  image->CloneTo(copyImage);
  const std::vector<short> copy(copyImage->GetImageData(), copyImage->GetImageData() + copyImage->GetNumberOfPixels());
  delete copyImage;
  short* data = image->GetImageData();
  const int* s = image->m_ImageInfo.m_iSize;
  const int nx = s[0], ny = s[1], nz = s[2];
  const bool twoD = image->GetDimension() == 2;
  // The ball radius is one less than requested, since clearing the boundary voxel itself is the
  // first step. Radius 1 gives the single offset (0, 0, 0), which peels one layer; radius 2.5
  // gives 19 offsets in 3-D.
  const std::vector<BallOffset> ball = BallOffsets(radius - 1.0f, !twoD);
  // 4-D images are eroded frame by frame; neither z nor the ball ever crosses into another frame.
  const int frames = twoD ? 1 : s[3];
  const long long slice = static_cast<long long>(nx) * ny, volume = slice * (twoD ? 1 : nz);
  auto at = [&](int x, int y, int z, int t) { return x + y * static_cast<long long>(nx) + z * slice + t * volume; };
  const int zLast = twoD ? 0 : nz - 1;
  // Every border voxel (the x and y faces, plus the z faces in 3-D) is set to background
  // unconditionally, before the interior pass.
  for (int t = 0; t < frames; ++t)
    for (int z = 0; z <= zLast; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          if (x == 0 || x == nx - 1 || y == 0 || y == ny - 1 || (!twoD && (z == 0 || z == nz - 1)))
            data[at(x, y, z, t)] = background;
  const int zFrom = twoD ? 0 : 1, zTo = twoD ? 0 : nz - 2;
  for (int t = 0; t < frames; ++t)
    for (int z = zFrom; z <= zTo; ++z)
      for (int y = 1; y <= ny - 2; ++y)
        for (int x = 1; x <= nx - 2; ++x) {
          const long long i = at(x, y, z, t);
          // Seeds come from the snapshot, so voxels cleared in this pass create no new boundary. A
          // voxel counts as boundary only if it has a background face neighbour in the input.
          if (copy[static_cast<size_t>(i)] == background)
            continue;
          bool boundary = copy[static_cast<size_t>(i + 1)] == background || copy[static_cast<size_t>(i - 1)] == background
                       || copy[static_cast<size_t>(i + nx)] == background || copy[static_cast<size_t>(i - nx)] == background;
          if (!twoD)
            boundary = boundary || copy[static_cast<size_t>(i + slice)] == background
                    || copy[static_cast<size_t>(i - slice)] == background;
          if (!boundary)
            continue;
          for (const BallOffset& o : ball) {
            const int px = x + o.dx, py = y + o.dy, pz = z + o.dz;
            // Ball offsets are clipped to the frame; unlike in Grow's 3-D path, nothing wraps
            // between rows or slices.
            if (px < 0 || px >= nx || py < 0 || py >= ny || pz < 0 || pz > zLast)
              continue;
            data[at(px, py, pz, t)] = background;
          }
        }
  return true;
}

bool Refused(const mevImageDataT<short>* image, float radius)
{
  // Radii strictly between -1 and 1 are refused, as are NaN and infinities; -1 and 1 themselves
  // pass.
  return !image || image->IsEmpty() || image->GetDimension() < 2 || !std::isfinite(radius)
         || (radius > -1.0f && radius < 1.0f);
}

// One-dimensional squared distance transform of sampled function f (lower
// envelope of parabolas), with sample spacing h: d[i] = min_j f[j] + (h(i-j))^2.
void DistanceTransform1D(const double* f, double* d, int n, double h, std::vector<int>& v, std::vector<double>& z)
{
  const double infinity = std::numeric_limits<double>::infinity();
  int k = -1;
  for (int q = 0; q < n; ++q) {
    // Infinite samples can never be lowest, so they are skipped. v[0..k] holds the sample indices
    // of the parabolas on the lower envelope, and z[k] holds the position from which parabola k is
    // lowest.
    if (f[q] == infinity)
      continue;
    const double hq = h * q;
    while (k >= 0) {
      const double hp = h * v[static_cast<size_t>(k)];
      // s is where the parabola of q crosses that of v[k]. If it crosses at or before z[k],
      // parabola v[k] is hidden everywhere and is dropped.
      const double s = ((f[q] + hq * hq) - (f[v[static_cast<size_t>(k)]] + hp * hp)) / (2.0 * (hq - hp));
      if (s <= z[static_cast<size_t>(k)])
        --k;
      else {
        ++k;
        v[static_cast<size_t>(k)] = q;
        z[static_cast<size_t>(k)] = s;
        break;
      }
    }
    // The first finite sample, or one that hid all earlier ones, starts the envelope and is lowest
    // from minus infinity.
    if (k < 0) {
      k = 0;
      v[0] = q;
      z[0] = -infinity;
    }
  }
  // With no finite sample on the line, every distance stays infinite.
  if (k < 0) {
    for (int q = 0; q < n; ++q)
      d[q] = infinity;
    return;
  }
  int j = 0;
  for (int q = 0; q < n; ++q) {
    // Walks the envelope alongside q, moving to the next parabola once its start lies below
    // position h*q. For example, f = (inf, 0, inf) with h = 2 keeps only sample 1 and gives d =
    // (4, 0, 4).
    while (j < k && z[static_cast<size_t>(j + 1)] < h * q)
      ++j;
    const double diff = h * (q - v[static_cast<size_t>(j)]);
    d[q] = diff * diff + f[v[static_cast<size_t>(j)]];
  }
}

}  // namespace

bool DilateImage(mevImageDataT<short>* image, float radius, short background)
{
  if (Refused(image, radius))
    return false;
  // A negative radius erodes by its size, and the same switch works the other way in ErodeImage.
  // Radii of -1 or below pass Refused, so the switch happens once: DilateImage(-2) ends in Shrink
  // with radius 2.
  return radius >= 1.0f ? Grow(image, radius, background) : ErodeImage(image, -radius, background);
}

bool ErodeImage(mevImageDataT<short>* image, float radius, short background)
{
  if (Refused(image, radius))
    return false;
  return radius >= 1.0f ? Shrink(image, radius, background) : DilateImage(image, -radius, background);
}

bool ComputeDistanceMap(const mevImageDataT<short>* image, mevImageDataT<float>* out, int lower, int upper,
                        bool insideIsOne, bool squared)
{
  if (!image || image->IsEmpty() || !out)
    return false;
  const mevImageInfo& info = image->m_ImageInfo;
  const int size[3] = {info.m_iSize[0], info.m_iSize[1], info.m_iSize[2]};
  if (!out->NewImage(info.m_iDimension, info.m_iSize, info.m_fSpacing, &info))
    return false;
  out->AlignToReferenceGrid(&info, 0);
  // Only x, y and z are counted, so with several frames only the first volume (t = 0) is read and
  // written.
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2];
  const short* pixels = image->GetImageData();
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> d(static_cast<size_t>(count));
  for (long long i = 0; i < count; ++i) {
    // When insideIsOne, the sources (distance 0) are the pixels outside [lower, upper]; otherwise
    // they are the pixels inside. Every other pixel starts at infinity. With lower = upper = 1 and
    // insideIsOne, each pixel of value 1 gets its distance to the nearest pixel of another value.
    const bool inRange = pixels[i] >= lower && pixels[i] <= upper;
    const bool isZero = insideIsOne ? !inRange : inRange;
    d[static_cast<size_t>(i)] = isZero ? 0.0 : infinity;
  }
  const long long stride[3] = {1, size[0], static_cast<long long>(size[0]) * size[1]};
  const int longest = std::max(size[0], std::max(size[1], size[2]));
  // z needs one slot more than the longest line, and v and z are reused by every line.
  std::vector<double> line(static_cast<size_t>(longest)), result(static_cast<size_t>(longest)), z(static_cast<size_t>(longest) + 1);
  std::vector<int> v(static_cast<size_t>(longest));
  for (int axis = 0; axis < 3; ++axis) {
    const int n = size[axis];
    // An axis of one voxel has no neighbours to propagate along.
    if (n <= 1)
      continue;
    const double h = info.m_fSpacing[axis];
    for (long long start = 0; start < count; ++start) {
      if ((start / stride[axis]) % n != 0)
        continue;
      for (int i = 0; i < n; ++i)
        line[static_cast<size_t>(i)] = d[static_cast<size_t>(start + i * stride[axis])];
      // Each pass works on the squared distances left by the previous axis, so after x, y and z
      // every voxel holds the squared Euclidean distance in spacing units.
      DistanceTransform1D(line.data(), result.data(), n, h, v, z);
      for (int i = 0; i < n; ++i)
        d[static_cast<size_t>(start + i * stride[axis])] = result[static_cast<size_t>(i)];
    }
  }
  float* data = out->GetImageData();
  const float largest = std::numeric_limits<float>::max();
  for (long long i = 0; i < count; ++i) {
    const double value = squared ? d[static_cast<size_t>(i)] : std::sqrt(d[static_cast<size_t>(i)]);
    // Infinity (no source voxel in the image) and any other value beyond float range are stored as
    // the largest float.
    data[i] = value > largest ? largest : static_cast<float>(value);
  }
  return true;
}
