#ifndef RAZOZO_METRIC_MEVMETRICMULTIIMAGEBASE_H
#define RAZOZO_METRIC_MEVMETRICMULTIIMAGEBASE_H

// The further image pairs of a multiple-image registration: each pair is
// evaluated by its own matrix MI metric, sharing the owner's transformation,
// models and sampling spacing. The pairs are rebuilt lazily: anything that
// changes the owner's images, masks, spacing or transformation only raises
// the update flag, and the next evaluation rebuilds them once.

#include <string>

#include "image/mevImageDataT.h"

class mevMetricBase;
class mevMetricMIMatrix;
class mevGradientBase;
class mevTransformBase;

class mevMetricMultiImageBase
{
public:
  static constexpr int kMaxOthers = 9;

  int m_bWeightByCount = 1;
  mevMetricMIMatrix* m_pOwner = nullptr;      // the matrix side of the same object
  mevMetricMIMatrix* m_pPrototype = nullptr;  // owned
  bool m_bUpdateNeeded = true;
  int m_iNumberOfOthers = 0;
  float m_fWeights[kMaxOthers] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  mevImageDataT<short>* m_pOtherTestImages = nullptr;  // owned by the run settings
  mevImageDataT<short> m_ImageOtherTest[kMaxOthers];
  mevImageDataT<short> m_ImageOtherTestMask[kMaxOthers];
  mevImageDataT<short>* m_pOtherRefImages = nullptr;  // owned by the run settings
  mevImageDataT<short> m_ImageOtherExtra[kMaxOthers];
  mevMetricMIMatrix* m_pOtherMetrics[kMaxOthers] = {};  // owned
  mevImageDataT<short>* m_pOtherTestMasks[kMaxOthers] = {};
  mevImageDataT<short>* m_pOtherRefMasks[kMaxOthers] = {};

  mevMetricMultiImageBase() = default;
  mevMetricMultiImageBase(const mevMetricMultiImageBase&) = delete;
  mevMetricMultiImageBase& operator=(const mevMetricMultiImageBase&) = delete;
  virtual ~mevMetricMultiImageBase();

  virtual std::string GetMultiImageType() const { return "_MULTIIMAGE_"; }
  virtual mevMetricMultiImageBase* CloneTo(mevMetricMultiImageBase* target) const;
  virtual void SetUpdateNeeded(bool needed) { m_bUpdateNeeded = needed; }
  virtual bool GetUpdateNeeded() const { return m_bUpdateNeeded; }
  virtual void SetOtherImages(int n, mevImageDataT<short>* tests, mevImageDataT<short>* refs);
  virtual void SetOtherWeights(int n, const float* weights);
  virtual void SetWeightByCount(int weightByCount) { m_bWeightByCount = weightByCount; }
  virtual int GetWeightByCount() const { return m_bWeightByCount; }
  virtual bool SetOtherTestMask(int i, mevImageDataT<short>* mask);
  virtual mevImageDataT<short>* GetOtherTestMask(int i) const;
  virtual bool SetOtherRefMask(int i, mevImageDataT<short>* mask);
  virtual mevImageDataT<short>* GetOtherRefMask(int i) const;
  virtual void UpdateOtherImages(bool force);
  virtual double GetOthersValue(double& value);
  virtual double GetOthersDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                                             const mevTransformBase* steps);
  virtual void RebuildPrototype();

protected:
  void ReleaseOtherMetrics();
  // The extent mask of pair i cut by its user test mask, if any.
  void CutExtentMaskByUserMask(int i);
};

#endif
