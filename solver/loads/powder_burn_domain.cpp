// Powder burn in a model without a gas grid: the grains of powder elements
// (material type 39) sit in a particle domain that carries the part's
// particles. Every grain's exterior surface recedes at one metre per
// second (in the model's units) along the node normals, edges and corners
// by the factors of their faces' angles, and the grain's burn distance,
// volume and burning area are written per grain to
// "powder_burn_shape_function.out". Elements shrunk below a hundredth of
// their set-up point volume erode.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_reference.h"
#include "solver/loads/loads.h"
#include "solver/loads/powder_burn.h"
#include "solver/loads/powder_burn_store.h"
#include "solver/materials/mat_main.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

using namespace korvane::echo_fields;
using namespace powder_burn_store;

constexpr int32_t kw_part = 10, kw_ignite = 120;
constexpr int unit_series = 166, slot_series = 102;
// Messages of this module.
constexpr int32_t msg_no_domain = 14400;     // a grain's part carries no particles of a particle domain
constexpr int32_t msg_stiff_family = 14401;  // a stiff grain of elements other than linear hexahedra and prisms

bool g_on = false;


constexpr int32_t kFamilyNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
int32_t corner_count(int32_t family) {
  switch (family) {
    case 1: case 3: case 5: return 4;
    case 2: case 4: case 6: return 8;
    case 7: case 8: case 9: return 6;
    default: return 0;
  }
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }


// One metre per second in the model's units.
double unit_speed() {
  const int32_t s = iglobal(w::unit_system);
  return s >= 1 && s <= 8 ? keyword::unit_factor(s, 7) : 1.0;
}


}  // namespace

bool powder_burn_domain_on() {
  // A continued run finds the set-up in the restored store.
  if (!g_on && iglobal(w::powder_burn) == 1 && iglobal(w::gas_grid) != 1 && db_segment(ip_pburn_idata).count >= 100 &&
      db_segment(ip_pburn_idata)(1) >= 1)
    g_on = true;
  return g_on;
}

