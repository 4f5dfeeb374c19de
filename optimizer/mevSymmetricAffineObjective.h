#ifndef RAZOZO_OPTIMIZER_MEVSYMMETRICAFFINEOBJECTIVE_H
#define RAZOZO_OPTIMIZER_MEVSYMMETRICAFFINEOBJECTIVE_H

// The function a symmetric registration level minimises: minus the NMI of
// both images sampled on a halfway grid. A level starts from two matrices,
// halfway world -> target world Gt0 and halfway world -> source world Gs0
// (the first level from the principal square root H0 of the starting
// transformation M0: Gt0 = H0^-1, Gs0 = H0; later levels from where the last
// one ended). The variables x give a generator L(x) (a 4x4 affine matrix
// with a zero bottom row, linear in x) and
//
//   Gt(x) = Gt0 exp(-L/2),   Gs(x) = Gs0 exp(L/2),
//   M(x) = Gs Gt^-1 (target world -> source world), = H0 exp(L) H0 at first.
//
// Why this form rather than the square root of M(x) at every step: exp(-L)
// is the inverse of exp(L), so the registration of the swapped pair (whose
// matrices are Gs0 and Gt0 exchanged) computes at -x, operation for
// operation, what this one computes at x; L-BFGS, equivariant under
// x -> -x, walks the mirrored path, takes the same decisions and ends at the
// inverse result, even where it stops short of the optimum. No square root
// is taken during optimisation, and the gradient by x is analytic: the
// Frechet derivative of exp, read off the exponential of a block matrix.
//
#include <vector>

#include "image/mevImageInfo.h"
#include "metric/mevFastSymmetricNMI.h"

namespace mevHalfway {

// 4x4 affine matrices (row major, bottom row 0 0 0 1).
void Multiply(const double a[16], const double b[16], double out[16]);
bool Invert(const double m[16], double out[16]);
// The principal square root; false when it does not exist or the iteration
// does not settle (a half turn, a reflection).
bool SquareRoot(const double m[16], double root[16]);
// exp of an n x n matrix (n at most 8), by scaling and squaring.
void Exponential(const double* a, int n, double* out);

// The halfway sampling grid of a level: axis-aligned, its points at whole
// multiples of `step` (mm), over both images' boxes carried into halfway
// space (by the world -> halfway matrices): their union with `cover`, else
// their overlap with a margin. The grid of the swapped pair is the same set
// of points. Also the centre of the generator: the mean of the two image
// centres there.
struct Grid
{
  double origin[3] = {0, 0, 0};
  double step[3] = {1, 1, 1};
  int count[3] = {0, 0, 0};
  double centre[3] = {0, 0, 0};
};
Grid GridOf(const double fromTarget[16], const double fromSource[16], const mevImageInfo& target,
            const mevImageInfo& source, const double step[3], bool cover);

}  // namespace mevHalfway

class mevSymmetricAffineObjective
{
public:
  // `kind`: 0 rigid, 1 scaling, 5 skew, 2 affine.
  mevSymmetricAffineObjective(mevFastSymmetricNMI& metric, const double toTarget[16], const double toSource[16],
                              const double centre[3], double radius, int kind);

  int GetNumberOfVariables() const { return static_cast<int>(m_Active.size()); }
  // Minus the NMI at x, and its gradient when asked.
  double Evaluate(const std::vector<double>& x, std::vector<double>* gradient);
  // The halfway -> target and halfway -> source world matrices at x.
  void HalfwayMatrices(const std::vector<double>& x, double toTarget[16], double toSource[16]) const;
  // M(x), target world -> source world.
  void Transformation(const std::vector<double>& x, double m[16]) const;
  long long GetInsideCount() const { return m_Inside; }

private:
  void Generator(const std::vector<double>& x, double l[16]) const;
  void Unit(int variable, double l[16]) const;

  mevFastSymmetricNMI& m_Metric;
  double m_Start[2][16];  // Gt0, Gs0
  double m_Centre[3];
  double m_Radius;
  std::vector<int> m_Active;
  long long m_Inside = 0;
  std::vector<double> m_LastX;
  double m_LastValue = 0.0;
};

#endif
