// Underwater explosion loads (*LOAD_UNDEX): the exterior faces of an entity
// take the pressure of a charge detonated under water. The shock reaches a
// face at distance r after (r - a_c) / c_w; while it passes (reduced time
// from that arrival below seven decay constants) the face sees the
// free-field shock of the similitude law, p_c (a_c/r)^(1+A) times two
// exponentials of the reduced time; after it, the pressure radiated by the
// pulsating gas bubble, whose radius and rise are integrated one step per
// time step with the sound speeds of water and gas. The face pressure is
// the free-field one times (1 + w d.n), d the direction to the charge, w
// fading over the structure's size once the shock has passed the face.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/loads/loads.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"

namespace {

using namespace korvane::echo_fields;

constexpr int32_t kw_undex = 190;
constexpr int undex_unit = 154;
constexpr int undex_slot = 80;
constexpr int32_t kIntWords = 100, kRealWords = 100;

// Messages.
constexpr int32_t msg_not_positive = 981;  // mass, density, velocity constant, gamma must be positive
constexpr int32_t msg_not_negative = 982;  // gas constant, drag, reference velocity, size may not be negative
constexpr int32_t msg_unused = 912;
constexpr int32_t msg_bubble_collapsed = 16976;

// Constants of the similitude and bubble fits (single precision).
constexpr double f(float x) { return static_cast<double>(x); }
const double c1338 = f(1.338f), c1805 = f(0.1805f), c8251 = f(0.8251f), c1749 = f(0.1749f);
const double c15857 = f(1.5857f), c6167 = f(0.6167f), c969 = f(0.969f), c58293 = f(5.8293f), c4609 = f(0.4609f),
             c53684 = f(5.3684f), c982 = f(9.82f);
constexpr double kPi = 3.14159265358979323846;

// Unit factors (model units per SI unit) of quantity q.
double unit(int q) { return rglobal(10083 + q); }

// Volume, volume rate and volume acceleration of the bubble in the shock
// phase at time t (theta the decay constant, ac the charge radius, P the
// shock pressure constant, rho the water density).
struct Early {
  double V, Vd, Vdd;
};
Early early(double t, double theta, double ac, double P, double rho) {
  const double S = 4.0 * kPi * ac * P / rho;
  const double e1 = std::exp(-c1338 * t / theta), e2 = std::exp(-c1805 * t / theta);
  Early e;
  e.V = 4.0 / 3.0 * kPi * ac * ac * ac + S * theta * theta * (c15857 * t / theta - c58293 + c4609 * e1 + c53684 * e2);
  e.Vd = S * theta * (c15857 - c6167 * e1 - c969 * e2);
  e.Vdd = S * (c8251 * e1 + c1749 * e2);
  return e;
}
void early_radius(double t, double theta, double ac, double P, double rho, double& a, double& ad) {
  const Early e = early(t, theta, ac, P, rho);
  a = std::cbrt(3.0 * e.V / (4.0 * kPi));
  ad = e.Vd / (4.0 * kPi * a * a);
}

// Words of the command records (from 1).
int32_t& iw(int32_t c, int32_t w) { return db_segment(ip_undex_idata)(int64_t{kIntWords} * (c - 1) + w); }
double& rw(int32_t c, int32_t w) { return db_segment(ip_undex_rdata)(int64_t{kRealWords} * (c - 1) + w); }

[[noreturn]] void fail(int32_t record, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kw_undex, record, line, field, message, 1);
  korvane::stop_code(1);
}

bool series_due() {
  return iglobal(w::run_report) == 1 &&
         (rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time));
}

}  // namespace

