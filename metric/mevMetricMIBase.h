#ifndef RAZOZO_METRIC_MEVMETRICMIBASE_H
#define RAZOZO_METRIC_MEVMETRICMIBASE_H

// Mutual information (MI) or normalised mutual information (NMI) of the test
// and ref intensities over the sampled points, from a joint table built by
// classical binning or by a cubic B-spline Parzen window. With B bins the
// table side n is B + 4 for the Parzen window (bin b + k is stored at index
// b + k + 1) and B for the histogram; rows are test bins, columns ref bins.
// Entropies use the natural logarithm. The tables are owned.
//
// The test bin and Parzen weights of every cached sample are computed once
// per gray range, so an evaluation only bins the ref value and updates the
// table. Each block of samples fills its own partial table (no more than
// kBlocksInFlight exist at once); the partial tables are summed in block
// order, whatever the thread count.

#include <vector>

#include "metric/mevJointBinning.h"
#include "metric/mevMetricBase.h"

class mevMetricMIBase : public mevMetricBase
{
public:
  int m_iPDFType = 1;
  int m_iMIType = 2;
  int m_iNumberOfBins = 64;
  short m_sTestMin = 0, m_sTestMax = 4095;
  short m_sRefMin = 0, m_sRefMax = 4095;
  bool m_bGrayRangeSet = false;
  int m_iGrayRangeType = 1;
  float m_fTestBinWidth = 0.0f, m_fRefBinWidth = 0.0f;
  double m_dEntropyTest = 0.0, m_dEntropyRef = 0.0, m_dEntropyJoint = 0.0;
  double m_dMI = 0.0, m_dNMI = 0.0;
  double* m_pProbTest = nullptr;
  double* m_pProbRef = nullptr;
  double* m_pProbJoint = nullptr;
  double* m_pJointPDF = nullptr;
  double m_dTotalFrequency = 0.0;
  double* m_pLogTest = nullptr;
  double* m_pLogRef = nullptr;
  double* m_pLogJoint = nullptr;

  ~mevMetricMIBase() override;

  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return "_MIBase_MI_"; }
  int GetValue(double& value) override;
  bool SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref) override;
  std::string GetPrintString() const override;
  bool ReadFromStream(std::istream& in) override;
  void EvaluateOnPixelTargetToSourceDerivative(double* out, int rowLength, const float testWorld[4],
                                               const float refWorld[4], const mevShortModel* modelTest,
                                               const mevShortModel* modelRef) override;

  virtual double GetMIValueFromPDF(double* pdf, double total);
  virtual double GetMIValue(float* pdf, float total);
  virtual double GetMIValue(double* pdf, double total);
  virtual bool PrecomputeGrayLevelRange();
  virtual bool SetGrayLevelRangeType(int type, const short* testRange, const short* refRange);
  virtual int GetGrayLevelRangeType() const { return m_iGrayRangeType; }
  virtual int ComputeJointPDFInRoi(double*& pdf, double& total, float fromX, float toX, float fromY, float toY,
                                   float fromZ, float toZ, float fromT, float toT);
  virtual float GetMIOfImages(const mevImageDataT<short>* a, const mevImageDataT<short>* b,
                              const mevImageDataT<short>* mask);
  virtual int ComputeJointPDFWithMask(mevImageDataT<short>* maskTest, double*& pdf, double& total);
  virtual int ComputeJointPDF(double*& pdf, double& total);
  virtual void AddScaledPDF(double* dst, const double* src, float w) const;
  virtual void CombinePDF(double* dst, const double* a, const double* b, float wa, float wb) const;
  virtual int ComputeGlobalPDF();
  virtual int ComputeConstanceForGradient(double* pdf, double total);
  virtual void AddSampleToPDF(double& total, double* pdf, int rowLength, double testValue, double refValue,
                              double weight) const;

  // The Parzen weights of mevJointBinning.h, also reached through the class.
  static RAZOZO_ALWAYS_INLINE void ParzenWeights(double u, float w[4]) { ::ParzenWeights(u, w); }

  // Side n of the joint table.
  int GetTableSide() const { return m_iPDFType == 1 ? m_iNumberOfBins + 4 : m_iNumberOfBins; }

  // The cubic B-spline and its derivative (the Parzen window of the
  // analytic derivatives).
  static double CubicBSpline(double x);
  static double CubicBSplineDerivative(double x);

protected:
  // Zeroed table, test ROI and gray ranges; false when the ROI is not set.
  bool StartJointTable(double*& pdf, double& total, float from[4], float to[4]);
  // The MIBase part of CloneTo.
  void CopyMIBaseTo(mevMetricMIBase* dst) const;
  // Fills a table and total from the cached samples of the given corners.
  int AccumulateJointTable(double* pdf, double& total, const float from[4], const float to[4]);
  // Entropies of a table without storing them; answers false when total <= 0.
  bool ComputeEntropies(const double* pdf, double total, double& ht, double& hr, double& hj) const;
  // Bin widths of the current gray ranges and bin count.
  void UpdateBinWidths();
  // The joint table m_pJointPDF for the current side, allocated when the
  // side changes; its contents are left to the caller.
  void EnsureJointTable();
  // Releases and reallocates the probability and log arrays for side n.
  void EnsureEntropyArrays(int n);
  // The samples' test and ref values, in sampling order (gray ranges 2, 4).
  void CollectSampleValues(std::vector<float>& testValues, std::vector<float>& refValues);

private:
  struct TestBins
  {
    std::vector<int> bin;        // test bin of every cached sample
    std::vector<float> weight;   // four Parzen weights a sample
    unsigned long long generation = 0;
    bool valid = false;
    short min = 0, max = 0;
    float width = 0.0f;
    int bins = 0, pdfType = 0;
  };
  void PrepareTestBins(const mevTestSamples& samples);

  TestBins m_TestBins;
  std::vector<double> m_BlockTables;  // kBlocksInFlight partial tables
  int m_BlockCounts[kBlocksInFlight] = {};
  int m_iEntropyArraySide = 0;
  int m_iJointTableSide = 0;
};

#endif
