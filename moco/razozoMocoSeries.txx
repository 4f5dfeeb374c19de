#include <atomic>
#include <type_traits>
#include <vector>
#include <thread>

#include "image/mevPixelConversion.h"

template <class Task>
void ForEachShared(int count, int threads, const Task& task)
{
  const int workers = ThreadsToUse(threads, count);
  std::atomic<int> next{0};
  auto work = [&]() {
    for (int i = next++; i < count; i = next++)
      task(i);
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w)
    pool.emplace_back(work);
  work();
  for (std::thread& t : pool)
    t.join();
}

template <class T>
bool MeanOfSeries(const mevImageDataT<T>& series, mevImageDataT<T>& mean)
{
  mevImageInfo info = series.m_ImageInfo;
  info.m_iDimension = 3;
  info.m_iSize[3] = 1;
  if (series.IsEmpty() || !mean.NewImage(&info))
    return false;
  mean.CopySlopeInterceptFrom(&series.m_ImageInfo);
  mean.m_ImageInfo.m_bPixelsUnscaled = series.m_ImageInfo.m_bPixelsUnscaled;
  const long long n = mean.m_iVolumeSize;
  const int volumes = series.m_ImageInfo.m_iSize[3];
  std::vector<double> sum(static_cast<size_t>(n), 0.0);
  for (int v = 0; v < volumes; ++v) {
    const T* p = series.GetImageData() + v * n;
    for (long long i = 0; i < n; ++i)
      sum[i] += p[i];
  }
  T* out = mean.GetImageData();
  for (long long i = 0; i < n; ++i) {
    const float value = static_cast<float>(sum[i] / static_cast<double>(volumes));
    if constexpr (std::is_same<T, short>::value)
      out[i] = RoundToShort(value);
    else
      out[i] = value;
  }
  return true;
}