void init_undex(int32_t& face_count, int32_t pass) {
  face_count = 0;
  const init_mesh::Records rec(kw_undex);
  const int32_t n = rec.count;
  if (n <= 0) return;
  const bool text = iglobal(w::run_report) == 1;
  if (pass == 1) {
    korvane::write_iinfo("[ UNDEX ]", 0, 9, 0);
    korvane::write_blank();
    korvane::ascii_open(undex_unit, korvane::file_name_path(undex_slot), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(undex_unit);
    if (text) {
      static const char* const rule = "#--------------------------------------------------------------|--------|";
      korvane::ascii_write_line(undex_unit, rule);
      korvane::ascii_write_line(undex_unit, "#                            title                             |   id   |");
      korvane::ascii_write_line(undex_unit, rule);
    }
  }
  // Water: atmospheric pressure, density, sound speed and gravity.
  const double p_atm = 101300.0 * unit(5), rho_w = 1000.0 * unit(4), c_w = 1500.0 * unit(7), g = c982 * unit(9);
  const int32_t nfaces = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  std::vector<int32_t> faces;
  for (int32_t i = 1; i <= n; ++i) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(rec.text(i, 160), title, titled, 160);
    const int32_t id = rec.i(i, 1), type = rec.i(i, 2);
    // The data lines are lines 2 + h to 4 + h of the record: h is 1 with a
    // title line, and one less without an id line.
    const int32_t h = (titled != 0 ? 1 : 0) - (id != 0 ? 0 : 1);
    int32_t entity = rec.i(i, 3), axis = rec.i(i, 4);
    if (axis == 0) axis = 3;
    if (axis < 1 || axis > 3) fail(i, 2 + h, 6, 171);
    double x[3] = {rec.r(i, 1), rec.r(i, 2), rec.r(i, 3)};
    const double depth = rec.r(i, 4), W = rec.r(i, 5), rho_e = rec.r(i, 6), p_c = rec.r(i, 7), v_c = rec.r(i, 8),
                 A = rec.r(i, 9), B = rec.r(i, 10), gamma = rec.r(i, 11), K_c = rec.r(i, 12), C_d = rec.r(i, 13),
                 E_d = rec.r(i, 14), cavitation = rec.r(i, 16), L = rec.r(i, 17);
    double u0 = rec.r(i, 15);
    if (u0 == 0.0) u0 = 1.0 / unit(3);
    if (!(depth > 0.0)) fail(i, 2 + h, 7, 283);
    // Values the closed forms divide by or take roots of.
    const double positive[5] = {W, rho_e, p_c, v_c, gamma};
    for (int k = 0; k < 5; ++k)
      if (!(positive[k] > 0.0)) fail(i, 3 + h, k == 4 ? 7 : k + 1, msg_not_positive);
    if (!(K_c >= 0.0)) fail(i, 3 + h, 8, msg_not_negative);
    if (!(C_d >= 0.0)) fail(i, 4 + h, 1, msg_not_negative);
    if (!(u0 > 0.0)) fail(i, 4 + h, 3, msg_not_negative);
    if (!(L >= 0.0)) fail(i, 4 + h, 5, msg_not_negative);
    for (int k = 18; k <= 20 && pass == 1; ++k)
      if (rec.r(i, k) != 0.0) korvane::warning_at_field(kw_undex, i, 4 + h, k - 12, msg_unused);

    const double ac = std::cbrt(3.0 * W / (4.0 * kPi * rho_e)), theta = ac / v_c;
    double a = 0.0, ad = 0.0;
    early_radius(7.0 * theta, theta, ac, p_c, rho_w, a, ad);

    // Faces: the exterior faces of the entity, in face order.
    const int32_t message = load_faces_of_entity(type, entity, kw_undex, faces);
    if (message == 11) fail(i, 2 + h, 1, 11);
    if (message != 0) fail(i, 2 + h, 2, message);
    const int32_t first = face_count + 1;
    for (int32_t f : faces) {
      if (f < 1 || f > nfaces || ext(f) == 0) continue;
      ++face_count;
      if (pass == 2) db_segment(ip_undex_list)(face_count) = f;
    }
    if (face_count < first) fail(i, 2 + h, 2, 112);

    if (pass == 2) {
      std::fill_n(&iw(i, 1), kIntWords, 0);
      std::fill_n(&rw(i, 1), kRealWords, 0.0);
      iw(i, 1) = id;
      iw(i, 2) = first;
      iw(i, 3) = face_count;
      iw(i, 4) = axis;
      iw(i, 6) = 2 + h;  // the data line of the charge and its depth
      for (int k = 0; k < 3; ++k) rw(i, 1 + k) = x[k];
      rw(i, 4) = W;
      rw(i, 5) = depth;
      rw(i, 6) = rho_e;
      const double fit[8] = {p_c, v_c, A, B, gamma, K_c, C_d, E_d};
      for (int k = 0; k < 8; ++k) rw(i, 7 + k) = fit[k];
      rw(i, 15) = ac;
      rw(i, 16) = theta;
      rw(i, 17) = rho_w;
      rw(i, 18) = c_w;
      rw(i, 19) = p_atm;
      rw(i, 20) = g;
      rw(i, 21) = u0;
      rw(i, 31) = 7.0 * theta;
      rw(i, 32) = p_atm + rho_w * g * depth;
      rw(i, 33) = a;
      rw(i, 34) = ad;
      rw(i, 40) = cavitation;
      rw(i, 41) = L;
    }

    if (pass == 1) {
      if (text) {
        korvane::write_entity_row(undex_unit, title_adjust(title, id, 160), 60, id);
        if (i == n) korvane::ascii_write_line(undex_unit, "#");
      }
      echo_i("  COMMAND ID", id);
      echo_c("  TITLE", trimmed(title));
      echo_c("  Entity type", entity_name(type == 100 ? 7 : type));
      echo_i("  Entity ID", type == 100 ? 0 : rec.i(i, 3));
      echo_i("  Number of faces", face_count - first + 1);
      korvane::write_rlist(label("  Charge location"), x, 30, 3);
      static const char* const axes[] = {"", "X", "Y", "Z"};
      echo_c("  Gravity direction", axes[axis]);
      echo_r("  Water depth", depth);
      echo_r("  Explosive mass", W);
      echo_r("  Explosive density", rho_e);
      echo_r("  p_c", p_c);
      echo_r("  v_c", v_c);
      echo_r("  A", A);
      echo_r("  B", B);
      echo_r("  gamma", gamma);
      echo_r("  K_c", K_c);
      echo_r("  C_d", C_d);
      echo_r("  E_d", E_d);
      echo_r("  du_dt0", u0);
      echo_r("  Atmospheric pressure", p_atm);
      echo_r("  Water density", rho_w);
      echo_r("  Water sound speed", c_w);
      echo_r("  Gravity constant", g);
      echo_r("  Characteristic size", L);
      korvane::write_blank();
    }
  }
}

