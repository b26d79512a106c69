#pragma once
// Yield return mappings shared by the plasticity models. One integration
// point per call; s holds six deviatoric components (11, 22, 33, 12, 23, 31).

// Measures the trial stress: q, and when q > 1.00001 sy the perfectly
// plastic estimate deps0 = (q - sy)/(3G) with yield = 1.
void vonmises_1(double g, double sy, double& q, const double* s, double& deps0, int& yield);
// Secant radial return onto sy..sy1.
void vonmises_2(double sy, double sy1, double& q, double* s, double deps0, double& epsp, double& deps);
// Radial return with an implicit plastic strain rate (at most 100 evaluations).
void vonmises_2_rate(double g, double sy, double sy1, double& q, double* s, double& epsp, double& deps, double c,
                     double eps0, double mu, double dt, double& rate);
// Zerilli-Armstrong return: searches the plastic strain rate of the flow
// stress sa + c1 exp(-(c3 - c4 L) t) + c2 sqrt(eps) exp(-(c5 - c6 L) t) + k eps^nh,
// L = ln(max(rate/e0, 1)); at most 100 evaluations; rate-free when dt <= 0.
void vonmises_2_za(double g, double* s, double& q, double sa, double c1, double c2, double k, double nh, double c5,
                   double c6, double c3, double c4, double e0, double t, double& epsp, double& deps0, double& deps,
                   double dt);

// Hosford-type effective stress of principal values lam with exponent n.
double hosford_value(int n, const double* lam);
void tresca_1(int n, double g, double sy, double& q, const double* s, double* lam, double& deps0, int& yield);
// Iterates onto the surface with linear hardening h; stops after
// tresca_iteration_limit passes (count then exceeds the limit).
void tresca_2(int n, double g, double sy, double h, double& q, double* s, double* lam, double& epsp, double& deps,
              int& count);
void tresca_2_rate(int n, double g, double sy, double h, double& q, double* s, double* lam, double deps0,
                   double& epsp, double& deps, double c, double eps0, double dt, double& rate, int& count);

inline constexpr int tresca_iteration_limit = 200;
// Hosford pair on the signed principal differences: phi is the half-sum of
// powers whose n-th root is q (q = 0 when it is not positive; q is taken of
// the differences scaled by their largest magnitude, so it does not overflow
// where phi does). hosford_2
// takes up to four steps along the gradient and, if they do not settle, a
// final radial correction.
void hosford_1(double g, int n, double sy, double& q, double& phi, const double* s, double* lam, double& deps0,
               int& yield);
void hosford_2(double g, int n, double sy, double sy1, double& q, double& phi, double* s, double* lam, double deps0,
               double& epsp, double& deps);
