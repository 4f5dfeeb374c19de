#ifndef RAZOZO_REGISTRATION_MEVLOGDOMAINMEAN_H
#define RAZOZO_REGISTRATION_MEVLOGDOMAINMEAN_H

// The centre of several affine transformations in the log domain: a space
// that favours none of the images they map to. 4x4 matrices are row major
// with the bottom row 0 0 0 1 (world mm, as everywhere in the library).

#include <array>
#include <vector>

using mevMatrix4 = std::array<double, 16>;

namespace mevLogDomain {

// The principal logarithm (a generator with a zero bottom row), by inverse
// scaling and squaring: square roots until the linear part is within 0.05
// of the identity, then the series of log(I + X). False when a root does not
// exist (a half turn, a reflection) or does not settle.
bool Logarithm(const mevMatrix4& m, mevMatrix4& log);
mevMatrix4 Exponential(const mevMatrix4& generator);
mevMatrix4 Multiply(const mevMatrix4& a, const mevMatrix4& b);
bool Invert(const mevMatrix4& m, mevMatrix4& inverse);

// The generator mean (1/n) sum log(M_i), summed in the order given.
bool MeanLogarithm(const std::vector<mevMatrix4>& matrices, mevMatrix4& mean);

// The matrix E for which the generators of M_i E average to zero (found by
// E <- E exp(-mean log(M_i E)) until the mean is below 1e-12 of a unit): the
// M_i being new-space -> image maps, E maps the centred space into the old
// one. False when a logarithm fails or the iteration does not settle in 50
// rounds.
bool CentreOf(const std::vector<mevMatrix4>& matrices, mevMatrix4& centre);

}  // namespace mevLogDomain

#endif
