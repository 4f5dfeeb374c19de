#ifndef RAZOZO_APP_RAZOZOSETUP_H
#define RAZOZO_APP_RAZOZOSETUP_H

// The set-up after parsing: creates the affine transformation, loads or
// initialises it, places its rotation centre and composes the "-pre" values;
// plus the multislice re-orientation and the CBPLUS4 region files.

#include <string>

#include "app/razozoRunSettings.h"

class mevTransformBase;

void SetUpRegistration(RunSettings& record);
// Reads the six points of a CBPLUS4 region file (first line "CBPLUS4").
bool ReadCBPlusFourFile(const std::string& fileName, float points[6][4]);
void PrepareMultiSlice(RunSettings& record, bool forward, const std::string& which);
// 2-D registration: out-of-plane rotations, z translation and skews to 0.
// On the transformation itself the z scaling is kept (keepZScaling): 0 there
// would freeze the matrix of a 3-D target, since the affine matrix refuses a
// zero scaling on an axis in use. On the step object it is zeroed, so that
// the z scaling is not optimised.
void ZeroOutOfPlaneParameters(mevTransformBase* transform, bool keepZScaling = false);

#endif
