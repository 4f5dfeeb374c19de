#ifndef RAZOZO_XFM_RAZOZOXFM_H
#define RAZOZO_XFM_RAZOZOXFM_H

// razozo-xfm: describe, invert, compose and convert linear transformations
// in the forms we exchange. Answers the exit status: 0, or 255 after one
// "error: " line (nothing written).

int RunXfm(int argc, char** argv);

#endif
