// Equations of state: the echo block of a material's EOS and the per-point
// Gruneisen and tabulated pressure updates.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/materials/eos.h"

using korvane::write_cinfo;
using korvane::write_rinfo;
using korvane::write_iinfo;

namespace {

// Prints the equation of state of a material at set-up and later turns volume and internal energy
// into pressure at single integration points. An update strips the mean stress, computes pressure
// and tangent stiffness from the volume ratio, adds bulk viscosity, and subtracts the total from
// the normal stresses. Stress is thus positive in tension and pressure positive in compression.
// The element length and the two maxima are shared by reference over the points of an element, so
// the caller has to reset them for each element.
constexpr const char* eos_kind_texts[6] = {"", "Gruneisen ", "Polynomial", "Tait      ", "Generic   ", "Tillotson "};

void line(const char* label, double v) { write_rinfo(korvane::report_label(label), v, 30); }

// Deviatoric normal stresses; returns the mean stress removed.
void remove_mean(double* s) {
    // Works in place on the three normal components; the mean is dropped because the pressure of
    // the equation of state takes its place.
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    for (int i = 0; i < 3; ++i) s[i] -= m;
}

// Bulk viscosity of one point added to p; c is the sound speed used.
void bulk_viscosity(const double* deps, double v, double v0, const double* mat, double c, double& p,
                    double& visc_max, double& h) {
    // There is no usable strain rate at the start time or with a zero step. Pressure, maximum and
    // h are then left as they came.
    if (rglobal(w::time) == rglobal(w::start_time)) return;
    const double dt = rglobal(w::dt);
    if (dt <= 0.0) return;
    const double rho0 = mat[0];
    const double rate = (deps[0] + deps[1] + deps[2]) / dt;
    // The derived length goes back to the caller through h, so later points of the element reuse
    // it.
    if (h == 0.0) h = std::cbrt(v);
    // The quadratic part acts in compression only, the linear part in both directions. With
    // density 1000, h 0.01, c 1000 and rate -100, q is 10 * (1.5 + 60) = 615 and the pressure
    // rises by 61500.
    const double q = rho0 * h * (1.5 * h * std::max(-rate, 0.0) + 0.06 * c);
    p -= rate * q;
    const double d = mat[1];
    // The guard keeps the root and the divisions defined when slot 2 of the material or the
    // reference volume is not positive.
    if (rho0 * d > 0.0 && v0 > 0.0) visc_max = std::max(visc_max, std::sqrt(v / v0 / (rho0 * d)) * q);
}

} // namespace

void write_eos_parameters(int32_t eos_id, int32_t record, int32_t material_type, double* mat) {
    const int32_t neos = iglobal(w::eos_count);
    auto i2u = db_segment(ip_eos_i2u);
    int32_t e = 0;
    // Finds the internal number of the user's id. The search is limited by the segment length as
    // well as the count, and 0 means not found.
    for (int32_t k = 1; k <= neos && k <= i2u.count; ++k)
        if (i2u(k) == eos_id) {
            e = k;
            break;
        }
    if (e == 0) korvane::error0(material_type + 1000, record, 1, 7, 162, 1);
    const int32_t kind = db_word(ip_eos_type, e);
    const double* s = &db_word(ip_eos_parm, 50 * int64_t{e - 1} + 1);
    // This material type accepts only the Gruneisen kind, and only with a positive Gamma.
    if (material_type == 57) {
        if (kind != 1) korvane::error0(1057, record, 1, 7, 349, 1);
        if (s[1] <= 0.0) korvane::error0(1057, record, 1, 7, 353, 1);
    }
    if (kind >= 1 && kind <= 5) write_cinfo("  Equation-of-state type      ", eos_kind_texts[kind], 30, 10);
    switch (kind) {
    case 1:
        line("  s", s[0]);
        line("  Gamma", s[1]);
        line("  L", s[2]);
        // Each value goes to two places, slots 45 and 199 here and slots 46 and 200 below.
        // eos_gruneisen_pressure does not read them; it takes its coefficients from the EOS
        // record.
        mat[44] = mat[198] = s[0];
        mat[45] = mat[199] = s[1];
        break;
    case 2:
        line("  A", s[0]);
        line("  B", s[1]);
        line("  C", s[2]);
        break;
    case 3:
        line("  gamma", s[0]);
        if (material_type == 8) {
            mat[44] = mat[198] = s[0];
            mat[45] = mat[199] = 0.0;
        }
        break;
    case 4:
        line("  Gamma", s[0]);
        // The echo prints slots 4 and 5, whereas eos_generic_pressure takes its curve indices from
        // slots 2 and 3. Curve numbers are stored as reals, hence the rounding.
        write_iinfo(korvane::report_label("  C curve ID"), static_cast<int32_t>(std::lround(s[3])), 30, 1);
        write_iinfo(korvane::report_label("  T curve ID"), static_cast<int32_t>(std::lround(s[4])), 30, 1);
        break;
    case 5: {
        static constexpr const char* labels[10] = {"  a",     "  b",    "  A",     "  B",          "  alpha",
                                                   "  beta",  "  eps_0", "  eps_liquid", "  eps_vapor", "  rho_IV"};
        for (int k = 0; k < 10; ++k) line(labels[k], s[k]);
        break;
    }
    default:
        break;
    }
}

