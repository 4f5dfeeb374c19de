/*
 * Mutual-information base: builds a joint test/ref table, either a histogram or a Parzen window,
 * from the cached test samples, and derives entropies, MI and normalized MI. ComputeGlobalPDF sets
 * the bin widths, ensures the owned m_pJointPDF table and gets the ROI and gray range. It then has
 * ComputeJointPDFInRoi and AccumulateJointTable fill the table block by block.
 * ComputeConstanceForGradient derives probabilities and gradient log terms into owned arrays,
 * reused while the table side is unchanged. Test bins are cached in m_TestBins, keyed on the
 * sample generation and the binning parameters.
 */
#include "metric/mevMetricMIBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "base/console.h"
#include "image/mevPixelConversion.h"
#include "base/mevTextLine.h"

namespace {

// Nulling the pointer makes the Ensure methods treat the array as absent, and a second release
// deletes nothing.
template <class T>
void ReleaseArray(T*& array)
{
  delete[] array;
  array = nullptr;
}

}  // namespace

mevMetricMIBase::~mevMetricMIBase()
{
  ReleaseArray(m_pProbTest);
  ReleaseArray(m_pProbRef);
  ReleaseArray(m_pProbJoint);
  ReleaseArray(m_pJointPDF);
  ReleaseArray(m_pLogTest);
  ReleaseArray(m_pLogRef);
  ReleaseArray(m_pLogJoint);
}

// Only binning settings and gray ranges are copied. Tables and entropy arrays are not, so the
// destination allocates its own when first used.
void mevMetricMIBase::CopyMIBaseTo(mevMetricMIBase* dst) const
{
  CopyBaseTo(dst);
  dst->m_iPDFType = m_iPDFType;
  dst->m_iMIType = m_iMIType;
  dst->m_iNumberOfBins = m_iNumberOfBins;
  dst->m_iGrayRangeType = m_iGrayRangeType;
  dst->m_bGrayRangeSet = m_bGrayRangeSet;
  dst->m_sTestMin = m_sTestMin;
  dst->m_sTestMax = m_sTestMax;
  dst->m_sRefMin = m_sRefMin;
  dst->m_sRefMax = m_sRefMax;
}

mevMetricBase* mevMetricMIBase::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricMIBase;
  if (auto* mi = dynamic_cast<mevMetricMIBase*>(dst))
    CopyMIBaseTo(mi);
  else
    CopyBaseTo(dst);
  return dst;
}

bool mevMetricMIBase::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  // Clearing the flag makes the next table computation recompute the gray range for the new
  // images.
  m_bGrayRangeSet = false;
  return mevMetricBase::SetImages(test, ref);
}

int mevMetricMIBase::GetValue(double& value)
{
  value = 0.0;
  // m_dMI and m_dNMI are set as a side effect of ComputeGlobalPDF, which must run before the mode
  // selects between them.
  const int count = ComputeGlobalPDF();
  if (m_iMIType == 1)
    value = m_dMI;
  else if (m_iMIType == 2)
    value = m_dNMI;
  else
    PrintError("unrecognized MITYPE\n");
  if (g_iVerbose > 1) {
    std::ostringstream text;
    text << "debug: MI value " << value << " pixels and total frequency " << m_dTotalFrequency << "\n";
    std::fputs(text.str().c_str(), stdout);
  }
  return count;
}

void mevMetricMIBase::AddSampleToPDF(double& total, double* pdf, int n, double testValue, double refValue,
                                     double weight) const
{
  // The axes are rebuilt on every call from the current ranges and widths; m_iPDFType 1 selects
  // Parzen spreading.
  AddSampleToTable<double>(mevBinAxis(m_sTestMin, m_sTestMax, m_fTestBinWidth, m_iNumberOfBins),
                           mevBinAxis(m_sRefMin, m_sRefMax, m_fRefBinWidth, m_iNumberOfBins), m_iPDFType == 1, n, pdf,
                           total, testValue, refValue, weight);
}

