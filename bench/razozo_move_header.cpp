// Benchmark helper: writes an image moved in world space by a known rigid
// (or affine) transformation K about its grid centre, by editing its header
// only, and K itself as an .AFF file (the exact answer of a registration of
// the original onto the moved image: target world p -> source world K(p)).
// Usage: razozo_move_header in.nii.gz out.nii.gz rx ry rz tx ty tz [sx sy sz]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "imageio/mevImageFile.h"
#include "transform/mevTransformAffine.h"

int main(int argc, char** argv)
{
  if (argc != 9 && argc != 12) {
    std::fputs("usage: razozo_move_header in out rx ry rz tx ty tz [sx sy sz]\n", stderr);
    return 2;
  }
  g_iVerbose = 0;
  mevImageDataT<short> image;
  if (!image.OpenImage(argv[1]))
    return 1;
  mevTransformAffine K;
  K.m_iDimension = 3;
  const mevImageInfo& info = image.m_ImageInfo;
  const float centre[4] = {info.m_fOrigin[0], info.m_fOrigin[1], info.m_fOrigin[2], 0};
  float angles[4] = {0, 0, 0, 0}, shift[4] = {0, 0, 0, 0}, scaling[4] = {1, 1, 1, 1};
  for (int d = 0; d < 3; ++d) {
    angles[d] = static_cast<float>(std::atof(argv[3 + d]));
    shift[d] = static_cast<float>(std::atof(argv[6 + d]));
    if (argc == 12)
      scaling[d] = static_cast<float>(std::atof(argv[9 + d]));
  }
  K.SetRotationCenter(centre);
  K.SetRotationAngles(angles);
  K.SetTranslation(shift);
  K.SetScaling(scaling);
  TransformImageHeader(&image, &K.m_fMatrix[0][0]);
  if (!SaveImage(&image, 15, argv[2]) || !K.SaveTransform(std::string(argv[2]) + ".truth.AFF"))
    return 1;
  return 0;
}
