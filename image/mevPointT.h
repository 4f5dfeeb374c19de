#ifndef RAZOZO_IMAGE_MEVPOINTT_H
#define RAZOZO_IMAGE_MEVPOINTT_H

// A three-component point used by the affine parameter decomposition. Dot
// products are formed by the caller as the sum of MultiplyElementwise.

#include <cstdio>
#include <cstdlib>

template <class T>
class mevPointT
{
public:
  T x = T(0);
  T y = T(0);
  T z = T(0);

  mevPointT() = default;
  mevPointT(T px, T py, T pz) : x(px), y(py), z(pz) {}
  virtual ~mevPointT() = default;

  mevPointT operator*(T s) const { return mevPointT(x * s, y * s, z * s); }
  mevPointT operator-(const mevPointT& b) const { return mevPointT(x - b.x, y - b.y, z - b.z); }

  mevPointT operator/(T s) const
  {
    if (s == T(0)) {
      std::fputs("the m should not be zero\n", stderr);
      std::exit(1);
    }
    return mevPointT(x / s, y / s, z / s);
  }

  mevPointT CrossProduct(const mevPointT& b) const
  {
    return mevPointT(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
  }

  mevPointT MultiplyElementwise(const mevPointT& b) const { return mevPointT(x * b.x, y * b.y, z * b.z); }
};

#endif
