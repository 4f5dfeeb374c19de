#ifndef RAZOZO_PROCESS_MEVIMAGEPROCESSPHASET_H
#define RAZOZO_PROCESS_MEVIMAGEPROCESSPHASET_H

// Local phase ("feature intensity") of an image with the monogenic signal:
// a log-Gabor band-pass at one scale in the frequency domain (the even
// response) and its Riesz transform, one odd response per axis; the phase
// is atan2(|odd|, even), in [0, pi]. Phase does not depend on contrast, so
// phase images tie features rather than gray values. Transforms are FFTW's,
// normalised like VTK's (unnormalised forward, normalised inverse).
// Instantiated for <short, float>. The images it makes are owned.

#include "process/mevImageProcessBaseT.h"

template <class TIn, class TOut>
class mevImageProcessPhaseT : public mevImageProcessBaseT<TIn, TOut>
{
public:
  float m_fScale = 3.0f;
  mevImageDataT<float> m_ImageOdd[3];
  mevImageDataT<short> m_ImageMask;
  mevImageDataT<float> m_ImageEven;
  bool m_bMultiSlice = false;

  bool Run() override;
  virtual bool RunMultiSlice();
  virtual mevImageDataT<float>* GetOddImages() { return m_ImageOdd; }
  virtual mevImageDataT<short>* GetMaskImage() { return &m_ImageMask; }
  virtual mevImageDataT<float>* GetEvenImage() { return &m_ImageEven; }
  virtual void SetScale(float scale) { m_fScale = scale; }
  virtual float GetScale() const { return m_fScale; }
  virtual void SetMultiSlice(bool multiSlice) { m_bMultiSlice = multiSlice; }
  virtual bool GetMultiSlice() const { return m_bMultiSlice; }
  virtual bool ComputeMask();

private:
  bool PrepareImages();
  // Filters one block of nx x ny x nz voxels starting at `offset` (the whole
  // image, or one slice), with the Riesz components of the first `axes`.
  void FilterBlock(long long offset, int nx, int ny, int nz, int axes);
};

extern template class mevImageProcessPhaseT<short, float>;

#endif