void eos_update(double* stress, const double* deps, double v, double v0, const double* eos, const double* mat,
                double& pressure, double energy, double& bulk_max, double& visc_max, double& h) {
    // The last slot of the record holds the kind. Everything other than 4 takes the Gruneisen
    // path.
    if (std::lround(eos[49]) == 4)
        eos_generic(stress, deps, v, v0, eos, mat, pressure, energy, bulk_max, visc_max, h);
    else
        eos_gruneisen(stress, deps, v, v0, eos, mat, pressure, energy, bulk_max, visc_max, h);
}

void eos_gruneisen_pressure(double v, double v0, const double* eos, const double* mat, double energy,
                            double& pressure, double& tangent) {
    const double s = eos[0], gamma = eos[1], s2 = eos[3], s3 = eos[4];
    const double k = mat[197];
    // Without any coefficient the law is purely logarithmic and ignores energy: k = 100 and v / v0
    // = 0.9 give 100 * ln(1 / 0.9) = 10.5.
    if (s == 0.0 && gamma == 0.0 && s2 == 0.0 && s3 == 0.0) {
        pressure = k * std::log(v0 / v);
        tangent = k;
        return;
    }
    const double eta = 1.0 - v / v0;
    const double e = energy / v;
    if (eta > 0.0) {
        // With k 100, s 1.5, gamma 2, eta 0.1 and no energy, m is 0.85 and l is 0.1, so the
        // pressure is 100 * 0.1 * 0.9 / 0.7225 = 12.5.
        const double m = 1.0 - s * eta - s2 * eta * eta - s3 * eta * eta * eta;
        const double l = gamma * eta / 2.0;
        pressure = k * eta * (1.0 - l) / (m * m) + gamma * e;
        // This is -V dP/dV. The last term includes the energy gained through compression work,
        // which is why pressure has to be set first.
        tangent = ((1.0 - 2.0 * l) / (m * m) + (s + 2.0 * s2 * eta + 3.0 * s3 * eta * eta) * 2.0 * eta * (1.0 - l) /
                                                  (m * m * m)) *
                      k * (1.0 - eta) +
                  gamma * (e + pressure);
    } else {
        // Expansion is linear in eta. Pressure and tangent both meet the compression branch at eta
        // = 0.
        pressure = k * eta + gamma * e;
        tangent = gamma * (e + pressure) + (1.0 - eta) * k;
    }
}

