#ifndef RAZOZO_METRIC_MEVFASTMATRIXMEASURE_H
#define RAZOZO_METRIC_MEVFASTMATRIXMEASURE_H

// What the fast engine's objective asks of a measure: its value under a
// test-world -> ref-world matrix (3x4, row major) and the derivative of
// that last value by the twelve matrix entries. The fast NMI (and its
// correlation ratio) and the boundary measure answer it; the objective
// carries the derivative on to the transformation's parameters.
class mevFastMatrixMeasure
{
public:
  virtual ~mevFastMatrixMeasure() = default;
  // The measure (larger is better); `inside` receives the number of
  // samples that took part. 0 when none did.
  virtual double Value(const double matrix[12], long long* inside = nullptr) = 0;
  // The derivative of the last Value by the matrix entries; zero when that
  // value had no sample.
  virtual void GradientOfLastValue(double gradient[12]) = 0;
};

#endif
