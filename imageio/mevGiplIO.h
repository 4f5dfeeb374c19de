#ifndef RAZOZO_IMAGEIO_MEVGIPLIO_H
#define RAZOZO_IMAGEIO_MEVGIPLIO_H

// GIPL image files (and Analyze 7.5 pairs, reached through the GIPL reader).

#include <string>

#include "image/mevImageDataT.h"

bool ReadGiplImage(mevImageDataT<short>* image, const std::string& name);
bool ReadGiplImage(mevImageDataT<float>* image, const std::string& name);
bool WriteGiplImage(const mevImageDataT<short>* image, short type, const std::string& name);
bool WriteGiplImage(const mevImageDataT<float>* image, short type, const std::string& name);

#endif