void mevMetricMIBase::PrepareTestBins(const mevTestSamples& samples)
{
  TestBins& b = m_TestBins;
  // The cached bins are reused only when the sample generation and all five binning parameters
  // match. A change to any of them rebins every sample.
  if (b.valid && b.generation == samples.generation && b.min == m_sTestMin && b.max == m_sTestMax
      && b.width == m_fTestBinWidth && b.bins == m_iNumberOfBins && b.pdfType == m_iPDFType)
    return;
  const long long count = samples.Count();
  b.bin.resize(static_cast<size_t>(count));
  // The Parzen mode stores four weights per sample; the histogram mode stores none.
  b.weight.resize(static_cast<size_t>(m_iPDFType == 1 ? 4 * count : 0));
  const mevBinAxis axis(m_sTestMin, m_sTestMax, m_fTestBinWidth, m_iNumberOfBins);
  for (long long i = 0; i < count; ++i) {
    // Position is the fractional bin coordinate. Its offset from the integer bin, x − bin, sets
    // the four Parzen weights.
    const double x = axis.Position<double>(samples.testValue[static_cast<size_t>(i)]);
    const int bin = axis.Bin(x);
    b.bin[static_cast<size_t>(i)] = bin;
    if (m_iPDFType == 1)
      ParzenWeights(x - bin, &b.weight[static_cast<size_t>(4 * i)]);
  }
  b.generation = samples.generation;
  b.min = m_sTestMin;
  b.max = m_sTestMax;
  b.width = m_fTestBinWidth;
  b.bins = m_iNumberOfBins;
  b.pdfType = m_iPDFType;
  b.valid = true;
}

int mevMetricMIBase::AccumulateJointTable(double* pdf, double& total, const float from[4], const float to[4])
{
  const int n = GetTableSide();
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  // The table and total are reset here, so callers may pass in a table holding old counts.
  std::fill(pdf, pdf + cells, 0.0);
  total = 0.0;
  const mevTestSamples& samples = PrepareTestSamples(from, to);
  PrepareTestBins(samples);
  const long long count = samples.Count();
  // Block tables only grow and hold kBlocksInFlight tables of n² cells, one per slot.
  if (m_BlockTables.size() < cells * kBlocksInFlight)
    m_BlockTables.resize(cells * kBlocksInFlight);
  const bool parzen = m_iPDFType == 1;
  const mevBinAxis refAxis(m_sRefMin, m_sRefMax, m_fRefBinWidth, m_iNumberOfBins);
  const double refLow = refAxis.low, refHigh = refAxis.high, refMin = refAxis.min;
  const double refWidth = m_fRefBinWidth;
  // The Parzen window is continuous across bin boundaries, so multiplying by
  // the reciprocal (faster than dividing) gives the same table; the
  // histogram keeps the exact division that decides its bin.
  const double refScale = 1.0 / refWidth;
  const int lastBin = refAxis.last;
  const int* testBin = m_TestBins.bin.data();
  const float* testWeight = m_TestBins.weight.data();

  int accepted = 0;
  RunBlocksInOrder(
      count,
      [&](int slot, long long begin, long long end) {
        double* table = m_BlockTables.data() + cells * static_cast<size_t>(slot);
        std::fill(table, table + cells, 0.0);
        int blockAccepted = 0;
        // Constants are captured by value so that the table stores cannot alias them.
        auto bin = [=, &blockAccepted](long long i, float refValue) __attribute__((always_inline)) {
          // Ref values are clamped into the axis range before binning, so out-of-range intensities
          // land in the end bins.
          const double vR = std::min(std::max(static_cast<double>(refValue), refLow), refHigh);
          const int bT = testBin[i];
          ++blockAccepted;
          if (!parzen) {
            // With refMin 0 and a width of 16, vR = 40 gives 2.5 and bin 2. A value at the top of
            // the range would give one past the last bin, which the comparison clamps to lastBin.
            const int bin = static_cast<int>((vR - refMin) / refWidth);
            table[bT * n + (bin < lastBin ? bin : lastBin)] += 1.0;
            return;
          }
          const double xR = (vR - refMin) * refScale;
          // The Parzen spread writes rows bT..bT+3 and columns bR..bR+3. This relies on
          // GetTableSide leaving three cells past lastBin in each direction.
          const int bR = std::min(static_cast<int>(xR), lastBin);
          float wR[4];
          ParzenWeights(xR - bR, wR);
          const double r0 = wR[0], r1 = wR[1], r2 = wR[2], r3 = wR[3];
          const float* wT = testWeight + 4 * i;
          for (int k = 0; k < 4; ++k) {
            // Each sample adds the outer product of its four test weights and four ref weights, 16
            // cells in all.
            double* row = table + (bT + k) * n + bR;
            const double a = wT[k];
            row[0] += a * r0;
            row[1] += a * r1;
            row[2] += a * r2;
            row[3] += a * r3;
          }
        };
        ForEachRefSample(samples, begin, end, bin);
        // Each slot records its accepted count alongside its table, so the merge can add both in
        // block order.
        m_BlockCounts[static_cast<size_t>(slot)] = blockAccepted;
      },
      [&](int slot) {
        const double* table = m_BlockTables.data() + cells * static_cast<size_t>(slot);
        for (size_t c = 0; c < cells; ++c)
          pdf[c] += table[c];
        // total counts accepted samples, one per sample, not the sum of the Parzen weights written
        // into the table.
        total += m_BlockCounts[static_cast<size_t>(slot)];
        accepted += m_BlockCounts[static_cast<size_t>(slot)];
      });
  return accepted;
}

