#ifndef RAZOZO_TESTS_MODELING_GUARDEDPAGES_H
#define RAZOZO_TESTS_MODELING_GUARDEDPAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

// A copy of `count` samples between two unreadable pages, placed right
// after the first (`atEnd` false) or ending right before the second
// (`atEnd` true): a read before the first sample, or past the last one,
// stops the test. The two placements coincide when the samples fill whole
// pages. data() is null when the pages could not be mapped.
template <class T>
class GuardedPages
{
public:
  GuardedPages(const T* samples, size_t count, bool atEnd)
  {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), bytes = count * sizeof(T);
    const size_t inner = (bytes + page - 1) / page * page;
    m_Length = inner + 2 * page;
    void* mapping = mmap(nullptr, m_Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
      return;
    m_pMapping = static_cast<char*>(mapping);
    if (mprotect(m_pMapping, page, PROT_NONE) != 0 || mprotect(m_pMapping + page + inner, page, PROT_NONE) != 0)
      return;
    m_pData = reinterpret_cast<T*>(m_pMapping + page + (atEnd ? inner - bytes : 0));
    std::memcpy(m_pData, samples, bytes);
  }
  ~GuardedPages()
  {
    if (m_pMapping)
      munmap(m_pMapping, m_Length);
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  T* data() const { return m_pData; }

private:
  char* m_pMapping = nullptr;
  size_t m_Length = 0;
  T* m_pData = nullptr;
};

#endif
