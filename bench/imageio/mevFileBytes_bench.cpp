// Compression of a written image and decompression of an input: libdeflate
// in one call (what the NIfTI reader and writer use) against zlib at the
// same level (what they used before). Pixels: the 0.88 mm T1 of
// ../shared/data as 16-bit values (about 18 MB), the size of a real output.
// Counters: bytes out (compressed size) for each level.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "image/mevFileName.h"
#include "imageio/mevFileBytes.h"
#include "image/mevImageDataT.h"

namespace {

// The folder of the build, or RAZOZO_SHARED_DATA from the environment.
std::string VolumePath()
{
  const char* folder = std::getenv("RAZOZO_SHARED_DATA");
  return std::string(folder ? folder : RAZOZO_SHARED_DATA) + "/niivue_chris_t1.nii.gz";
}

const mevImageDataT<short>& Volume()
{
  static mevImageDataT<short> image;
  static const bool read = FileExists(VolumePath()) && image.OpenImage(VolumePath());
  (void)read;
  return image;
}

size_t VolumeBytes() { return sizeof(short) * static_cast<size_t>(Volume().GetNumberOfPixels()); }

void BM_DeflateLibdeflate(benchmark::State& state)
{
  if (Volume().IsEmpty()) {
    state.SkipWithError("the shared data is missing");
    return;
  }
  mevBytes out;
  for (auto _ : state)
    DeflateGzip(Volume().GetImageData(), VolumeBytes(), static_cast<int>(state.range(0)), out);
  state.counters["bytes_out"] = static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VolumeBytes()));
}
BENCHMARK(BM_DeflateLibdeflate)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// zlib's gzip stream at the level (gzopen's "wb1" is the same deflate).
void BM_DeflateZlib(benchmark::State& state)
{
  if (Volume().IsEmpty()) {
    state.SkipWithError("the shared data is missing");
    return;
  }
  std::string out;
  for (auto _ : state) {
    z_stream z = {};
    deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, VolumeBytes()));
    z.next_in = reinterpret_cast<Bytef*>(Volume().GetImageData());
    z.avail_in = static_cast<uInt>(VolumeBytes());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
  }
  state.counters["bytes_out"] = static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VolumeBytes()));
}
BENCHMARK(BM_DeflateZlib)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

mevBytes Compressed()
{
  mevBytes out;
  if (!Volume().IsEmpty())
    DeflateGzip(Volume().GetImageData(), VolumeBytes(), 6, out);
  return out;
}

void BM_InflateLibdeflate(benchmark::State& state)
{
  static const mevBytes in = Compressed();
  if (in.empty()) {
    state.SkipWithError("the shared data is missing");
    return;
  }
  mevBytes out;
  std::string reason;
  for (auto _ : state)
    InflateGzip(in, out, reason);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VolumeBytes()));
}
BENCHMARK(BM_InflateLibdeflate)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state)
{
  static const mevBytes in = Compressed();
  if (in.empty()) {
    state.SkipWithError("the shared data is missing");
    return;
  }
  std::string out(VolumeBytes(), '\0');
  for (auto _ : state) {
    z_stream z = {};
    inflateInit2(&z, 15 + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VolumeBytes()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

}  // namespace
