#ifndef RAZOZO_METRIC_MEVMETRICBASE_H
#define RAZOZO_METRIC_MEVMETRICBASE_H

// Interface of every similarity measure and the machinery they share: the
// images compared (test = fixed target, ref = moving source), their masks
// and interpolation models, the transformation under optimisation, the
// sampling spacing, the region of interest on the test grid and optional
// transformation fields. It decides which points are sampled and how each is
// mapped into the ref image; derived measures decide what is accumulated.
// Larger values are better. Images, masks and transformations are shared,
// not owned; the two interpolation models are owned.
//
// Speed: the test side of every sample (its world point and interpolated
// test value) does not change within a level, so it is computed once and
// cached (mevTestSamples); an evaluation maps only the ref side, through
// ForEachRefSample, which inlines the affine mapping and the linear
// interpolation when the configuration allows it. Samples are split into
// fixed blocks that threads may run; results never depend on the count.

#include <istream>
#include <string>
#include <vector>

#include "image/mevImageDataT.h"
#include "base/mevBlockRunner.h"
#include "modeling/mevImageModelingBaseT.h"
#include "transform/mevObjective.h"

class mevTransformBase;
class mevGradientBase;

using mevShortModel = mevImageModelingBaseT<short, float>;

// Where samples lie: at the sampling steps from the region's lower corner
// (every measure but one), or on whole voxels advancing by at least one
// voxel (the RMS measure).
enum class mevSamplePositions { Steps, WholeVoxels };

// Test side of the samples of one configuration, in sampling order.
struct mevTestSamples
{
  std::vector<float> world;      // four floats a sample (x, y, z, t in mm)
  std::vector<float> testValue;  // interpolated test value at the sample
  unsigned long long generation = 0;  // changes whenever the samples are rebuilt
  long long Count() const { return static_cast<long long>(testValue.size()); }
};

class mevMetricBase : public mevObjective
{
public:
  int m_iDimension = 0;
  mevImageDataT<short>* m_pImageTest = nullptr;  // not owned
  mevImageDataT<short>* m_pImageRef = nullptr;   // not owned
  mevImageDataT<short>* m_pMaskTest = nullptr;   // not owned
  mevImageDataT<short>* m_pMaskRef = nullptr;    // not owned
  mevShortModel* m_pModelingTest = nullptr;      // owned
  mevShortModel* m_pModelingRef = nullptr;       // owned
  mevTransformBase* m_pTransform = nullptr;      // not owned
  mevTransformBase* m_pPreTransform = nullptr;   // not owned
  float m_fSamplingStep[4] = {1, 1, 1, 1};
  float m_fSamplingSpacing[4] = {1, 1, 1, 1};
  float m_fRoiFromWorld[4] = {0, 0, 0, 0};
  float m_fRoiToWorld[4] = {0, 0, 0, 0};
  float m_fRoiFrom[4] = {0, 0, 0, 0};
  float m_fRoiTo[4] = {0, 0, 0, 0};
  bool m_bRoiSet = false;
  mevImageDataT<short> m_ImageAuxShort[2];
  mevImageDataT<float> m_ImageAuxFloat[4];
  mevImageDataT<float> m_TransformationFields[4];
  bool m_bTransformationFieldsSet = false;

  // Samples of one block; a block's results are combined in block order.
  static constexpr long long kSamplesPerBlock = 8192;

  mevMetricBase() = default;
  mevMetricBase(const mevMetricBase&) = delete;
  mevMetricBase& operator=(const mevMetricBase&) = delete;
  virtual ~mevMetricBase();