void init_powder_burn_domain() {
  g_on = false;
  const int32_t nodes = iglobal(w::node_count), nfaces = iglobal(w::face_count), parts = iglobal(w::part_count);
  grow("ip_pburn_idata", "i", 100);
  grow("ip_pburn_rdata", "r", 100);
  // Node marks: the (material, part) of the powder elements at each corner.
  std::vector<int32_t> mark_mat(static_cast<size_t>(nodes) + 1, 0), mark_part(static_cast<size_t>(nodes) + 1, 0);
  mark_powder_nodes({1, 2, 3, 4, 5, 6, 7, 8, 9}, corner_count, mark_mat, mark_part);
  // Grains by fronts from the lowest unassigned marked node; every element
  // at a front node joins the grain, whatever its material, and its marked
  // nodes form the next front.
  auto ccon1 = db_segment(ip_node_ccon1), ccon2 = db_segment(ip_node_ccon2);
  std::vector<int32_t> node_grain(static_cast<size_t>(nodes) + 1, 0);
  std::vector<std::vector<Elem>> grain_elems;
  std::vector<int32_t> grain_mat, grain_part;
  std::vector<std::vector<char>> taken(10);
  for (int32_t f = 1; f <= 9; ++f) taken[static_cast<size_t>(f)].assign(static_cast<size_t>(std::max(iglobal(f), 0)) + 1, 0);
  for (int32_t seed = 1; seed <= nodes; ++seed) {
    if (mark_mat[static_cast<size_t>(seed)] == 0 || node_grain[static_cast<size_t>(seed)] != 0) continue;
    const int32_t g = static_cast<int32_t>(grain_elems.size()) + 1;
    grain_elems.emplace_back();
    grain_mat.push_back(mark_mat[static_cast<size_t>(seed)]);
    grain_part.push_back(mark_part[static_cast<size_t>(seed)]);
    std::vector<int32_t> front{seed}, next;
    node_grain[static_cast<size_t>(seed)] = g;
    while (!front.empty()) {
      next.clear();
      for (int32_t n : front)
        for (int32_t k = ccon1(n); k < ccon1(n + 1); ++k) {
          const int32_t e = ccon2(2 * int64_t{k} - 1), f = ccon2(2 * int64_t{k});
          if (f < 1 || f > 9) continue;
          char& t = taken[static_cast<size_t>(f)][static_cast<size_t>(e)];
          if (t == 0) {
            t = 1;
            grain_elems.back().push_back({e, f});
          }
          int32_t all[64];
          element_nodes(e, f, all);
          for (int q = 0; q < kFamilyNodes[f]; ++q) {
            const int32_t m = all[q];
            if (m < 1 || mark_mat[static_cast<size_t>(m)] == 0 || node_grain[static_cast<size_t>(m)] != 0) continue;
            node_grain[static_cast<size_t>(m)] = g;
            next.push_back(m);
          }
        }
      front.swap(next);
    }
  }
  const int32_t G = static_cast<int32_t>(grain_elems.size());
  int64_t m_total = 0;
  for (auto& list : grain_elems) {
    std::sort(list.begin(), list.end(), [](const Elem& a, const Elem& b) {
      return element_i2u(a.e, a.f) < element_i2u(b.e, b.f);
    });
    m_total += static_cast<int64_t>(list.size());
  }
  grow("ip_pburn_igrain", "i", int64_t{kGrainInts} * G);
  grow("ip_pburn_rgrain", "r", int64_t{kGrainReals} * G);
  grow("ip_pburn_ptr_node", "i", int64_t{G} + 1);
  grow("ip_pburn_ptr_element", "i", int64_t{G} + 1);
  grow("ip_pburn_element", "i", 2 * m_total);
  grow("ip_pburn_ip_vol", "s", m_total);
  grow("ip_pburn_n2g", "i", nodes);
  grow("ip_pburn_rface", "s", nfaces);
  grow("ip_pburn_dimp", "s", nodes);
  // Grain lists: elements by user id; their nodes take the grain.
  auto ptr_e = db_segment(ip_pburn_ptr_element), ptr_n = db_segment(ip_pburn_ptr_node);
  auto elist = db_segment(ip_pburn_element);
  auto ipvol = db_segment(ip_pburn_ip_vol);
  auto n2g = db_segment(ip_pburn_n2g);
  std::fill(n2g.begin(), n2g.end(), 0);
  idata(1) = G;
  rdata(2) = 0.0;
  int64_t at = 0;
  for (int32_t g = 1; g <= G; ++g) {
    ig(g, 1) = grain_mat[static_cast<size_t>(g - 1)];
    ig(g, 6) = grain_part[static_cast<size_t>(g - 1)];
    const double* P = db_span(ip_mat_parm, 200 * (int64_t{ig(g, 1)} - 1) + 1, 200);
    rg(g, 7) = P[8];
    // A stiff grain takes its receded shape as reference, which linear
    // hexahedra and prisms carry on both paths.
    if (P[1] != 0.0)
      for (const Elem& x : grain_elems[static_cast<size_t>(g - 1)])
        if (x.f != 2 && x.f != 7) stop(kw_part, element_pid(x.e, x.f), 1, 2, msg_stiff_family);
    ptr_e(g) = static_cast<int32_t>(at) + 1;
    for (const Elem& x : grain_elems[static_cast<size_t>(g - 1)]) {
      ++at;
      elist(2 * at - 1) = x.e;
      elist(2 * at) = x.f;
      ipvol(at) = static_cast<float>(ip_volume_min(x.e, x.f));
      rdata(2) += element_mass(x.e, x.f) * P[8];
      int32_t all[64];
      element_nodes(x.e, x.f, all);
      for (int q = 0; q < kFamilyNodes[x.f]; ++q)
        if (all[q] >= 1) n2g(all[q]) = g;
      // The first point's state variable 1 holds for all points and the grain.
      double T = 0.0;
      get_history_variable(x.e, x.f, 1, 1, T);
      for (int32_t q = 1; q <= iglobal(259 + x.f); ++q) store_history_variable(x.e, x.f, q, 1, T);
      rg(g, 9) = T;
    }
    ptr_e(g + 1) = static_cast<int32_t>(at) + 1;
  }
  std::vector<int32_t> grain_nodes;
  int64_t nat = 0;
  for (int32_t g = 1; g <= G; ++g) {
    ptr_n(g) = static_cast<int32_t>(nat) + 1;
    for (int32_t n = 1; n <= nodes; ++n)
      if (n2g(n) == g) grain_nodes.push_back(n), ++nat;
    ptr_n(g + 1) = static_cast<int32_t>(nat) + 1;
  }
  grow("ip_pburn_node", "i", nat);
  {
    auto nlist = db_segment(ip_pburn_node);
    for (int64_t k = 0; k < nat; ++k) nlist(k + 1) = grain_nodes[static_cast<size_t>(k)];
  }
  ptr_n = db_segment(ip_pburn_ptr_node);
  // The grain mass: its nodes' masses.
  {
    const auto mass = db_segment(ip_node_mass);
    const auto nlist = db_segment(ip_pburn_node);
    for (int32_t g = 1; g <= G; ++g) {
      double M = 0.0;
      for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) M += mass(nlist(k));
      rg(g, 8) = M;
    }
  }
  // Text series: the unit line and the grain legend.
  if (iglobal(w::run_report) == 1) {
    korvane::ascii_open(unit_series, korvane::file_name_path(slot_series), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(unit_series);
    const std::string rule = "#--------------------------------------------------------------|--------|";
    korvane::ascii_write_line(unit_series, rule);
    korvane::ascii_write_line(unit_series, "#                            title                             |   id   |");
    korvane::ascii_write_line(unit_series, rule);
    for (int32_t g = 1; g <= G; ++g)
      korvane::ascii_write(unit_series, "(a2,a60,i10)", std::string("#%"), keyword::pad(std::to_string(g), 60), g);
    korvane::ascii_write(unit_series, "(a2,a60,i10)", std::string("#%"), keyword::pad("TOTAL", 60), int32_t{0});
    korvane::ascii_write_line(unit_series, "#");
  }
  // Run report.
  korvane::write_iinfo("[ POWDER BURN ]", 0, 15, 0);
  korvane::write_blank();
  for (int32_t p = 1; p <= parts; ++p) {
    if (part_mtype(p) != 39) continue;
    int32_t count = 0;
    for (int32_t g = 1; g <= G; ++g)
      if (ig(g, 6) == p) ++count;
    echo_i("  Part ID", part_i2u(p));
    echo_i("  Number of grains", count);
    echo_i("  Number of particles", static_cast<int32_t>(std::lround(db_word(ip_part_rdata, 1000 * int64_t{p - 1} + 121))));
    korvane::write_blank();
  }
  // Ignition: the first grain node strictly inside an ignition radius.
  {
    const init_mesh::Records rec(kw_ignite);
    const auto x = db_segment(ip_node_coord);
    const auto nlist = db_segment(ip_pburn_node);
    for (int32_t i = 1; i <= rec.count; ++i) {
      const double px = rec.r(i, 1);
      if (px == -1e20) break;
      const double p[3] = {px, rec.r(i, 2), rec.r(i, 3)};
      for (int32_t g = 1; g <= G; ++g)
        for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
          const int32_t n = nlist(k);
          double d2 = 0.0;
          for (int a = 0; a < 3; ++a) d2 += (x(3 * int64_t{n - 1} + a + 1) - p[a]) * (x(3 * int64_t{n - 1} + a + 1) - p[a]);
          if (!(std::sqrt(d2) < rec.r(i, 5))) continue;
          ig(g, 5) = -1;
          rg(g, 9) = rec.r(i, 6);
          rg(g, 20) = rec.r(i, 4);
          rg(g, 21) = rec.r(i, 7);
          rg(g, 22) = rec.r(i, 8) != 0.0 ? rec.r(i, 8) : 1.0;
          break;
        }
    }
  }
  // Each grain's part carries particles of the particle domain: the slot
  // of the domain whose id is the part's.
  {
    const auto ipart = db_segment(ip_pdomain_ipart);
    const int64_t slots = std::min<int64_t>(100, ipart.count / 10);
    for (int32_t g = 1; g <= G; ++g) {
      const int32_t uid = part_i2u(ig(g, 6));
      ig(g, 2) = 0;
      for (int64_t k = 1; k <= slots && ig(g, 2) == 0; ++k)
        if (ipart(10 * (k - 1) + 1) == uid) ig(g, 2) = static_cast<int32_t>(k);
      if (ig(g, 2) == 0) stop(kw_part, ig(g, 6), 1, 1, msg_no_domain);
    }
  }
  g_on = G > 0;
}

