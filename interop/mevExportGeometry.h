#ifndef RAZOZO_INTEROP_MEVEXPORTGEOMETRY_H
#define RAZOZO_INTEROP_MEVEXPORTGEOMETRY_H

// An image's grid in the three worlds the other tools' conventions are
// written in (mevTransformExport.h says which tool reads which): G the
// voxel-to-world matrix as we read it (qform first), W the one the other
// tools pick (sform first), I the world ITK's NIfTI reader gives it.

struct mevExportGeometry
{
  double G[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double W[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double I[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  int size[3] = {1, 1, 1};
  double spacing[3] = {1, 1, 1};
  int dimension = 3;
};

#endif
