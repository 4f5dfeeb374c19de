#ifndef RAZOZO_IMAGE_MEVINLINE_H
#define RAZOZO_IMAGE_MEVINLINE_H

// Forces inlining of the small functions on the per-sample paths (point
// mapping, interpolation, binning); at -O2 the compiler otherwise keeps some
// of them as calls inside the metric loops.
#define RAZOZO_ALWAYS_INLINE __attribute__((always_inline)) inline

#endif
