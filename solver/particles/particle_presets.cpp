// Gas, explosive and soil sub-domain parameters: the built-in presets, the
// user values, their conversion into the model's unit system and checks,
// and the boxes the fills place their particles in.
#include <algorithm>
#include <cmath>
#include <string>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_fill.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {

// air_parm: gamma, temperature (K), density (kg/m3), co-volume.
constexpr float kAir[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {1.4f, 293.0f, 1.2f, 0.03f}, {0, 0, 0, 0}};
// he_parm: gamma, detonation energy (J/m3), density, co-volume, gas fraction, detonation velocity (m/s).
constexpr float kHe[18][6] = {
    {0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0.45f, 0},
    {1.299f, 7.0e9f, 1630.0f, 0.315f, 0.45f, 6930.0f},
    {1.27f, 9.0e9f, 1601.0f, 0.347f, 0.45f, 8193.0f},
    {1.621f, 1.01e10f, 1770.0f, 0.188f, 0.45f, 8300.0f},
    {1.28f, 2.9e9f, 782.0f, 0.235f, 0.45f, 5000.0f},
    {1.315f, 7.05e9f, 1500.0f, 0.308f, 0.45f, 7680.0f},
    {1.345f, 1.05e10f, 1891.0f, 0.334f, 0.45f, 9110.0f},
    {1.442f, 8.9e9f, 1650.0f, 0.259f, 0.45f, 8300.0f},
    {1.428f, 8.5e9f, 1717.0f, 0.27f, 0.45f, 7980.0f},
    {1.598f, 9.6e9f, 1821.0f, 0.21f, 0.45f, 8480.0f},
    {1.606f, 1.04e10f, 1865.0f, 0.211f, 0.45f, 8820.0f},
    {1.451f, 9.0e9f, 1787.0f, 0.276f, 0.45f, 8390.0f},
    {1.442f, 8.2e9f, 1730.0f, 0.265f, 0.45f, 7910.0f},
    {1.375f, 8.7e9f, 1672.0f, 0.283f, 0.45f, 8330.0f},
    {1.404f, 7.637e9f, 1710.0f, 0.262f, 0.45f, 7486.0f},
    {1.315f, 7.05e9f, 1500.0f, 0.308f, 0.45f, 7680.0f},
    {1.576f, 1.02e10f, 1835.0f, 0.222f, 0.45f, 8800.0f},
};
// soil_parm: density, grain stiffness, friction, damping ratio, fill fraction, shear cap.
constexpr float kSoilParm[4][6] = {
    {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1620.0f, 5.0e8f, 0.5f, 0.0f, 0.6f, 0.0f},
    {2020.0f, 4.0e9f, 0.0f, 0.005f, 0.625f, 0.0f}};

constexpr const char* kGasNames[4] = {"", "USER", "AIR", "VOID"};
// The position in this list is the preset number and also the row of kHe, so names and rows must
// keep the same order; entry 2 is TNT in both.
constexpr const char* kHeNames[18] = {"",         "USER",    "TNT",       "C4",     "PETN",     "ANFO",
                                      "M46",      "HMX",     "COMPA",     "COMPB",  "OCTOL",    "LX-10-1",
                                      "PBXN-9010", "TETRYL", "PBXN-110",  "MCX-6100", "NSP-711", "LX-14-0"};
constexpr const char* kSoilNames[4] = {"", "USER", "DRY", "WET"};

constexpr double kGasConstant = 8.3145;

}  // namespace

// The density comes straight from the table in kg/m3, without the conversion sub_domain_parameters
// applies. Numbers outside 1 to 17 give zero, and so does preset 1, whose row holds no density.
double explosive_preset_density(int32_t p) { return p >= 1 && p <= 17 ? static_cast<double>(kHe[p][2]) : 0.0; }

// The last three digits of the code are the preset and kind_of picks the table, so a code ending
// in 002 gives AIR, TNT or DRY depending on the kind. A preset outside its table gives an empty
// name.
std::string preset_name(int32_t type_code) {
  const int32_t p = type_code % 1000;
  switch (kind_of(type_code)) {
  case kGas: return p >= 1 && p <= 3 ? kGasNames[p] : "";
  case kExplosive: return p >= 1 && p <= 17 ? kHeNames[p] : "";
  case kSoil: return p >= 1 && p <= 3 ? kSoilNames[p] : "";
  default: return "";
  }
}