int mevMetricMIBase::ComputeJointPDFInRoi(double*& pdf, double& total, float fromX, float toX, float fromY, float toY,
                                          float fromZ, float toZ, float fromT, float toT)
{
  // The gray range is computed lazily on the first table after the images change.
  if (!m_bGrayRangeSet)
    PrecomputeGrayLevelRange();
  const int n = GetTableSide();
  if (!pdf)
    pdf = new double[static_cast<size_t>(n) * static_cast<size_t>(n)];
  const float from[4] = {fromX, fromY, fromZ, fromT}, to[4] = {toX, toY, toZ, toT};
  return AccumulateJointTable(pdf, total, from, to);
}

// A zeroed table (allocated when null), total 0, the test ROI and the gray
// ranges: what every whole-ROI table computation starts from.
bool mevMetricMIBase::StartJointTable(double*& pdf, double& total, float from[4], float to[4])
{
  const int n = GetTableSide();
  if (!pdf)
    pdf = new double[static_cast<size_t>(n) * static_cast<size_t>(n)];
  std::fill(pdf, pdf + static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
  total = 0.0;
  if (!GetTestRoi(from, to))
    return false;
  if (!m_bGrayRangeSet)
    PrecomputeGrayLevelRange();
  return true;
}

int mevMetricMIBase::ComputeJointPDF(double*& pdf, double& total)
{
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!StartJointTable(pdf, total, from, to))
    return 0;
  // Only 2 to 4 dimensions are handled. Any other value leaves the zeroed table and returns 0.
  if (m_iDimension < 2 || m_iDimension > 4) {
    std::fprintf(stderr, "error: Compute MI , unidentified dimension:%d", m_iDimension);
    return 0;
  }
  return ComputeJointPDFInRoi(pdf, total, from[0], to[0], from[1], to[1], from[2], to[2], from[3], to[3]);
}

int mevMetricMIBase::ComputeJointPDFWithMask(mevImageDataT<short>* maskTest, double*& pdf, double& total)
{
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!StartJointTable(pdf, total, from, to))
    return 0;
  // The test mask is swapped in only for this computation and restored afterwards. A null or empty
  // mask means no masking at all.
  mevImageDataT<short>* saved = m_pMaskTest;
  m_pMaskTest = (maskTest && !maskTest->IsEmpty()) ? maskTest : nullptr;
  const int count = ComputeJointPDFInRoi(pdf, total, from[0], to[0], from[1], to[1], from[2], to[2], from[3], to[3]);
  m_pMaskTest = saved;
  return count;
}

