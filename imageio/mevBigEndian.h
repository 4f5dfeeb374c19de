#ifndef RAZOZO_IMAGEIO_MEVBIGENDIAN_H
#define RAZOZO_IMAGEIO_MEVBIGENDIAN_H

// Reading and writing fixed-width fields of binary headers in a chosen byte
// order (GIPL and Analyze headers are big-endian).

#include <cstdint>
#include <cstring>

// Reverses the bytes of an n-byte value in place.
inline void SwapBytes(void* value, int n)
{
  auto* b = static_cast<unsigned char*>(value);
  for (int i = 0; i < n / 2; ++i) {
    const unsigned char t = b[i];
    b[i] = b[n - 1 - i];
    b[n - 1 - i] = t;
  }
}

inline bool HostIsBigEndian()
{
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// A field of type T at `offset`, swapped when `swap`.
template <class T>
T ReadField(const unsigned char* data, int offset, bool swap)
{
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  if (swap)
    SwapBytes(&value, sizeof(T));
  return value;
}

// Writes `value` big-endian at `offset`.
template <class T>
void WriteBigEndian(unsigned char* data, int offset, T value)
{
  if (!HostIsBigEndian())
    SwapBytes(&value, sizeof(T));
  std::memcpy(data + offset, &value, sizeof(T));
}

#endif
