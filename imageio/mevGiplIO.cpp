#include "imageio/mevGiplIO.h"

#include "app/console.h"

// The GIPL format is not supported yet: every request fails with one line.

bool ReadGiplImage(mevImageDataT<short>*, const std::string& name)
{
  PrintError("open image %s failed: GIPL files are not supported yet\n", name.c_str());
  return false;
}

bool ReadGiplImage(mevImageDataT<float>*, const std::string& name)
{
  PrintError("open image %s failed: GIPL files are not supported yet\n", name.c_str());
  return false;
}

bool WriteGiplImage(const mevImageDataT<short>*, short, const std::string& name)
{
  PrintError("save image %s failed: GIPL files are not supported yet\n", name.c_str());
  return false;
}

bool WriteGiplImage(const mevImageDataT<float>*, short, const std::string& name)
{
  PrintError("save image %s failed: GIPL files are not supported yet\n", name.c_str());
  return false;
}
