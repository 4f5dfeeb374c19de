#ifndef RAZOZO_INTEROP_MEVTRANSFORMEXPORT_H
#define RAZOZO_INTEROP_MEVTRANSFORMEXPORT_H

// The final transformation in the conventions of other tools, so that it can
// be applied where our users' pipelines already run:
// - ITK affine text (ANTs, SimpleITK, ITK-SNAP, 3D Slicer): fixed (target)
//   to moving (source) points in LPS mm, T = F M F with F = diag(-1, -1, 1);
// - FSL FLIRT matrix: source scaled-voxel to target scaled-voxel
//   coordinates, X = S_t G_t^-1 M^-1 G_s S_s^-1, x mirrored in the scaled
//   voxels of images stored with a positive determinant;
// - the plain world matrix of NiftyReg and nibabel: target to source world,
//   N = W_s G_s^-1 M G_t W_t^-1, in the world of the sform-first rule.
// M is our matrix (target RAS world to source RAS world), G an image's
// voxel-to-world matrix as we read it (qform first) and W the one the other
// tools pick (sform first). The ITK text holds M in the worlds ITK's NIfTI
// reader gives the two images (I, imageio/mevNiftiWorlds.h):
// T = F I_s G_s^-1 M G_t I_t^-1 F.

#include <string>

#include "image/mevImageDataT.h"
#include "interop/mevExportGeometry.h"

// G, size and spacing from the image as read; W from its file's sform when
// the file is NIfTI with a positive sform code, otherwise W = G; I the world
// ITK reads from a 3-D NIfTI file, otherwise G. `restore`
// (4x4, row-major), when given, first takes the header the image holds back
// to the file's own: multislice runs hold headers turned by the target's
// directions.
mevExportGeometry GetExportGeometry(const mevImageDataT<short>& image, const float* restore = nullptr);
mevExportGeometry GetExportGeometry(const mevImageInfo& info, const float* restore = nullptr);

// M between our worlds of the two images carried into their ITK worlds
// (still RAS), and back; FormatItkAffine then writes it in LPS.
void ToItkWorlds(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source,
                 double out[4][4]);
void FromItkWorlds(const double T[4][4], const mevExportGeometry& target, const mevExportGeometry& source,
                   double M[4][4]);

std::string FormatItkAffine(const double M[4][4], int dimension);
std::string FormatFlirtMatrix(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source);
std::string FormatWorldMatrix(const double M[4][4], const mevExportGeometry& target, const mevExportGeometry& source);

// True for the file names ITK's text transform reader accepts.
bool IsItkTransformFileName(const std::string& name);

#endif
