#ifndef RAZOZO_INTEROP_MEVTRANSFORMIMPORT_H
#define RAZOZO_INTEROP_MEVTRANSFORMIMPORT_H

// Another tool's linear result read back as our matrix M (target RAS world
// to source RAS world, qform-first worlds, as in .AFF), so that a FLIRT,
// ANTs/ITK or NiftyReg result can start a registration. Each reader is the
// inverse of the export of the same convention (mevTransformExport.h):
// - ITK text (fixed = target, moving = source, LPS mm): T from Parameters
//   and FixedParameters (the centre c: x -> A (x - c) + c + t), M = F T F;
// - FSL FLIRT matrix X (source to target scaled voxels):
//   M = (G_t S_t^-1 X S_s G_s^-1)^-1;
// - plain world matrix N (NiftyReg, nibabel; target to source, sform-first
//   worlds): M = G_s W_s^-1 N W_t G_t^-1.
// Each answers false with the reason in `why` (one line, no "error: " and no
// line end) when the text is no usable transformation: a word that is not a
// number, a wrong count of numbers, a value that is not finite, a singular
// matrix, or an ITK transform type not read here. M is then unchanged.

#include <string>

#include "interop/mevTransformExport.h"

// The whole text of a transformation file; false with the reason when it
// cannot be read or is far longer than any transformation text.
bool ReadTransformText(const std::string& fileName, std::string& text, std::string& why);

// `dimension` receives the transform's dimension (2 or 3); a 2-D transform
// leaves z as it is.
bool ImportItkTransform(const std::string& text, double M[4][4], int* dimension, std::string& why);
bool ImportFlirtMatrix(const std::string& text, const mevExportGeometry& target, const mevExportGeometry& source,
                       double M[4][4], std::string& why);
bool ImportWorldMatrix(const std::string& text, const mevExportGeometry& target, const mevExportGeometry& source,
                       double M[4][4], std::string& why);

#endif