int mevMetricMIBase::ComputeGlobalPDF()
{
  // With fewer than one bin the table is not touched and 0 is returned.
  if (m_iNumberOfBins < 1) {
    PrintError("the number of histogram bins must be at least 1, not %d\n", m_iNumberOfBins);
    return 0;
  }
  UpdateBinWidths();
  EnsureJointTable();
  m_dTotalFrequency = 0.0;
  // Filled (and zeroed) by the accumulation; emptied here on the way out.
  const auto emptyTable = [this] {
    std::fill(m_pJointPDF, m_pJointPDF + static_cast<size_t>(GetTableSide()) * static_cast<size_t>(GetTableSide()), 0.0);
  };
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to)) {
    emptyTable();
    // Returns −1 when there is no ROI and 0 for an unsupported dimension, so callers can tell the
    // two apart.
    return -1;
  }
  if (!m_bGrayRangeSet)
    PrecomputeGrayLevelRange();
  PrintDebug("roi on test is (%g,%g,%g) to (%g,%g,%g)\n", from[0], from[1], from[2], to[0], to[1], to[2]);
  if (m_iDimension < 2 || m_iDimension > 4) {
    std::fprintf(stderr, "error: Compute MI , unidentified dimension:%d", m_iDimension);
    emptyTable();
    return 0;
  }
  ComputeJointPDFInRoi(m_pJointPDF, m_dTotalFrequency, from[0], to[0], from[1], to[1], from[2], to[2], from[3], to[3]);
  PrintDebug("\t finish computing global PDF\n");
  // A non-empty table goes on to entropies and gradient terms, and the sample count comes back
  // from that step.
  if (m_dTotalFrequency > 0.0)
    return ComputeConstanceForGradient(m_pJointPDF, m_dTotalFrequency);
  if (g_iVerbose > 0)
    std::fprintf(stderr, "warning: Total Frequence %g\n", m_dTotalFrequency);
  return 0;
}

void mevMetricMIBase::UpdateBinWidths()
{
  // The widths come from the span max − min and the bin count. Each call refreshes them, so range
  // changes take effect before binning.
  m_fTestBinWidth = BinWidth<double>(m_sTestMax - m_sTestMin, m_iNumberOfBins);
  m_fRefBinWidth = BinWidth<double>(m_sRefMax - m_sRefMin, m_iNumberOfBins);
}

void mevMetricMIBase::EnsureJointTable()
{
  const int n = GetTableSide();
  // The array is reallocated only when the table side changes. The trailing () zero-initializes
  // new storage.
  if (m_pJointPDF && m_iJointTableSide == n)
    return;
  ReleaseArray(m_pJointPDF);
  m_pJointPDF = new double[static_cast<size_t>(n) * static_cast<size_t>(n)]();
  m_iJointTableSide = n;
}

void mevMetricMIBase::EnsureEntropyArrays(int n)
{
  // Checking m_pProbTest as well covers the first call, when the side may already match but
  // nothing is allocated.
  if (m_iEntropyArraySide == n && m_pProbTest)
    return;
  for (double** array : {&m_pProbTest, &m_pProbRef, &m_pLogTest, &m_pLogRef, &m_pProbJoint, &m_pLogJoint})
    ReleaseArray(*array);
  m_pProbTest = new double[static_cast<size_t>(n)];
  m_pProbRef = new double[static_cast<size_t>(n)];
  m_pLogTest = new double[static_cast<size_t>(n)];
  m_pLogRef = new double[static_cast<size_t>(n)];
  m_pProbJoint = new double[static_cast<size_t>(n) * static_cast<size_t>(n)];
  m_pLogJoint = new double[static_cast<size_t>(n) * static_cast<size_t>(n)];
  m_iEntropyArraySide = n;
}

