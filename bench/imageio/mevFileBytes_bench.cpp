// Compression of a written image and decompression of an input: libdeflate
// in gzip members on threads (what the NIfTI writers use), in one call (what
// the image writer used before) and zlib at the same level (gzip -1 / -6).
// Pixels: the 181 x 217 x 181 Colin27 T1 of ../shared/data, as its 8-bit
// values (7.1 MB) and as 16-bit values with a scanner's noise floor
// (value * 40 + 0..15, 14.2 MB), the sizes of real outputs.
// Arguments: level, member size in KiB (0: the whole image in one call),
// threads, pixels (8 or 16 bits). Counter bytes_out: the compressed size.
//
// Measured on 2 shared cores under load (16-bit volume): members of 256 KiB
// to 4 MiB are within 0.3% of one call's size (1 MiB: +0.07% at level 1,
// +0.09% at 6) and as fast on one thread; 1 MiB members leave work for
// every thread of an image of a few MiB. libdeflate level 1 takes about
// 85 ms against zlib -1's 200 ms (its output 5% larger on 16-bit values,
// smaller on 8-bit ones), level 6 about 145 ms against zlib -6's 330-530 ms.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <limits>
#include <string>
#include <vector>

#include "base/mevFileName.h"
#include "image/mevImageDataT.h"
#include "imageio/mevFileBytes.h"
#include "imageio/mevNiftiVolumes.h"

namespace {

// The folder of the build, or RAZOZO_SHARED_DATA from the environment.
std::string VolumePath()
{
  const char* folder = std::getenv("RAZOZO_SHARED_DATA");
  return std::string(folder ? folder : RAZOZO_SHARED_DATA) + "/mricron_ch2.nii.gz";
}

// The voxels as the file stores them (bits 8) or widened to 16 bits.
const mevBytes& Voxels(int bits)
{
  static const std::vector<mevBytes> voxels = [] {
    std::vector<mevBytes> v(2);
    mevImageDataT<short> image;
    if (!FileExists(VolumePath()) || !image.OpenImage(VolumePath()))
      return v;
    const size_t n = static_cast<size_t>(image.GetNumberOfPixels());
    v[0].resize(n);
    v[1].resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      const short value = image.GetImageData()[i];
      v[0][i] = static_cast<unsigned char>(value);
      const auto wide = static_cast<int16_t>(value * 40 + ((i * 2654435761u) >> 7) % 16);
      std::memcpy(&v[1][2 * i], &wide, 2);
    }
    return v;
  }();
  return voxels[bits == 8 ? 0 : 1];
}

bool Missing(benchmark::State& state, const mevBytes& in)
{
  if (in.empty())
    state.SkipWithError("the shared data is missing");
  return in.empty();
}

