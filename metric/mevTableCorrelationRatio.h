#ifndef RAZOZO_METRIC_MEVTABLECORRELATIONRATIO_H
#define RAZOZO_METRIC_MEVTABLECORRELATIONRATIO_H

// The correlation ratio of a joint table (rows: test bins, columns: ref
// bins, a value standing for its bin position): eta(Y|X) = 1 - the mean
// variance of Y within the iso-sets of X over the variance of Y. It is
// taken both ways, ref given test and test given ref, and averaged, so it
// does not favour the image whose iso-sets happen to be the cleaner ones;
// the result lies in [0, 1] and 1 means either image predicts the other.
//
// Computed from the Parzen-weighted table of the fast engine, it is a
// smooth function of the table cells, so its derivative by each cell (the
// only thing the engine's gradient pass needs) is exact.

// The value for a table of side n; 0 when the table is empty or a side has
// no spread.
double TableCorrelationRatio(const double* table, int n);

// The same value, and its derivative by every cell into `derivative`
// (n x n).
double TableCorrelationRatio(const double* table, int n, double* derivative);

#endif