// Sets two boxes, fill_lo/fill_hi and c_lo/c_hi, which both start as the whole of f.box (low
// corner in 0-2, high corner in 3-5). f.V must be known before the call, because the sparse test
// at the end reads it.
void sub_domain_boxes(Fill& f) {
  const SubCommand& s = *f.cmd;
  for (int a = 0; a < 3; ++a) {
    f.fill_lo[a] = static_cast<float>(f.box[a]);
    f.fill_hi[a] = static_cast<float>(f.box[3 + a]);
    f.c_lo[a] = f.box[a];
    f.c_hi[a] = f.box[3 + a];
  }
  f.geo_kind = s.geo_kind;
  std::copy(s.geo, s.geo + 16, f.geo);
  if (s.gid != 0) {
    float alo[3], ahi[3], clo[3], chi[3];
    get_geo_bounds(f.geo, f.geo_kind, alo, ahi, 0);
    for (int a = 0; a < 3; ++a) {
      f.fill_lo[a] = std::max(alo[a], static_cast<float>(f.box[a]));
      f.fill_hi[a] = std::min(ahi[a], static_cast<float>(f.box[3 + a]));
    }
    // The bounds are asked for a second time with the last argument 1. If all six numbers agree
    // with the first set, the c box takes the clipped fill box; a single difference switches all
    // three axes to the second set, which is not clipped to f.box.
    get_geo_bounds(f.geo, f.geo_kind, clo, chi, 1);
    bool same = true;
    for (int a = 0; a < 3; ++a) same = same && clo[a] == alo[a] && chi[a] == ahi[a];
    for (int a = 0; a < 3; ++a) {
      f.c_lo[a] = same ? f.fill_lo[a] : clo[a];
      f.c_hi[a] = same ? f.fill_hi[a] : chi[a];
    }
  }
  const double fill_volume = (static_cast<double>(f.fill_hi[0]) - f.fill_lo[0]) *
                             (static_cast<double>(f.fill_hi[1]) - f.fill_lo[1]) *
                             (static_cast<double>(f.fill_hi[2]) - f.fill_lo[2]);
  // The region counts as sparse when it takes up at most a fifth of its fill box: in a box of
  // volume 2, a region of 0.3 is sparse and one of 0.5 is not.
  f.sparse = f.V <= static_cast<double>(0.2f) * fill_volume;
}

