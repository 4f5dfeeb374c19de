#include <atomic>
#include <thread>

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