void undex() {
  const int32_t n = iglobal(w::undex_commands);
  if (n <= 0) return;
  const int64_t nfaces = iglobal(w::face_count), nodes = iglobal(w::node_count);
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const int32_t* list = seg::need(ip_undex_list, 1);
  const int32_t* face1 = seg::need(ip_face_1, 6 * nfaces);
  const int32_t* ext = seg::need(ip_face_ext, nfaces);
  const double* centre = seg::need(ip_face_center, 3 * nfaces);
  const double* area = seg::need(ip_face_area, nfaces);
  const double* norm = seg::need(ip_face_norm, 3 * nfaces);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  float* fval = seg::optional(ip_face_val, 10 * nfaces);
  float* pcol = fval != nullptr ? fval + 9 * nfaces : nullptr;
  const bool due = series_due();
  for (int32_t c = 1; c <= n; ++c) {
    const double ac = rw(c, 15), theta = rw(c, 16), rho_w = rw(c, 17), c_w = rw(c, 18), g = rw(c, 20);
    const double rho_e = rw(c, 6), p_c = rw(c, 7), A = rw(c, 9), B = rw(c, 10), gamma = rw(c, 11), K_c = rw(c, 12);
    const double C_d = rw(c, 13), E_d = rw(c, 14), u0 = rw(c, 21), p_inf = rw(c, 32);
    const int32_t axis = iw(c, 4);
    double a = rw(c, 33), ad = rw(c, 34), z = rw(c, 35), u = rw(c, 36);
    double psi = rw(c, 37), chi = rw(c, 38), omega = rw(c, 39);
    double add = 0.0, pg = 0.0;
    if (t < 7.0 * theta) {
      early_radius(t, theta, ac, p_c, rho_w, a, ad);
      pg = K_c * std::pow(ac / a, 3.0 * gamma);
    } else {
      // One explicit step of the bubble with migration.
      const double beta = ac / a;
      pg = K_c * std::pow(beta, 3.0 * gamma);
      const double rho_g = rho_e * beta * beta * beta;
      const double c_g = std::sqrt(gamma * K_c / rho_e) * std::pow(beta, 1.5 * (gamma - 1.0));
      const double zeta = rho_g * c_g / (rho_w * c_w), lambda = rho_g / rho_w;
      const double H = (pg - p_inf + rho_w * g * z) / rho_w + ((chi / a) * (chi / a) - lambda * (omega / a) * (omega / a)) / 3.0;
      if (iw(c, 5) == 0) {
        psi = (a / c_w) * H - a * ad * (1.0 - (1.0 - lambda) * ad / (2.0 * c_w) + zeta);
        chi = 0.0;
        omega = -(1.0 - lambda) * g * a * a / (zeta * c_w);
      }
      const double q = (omega + 2.0 * chi) / a;
      const double D = 0.375 * C_d * std::pow(std::fabs(u), E_d) * std::pow(u0, 2.0 - E_d);
      const double psi_d = ((0.5 + 0.5 * lambda + zeta) * (u * u / 3.0 + ad * ad) - lambda * c_g * psi / a +
                            (1.0 + zeta) * (2.0 / 3.0) * u * chi / a - H) /
                           (1.0 + zeta);
      const double chi_d = ((1.0 + lambda + 2.0 * zeta) * ad * u - (1.0 - lambda) * g * a - lambda * c_g * q + D) / (1.0 + zeta);
      const double omega_d = ((2.0 + c_g / c_w + zeta) * ad * u + (1.0 - lambda) * (c_g / c_w) * g * a - c_g * q -
                              (c_g / c_w) * D) /
                             (1.0 + zeta);
      const double u_new = -2.0 * chi / a - (chi_d - 2.0 * ad * u) / c_w;
      const double ad_new = -psi / a - (psi_d - ad * ad - u * u / 3.0 - (2.0 / 3.0) * u * chi / a) / c_w;
      a += dt * ad_new;
      z += dt * u_new;
      rw(c, axis) += dt * u_new;
      psi += dt * psi_d;
      chi += dt * chi_d;
      omega += dt * omega_d;
      const int32_t stage = std::min(iw(c, 5) + 1, 2);
      iw(c, 5) = stage;
      add = stage == 2 && dt > 0.0 ? (ad_new - ad) / dt : 0.0;
      ad = ad_new;
      u = u_new;
      // Under a hydrostatic pressure far above the gas's, the bubble
      // collapses within a step: a radius of 0 or below, or one that is no
      // number, would load the structure with no pressure at all.
      if (!(a > 0.0) || !std::isfinite(a) || !std::isfinite(z)) {
        korvane::error_detail("radius " + korvane::info_real_text(a) + " at time " + korvane::info_real_text(t) +
                              ", step " + std::to_string(iglobal(w::pass_counter)) + "; hydrostatic pressure " +
                              korvane::info_real_text(p_inf) + ", gas pressure " + korvane::info_real_text(pg));
        fail(c, iw(c, 6), 7, msg_bubble_collapsed);
      }
    }
    rw(c, 33) = a;
    rw(c, 34) = ad;
    rw(c, 35) = z;
    rw(c, 36) = u;
    rw(c, 37) = psi;
    rw(c, 38) = chi;
    rw(c, 39) = omega;
    const double xc[3] = {rw(c, 1), rw(c, 2), rw(c, 3)};
    const double cavitation = rw(c, 40), L = rw(c, 41);
    double pmax = -1e20, asum = 0.0, psum = 0.0, force[3] = {0.0, 0.0, 0.0};
    for (int32_t k = iw(c, 2); k <= iw(c, 3); ++k) {
      const int32_t f = list[k - 1];
      const int64_t fi = f - 1;
      if (ext[fi] == 0) continue;
      const double* cf = centre + 3 * fi;
      const double d[3] = {xc[0] - cf[0], xc[1] - cf[1], xc[2] - cf[2]};
      const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A face within the charge radius sees the pressure at the charge's
      // surface.
      const double r = std::max(dist, ac);
      const double* nf = norm + 3 * fi;
      const double dn = dist > 0.0 ? (d[0] * nf[0] + d[1] * nf[1] + d[2] * nf[2]) / dist : 0.0;
      // Reduced time from the shock's arrival at the face.
      const double arrival = (r - ac) / c_w;
      // Reflection weight: full until the wave has run the structure's
      // size past the face, none after twice that.
      const double w = L == 0.0 ? 1.0 : std::clamp(2.0 - (t - arrival) * c_w / L, 0.0, 1.0);
      double p = 0.0;
      if (t >= arrival) {
        const double tau = (t - arrival) * std::pow(ac / r, B);
        if (tau < 7.0 * theta)
          p = p_c * std::pow(ac / r, 1.0 + A) * (c8251 * std::exp(-c1338 * tau / theta) + c1749 * std::exp(-c1805 * tau / theta));
        else
          p = rho_w * (2.0 * a * ad * ad + a * a * add) / r;
      }
      if (cavitation != 0.0 && p <= 0.0) p = 0.0;
      const double pf = p * (1.0 + w * dn);
      if (pcol != nullptr) pcol[fi] += static_cast<float>(pf);
      pmax = std::max(pmax, pf);
      asum += area[fi];
      psum += area[fi] * pf;
      for (int dd = 0; dd < 3; ++dd) force[dd] += area[fi] * pf * nf[dd];
      // Consistent node forces: -p A w_q N_j n_q over the face's points.
      const int kind = face1[6 * fi + 4];
      const loads::FaceRule& rule = loads::face_rule(kind);
      double wsum = 0.0;
      for (int q = 0; q < rule.points; ++q) wsum += rule.weight[q];
      int32_t fn[16];
      get_face_nodes(f, fn);
      for (int q = 0; q < rule.points; ++q) {
        double a1[3] = {0.0, 0.0, 0.0}, a2[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < rule.nodes; ++j) {
          const double* xj = x + 3 * (int64_t{fn[j]} - 1);
          for (int dd = 0; dd < 3; ++dd) {
            a1[dd] += rule.d1[q][j] * xj[dd];
            a2[dd] += rule.d2[q][j] * xj[dd];
          }
        }
        const double m[3] = {a1[1] * a2[2] - a1[2] * a2[1], a1[2] * a2[0] - a1[0] * a2[2], a1[0] * a2[1] - a1[1] * a2[0]};
        const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (!(ml > 0.0)) continue;
        const double s = -pf * area[fi] * rule.weight[q] / wsum / ml;
        for (int j = 0; j < rule.nodes; ++j) {
          double* e = ef + 3 * (int64_t{fn[j]} - 1);
          for (int dd = 0; dd < 3; ++dd) e[dd] += s * rule.n[q][j] * m[dd];
        }
      }
    }
    if (due) {
      const double mean = psum / std::max(asum, 1e-10);
      korvane::ascii_write(undex_unit, "(e13.6,i10,12e13.5)", t, iw(c, 1), rw(c, 1), rw(c, 2), rw(c, 3), force[0],
                           force[1], force[2], mean, pmax, asum, pg, a, z);
    }
  }
}