void powder_burn_update_geometry() {
  const int32_t G = idata(1);
  const double dt = rglobal(w::dt), t = rglobal(w::time), u = unit_speed();
  auto ptr_e = db_segment(ip_pburn_ptr_element), ptr_n = db_segment(ip_pburn_ptr_node);
  auto elist = db_segment(ip_pburn_element), nlist = db_segment(ip_pburn_node);
  const auto ipvol = db_segment(ip_pburn_ip_vol);
  auto rface = db_segment(ip_pburn_rface);
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto fnorm = db_segment(ip_face_norm), fcen = db_segment(ip_face_center);
  const auto nnorm = db_segment(ip_node_norm);
  const auto next = db_segment(ip_node_ext);
  const auto free = db_segment(ip_node_free);
  const bool has_free = free.count >= iglobal(w::node_count);
  auto x = db_segment(ip_node_coord), disp = db_segment(ip_node_disp);
  static std::vector<int32_t> faces;
  const bool due = series_due();
  for (int32_t g = 1; g <= G; ++g) {
    double volume = 0.0, burn_area = 0.0;
    for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
      const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
      if (element_fail(e, f) == 1) continue;
      volume += element_volume(e, f);
    }
    for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
      const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
      if (element_fail(e, f) == 1) continue;
      if (ip_volume_min(e, f) < 0.01 * ipvol(k)) {
        erode_element(e, f, 3);
        continue;
      }
      int32_t fl[6], nf = 0;
      element_face_list(e, f, fl, nf);
      for (int q = 0; q < nf; ++q)
        if (fl[q] >= 1 && ext(fl[q]) != 0) burn_area += area(fl[q]);
    }
    if (volume > 0.0) {
      rg(g, 6) = t * u;
      for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
        const int32_t n = nlist(k);
        if (next(n) == 0 || (has_free && free(n) != 0)) continue;
        const double* nn = &nnorm(3 * int64_t{n - 1} + 1);
        int32_t count = 0;
        get_faces_using_node(n, faces, count);
        double concave = 1.0, convex = 1.0;
        for (int32_t q = 0; q < count; ++q) {
          const int32_t fc = faces[static_cast<size_t>(q)];
          if (ext(fc) == 0) continue;
          rface(fc) = static_cast<float>(u);
          const double* fnv = &fnorm(3 * int64_t{fc - 1} + 1);
          const double c = dot3(nn, fnv);
          if (c < 0.01) continue;
          double d[3];
          for (int a = 0; a < 3; ++a) d[a] = fcen(3 * int64_t{fc - 1} + a + 1) - x(3 * int64_t{n - 1} + a + 1);
          const double l = std::sqrt(dot3(d, d));
          if (l > 0.0)
            for (double& v : d) v /= l;
          const double nd = dot3(nn, d);
          if (nd < 0.0 && c < 0.8) concave = std::max(concave, std::min(1.0 / c, 1.75));
          if (nd >= 0.0) convex = std::max(0.57, std::min(convex, 0.99 * c));
        }
        const double s = convex * concave * u * dt;
        for (int a = 0; a < 3; ++a) {
          x(3 * int64_t{n - 1} + a + 1) -= nn[a] * s;
          disp(3 * int64_t{n - 1} + a + 1) -= nn[a] * s;
        }
      }
    }
    // A stiff grain takes its receded shape as its reference, as the GPU
    // engine does with the new initial coordinates.
    if (volume > 0.0 && dt > 0.0 && db_word(ip_mat_parm, 200 * (int64_t{ig(g, 1)} - 1) + 2) != 0.0)
      for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
        const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
        if (element_fail(e, f) == 1) continue;
        double ratio = 1.0;
        element_set_inifmat(e, f, ratio);
      }
    rg(g, 1) = volume;
    rg(g, 5) = burn_area;
    if (due) korvane::ascii_write(unit_series, "(e13.6,i10,3e13.6)", t, g, rg(g, 6), volume, burn_area);
  }
}
