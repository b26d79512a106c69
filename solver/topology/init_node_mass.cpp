/*
 * Computes element masses from density and volume and spreads them over the nodes, first for the
 * nine solid families, then for the shells. Densities kept per element are set beforehand, because
 * the mass loop reads them. The solid loop adds both mass and volume to the nodes; a last pass
 * lifts vanishing masses and turns the volume sums into radii. Elements with bad volumes or faces
 * are collected in one flag array and reported at the end.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/element_tables.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_solid.h"
#include "solver/report/m_attention.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'r'> fam_volume[10] = DB_FAMILY_SLOTS('r', volume);
constexpr db_slot<'r'> fam_mass[10] = DB_FAMILY_SLOTS('r', mass);
constexpr db_slot<'i'> fam_face[10] = DB_FAMILY_SLOTS('i', face);
constexpr db_slot<'i'> fam_pid[10] = DB_FAMILY_SLOTS('i', pid);

// Part, material and material type of the solid elements of a family read
// straight from their rows. known() is false when a row lies out of reach:
// the element then goes through the services, which decide as before.
struct SolidMaterial {
  // m and t belong to the last element for which known() returned true; plain_density() and
  // density() may be asked only after that.
  db_view<int32_t> pid, matid = db_segment(ip_part_matid), type = db_segment(ip_mat_type);
  db_view<double> parm = db_segment(ip_mat_parm);
  int32_t materials = iglobal(w::material_count);
  int32_t m = 0, t = 0;

  explicit SolidMaterial(int f) : pid(db_segment(fam_pid[f])) {}
  bool known(int32_t e) {
    if (e < 1 || e > pid.count) return false;
    const int32_t p = pid(e);
    if (p >= 1 && p > matid.count) return false;
    m = p >= 1 ? matid(p) : 0;
    if (m >= 1 && (m > type.count || 200 * int64_t{m - 1} + 1 > parm.count)) return false;
    const int32_t v = m >= 1 ? type(m) : 0;
    // Types outside 1 to 100 count as 0, which takes the plain density.
    t = v >= 1 && v <= 100 ? v : 0;
    return true;
  }
  // Density as solid_density gives it, for a type that keeps no density
  // per element.
  bool plain_density() const { return t != 29 && t != 71; }
  // Each material has a row of 200 reals with the density first: material 3 reads entry 401. No
  // valid material gives 0.
  double density() const { return m < 1 || m > materials ? 0.0 : parm(200 * int64_t{m - 1} + 1); }
};

// Density of a solid element; 0 for a part without material.
double solid_density(int32_t e, int32_t f) {
  const int32_t m = element_mat_id(e, f);
  if (m < 1 || m > iglobal(w::material_count)) return 0.0;
  return element_density(e, f);
}

// The face area to the power 1.5, as far as its comparison with 0.001 V and
// 1000 V needs it: a * sqrt(a) decides unless it lies within round-off of a
// bound, where the power itself decides.
double area_power(double a, double V, bool both) {
  // The two ways to form the power can differ in the last digits, which matters only next to a
  // bound. With V = 1 and a = 0.01 the product lies at the bound 0.001, so pow decides. The
  // negated comparison sends a NaN to pow as well.
  const double p = a * std::sqrt(a);
  auto near = [p](double bound) { return !(std::abs(p - bound) > 1e-12 * std::abs(bound)); };
  return near(0.001 * V) || (both && near(1000.0 * V)) ? std::pow(a, 1.5) : p;
}

} // namespace

// Elements with a non-positive volume are screened and keep no mass: they
// give nothing (in particular no negative share) to their nodes.
void init_node_mass() {
  const int32_t nn = iglobal(w::node_count);
  const int32_t L = iglobal(w::largest_element_id);
  // Indexed by user id, so an element flagged several times is reported once and the list comes
  // out in rising order.
  std::vector<char> flag(static_cast<size_t>(std::max(L, 1)) + 1, 0);
  // The loops below add into both tables, so they must be zero on entry.
  auto nm = db_segment(ip_node_mass);
  auto rad = db_segment(ip_node_rad);
  if (nm.count < nn || rad.count < nn) db_fatal("node mass segments not sized");
  const auto area = db_segment(ip_face_area);
  const bool have_area = area.count >= iglobal(w::face_count);
  // Only type 29 keeps a density per element.
  for (int f = 1; f <= 9; ++f) {
    SolidMaterial mat(f);
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (mat.known(e) && (mat.t != 29 || mat.m > mat.materials)) continue;
      if (element_mat_id(e, f) <= iglobal(w::material_count)) set_element_density(e, f);
    }
  }
  for (int f = 1; f <= 9; ++f) {
    const int n = num_element_node[f];
    const int g = element_nip(f);
    double weights[64];
    // The weights depend only on family and local node, so one set serves all elements of the
    // family.
    for (int j = 1; j <= n; ++j) weights[j - 1] = node_mass_weight(f, j);
    const int32_t* face_rows = iglobal(f) > 0 ? db_segment(fam_face[f]).data() : nullptr;
    SolidMaterial mat(f);
    const auto vol = db_segment(fam_volume[f]);
    const auto nodes = db_segment(fam_node[f]);
    const auto element_mass = db_segment(fam_mass[f]);
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t u = element_i2u(e, f);
      const double rho = mat.known(e) && mat.plain_density() ? mat.density() : solid_density(e, f);
      if (int64_t{e} * g > vol.count) db_fatal("element volumes not sized");
      double V = 0.0;
      for (int q = 1; q <= g; ++q) {
        // Each element owns g consecutive volumes: with g = 8, element 2 has entries 9 to 16.
        const double v = vol(int64_t{e - 1} * g + q);
        // One bad point is enough to flag the element and set its failure mark, yet its value
        // still enters the sum: points of 3 and -1 give V = 2, and the element keeps a mass.
        if (v <= 0.0) {
          flag[static_cast<size_t>(u)] = 1;
          set_element_failure(e, f, 1);
        }
        V += v;
      }
      if (V <= 0.0) {
        int32_t pos = 0, cf = 0;
        element_i2k(e, f, pos, cf);
        // Error 145 is raised for these families and cards; other elements without volume are only
        // flagged.
        const bool stops = f == 3 || (f == 8 && (cf + 1 == 3 || card_id[cf] == 34 || card_id[cf] == 53)) ||
                           (f == 9 && (cf + 1 == 3 || card_id[cf] == 34 || card_id[cf] == 50));
        if (stops) {
          const int32_t kw = f == 3 ? cf + 1 : card_id[cf];
          korvane::error1(kw, pos, 0, 0, 145, 1, u, 0, 2);
        }
        flag[static_cast<size_t>(u)] = 1;
      }
      const double m = V > 0.0 ? rho * V : 0.0;
      element_mass(e) = m;
      if (have_area) {
        for (int k = 1; k <= num_element_face[f]; ++k) {
          const int32_t F = face_rows[int64_t{e - 1} * db_family_faces[f] + k - 1];
          if (F < 1 || F > area.count) continue;
          // An area to the power 1.5 compares with a volume whatever the element size. For V = 1 a
          // face is too small below an area of 0.01 and, in family 1 only, too large above 100.
          const double a = area_power(std::max(area(F), 0.0), V, f == 1);
          if (a < 0.001 * V || (f == 1 && a > 1000.0 * V)) flag[static_cast<size_t>(u)] = 1;
        }
      }
      if (V <= 0.0) continue;
      for (int j = 1; j <= n; ++j) {
        const int32_t node = nodes(int64_t{e - 1} * n + j);
        if (node < 1 || node > nn) continue;
        const double w = weights[j - 1];
        nm(node) += w * m;
        // rad collects volume here and becomes a radius only after the shell loop.
        rad(node) += w * V;
      }
    }
  }
  for (int32_t s = 1; s <= iglobal(w::shell_count); ++s) {
    const int32_t u = element_i2u(s, 100);
    const int32_t p = db_segment(ip_shell_pid)(s);
    const int32_t mid = part_mid(p);
    const auto parm = db_segment(ip_mat_parm);
    // A material number out of range gives density 0, so the shell adds no mass.
    const double rho = mid >= 1 && mid <= iglobal(w::material_count) ? parm(200 * int64_t{mid - 1} + 1) : 0.0;
    const double t = db_segment(ip_part_rdata)(1000 * int64_t{p - 1} + 2);
    const auto sn = db_segment(ip_shell_node);
    const int32_t* nd = sn.data() + 4 * int64_t{s - 1};
    const auto x = db_segment(ip_node_coord);
    auto X = [&](int32_t node, int d) { return x(3 * int64_t{node} - 2 + d); };
    // Half the cross product of the diagonals is the area: a unit square has diagonals (1, 1, 0)
    // and (-1, 1, 0), a cross product of length 2 and area 1. This also holds for a triangle whose
    // fourth node repeats the third.
    double a[3], b[3], c[3];
    for (int d = 0; d < 3; ++d) {
      a[d] = X(nd[2], d) - X(nd[0], d);
      b[d] = X(nd[3], d) - X(nd[1], d);
    }
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
    const double A = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    db_segment(ip_shell_volume)(s) = A * t;
    const double m = rho * A * t;
    db_segment(ip_shell_mass)(s) = m;
    const int32_t F = element_face(1, s, 100);
    if (have_area && F >= 1 && F <= area.count && area(F) <= 0.0) flag[static_cast<size_t>(u)] = 1;
    auto mass = db_segment(ip_node_mass);
    // A nonzero entry is the row in the triangle table, and three nodes share the mass; otherwise
    // four do. Shells add nothing to rad, so the node radii come from solids alone.
    const int32_t tri = db_segment(ip_shell_to_shellt)(s);
    if (tri != 0) {
      db_segment(ip_shellt_mass)(tri) = m;
      for (int k = 0; k < 3; ++k) mass(nd[k]) += m / 3.0;
    } else {
      db_segment(ip_shellq_mass)(db_segment(ip_shell_to_shellq)(s)) = m;
      for (int k = 0; k < 4; ++k) mass(nd[k]) += m / 4.0;
    }
  }
  {
    auto mass = db_segment(ip_node_mass);
    auto r = db_segment(ip_node_rad);
    double M = 0.0;
    // The floor is relative to the heaviest node, which has to be found first. A node without
    // elements gets 1e-20 of that mass; if no node has mass, all stay at 0.
    for (int32_t k = 1; k <= nn; ++k) M = std::max(M, mass(k));
    for (int32_t k = 1; k <= nn; ++k) {
      mass(k) = std::max(mass(k), 1e-20 * M);
      // The factor is 3 / (4 pi), so the cube root is the radius of a sphere with the node's
      // volume, then scaled by 0.7. A volume of 4.18879 gives 0.7.
      r(k) = 0.7 * std::cbrt(0.238732414637843 * r(k));
    }
  }
  std::vector<int32_t> ids;
  for (int32_t u = 1; u <= L; ++u)
    if (flag[static_cast<size_t>(u)]) ids.push_back(u);
  if (!ids.empty() && iglobal(w::run_report) != 0) {
    m_attention::attention_create_log(6);
    m_attention::attention_add_string("note", "List of elements with bad aspect ratio or negative volume");
    m_attention::attention_add_ints("elements", ids.data(), static_cast<int32_t>(ids.size()));
    m_attention::attention_push_log();
  }
}