void BM_DeflateLibdeflate(benchmark::State& state)
{
  const mevBytes& in = Voxels(static_cast<int>(state.range(3)));
  if (Missing(state, in))
    return;
  const size_t member =
      state.range(1) > 0 ? static_cast<size_t>(state.range(1)) << 10 : std::numeric_limits<size_t>::max();
  mevBytes out;
  for (auto _ : state)
    DeflateGzipMembers(in.data(), in.size(), static_cast<int>(state.range(0)), static_cast<int>(state.range(2)), out,
                       member);
  state.counters["bytes_out"] = static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DeflateLibdeflate)
    ->ArgNames({"level", "memberKiB", "threads", "bits"})
    ->ArgsProduct({{1, 6}, {0, 256, 1024, 4096}, {1}, {8, 16}})
    ->ArgsProduct({{1, 6}, {1024}, {2}, {8, 16}})
    ->ArgsProduct({{2, 3}, {1024}, {1}, {16}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// zlib's gzip stream at the level (gzopen's "wb1" and gzip -1 are the same
// deflate), in one stream.
void BM_DeflateZlib(benchmark::State& state)
{
  const mevBytes& in = Voxels(static_cast<int>(state.range(1)));
  if (Missing(state, in))
    return;
  std::string out;
  for (auto _ : state) {
    z_stream z = {};
    deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
  }
  state.counters["bytes_out"] = static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DeflateZlib)->ArgNames({"level", "bits"})->ArgsProduct({{1, 6}, {8, 16}})->Unit(benchmark::kMillisecond);

// The 16-bit voxels at level 6: one member, or 1 MiB members (what the
// writers make).
const mevBytes& Compressed(bool members)
{
  static const std::vector<mevBytes> compressed = [] {
    std::vector<mevBytes> c(2);
    const mevBytes& in = Voxels(16);
    if (!in.empty()) {
      DeflateGzipMembers(in.data(), in.size(), 6, 1, c[0], std::numeric_limits<size_t>::max());
      DeflateGzipMembers(in.data(), in.size(), 6, 1, c[1]);
    }
    return c;
  }();
  return compressed[members ? 1 : 0];
}

// Argument: 1 for the file of 1 MiB members (its trailer tells only the
// last member's size), 2 for the same told its inflated size (as the volume
// reader tells it from the header).
void BM_InflateLibdeflate(benchmark::State& state)
{
  const mevBytes& in = Compressed(state.range(0) != 0);
  if (Missing(state, in))
    return;
  mevBytes out;
  std::string reason;
  const size_t expected = state.range(0) == 2 ? Voxels(16).size() : 0;
  for (auto _ : state)
    InflateGzip(in, out, reason, expected);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_InflateLibdeflate)->ArgName("members")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// zlib's stream, which reads consecutive members as one (as gzread does).
void BM_InflateZlib(benchmark::State& state)
{
  const mevBytes& in = Compressed(state.range(0) != 0);
  if (Missing(state, in))
    return;
  std::string out(Voxels(16).size(), '\0');
  for (auto _ : state) {
    z_stream z = {};
    inflateInit2(&z, 15 + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    while (inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in > 0)
      inflateReset(&z);
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_InflateZlib)->ArgName("members")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A series of four 16-bit volumes (57 MB inflated) as razozo-apply writes
// it (level 1, 1 MiB members), read volume by volume as razozo-apply reads
// it. Argument: 0 zlib's stream (the library's reader, as before), 1 member
// by member, 2 the whole file at once.
struct RemovedAtExit
{
  std::string path;
  ~RemovedAtExit()
  {
    if (!path.empty())
      std::remove(path.c_str());
  }
};

const std::string& SeriesFile()
{
  static const RemovedAtExit file{[] {
    const mevBytes& voxels = Voxels(16);
    if (voxels.empty())
      return std::string();
    std::string name = "/tmp/razozo_imageio_bench_" + std::to_string(getpid()) + ".nii.gz";
    const int dims[8] = {4, 181, 217, 181, 4, 1, 1, 1};
    std::unique_ptr<nifti_image, void (*)(nifti_image*)> header(nifti_make_new_nim(dims, DT_INT16, 0),
                                                                 nifti_image_free);
    std::vector<float> volume(voxels.size() / 2);
    for (size_t i = 0; i < volume.size(); ++i) {
      int16_t value;
      std::memcpy(&value, &voxels[2 * i], 2);
      volume[i] = value;
    }
    mevNiftiVolumeWriter writer;
    std::string why;
    bool ok = writer.Open(name, *header, 1, 2, why);
    for (int t = 0; t < 4 && ok; ++t)
      ok = writer.WriteNext(volume.data(), why);
    if (!ok || !writer.Commit(why))
      return std::string();
    return name;
  }()};
  return file.path;
}

void BM_ReadSeries(benchmark::State& state)
{
  if (SeriesFile().empty()) {
    state.SkipWithError("the shared data is missing");
    return;
  }
  mevInflateLimits limits;
  if (state.range(0) < 2)
    limits.whole = 0;
  if (state.range(0) == 0)
    limits.member = 1;  // the first member is already too large: zlib streams it all
  std::vector<float> volume(Voxels(16).size() / 2);
  for (auto _ : state) {
    mevNiftiVolumeReader reader(limits);
    std::string why;
    bool ok = reader.Open(SeriesFile(), why);
    for (int t = 0; t < reader.Volumes() && ok; ++t)
      ok = reader.ReadNext(volume.data(), why);
    if (!ok)
      state.SkipWithError(why.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * Voxels(16).size()));
}
BENCHMARK(BM_ReadSeries)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
