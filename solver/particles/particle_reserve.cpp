// Particles reserved for the parts whose elements turn into particles when
// they erode: created inactive and parked outside the domain box until the
// erosion replacement moves them into place.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "solver/particles/particle_internal.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/topology/init_misc.h"

namespace pdomain {

namespace {
// Reads word k of a 1-based row of the given width, or 0 when the row is below 1 or the word lies
// past the end of the segment.
double word_of(db_slot<'r'> seg, int64_t width, int32_t row, int32_t k) {
  const auto v = db_segment(seg);
  const int64_t at = width * (row - 1) + k;
  return row >= 1 && at <= v.count ? v(at) : 0.0;
}
}  // namespace

// Fills one slot and its N particles. The caller keeps one running index for explosive and one for
// soil particles, and each call moves the matching one on by N. A slot with no matching part or no
// particles returns early and leaves both indices and the soil bound as they were.
void reserve_part_particles(Tables& t, int32_t slot, int32_t& explosive_next, int32_t& soil_next, double& soil_bound) {
  namespace ef = korvane::echo_fields;
  const int64_t base = 10LL * (slot - 1);
  const int32_t uid = db_word(ip_pdomain_ipart, base + 1), N = db_word(ip_pdomain_ipart, base + 3);
  const int32_t part = part_u2i(uid, 0);
  if (part < 1 || N < 1) return;
  const double c = std::cbrt(std::max(t.volume_extra, 0.0));
  db_word(ip_pdomain_rdata, 77) = static_cast<float>(0.1 * c);
  char title[161] = {};
  get_part_title(part, title);
  const std::string shown = title_adjust(std::string(title, 160), uid, 160).substr(0, 100);
  // The copy below takes exactly 100 characters, so a shorter title is padded with blanks first.
  std::string t100 = shown;
  t100.resize(100, ' ');
  std::memcpy(db_span(ip_pdomain_title, 100LL * (slot - 1) + 1, 100), t100.data(), 100);
  db_word(ip_pdomain_subid, slot) = uid;
  const int32_t m = part_mid(part), type = mat_type(m);
  const double rho = word_of(ip_mat_parm, 200, m, 1), E = word_of(ip_mat_parm, 200, m, 198);
  const double vpart = part_volume(part), rg = word_of(ip_part_rdata, 1000, part, 122);
  const bool explosive = type == 39 || type == 46 || word_of(ip_part_rdata, 1000, part, 49) > 0.0;
  double xi = 1e-10, r = 0.0, mass = 0.0;
  if (explosive) {
    if (type == 39) {
      const double g = word_of(ip_mat_parm, 200, m, 8);
      // For g = 1.4 this gives 0.2667 / 0.4 = 0.667. From g = 5/3 upwards the quotient is no
      // longer positive and the floor of 1e-10 applies.
      xi = std::max((5.0 / 3.0 - g) / (g - 1.0), 1e-10);
    } else if (type == 46) {
      xi = 0.6666666666666672;
    }
    mass = vpart * rho / (0.9 * N);
    // Mass and radius are set so that 0.9 N particles hold the mass of the part and their spheres
    // fill 0.3 of its volume.
    r = std::cbrt(3.0 * 0.3 * vpart / (0.9 * N * 4.0 * 3.141592653589793));
    if (rg != 0.0) {
      // A radius given for the part replaces the derived one, and the mass follows its cube to
      // keep the particle density: twice the radius gives eight times the mass.
      mass *= std::pow(rg / r, 3);
      r = rg;
    }
  } else {
    const int32_t elements = std::max(part_num_element(part), 1);
    // Without a given radius, soil takes a tenth of the mean element edge. A volume of 1000 in
    // 1000 elements gives r = 0.1, and the mass is that of a cube of side 2r.
    r = rg != 0.0 ? rg : 0.1 * std::cbrt(vpart / elements);
    mass = 8.0 * r * r * r * rho;
  }
  const int32_t first = explosive ? explosive_next : soil_next;
  (explosive ? explosive_next : soil_next) += N;
  db_word(ip_pdomain_ipart, base + 5) = first;
  ef::echo_c("  Sub-domain type", explosive ? "High explosive" : "Soil");
  ef::echo_i("  Sub-domain ID", uid);
  ef::echo_i("  Part ID", uid);
  ef::echo_i("  Number of particles", N);
  ef::echo_r("  Particle mass", mass);
  ef::echo_r("  Particle radius", r);
  korvane::write_blank();
  const auto rd = db_segment(ip_pdomain_rdata);
  const int32_t c3 = block(3), s0 = block(1) + block(2);
  const double r1 = 0.024484999477863312;
  for (int32_t p = first; p < first + N; ++p) {
    // The parking point lies c below the first three domain words on each axis, so the reserved
    // particles of a slot all start at one point.
    for (int a = 0; a < 3; ++a) db_word(ip_pdomain_coord, 4LL * (p - 1) + 1 + a) = static_cast<float>(rd(1 + a) - c);
    db_word(ip_pdomain_coord, 4LL * (p - 1) + 4) = static_cast<float>(r);
    db_word(ip_pdomain_rad, p) = static_cast<float>(r);
    db_word(ip_pdomain_mass, p) = static_cast<float>(mass);
    for (int a = 0; a < 3; ++a) db_word(ip_pdomain_velo, 4LL * (p - 1) + 1 + a) = 0.0f;
    db_word(ip_pdomain_velo, 4LL * (p - 1) + 4) = static_cast<float>(mass);
    db_word(ip_pdomain_leak, p) = 2;
    db_word(ip_pdomain_type, p) = uid;
    db_word(ip_pdomain_xi, p) = static_cast<float>(xi);
    for (int j = 1; j <= 5; ++j) db_word(ip_pdomain_edet, 5LL * (p - 1) + j) = 0.0f;
    db_word(ip_pdomain_vdet, p) = 1e-10f;
    if (!explosive) {
      // The soil table is numbered from 1 within the soil block and stored by columns of c3 words:
      // with c3 = 50, particle 3 of the block uses words 3, 53, 103 and 153.
      const int32_t j = p - s0;
      const double kp = E * static_cast<double>(0.046416f) * r / r1;
      db_word(ip_pdomain_cmat_soil, j) = static_cast<float>(kp);
      db_word(ip_pdomain_cmat_soil, int64_t{c3} + j) = 0.0f;
      db_word(ip_pdomain_cmat_soil, 2LL * c3 + j) = static_cast<float>(std::sqrt(mass * kp) * static_cast<double>(0.01f));
      db_word(ip_pdomain_cmat_soil, 3LL * c3 + j) = 1.0f;
    }
  }
  // Keeps the smallest radius divided by sqrt(E / rho) over the soil parts; a zero modulus is left
  // out because it would divide by zero.
  if (!explosive && E > 0.0) soil_bound = std::min(soil_bound, std::sqrt(rho / E) * r);
}

}  // namespace pdomain
