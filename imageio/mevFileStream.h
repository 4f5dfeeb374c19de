#ifndef RAZOZO_IMAGEIO_MEVFILESTREAM_H
#define RAZOZO_IMAGEIO_MEVFILESTREAM_H

// Inputs that are no regular file (a pipe, a FIFO, a process substitution's
// /dev/fd/63, a device such as /dev/zero): they have no size to read up to
// and can be read only once. Such a stream is read no further than its
// header says the image needs (plus the end of its gzip stream): a stream
// that goes on past that, or a header whose image would not fit in memory,
// is refused at once instead of filling the memory.

#include <cstddef>
#include <functional>
#include <string>

#include "imageio/mevFileBytes.h"

// Whether `path` names an existing file that is no regular file and no
// folder: a pipe, a terminal, a socket or a device.
bool IsStreamFile(const std::string& path);

// Why a reader that opens its file more than once (volume by volume, say)
// refuses a stream.
constexpr const char* kStreamRefusal =
    "it is a pipe or a device, not a regular file: this program reads its images from regular files";

// The bytes (inflated) a stream holds in all, told from its first ones
// (fewer than asked for when the stream ends early); false with the reason
// when they are no usable header.
using mevStreamLength =
    std::function<bool(const unsigned char* first, size_t count, unsigned long long& total, std::string& reason)>;

// Reads the stream once: its first `headerBytes` (inflated when the stream
// is gzip data), then up to the total `length` tells. False with the
// reason when the header is refused, the total would not fit in memory,
// the stream goes on past it, its gzip data is damaged, or a read fails. A
// stream that ends early is answered as it is (the caller says it is short).
bool ReadStreamInflated(const std::string& path, size_t headerBytes, const mevStreamLength& length, mevBytes& bytes,
                        std::string& reason);

// Empty when `bytes` can be held in memory (the machine's, within the
// process's address-space limit), else the reason: "its header describes
// an image of 70368 GB, more than this machine's memory (16 GB)".
std::string CheckFitsInMemory(unsigned long long bytes);

#endif