int mevMetricMIBase::ComputeConstanceForGradient(double* pdf, double total)
{
  if (total <= 0.0) {
    if (g_iVerbose > 0)
      std::fprintf(stderr, "warning: Total Frequence %g\n", total);
    return 0;
  }
  const int n = GetTableSide();
  EnsureEntropyArrays(n);
  // Everything is zeroed first because the log terms are written only for nonzero counts, so empty
  // bins keep 0.
  std::fill(m_pProbTest, m_pProbTest + n, 0.0);
  std::fill(m_pProbRef, m_pProbRef + n, 0.0);
  std::fill(m_pLogTest, m_pLogTest + n, 0.0);
  std::fill(m_pLogRef, m_pLogRef + n, 0.0);
  std::fill(m_pProbJoint, m_pProbJoint + n * n, 0.0);
  std::fill(m_pLogJoint, m_pLogJoint + n * n, 0.0);
  m_dEntropyTest = m_dEntropyRef = m_dEntropyJoint = m_dMI = m_dNMI = 0.0;
  // Besides the entropies: the marginal and joint probabilities and the
  // terms log(h) + 1 - log(N) of the analytic derivative.
  struct GradientTerms
  {
    mevMetricMIBase& m;
    double total, logTotal;
    // With s = 10 and total = 100, the probability is 0.1 and the log term is log 10 + 1 − log 100
    // ≈ −1.303.
    void Row(int i, double s, double logS) const
    {
      m.m_pProbTest[i] = s / total;
      if (s > 0.0)
        m.m_pLogTest[i] = logS + 1.0 - logTotal;
    }
    void Column(int j, double s, double logS) const
    {
      m.m_pProbRef[j] = s / total;
      if (s > 0.0)
        m.m_pLogRef[j] = logS + 1.0 - logTotal;
    }
    void Entry(int k, double h, double logH) const
    {
      m.m_pProbJoint[k] = h / total;
      if (h > 0.0)
        m.m_pLogJoint[k] = logH + 1.0 - logTotal;
    }
  };
  TableEntropies(pdf, n, total, m_dEntropyTest, m_dEntropyRef, m_dEntropyJoint,
                 GradientTerms{*this, total, std::log(total)});
  // NMI is left at 0 when the joint entropy is 0, so a constant table does not divide by zero.
  m_dMI = m_dEntropyTest + m_dEntropyRef - m_dEntropyJoint;
  if (m_dEntropyJoint != 0.0)
    m_dNMI = (m_dEntropyTest + m_dEntropyRef) / m_dEntropyJoint;
  if (g_iVerbose > 1) {
    std::ostringstream text;
    text << "debug: ComputeConstanceForGradient -- EntropyT :" << m_dEntropyTest << " EntropyR:" << m_dEntropyRef
         << " EntropyJ:" << m_dEntropyJoint << " TotalFreq:" << total << "\n";
    std::fputs(text.str().c_str(), stdout);
  }
  return static_cast<int>(total);
}

// Unlike the GetMIValue overloads, this stores the entropies, MI and NMI in members.
double mevMetricMIBase::GetMIValueFromPDF(double* pdf, double total)
{
  if (total <= 0.0) {
    if (g_iVerbose > 0)
      std::fprintf(stderr, "warning: GetMIValue Total Frequence %g\n", total);
    return 0.0;
  }
  TableEntropies(pdf, GetTableSide(), total, m_dEntropyTest, m_dEntropyRef, m_dEntropyJoint);
  m_dMI = m_dEntropyTest + m_dEntropyRef - m_dEntropyJoint;
  m_dNMI = m_dEntropyJoint != 0.0 ? (m_dEntropyTest + m_dEntropyRef) / m_dEntropyJoint : 0.0;
  if (m_iMIType == 1)
    return m_dMI;
  if (m_iMIType == 2)
    return m_dNMI;
  PrintError("unrecognized MITYPE\n");
  return 0.0;
}

namespace {

// The entropies stay local here, so evaluating an external table leaves the members untouched.
// Mode 4 (Hr − Hj) applies only to double tables, and float tables in that mode fall through to
// the error.
template <class T>
double MIOfTable(const T* pdf, int n, double total, int miType)
{
  if (total <= 0.0) {
    if (g_iVerbose > 0)
      std::fprintf(stderr, "warning: GetMIValue Total Frequence %g\n", total);
    return 0.0;
  }
  double ht, hr, hj;
  TableEntropies(pdf, n, total, ht, hr, hj);
  if (miType == 1)
    return ht + hr - hj;
  if (miType == 2)
    return hj != 0.0 ? (ht + hr) / hj : 0.0;
  // is_same is a compile-time constant, so the float instantiation can never return Hr − Hj.
  if (miType == 4 && std::is_same<T, double>::value)
    return hr - hj;
  PrintError("unrecognized MITYPE\n");
  return 0.0;
}

}  // namespace

double mevMetricMIBase::GetMIValue(float* pdf, float total)
{
  return MIOfTable(pdf, GetTableSide(), total, m_iMIType);
}

