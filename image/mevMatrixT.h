#ifndef RAZOZO_IMAGE_MEVMATRIXT_H
#define RAZOZO_IMAGE_MEVMATRIXT_H

// A small dense matrix with heap storage, row-major (entry (r, c) at
// r * columns + c). Used for 3x3 geometry work in single precision and for
// the affine parameter decomposition in long double. A matrix whose row or
// column count is not positive owns no storage.

#include <cstdio>
#include <cstdlib>

template <class T>
class mevMatrixT
{
public:
  int m_iRows = 0;
  int m_iColumns = 0;
  T* m_pData = nullptr;  // owned

  mevMatrixT() = default;
  mevMatrixT(int rows, int columns) { NewMatrix(rows, columns); }
  mevMatrixT(const T* values, int rows, int columns) { SetMatrix(values, rows, columns); }
  mevMatrixT(const mevMatrixT& other)
  {
    if (other.HasStorage())
      SetMatrix(other.m_pData, other.m_iRows, other.m_iColumns);
  }

  virtual ~mevMatrixT() { Release(); }

  virtual bool SetMatrix(const T* values, int rows, int columns)
  {
    if (rows < 1 || columns < 1)
      return false;
    Reshape(rows, columns);
    for (int i = 0; i < rows * columns; ++i)
      m_pData[i] = values[i];
    return true;
  }

  virtual bool NewMatrix(int rows, int columns)
  {
    if (rows < 1 || columns < 1)
      return false;
    Reshape(rows, columns);
    for (int i = 0; i < rows * columns; ++i)
      m_pData[i] = T(0);
    return true;
  }

  virtual T* GetData() { return m_pData; }

  // Returns the result by value, as the library always has.
  mevMatrixT operator=(const mevMatrixT& other)
  {
    if (this == &other)
      return *this;
    Release();
    if (other.HasStorage())
      SetMatrix(other.m_pData, other.m_iRows, other.m_iColumns);
    return *this;
  }

  mevMatrixT operator*(const mevMatrixT& other) const
  {
    if (m_iColumns != other.m_iRows)
      DimensionMismatch();
    mevMatrixT result(m_iRows, other.m_iColumns);
    for (int r = 0; r < m_iRows; ++r)
      for (int c = 0; c < other.m_iColumns; ++c) {
        T sum = T(0);
        for (int k = 0; k < m_iColumns; ++k)
          sum += m_pData[r * m_iColumns + k] * other.m_pData[k * other.m_iColumns + c];
        result.m_pData[r * other.m_iColumns + c] = sum;
      }
    return result;
  }

  mevMatrixT operator+(const mevMatrixT& other) const { return EntryWise(other, T(1)); }
  mevMatrixT operator-(const mevMatrixT& other) const { return EntryWise(other, T(-1)); }

  mevMatrixT operator*(T scalar) const
  {
    mevMatrixT result(*this);
    for (int i = 0; i < m_iRows * m_iColumns; ++i)
      result.m_pData[i] *= scalar;
    return result;
  }

private:
  bool HasStorage() const { return m_iRows > 0 && m_iColumns > 0 && m_pData; }

  void Release()
  {
    if (m_iRows > 0 && m_iColumns > 0)
      delete[] m_pData;
    m_pData = nullptr;
    m_iRows = m_iColumns = 0;
  }

  // Reallocates only when the entry count changes.
  void Reshape(int rows, int columns)
  {
    if (!HasStorage() || m_iRows * m_iColumns != rows * columns) {
      Release();
      m_pData = new T[static_cast<size_t>(rows) * static_cast<size_t>(columns)];
    }
    m_iRows = rows;
    m_iColumns = columns;
  }

  mevMatrixT EntryWise(const mevMatrixT& other, T sign) const
  {
    if (m_iRows != other.m_iRows || m_iColumns != other.m_iColumns)
      DimensionMismatch();
    mevMatrixT result(*this);
    for (int i = 0; i < m_iRows * m_iColumns; ++i)
      result.m_pData[i] = m_pData[i] + sign * other.m_pData[i];
    return result;
  }

  // A size mismatch is a programming error, not a run-time condition.
  [[noreturn]] static void DimensionMismatch()
  {
    std::fputs("Dimension not matched", stderr);
    std::abort();
  }
};

#endif
