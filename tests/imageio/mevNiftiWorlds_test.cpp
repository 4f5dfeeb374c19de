// Which of a header's two forms each family of readers takes: a table of
// qform/sform codes and matrices against the form ITK's NIfTI reader ends
// with, and the sform-first world beside it.
#include "imageio/mevNiftiWorlds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

enum class Expect { kQform, kSform, kPlain, kRefused };

mat44 Mat(const double m[3][4])
{
  mat44 out = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      out.m[r][c] = static_cast<float>(m[r][c]);
  out.m[3][3] = 1.0f;
  return out;
}

// 2 x 2 x 3 mm voxels; the qform a plain axis-aligned one.
const double kQform[3][4] = {{2, 0, 0, -9}, {0, 2, 0, -11}, {0, 0, 3, -10.5}};
// The same voxels turned by 30 degrees about z and moved: orthogonal columns.
const double kTurned[3][4] = {{1.7320508, -1, 0, 4}, {1, 1.7320508, 0, -7}, {0, 0, 3, 2}};
// One millimetre off the qform.
const double kShifted[3][4] = {{2, 0, 0, -8}, {0, 2, 0, -11}, {0, 0, 3, -10.5}};
// A sheared sform: ITK cannot hold it in directions and spacings.
const double kSheared[3][4] = {{2, 0.5, 0, -9}, {0, 2, 0, -11}, {0, 0, 3, -10.5}};

TEST(mevNiftiWorlds, ItkTakesTheFormItsReaderChooses)
{
  const struct
  {
    const char* name;
    int qformCode, sformCode;
    const double (*sform)[4];
    Expect itk;
  } cases[] = {
      {"qform only", 1, 0, kQform, Expect::kQform},
      {"sform only (code 2)", 0, 2, kTurned, Expect::kSform},
      {"scanner sform differing from the qform", 1, 1, kTurned, Expect::kSform},
      {"aligned sform differing from the qform", 1, 2, kShifted, Expect::kQform},
      {"MNI sform equal to the qform", 1, 4, kQform, Expect::kSform},
      {"sheared scanner sform", 1, 1, kSheared, Expect::kQform},
      {"no form at all", 0, 0, kQform, Expect::kPlain},
      {"sheared sform and no qform", 0, 2, kSheared, Expect::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int dim[8] = {3, 10, 12, 8, 1, 1, 1, 1};
    std::unique_ptr<nifti_image, void (*)(nifti_image*)> nim(nifti_make_new_nim(dim, DT_INT16, 0), nifti_image_free);
    ASSERT_TRUE(nim);
    nim->dx = nim->pixdim[1] = 2;
    nim->dy = nim->pixdim[2] = 2;
    nim->dz = nim->pixdim[3] = 3;
    nim->qform_code = c.qformCode;
    nim->sform_code = c.sformCode;
    nim->qto_xyz = c.qformCode > 0 ? Mat(kQform) : nifti_quatern_to_mat44(0, 0, 0, 0, 0, 0, 2, 2, 3, 1);
    nim->sto_xyz = c.sformCode > 0 ? Mat(c.sform) : mat44{};
    mevNiftiWorlds worlds;
    NiftiWorldsOfHeader(*nim, worlds);
    EXPECT_EQ(worlds.itkReadable, c.itk != Expect::kRefused);
    if (c.itk == Expect::kRefused)
      continue;
    double expected[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k)
        expected[r][k] = c.itk == Expect::kSform ? c.sform[r][k] : kQform[r][k];
    if (c.itk == Expect::kPlain) {
      const double plain[3][4] = {{-2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 3, 0}};
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
          expected[r][k] = plain[r][k];
    }
    // The sform's floats hold sqrt(3) to about 1e-7 of its 1.7 mm.
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(worlds.itk[r][k], expected[r][k], 1e-6) << r << "," << k;
    // The sform-first world: the sform whenever its code is positive.
    const double(*sformFirst)[4] = c.sformCode > 0 ? c.sform : kQform;
    if (c.qformCode > 0 || c.sformCode > 0) {
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(worlds.sformFirst[r][k], sformFirst[r][k], 1e-6);
    }
  }
}

TEST(mevNiftiWorlds, ItkKeepsDirectionsAndThePixdimSpacings)
{
  // An sform whose columns are 1 % longer than pixdim says: ITK keeps the
  // directions and takes the spacings from pixdim.
  int dim[8] = {3, 4, 4, 4, 1, 1, 1, 1};
  std::unique_ptr<nifti_image, void (*)(nifti_image*)> nim(nifti_make_new_nim(dim, DT_UINT8, 0), nifti_image_free);
  ASSERT_TRUE(nim);
  nim->dx = nim->dy = nim->dz = 1.0f;
  nim->qform_code = 0;
  nim->sform_code = 2;
  const double scaled[3][4] = {{0, -1.01, 0, 5}, {1.01, 0, 0, 6}, {0, 0, 1.01, 7}};
  nim->sto_xyz = Mat(scaled);
  mevNiftiWorlds worlds;
  NiftiWorldsOfHeader(*nim, worlds);
  const double expected[4][4] = {{0, -1, 0, 5}, {1, 0, 0, 6}, {0, 0, 1, 7}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(worlds.itk[r][k], expected[r][k], 1e-6);
}

}  // namespace