double mevMetricMIBase::GetMIValue(double* pdf, double total)
{
  return MIOfTable(pdf, GetTableSide(), total, m_iMIType);
}

// Adds into dst over all n² cells; dst must already hold the values being added to.
void mevMetricMIBase::AddScaledPDF(double* dst, const double* src, float w) const
{
  const int n = GetTableSide();
  for (int k = 0; k < n * n; ++k)
    dst[k] += w * src[k];
}

// Overwrites dst with the weighted sum, so dst may be the same table as a or b.
void mevMetricMIBase::CombinePDF(double* dst, const double* a, const double* b, float wa, float wb) const
{
  const int n = GetTableSide();
  for (int k = 0; k < n * n; ++k)
    dst[k] = wa * a[k] + wb * b[k];
}

float mevMetricMIBase::GetMIOfImages(const mevImageDataT<short>* a, const mevImageDataT<short>* b,
                                     const mevImageDataT<short>* mask)
{
  if (m_iNumberOfBins < 1 || !a || !b || a->IsEmpty() || b->IsEmpty())
    return 0.0f;
  const short aMin = a->GetPixelMin(), aMax = a->GetPixelMax(), bMin = b->GetPixelMin(), bMax = b->GetPixelMax();
  // AddSampleToPDF reads the member ranges and widths, so they are replaced for this image pair
  // and restored before the MI is taken.
  const short savedRange[4] = {m_sTestMin, m_sTestMax, m_sRefMin, m_sRefMax};
  const float savedWidth[2] = {m_fTestBinWidth, m_fRefBinWidth};
  // Values are clamped into [min, max]: the range runs to max + 1.
  m_sTestMin = aMin;
  // For image a spanning 10..265, the test range becomes [10, 266) with a span of 256 shared over
  // the bins.
  m_sTestMax = ClampToShort(aMax + 1.0);
  m_sRefMin = bMin;
  m_sRefMax = ClampToShort(bMax + 1.0);
  m_fTestBinWidth = BinWidth(aMax + 1.0 - aMin, m_iNumberOfBins);
  m_fRefBinWidth = BinWidth(bMax + 1.0 - bMin, m_iNumberOfBins);
  const int n = GetTableSide();
  std::vector<double> pdf(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
  double total = 0.0;
  // Pixels are paired by index up to the shorter image. A non-empty mask admits pixel i only if it
  // has such a pixel and that pixel is nonzero.
  const int count = std::min(a->GetNumberOfPixels(), b->GetNumberOfPixels());
  for (int i = 0; i < count; ++i)
    if (!mask || mask->IsEmpty() || (i < mask->GetNumberOfPixels() && mask->GetPixelByIndex(i) != 0))
      AddSampleToPDF(total, pdf.data(), n, a->GetPixelByIndex(i), b->GetPixelByIndex(i), 1.0);
  m_sTestMin = savedRange[0], m_sTestMax = savedRange[1], m_sRefMin = savedRange[2], m_sRefMax = savedRange[3];
  m_fTestBinWidth = savedWidth[0], m_fRefBinWidth = savedWidth[1];
  return static_cast<float>(GetMIValue(pdf.data(), total));
}

std::string mevMetricMIBase::GetPrintString() const
{
  std::string text = mevMetricBase::GetPrintString();
  // The fields are written in the same order ReadFromStream reads them back.
  text += FormatText("#number of histogtrambin#\n%i\n", m_iNumberOfBins);
  text += FormatText("#pdf type# ParzenWindow=1,Histogram=2 \n%i\n", m_iPDFType);
  text += FormatText("#mi type# mutual information=1,normalized mutual information=2\n%i\n", m_iMIType);
  return text;
}

bool mevMetricMIBase::ReadFromStream(std::istream& in)
{
  if (!mevMetricBase::ReadFromStream(in))
    return false;
  // The bin count, PDF type and MI type are read in the order GetPrintString writes them. Any
  // failed read returns false.
  if (ReadIntValue(in, m_iNumberOfBins) && ReadIntValue(in, m_iPDFType) && ReadIntValue(in, m_iMIType))
    return true;
  std::fputs("read mevMetricMIBase stream error!\n", stderr);
  return false;
}
