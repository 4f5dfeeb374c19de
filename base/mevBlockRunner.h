#ifndef RAZOZO_BASE_MEVBLOCKRUNNER_H
#define RAZOZO_BASE_MEVBLOCKRUNNER_H

// Runs numbered blocks of work on a fixed set of worker threads. Each block
// runs on exactly one thread and writes only its own results, so callers
// that combine the block results in block order get the same answer for
// every thread count. With one thread the blocks run in order on the
// calling thread. The metrics and the smoothing of the fast engine share
// one runner, so a run starts its threads once.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class mevBlockRunner
{
public:
  mevBlockRunner() = default;
  ~mevBlockRunner();
  mevBlockRunner(const mevBlockRunner&) = delete;
  mevBlockRunner& operator=(const mevBlockRunner&) = delete;

  // 0 (or less) means one thread per core: the one place that says so.
  void SetNumberOfThreads(int threads);
  int GetNumberOfThreads() const { return m_iThreads; }

  // Calls work(block) for every block in [0, blocks).
  void Run(int blocks, const std::function<void(int)>& work);

private:
  void StopWorkers();
  void WorkerLoop();

  int m_iThreads = 1;
  std::vector<std::thread> m_Workers;
  std::mutex m_Mutex;
  std::condition_variable m_WorkReady;
  std::condition_variable m_WorkDone;
  const std::function<void(int)>* m_pWork = nullptr;
  int m_iBlocks = 0;
  int m_iNextBlock = 0;
  // Written under the mutex; atomic so that a waiting thread can spin on
  // them for a moment before it sleeps.
  std::atomic<int> m_iFinishedBlocks{0};
  std::atomic<long long> m_iGeneration{0};
  std::atomic<bool> m_bStopping{false};
};

#endif