// User values (preset 1) are taken as already in model units, while table values are SI and get
// multiplied by the factors below. f.N and f.V must be set beforehand, since the particle mass is
// derived from them at the end.
void sub_domain_parameters(Fill& f) {
  SubCommand& s = *f.cmd;
  KindParams& p = f.p;
  const double* r = s.r;
  const int32_t ctx = kSubContext + s.kind, line1 = title_lines(kSub, s.record);
  const double Fm = mass_factor(), Fl = length_factor(), Ft = time_factor();
  // Each factor turns an SI value into model units. With tonnes and millimetres Fm is 0.001 and Fl
  // is 1000, so density is 1e-12 and 1630 kg/m3 becomes 1.63e-9.
  const double density = Fm / (Fl * Fl * Fl), energy_volume = Fm / (Fl * Ft * Ft), velocity = Fl / Ft;
  const double stiffness = Fm / (Ft * Ft);
  p.R = kGasConstant * Fm * Fl * Fl / (Ft * Ft);
  p.Mair = 0.029 * Fm;
  p.preset = s.type_code % 1000;
  p.name = preset_name(s.type_code);
  p.td = r[6] == 0.0 ? 1e20 : r[6];
  const int32_t pre = p.preset;
  switch (s.kind) {
  case kGas:
    if (pre == 1) {
      p.rho = r[7], p.e = r[8], p.gamma = r[9], p.F = r[10], p.M = r[11] > 0.0 ? r[11] : p.Mair, p.xO = r[12];
      // Ideal gas relation solved for temperature. The user values are divided back to SI first so
      // that the SI gas constant fits: gamma 1.4, 0.029 kg/mol, 2.52e5 J/m3 and 1.2 kg/m3 give
      // about 293 K.
      p.T = (p.gamma - 1.0) * (p.M / Fm) * (p.e / energy_volume) / (kGasConstant * (p.rho / density));
    } else if (pre == 2) {
      p.gamma = kAir[pre][0], p.T = kAir[pre][1], p.rho = kAir[pre][2] * density, p.F = kAir[pre][3];
      // The same relation the other way round: 1.2 kg/m3 at 293 K with gamma 1.4 gives about
      // 2.52e5 J/m3 before conversion.
      p.e = kGasConstant * static_cast<double>(kAir[pre][2]) * p.T / (0.029 * (p.gamma - 1.0)) * energy_volume;
      p.M = p.Mair, p.xO = 0.2095;
    }
    // VOID has no gamma, so its xi is set to zero directly; a gamma of 1.4 gives 2/3.
    p.xi = pre == 3 ? 0.0 : (5.0 / 3.0 - p.gamma) / (p.gamma - 1.0);
    // Written as a negated comparison so that a NaN is stopped too, not just values of 1 and
    // below.
    if (pre != 3 && !(p.gamma > 1.0)) stop(ctx, s.record, line1 + 2, 3, 965);
    if (pre != 3 && !(p.T > 0.0)) stop(ctx, s.record, line1 + 2, 2, 964);
    break;
  case kExplosive: {
    if (pre == 1) {
      p.rho = r[7], p.e = r[8], p.gamma = r[9], p.F = r[10], p.D = r[11], p.er = r[12], p.orr = r[13];
      p.qr = r[14] == 0.0 ? 1.0 : r[14], p.Tr = r[15], p.M = r[16] != 0.0 ? r[16] : p.Mair, p.fg = 0.45;
      // A negative r[11] names a curve instead of a velocity. The internal curve number is stored
      // negated, so the sign still tells the two apart: -12 looks up curve 12, and if that is
      // number 4 internally, p.D becomes -4.
      if (r[11] < 0.0) {
        const int32_t uid = static_cast<int32_t>(std::lround(std::fabs(r[11])));
        const int32_t k = curve_u2i(uid, 0);
        if (k < 1) stop_value(ctx, s.record, line1 + 2, 5, 10, uid);
        p.D = -k;
      }
    } else {
      p.gamma = kHe[pre][0], p.e = kHe[pre][1] * energy_volume, p.rho = kHe[pre][2] * density, p.F = kHe[pre][3];
      p.fg = kHe[pre][4], p.D = kHe[pre][5] * velocity;
      p.er = 0, p.orr = 0, p.qr = 1, p.M = p.Mair, p.Tr = r[15];
    }
    if (p.F >= 0.74) stop(ctx, s.record, line1 + 2, 4, 249);
    if (!(p.gamma > 1.0)) stop(ctx, s.record, line1 + 2, 3, 257);
    // Worked in SI again; the TNT row (gamma 1.299, 7.0e9 J/m3, 1630 kg/m3) gives about 4480 K.
    p.T = 0.029 * (p.gamma - 1.0) * (p.e / energy_volume) / (kGasConstant * (p.rho / density));
    p.xi = (5.0 / 3.0 - p.gamma) / (p.gamma - 1.0);
    const int32_t c = static_cast<int32_t>(std::lround(r[4]));
    if (c != 0) {
      const int32_t k = curve_u2i(c, 0);
      if (k < 1) stop_value(ctx, s.record, line1 + 1, 6, 10, c);
      p.cD = k;
    }
    if (!(p.rho > 0.0)) stop(ctx, s.record, line1 + 2, 1, 964);
    break;
  }
  case kSoil:
    p.grains = static_cast<int32_t>(std::lround(r[5]));
    if (pre == 1) {
      p.rho = r[7], p.k = r[8], p.mu = r[9], p.zeta = r[10], p.F = r[11], p.cap = r[12];
      // The default has to come before the tests, because a fraction still at zero would be
      // stopped by the check after the switch.
      if (p.F == 0.0) p.F = 0.6;
      if (p.F >= 0.74) stop(ctx, s.record, line1 + 2, 5, 249);
    } else {
      p.rho = kSoilParm[pre][0] * density, p.k = kSoilParm[pre][1] * stiffness, p.mu = kSoilParm[pre][2];
      p.zeta = kSoilParm[pre][3], p.F = kSoilParm[pre][4], p.cap = kSoilParm[pre][5];
    }
    // This also covers the built-in soils, whose table rows hold a zero cap.
    if (p.cap == 0.0) p.cap = 1.0;
    p.xi = 0.0;
    p.M = p.Mair;
    if (!(p.rho > 0.0)) stop(ctx, s.record, line1 + 2, 1, 964);
    if (!(p.k > 0.0)) stop(ctx, s.record, line1 + 2, 2, 964);
    break;
  default: break;
  }
  // The void gas is the one case allowed to have no fraction. The field number differs because
  // soil input has the fraction in field 5 and the other kinds have it in field 4.
  if (!(p.F > 0.0) && !(s.kind == kGas && pre == 3)) stop(ctx, s.record, line1 + 2, s.kind == kSoil ? 5 : 4, 964);
  // Mass of one particle: density 1.2, volume 2 and 1000 particles give 0.0024. Without particles
  // it is zero, which avoids the division.
  p.m = f.N > 0 ? p.rho * f.V / f.N : 0.0;
}

}  // namespace pdomain
