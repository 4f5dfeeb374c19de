#ifndef RAZOZO_PROCESS_MEVIMAGEPROCESSGAUSSIANT_H
#define RAZOZO_PROCESS_MEVIMAGEPROCESSGAUSSIANT_H

// Separable Gaussian smoothing with a truncated kernel normalised to sum 1.
// m_fSigma is per axis in voxels; the half width is
// floor(sigma * m_fKernelRadiusFactor) and an axis with half width 0 is left
// alone. Borders repeat the edge voxel. The caller sets every member.

#include "process/mevImageProcessBaseT.h"

template <class TIn, class TOut>
class mevImageProcessGaussianT : public mevImageProcessBaseT<TIn, TOut>
{
public:
  float m_fSigma[4] = {0, 0, 0, 0};
  float m_fKernelRadiusFactor = 2.0f;

  bool Run() override;
};

extern template class mevImageProcessGaussianT<short, short>;
extern template class mevImageProcessGaussianT<float, float>;

#endif
