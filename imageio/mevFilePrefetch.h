#ifndef RAZOZO_IMAGEIO_MEVFILEPREFETCH_H
#define RAZOZO_IMAGEIO_MEVFILEPREFETCH_H

// Inputs read ahead on a helper thread. A program that reads several images
// one after the other names the later ones here before it reads the first:
// their bytes are read and inflated while the first is decoded, and the
// NIfTI reader then finds them in memory. Only regular files are read ahead
// (a pipe must be read once, by its reader); a file that changed since, or
// whose read failed, is read again by its reader, which reports any problem
// as it would have.

#include <string>
#include <vector>

#include "imageio/mevFileBytes.h"

// Starts reading the files, in order, on one helper thread. Names that are
// no regular file, or were named before, are skipped.
void PrefetchFiles(const std::vector<std::string>& paths);

// The file's bytes (inflated when they were a gzip stream), waiting for the
// helper when it is still at them; false when the file was not read ahead,
// its read failed or the file changed since. Each file is taken once.
bool TakePrefetchedFile(const std::string& path, mevBytes& bytes);

#endif