void eos_gruneisen(double* stress, const double* deps, double v, double v0, const double* eos, const double* mat,
                   double& pressure, double energy, double& bulk_max, double& visc_max, double& h) {
    // A length given in the record takes precedence over the caller's and is handed back through
    // h.
    if (eos[2] != 0.0) h = eos[2];
    remove_mean(stress);
    double p = 0.0, kt = 0.0;
    eos_gruneisen_pressure(v, v0, eos, mat, energy, p, kt);
    // Taken before the viscosity is added, so the stiffness maximum does not contain it, while the
    // pressure returned at the end does.
    bulk_max = std::max(bulk_max, kt);
    const double rho0 = mat[0];
    const double c = rho0 > 0.0 ? std::sqrt(std::max(mat[197], 0.0) / rho0) : 0.0;
    bulk_viscosity(deps, v, v0, mat, c, p, visc_max, h);
    for (int i = 0; i < 3; ++i) stress[i] -= p;
    pressure = p;
}

void eos_generic(double* stress, const double* deps, double v, double v0, const double* eos, const double* mat,
                 double& pressure, double energy, double& bulk_max, double& visc_max, double& h) {
    remove_mean(stress);
    double p = 0.0, kt = 0.0;
    eos_generic_pressure(v, v0, eos, energy, p, kt);
    bulk_max = std::max(bulk_max, std::max(kt, 0.0));
    const double rho0 = mat[0];
    // The sound speed follows the current tangent here, not a constant modulus. A tabulated curve
    // can make that tangent negative, hence the limit at zero.
    const double c = rho0 > 0.0 ? std::sqrt(std::max(kt, 0.0) / rho0) : 0.0;
    bulk_viscosity(deps, v, v0, mat, c, p, visc_max, h);
    for (int i = 0; i < 3; ++i) stress[i] -= p;
    pressure = p;
}

void eos_generic_pressure(double v, double v0, const double* eos, double energy, double& pressure,
                          double& tangent) {
    const double gamma = eos[0];
    const int cc = static_cast<int>(std::lround(eos[1])), tc = static_cast<int>(std::lround(eos[2]));
    // Logarithmic volume strain, negative in compression, is the abscissa of both curves.
    const double ev = std::log(v / v0);
    auto idat = db_segment(ip_lc_idat);
    auto val = db_segment(ip_lc_val);
    double c = 0.0, dc = 0.0, t = 0.0, dtv = 0.0;
    eos_generic_curve(idat.ptr, val.ptr, cc, ev, c, dc);
    eos_generic_curve(idat.ptr, val.ptr, tc, ev, t, dtv);
    pressure = c + gamma * t * energy / v0;
    // Again -V dP/dV, with the compression work as the last term. Energy is referred to the
    // initial volume here, not to the current one as in the Gruneisen law.
    tangent = -dc - gamma * dtv * energy / v0 + gamma * t * pressure * v / v0;
}

void eos_generic_curve(const int* idat, const double* val, int curve, double x, double& value, double& slope) {
    value = 0.0;
    slope = 0.0;
    const int records = iglobal(w::curve_records);
    // An absent curve yields zero value and slope, so a missing second curve simply removes the
    // energy term.
    if (idat == nullptr || val == nullptr || curve < 1 || curve > records) return;
    const int a = lc_i(idat, curve, 2), b = lc_i(idat, curve, 3);
    if (a < 1 || b < a) return;
    if (b == a) {
        value = val[2 * a - 1];
        return;
    }
    // Points outside the table use the nearest end segment, so the curve is extrapolated linearly.
    // For (0,0), (1,10), (2,30) and x = 3, j stays at the last point, the slope is 20 and the
    // value 10 + 20 * 2 = 50.
    int j = b;  // segment j-1 .. j
    for (int k = a + 1; k <= b; ++k)
        if (val[2 * k - 2] >= x) {
            j = k;
            break;
        }
    const double x0 = val[2 * j - 4], y0 = val[2 * j - 3], x1 = val[2 * j - 2], y1 = val[2 * j - 1];
    slope = x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
    value = y0 + slope * (x - x0);
}
