// Polar decomposition and strain increment of a batch of points, stored
// lane by lane (structure of arrays) so that the compiler vectorises across
// points. Each lane does the arithmetic of mathk::polar_decomposition and
// mathk::strain_increment in the same order; their branches become selects,
// so a lane gives the same bits as the one-point kernels.
#pragma once

#include <cmath>

#include "solver/util/math_inline.h"
#include "solver/util/symmetric_directions.h"

namespace mathk {

template <int N>
struct PolarLanes {
    double f[9][N];            // in: deformation gradient, column-major
    double u_old[6][N];        // in: previous stretch and its inverse
    double ui_old[6][N];
    double r[9][N];            // out: rotation
    double u[6][N], ui[6][N];  // out: stretch and its inverse
    double de[6][N];           // out: strain increment
    // Working values between the stages.
    double t[6][N], m[N], p[N], c[N], su[N], cu[N];
    double n[9][N], mu[3][N];  // eigenvectors (row by row) and stretches
    double ev[3][N];           // eigenvalues of C - I
    double held[N];            // 0 where the first value is one of a near pair
};

namespace lanes {

// Operands of the null vector of T - l I with component k set to 1 (Cramer's
// rule on the other two rows with their minor), k chosen per lane.
[[gnu::always_inline]] inline void solve_left_out(const double* t, double l, double k, double minor, double& v0, double& v1, double& v2) {
    const double app = (k == 0.0 ? t[1] : t[0]) - l;
    const double aqq = (k == 2.0 ? t[1] : t[2]) - l;
    const double apq = k == 0.0 ? t[4] : (k == 1.0 ? t[5] : t[3]);
    const double bp = -(k == 2.0 ? t[5] : t[3]);
    const double bq = -(k == 0.0 ? t[5] : t[4]);
    const double rm = 1.0 / minor;
    const double vp = (bp * aqq - apq * bq) * rm;
    const double vq = (app * bq - bp * apq) * rm;
    v0 = k == 0.0 ? 1.0 : vp;
    v1 = k == 0.0 ? vp : (k == 1.0 ? 1.0 : vq);
    v2 = k == 2.0 ? 1.0 : vq;
}

[[gnu::always_inline]] inline void unit(double& x, double& y, double& z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    const double r = 1.0 / length;
    x = length != 0.0 ? x * r : x;
    y = length != 0.0 ? y * r : y;
    z = length != 0.0 ? z * r : z;
}

}  // namespace lanes

// Stage 1: right Cauchy-Green tensor less the identity, its invariants and
// the cosine whose arc gives the eigenvalues.
template <int N>
[[gnu::always_inline]] inline void polar_lanes_invariants(PolarLanes<N>& b) {
    for (int l = 0; l < N; ++l) {
        const double f0 = b.f[0][l], f1 = b.f[1][l], f2 = b.f[2][l], f3 = b.f[3][l], f4 = b.f[4][l],
                     f5 = b.f[5][l], f6 = b.f[6][l], f7 = b.f[7][l], f8 = b.f[8][l];
        const double t0 = (f0 * f0 + f1 * f1 + f2 * f2) - 1.0;
        const double t1 = (f3 * f3 + f4 * f4 + f5 * f5) - 1.0;
        const double t2 = (f6 * f6 + f7 * f7 + f8 * f8) - 1.0;
        const double t3 = f0 * f3 + f1 * f4 + f2 * f5;
        const double t4 = f3 * f6 + f4 * f7 + f5 * f8;
        const double t5 = f6 * f0 + f7 * f1 + f8 * f2;
        b.t[0][l] = t0;
        b.t[1][l] = t1;
        b.t[2][l] = t2;
        b.t[3][l] = t3;
        b.t[4][l] = t4;
        b.t[5][l] = t5;
        const double i1 = t0 + t1 + t2;
        const double i2 = t0 * t1 + t1 * t2 + t2 * t0 - t3 * t3 - t4 * t4 - t5 * t5;
        const double i3 = t0 * t1 * t2 + 2.0 * t3 * t4 * t5 - t0 * t4 * t4 - t1 * t5 * t5 - t2 * t3 * t3;
        const double q = (i2 - i1 * i1 / 3.0) / 3.0;
        const double p = 0.0 < q ? 0.0 : q;
        double c = (i1 * i1 * i1 / 27.0 - i1 * i2 / 6.0 + i3 / 2.0) / std::sqrt(-p * p * p);
        c = c < -1.0 ? -1.0 : (1.0 < c ? 1.0 : c);
        b.m[l] = i1 / 3.0;
        b.p[l] = p;
        b.c[l] = c;
    }
}

// Stage 2: cosine and sine of a third of the arc (not used where the
// stage 3 finds equal eigenvalues).
template <int N>
[[gnu::always_inline]] inline void polar_lanes_angles(PolarLanes<N>& b) {
    for (int l = 0; l < N; ++l) third_arc(b.c[l], b.cu[l], b.su[l]);
}

// Stage 3 (bools combine with & so that no branch remains): eigenvalues, eigenvectors, stretch, its inverse, rotation and
// the strain increment.
template <int N>
[[gnu::always_inline]] inline void polar_lanes_finish(PolarLanes<N>& b) {
    for (int l = 0; l < N; ++l) {
        const double t[6] = {b.t[0][l], b.t[1][l], b.t[2][l], b.t[3][l], b.t[4][l], b.t[5][l]};
        const double m = b.m[l], p = b.p[l];
        const bool flat = !(p < -1e-50);
        const double rr = 2.0 * std::sqrt(-p);
        const double h = std::sqrt(3.0) / 2.0 * rr * b.su[l];
        const double cu = b.cu[l];
        const double ev0 = flat ? m : m + rr * cu;
        const double ev1 = flat ? m : m - 0.5 * rr * cu - h;
        const double ev2 = flat ? m : m - 0.5 * rr * cu + h;

        // First vector.
        const double mm0 = (t[1] - ev0) * (t[2] - ev0) - t[4] * t[4];
        const double mm1 = (t[0] - ev0) * (t[2] - ev0) - t[5] * t[5];
        const double mm2 = (t[0] - ev0) * (t[1] - ev0) - t[3] * t[3];
        const double a0 = std::fabs(mm0), a1 = std::fabs(mm1), a2 = std::fabs(mm2);
        double fm = a0;
        fm = fm < a1 ? a1 : fm;
        fm = fm < a2 ? a2 : fm;
        const bool big = fm > 1e-20;
        // Component indices are kept as reals: selects of one kind vectorise.
        const double kbig = a0 == fm ? 0.0 : (a1 == fm ? 1.0 : (a2 == fm ? 2.0 : 0.0));
        const double d0 = std::fabs(t[0] - ev0), d1 = std::fabs(t[1] - ev0), d2 = std::fabs(t[2] - ev0);
        const double ksmall = d1 < d0 ? (d2 < d1 ? 2.0 : 1.0) : (d2 < d0 ? 2.0 : 0.0);
        const double k1 = big ? kbig : ksmall;
        double x1, y1, z1;
        lanes::solve_left_out(t, ev0, k1, kbig == 0.0 ? mm0 : (kbig == 1.0 ? mm1 : mm2), x1, y1, z1);
        x1 = big ? x1 : (k1 == 0.0 ? 1.0 : 0.0);
        y1 = big ? y1 : (k1 == 1.0 ? 1.0 : 0.0);
        z1 = big ? z1 : (k1 == 2.0 ? 1.0 : 0.0);
        lanes::unit(x1, y1, z1);

        // Second vector.
        const double ka = k1 == 0.0 ? 1.0 : 0.0, kb = k1 == 2.0 ? 1.0 : 2.0;
        const double n0 = (t[1] - ev1) * (t[2] - ev1) - t[4] * t[4];
        const double n1 = (t[0] - ev1) * (t[2] - ev1) - t[5] * t[5];
        const double n2 = (t[0] - ev1) * (t[1] - ev1) - t[3] * t[3];
        const double ma = ka == 0.0 ? n0 : n1, mb = kb == 1.0 ? n1 : n2;
        const bool tiny = (std::fabs(ma) <= 1e-20) & (std::fabs(mb) <= 1e-20);
        const bool take_b = std::fabs(mb) > std::fabs(ma);
        double x2, y2, z2;
        lanes::solve_left_out(t, ev1, take_b ? kb : ka, take_b ? mb : ma, x2, y2, z2);
        const double ax = std::fabs(x1), ay = std::fabs(y1), az = std::fabs(z1);
        const bool along_x = (ax >= ay) & (ax >= az);
        x2 = tiny ? (along_x ? -y1 : 0.0) : x2;
        y2 = tiny ? (along_x ? x1 : z1) : y2;
        z2 = tiny ? (along_x ? 0.0 : -y1) : z2;
        const double pr = x1 * x2 + y1 * y2 + z1 * z2;
        x2 -= pr * x1;
        y2 -= pr * y1;
        z2 -= pr * z1;
        lanes::unit(x2, y2, z2);
        double x3 = y1 * z2 - z1 * y2;
        double y3 = z1 * x2 - x1 * z2;
        double z3 = x1 * y2 - y1 * x2;

        const bool same = (ev0 == ev1) & (ev1 == ev2);
        const double n[3][3] = {{same ? 1.0 : x1, same ? 0.0 : y1, same ? 0.0 : z1},
                                {same ? 0.0 : x2, same ? 1.0 : y2, same ? 0.0 : z2},
                                {same ? 0.0 : x3, same ? 0.0 : y3, same ? 1.0 : z3}};
        const double ev[3] = {ev0, ev1, ev2};
        for (int i = 0; i < 3; ++i) {
            const double s = std::sqrt(ev[i] + 1.0);
            b.mu[i][l] = !(s >= 1e-20) ? 1e-20 : s;
            b.ev[i][l] = ev[i];
            for (int k = 0; k < 3; ++k) b.n[3 * i + k][l] = n[i][k];
        }
        b.held[l] = ev_first_of_a_pair(ev0, ev1, ev2) ? 0.0 : 1.0;
    }
    // Lanes whose first value is one of a near pair form their vectors
    // again from the value apart (see ev_first_of_a_pair).
    double all = 1.0;
    for (int l = 0; l < N; ++l) all = all < b.held[l] ? all : b.held[l];
    if (all == 0.0)
        for (int l = 0; l < N; ++l) {
            if (b.held[l] != 0.0) continue;
            const double t[6] = {b.t[0][l], b.t[1][l], b.t[2][l], b.t[3][l], b.t[4][l], b.t[5][l]};
            const double ev[3] = {b.ev[0][l], b.ev[1][l], b.ev[2][l]};
            double v[3][3];
            symdir::again(t, ev, v[0], v[1], v[2]);
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) b.n[3 * i + k][l] = v[i][k];
        }
    for (int l = 0; l < N; ++l) {
        double n[3][3], mu[3], rmu[3];
        for (int i = 0; i < 3; ++i) {
            mu[i] = b.mu[i][l];
            for (int k = 0; k < 3; ++k) n[i][k] = b.n[3 * i + k][l];
        }
        for (int i = 0; i < 3; ++i) rmu[i] = 1.0 / mu[i];
        constexpr int pa[6] = {0, 1, 2, 0, 1, 2};
        constexpr int pb[6] = {0, 1, 2, 1, 2, 0};
        double u[6], ui[6];
        for (int k = 0; k < 6; ++k) {
            double s1 = 0.0, s2 = 0.0;
            for (int i = 0; i < 3; ++i) {
                const double nn = n[i][pa[k]] * n[i][pb[k]];
                s1 += mu[i] * nn;
                s2 += nn * rmu[i];
            }
            u[k] = s1;
            ui[k] = s2;
        }
        // R = F U^-1
        constexpr int sym[3][3] = {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += b.f[3 * k + i][l] * ui[sym[k][j]];
                b.r[3 * j + i][l] = s;
            }
        // Strain increment from the stretch change and the mean inverse.
        double du[6], mv[6];
        for (int k = 0; k < 6; ++k) {
            du[k] = u[k] - b.u_old[k][l];
            mv[k] = 0.5 * (ui[k] + b.ui_old[k][l]);
            b.u[k][l] = u[k];
            b.ui[k][l] = ui[k];
        }
        double q[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += du[sym[i][k]] * mv[sym[k][j]];
                q[i][j] = s;
            }
        b.de[0][l] = q[0][0];
        b.de[1][l] = q[1][1];
        b.de[2][l] = q[2][2];
        b.de[3][l] = q[0][1] + q[1][0];
        b.de[4][l] = q[1][2] + q[2][1];
        b.de[5][l] = q[2][0] + q[0][2];
    }
}

}  // namespace mathk
