/*
 * Implements mevBlockRunner. The calling thread and threads - 1 helpers take block numbers from
 * one counter under the mutex, so blocks are handed out in increasing order whichever thread takes
 * them. Each Run raises the generation number to wake the helpers; a helper spins briefly, then
 * sleeps on m_WorkReady. The caller waits the same way, spinning and then sleeping on m_WorkDone,
 * until every block has finished, and only then clears the work pointer. SetNumberOfThreads
 * restarts the helpers only when the count changes.
 */
#include "base/mevBlockRunner.h"

#include <chrono>

#include "base/mevProcessor.h"

namespace {

// Waking a sleeping thread takes tens of microseconds (more under a
// hypervisor), as long as a short pass of the fast engine takes; the
// passes come in quick succession, so a waiting thread first spins for
// about that long.
constexpr int kSpinMicroseconds = 100;

template <class Done>
bool SpinUntil(const Done& done)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done())
        return true;
      SpinHint();
    }
    if (std::chrono::steady_clock::now() > end)
      return done();
  }
}

}  // namespace

mevBlockRunner::~mevBlockRunner()
{
  StopWorkers();
}

void mevBlockRunner::StopWorkers()
{
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bStopping = true;
  }
  m_WorkReady.notify_all();
  for (std::thread& worker : m_Workers)
    worker.join();
  m_Workers.clear();
  // Cleared so that helpers started later are not told to stop at once.
  m_bStopping = false;
}

void mevBlockRunner::SetNumberOfThreads(int threads)
{
  if (threads <= 0)
    threads = ProcessorCores();
  if (threads == m_iThreads)
    return;
  StopWorkers();
  m_iThreads = threads;
  // The calling thread works too, so threads - 1 helpers.
  for (int i = 1; i < m_iThreads; ++i)
    m_Workers.emplace_back([this] { WorkerLoop(); });
}

void mevBlockRunner::WorkerLoop()
{
  long long seen = 0;
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    lock.unlock();
    // The spin runs without the lock; the wait below checks again under the lock, so a wake-up
    // that came during the spin is not lost.
    SpinUntil([&] { return m_iGeneration.load() != seen || m_bStopping.load(); });
    lock.lock();
    m_WorkReady.wait(lock, [&] { return m_bStopping || m_iGeneration != seen; });
    if (m_bStopping)
      return;
    // Recording the generation keeps a helper from starting the same Run twice.
    seen = m_iGeneration;
    while (m_iNextBlock < m_iBlocks) {
      const int block = m_iNextBlock++;
      const std::function<void(int)>* work = m_pWork;
      lock.unlock();
      (*work)(block);
      lock.lock();
      // Whichever thread finishes the last block wakes the caller.
      if (++m_iFinishedBlocks == m_iBlocks)
        m_WorkDone.notify_all();
    }
  }
}

void mevBlockRunner::Run(int blocks, const std::function<void(int)>& work)
{
  if (blocks <= 0)
    return;
  // With no helpers, or a single block, the blocks run on the calling thread in order.
  if (m_Workers.empty() || blocks == 1) {
    for (int block = 0; block < blocks; ++block)
      work(block);
    return;
  }
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_pWork = &work;
  m_iBlocks = blocks;
  m_iNextBlock = 0;
  m_iFinishedBlocks = 0;
  ++m_iGeneration;
  m_WorkReady.notify_all();
  while (m_iNextBlock < m_iBlocks) {
    const int block = m_iNextBlock++;
    lock.unlock();
    work(block);
    lock.lock();
    ++m_iFinishedBlocks;
  }
  // The caller spins only if helpers still hold blocks, then sleeps until the last one finishes.
  if (m_iFinishedBlocks != blocks) {
    lock.unlock();
    SpinUntil([&] { return m_iFinishedBlocks.load() == blocks; });
    lock.lock();
  }
  m_WorkDone.wait(lock, [&] { return m_iFinishedBlocks == m_iBlocks; });
  // Cleared only after all blocks finish, so `work` outlives every call made through the pointer.
  m_pWork = nullptr;
  m_iBlocks = 0;
}
