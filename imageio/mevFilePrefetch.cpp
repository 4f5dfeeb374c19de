/*
 * Reads named regular files ahead on helper threads so that a later reader can take their bytes
 * from memory. Start records each new path's identity in a map under the mutex and hands the list
 * to a new helper thread. ReadAll fills each entry in turn and wakes any waiters. Take waits for
 * its entry, removes it, and hands over the bytes only when the file still has the recorded
 * identity. One process-wide Prefetcher, built on first use, holds this state, and its destructor
 * joins every helper.
 */
#include "imageio/mevFilePrefetch.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// What identifies a file's contents well enough to hand over bytes read a
// moment earlier: the same inode, size and modification time.
struct FileIdentity
{
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {0, 0};
};

bool IdentifyRegularFile(const std::string& path, FileIdentity& identity)
{
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  identity = {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
  return true;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b)
{
  return a.device == b.device && a.inode == b.inode && a.size == b.size
         && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

struct Entry
{
  FileIdentity identity;
  bool done = false, ok = false;
  mevBytes bytes;
};

// The helper thread and what it has read. The thread is joined when the
// program ends, so it never outlives the buffers it fills.
class Prefetcher
{
public:
  ~Prefetcher()
  {
    for (std::thread& helper : m_Helpers)
      helper.join();
  }

  void Start(const std::vector<std::string>& paths)
  {
    std::vector<std::string> wanted;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      for (const std::string& path : paths) {
        FileIdentity identity;
        // A path still in the map, whether pending or done, is not queued twice; once Take has
        // removed it, the same path can be named again.
        if (m_Entries.count(path) || !IdentifyRegularFile(path, identity))
          continue;
        m_Entries[path].identity = identity;
        wanted.push_back(path);
      }
    }
    if (!wanted.empty())
      m_Helpers.emplace_back([this, wanted] { ReadAll(wanted); });
  }

  bool Take(const std::string& path, mevBytes& bytes)
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto found = m_Entries.find(path);
    if (found == m_Entries.end())
      return false;
    // The wait holds only while the helper has not reached this entry. A finished entry is taken
    // at once.
    m_Done.wait(lock, [&] { return found->second.done; });
    Entry entry = std::move(found->second);
    m_Entries.erase(found);
    lock.unlock();
    FileIdentity now;
    // The identity is checked again after the read. A file rewritten or replaced in the meantime
    // differs in inode, size or modification time, so its bytes are dropped and the caller reads
    // it itself.
    if (!entry.ok || !IdentifyRegularFile(path, now) || !SameIdentity(now, entry.identity))
      return false;
    bytes.swap(entry.bytes);
    return true;
  }

private:
  void ReadAll(const std::vector<std::string>& paths)
  {
    for (const std::string& path : paths) {
      mevBytes bytes;
      std::string reason;
      const bool ok = ReadFileInflated(path, bytes, reason);
      // The file is read outside the lock, so a reader taking an earlier file is never held up by
      // this read.
      std::lock_guard<std::mutex> lock(m_Mutex);
      const auto found = m_Entries.find(path);
      if (found != m_Entries.end()) {
        found->second.ok = ok;
        found->second.done = true;
        found->second.bytes.swap(bytes);
      }
      // notify_all is used because takers waiting for different paths share this one condition
      // variable.
      m_Done.notify_all();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Done;
  std::map<std::string, Entry> m_Entries;
  std::vector<std::thread> m_Helpers;
};

Prefetcher& ThePrefetcher()
{
  static Prefetcher prefetcher;
  return prefetcher;
}

}  // namespace

void PrefetchFiles(const std::vector<std::string>& paths)
{
  ThePrefetcher().Start(paths);
}

bool TakePrefetchedFile(const std::string& path, mevBytes& bytes)
{
  return ThePrefetcher().Take(path, bytes);
}