  virtual mevMetricBase* CloneTo(mevMetricBase*& dst) const;
  virtual void ResetPointers();
  virtual std::string GetMetricType() const = 0;
  virtual bool IsKindOf(const mevMetricBase* other) const;
  virtual bool IsTypeIn(std::string text) const;
  int GetValue(double& value) override = 0;
  virtual bool GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count, const mevTransformBase* steps);
  virtual bool SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref);
  virtual bool SetMaskImages(mevImageDataT<short>* maskTest, mevImageDataT<short>* maskRef);
  virtual mevImageDataT<short>* GetMaskTest() const { return m_pMaskTest; }
  virtual mevImageDataT<short>* GetMaskRef() const { return m_pMaskRef; }
  virtual bool IsInMaskWorld(const mevImageDataT<short>* mask, float x, float y, float z, float t) const;
  virtual bool IsInMaskGrid(const mevImageDataT<short>* mask, int x, int y, int z, int t) const;
  virtual float GetModelValueAtWorld(const mevShortModel* model, float x, float y, float z, float t) const;
  virtual mevImageDataT<short>* GetImageTest() const { return m_pImageTest; }
  virtual mevImageDataT<short>* GetImageRef() const { return m_pImageRef; }
  virtual mevShortModel* GetModelingTest() const { return m_pModelingTest; }
  virtual mevShortModel* GetModelingRef() const { return m_pModelingRef; }
  virtual bool SetImageModeling(const mevShortModel* test, const mevShortModel* ref);
  virtual void SetTransform(mevTransformBase* t) { m_pTransform = t; }
  virtual void SetPreTransform(mevTransformBase* t);
  virtual mevTransformBase* GetPreTransform() const { return m_pPreTransform; }
  mevTransformBase* GetTransform() override { return m_pTransform; }
  virtual void SetDimension(int dimension);
  virtual int GetDimension() const { return m_iDimension; }
  virtual void SetSamplingSpacing(float sx, float sy, float sz, float st);
  virtual const float* GetSamplingStep() const { return m_fSamplingStep; }
  virtual const float* GetSamplingSpacing() const { return m_fSamplingSpacing; }
  virtual std::string GetPrintString() const;
  virtual bool ReadFromStream(std::istream& in);
  virtual bool GetTestRoiFromWorld(float out[4]) const;
  virtual bool GetTestRoiToWorld(float out[4]) const;
  virtual bool SetTestRoi(float fromX, float toX, float fromY, float toY, float fromZ, float toZ, float fromT, float toT);
  virtual bool GetTestRoi(float from[4], float to[4]) const;
  virtual bool IsInsideTestRoiWorld(float x, float y, float z, float t) const;
  virtual bool IsInsideTestRoiGrid(float x, float y, float z, float t) const;
  virtual bool PrecomputeTransformationFields();
  virtual bool SetTransformationFields(int n, const mevImageDataT<float>* fields);
  virtual bool ResampleTestToSamplingSpacing();
  virtual bool ResampleAndReRoiToMaskTest();
  virtual void EvaluateOnPixelTargetToSourceDerivative(double* out, int rowLength, const float testWorld[4],
                                                       const float refWorld[4], const mevShortModel* modelTest,
                                                       const mevShortModel* modelRef);
  virtual bool TransformTestGridToRefGrid(const float in[4], float out[4]) const;
  virtual void TransformWorld(const float testWorld[4], float refWorld[4]) const;
  virtual bool IsTransformationFieldsSet() const { return m_bTransformationFieldsSet; }
  virtual mevImageDataT<short>* GetAuxiliaryImage() { return &m_ImageAuxShort[1]; }
  virtual bool GetTransformationFieldValue(int x, int y, int z, int t, float* out) const;

  // Thread count for evaluations (0 = one per core); never changes a result.
  void SetNumberOfThreads(int threads) { m_Runner.SetNumberOfThreads(threads); }
  int GetNumberOfThreads() const { return m_Runner.GetNumberOfThreads(); }

  // Forgets the cached test side of the samples; every setter that changes
  // what is sampled calls it, and so must a caller that changes the test
  // image's pixels in place without calling SetImages.
  void InvalidateTestSamples() { m_bSamplesValid = false; }

  // The samples the configuration takes on the test side (inside the
  // region and the test mask, at the sampling steps) before any is mapped
  // into the ref image: zero tells an empty region, mask or sampling apart
  // from images that do not overlap.
  long long CountTestSamples();

protected:
  // Maps the world ROI again onto the (possibly new) test grid.
  void RefreshTestRoi();
  // The common part of CloneTo, for derived classes.
  void CopyBaseTo(mevMetricBase* dst) const;

  // The test side of the samples at the sampling positions inside the given
  // grid corners (x fastest), kept until the configuration changes. Steps
  // of dimensions that are not sampled are forced to 1 here.
  const mevTestSamples& PrepareTestSamples(const float from[4], const float to[4],
                                           mevSamplePositions positions = mevSamplePositions::Steps);

  // For each cached sample in [begin, end) that maps inside the ref image
  // and both masks, calls visit(sampleIndex, refValue). Without
  // transformation fields or a pre-transformation, with an affine (or no)
  // transformation and a linear ref model, everything is inlined.
  template <class Visitor>
  void ForEachRefSample(const mevTestSamples& samples, long long begin, long long end, Visitor visit) const;

  // Number of blocks of kSamplesPerBlock samples.
  static int BlockCount(long long samples)
  {
    return static_cast<int>((samples + kSamplesPerBlock - 1) / kSamplesPerBlock);
  }
  // Partial results a measure keeps at once: blocks run in batches of this
  // many, so the partial tables are bounded whatever the sample count.
  static constexpr int kBlocksInFlight = 16;
  // The one accumulation skeleton: the samples [0, count) are cut into
  // fixed blocks of kSamplesPerBlock; each block fills the partial result
  // `slot` (in [0, kBlocksInFlight)) through fill(slot, begin, end), blocks
  // of a batch on any thread; after each batch merge(slot) takes the
  // partials in block order. Blocks and merge order depend on the samples
  // only, so the result never depends on the thread count.
  void RunBlocksInOrder(long long count, const std::function<void(int, long long, long long)>& fill,
                        const std::function<void(int)>& merge);

private:
  mevTestSamples m_Samples;
  bool m_bSamplesValid = false;
  float m_fSampleKey[12] = {};
  mevSamplePositions m_SamplePositionsKey = mevSamplePositions::Steps;
  const mevImageDataT<short>* m_pSampleMaskKey = nullptr;
  mevBlockRunner m_Runner;
};

#include "metric/mevMetricBase.txx"

#endif
