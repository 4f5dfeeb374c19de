#ifndef RAZOZO_MODELING_MEVIMAGEMODELINGBSPLINET_H
#define RAZOZO_MODELING_MEVIMAGEMODELINGBSPLINET_H

// B-spline interpolation of degree 2 to 5 on short images: the image is first
// turned into interpolation coefficients by recursive filtering with
// mirror-symmetric boundaries (ComputeCoefficients, required before any
// value is read); a value is the weighted sum of degree + 1 coefficients per
// axis, clamped into the image's value range. 2-D and 3-D images only.

#include "modeling/mevImageModelingBaseT.h"

template <class TPixel, class TFloat>
class mevImageModelingBsplineT : public mevImageModelingBaseT<TPixel, TFloat>
{
public:
  using Base = mevImageModelingBaseT<TPixel, TFloat>;

  mevImageDataT<float> m_Coefficients;
  int m_iSplineDegree = 3;
  short m_sMinValue = 0;
  short m_sMaxValue = 0;

  Base* CloneTo(Base*& dst) const override;
  TFloat GetPixelFloatValue(float x, float y, float z, float t) const override;
  TFloat GetPixelFloatValueUnchecked(float x, float y, float z, float t) const override;
  TFloat GetPixelFloatValueUnchecked(float x, float y, float z) const override;
  TFloat GetPixelFloatValueUnchecked(float x, float y) const override;

  bool ComputeCoefficients();

private:
  float Evaluate(const float* c, int axes) const;
};

extern template class mevImageModelingBsplineT<short, float>;

#endif
