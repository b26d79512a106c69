/*
 * Samples a cylinder about the e3 axis of a coordinate system and evaluates an energy release
 * integral on it at output times. Setup goes over the keyword entries in two passes: the first
 * searches for a grid spacing, the second lays the same grid again, binds its points to
 * integration points and stores them. The writer walks the point range of an entry, sums energy
 * density and traction terms over the cylinder and divides by the thickness. Two records of 100
 * words per entry and the shared point list link setup to output, so both passes must come before
 * the writer.
 */
#include "solver/output/output_j_integral.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/output/output_section.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/coordinate_system.h"

namespace korvane {

namespace {

constexpr int kKeyword = kw_output_j_integral;
constexpr int kUnit = 140;
constexpr int kSlot = 61;
// Stride of the integer and the real record alike: entry k, counted from 1, starts at kWords * (k
// - 1).
constexpr int kWords = 100;
constexpr int kAll = 100;
constexpr double kTwoPi = 6.283185307179586;
// A cylinder whose hosts can not hold the points asked for stops refining
// once a finer grid finds no more points, or after this many grids.
constexpr int kMaxRefinements = 60;

const char* const kRule =
    "#------------------------------------------------------------------------------------------------------|--------|";
const char* const kHead =
    "#                                                title                                                 |   id   |";

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A sampling point after binding: element index, family, integration point counted from 1, and the
// number of grid points that landed there. Weight 0 marks a merged duplicate or padding.
struct Record {
  int32_t element, family, point, weight;
};

struct Axes {
  double o[3], e1[3], e2[3], e3[3];
};

// The axes are fetched anew on each call rather than stored, so the writer needs no more than the
// system id kept in iw[3].
Axes axes_of(int csys_id) {
  Axes a{};
  double u[3];
  int kind = 0;
  get_csys_data(csys_id, 1, kKeyword, kind, a.o, a.e1, a.e2, a.e3, u);
  return a;
}

void echo(int id, const std::string& title, int entity_type, int entity_id, int csys_id, double radius,
          double thickness, int kept) {
  using init_mesh::lab;
  char entity[21] = {};
  get_entity_type(entity_type, entity);
  std::string entity_name(entity, 20);
  // On an all-blank string find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  entity_name.erase(entity_name.find_last_not_of(' ') + 1);
  std::string shown = title;
  shown.erase(shown.find_last_not_of(' ') + 1);
  write_iinfo(lab("  J-INTEGRAL ID"), id, 30, 1);
  write_cinfo(lab("  TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
  write_cinfo(lab("  Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
  write_iinfo(lab("  Entity ID"), entity_id == -100 ? 0 : entity_id, 30, 1);
  write_iinfo(lab("  Coordinate system ID"), csys_id, 30, 1);
  write_rinfo(lab("  Radius"), radius, 30);
  write_rinfo(lab("  Thickness"), thickness, 30);
  write_iinfo(lab("  Number of sampling points"), kept, 30, 1);
  write_blank();
}

}  // namespace

void init_j_integral(std::int32_t& records, std::int32_t pass) {
  const init_mesh::Records rec(kKeyword);
  const int n = iglobal(w::j_integral_records);
  records = 0;
  if (n <= 0) return;
  if (pass == 1) {
    write_iinfo("[ OUTPUT J-INTEGRAL ]", 0, 21, 0);
    write_blank();
  }
  auto idata = init_mesh::size_segment(ip_jintegral_idata, int64_t{kWords} * n);
  auto rdata = init_mesh::size_segment(ip_jintegral_rdata, int64_t{kWords} * n);
  std::vector<Record> stored;
  const auto coord = db_segment(ip_node_coord);
  for (int k = 1; k <= n; ++k) {
    int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    double* rw = rdata.data() + int64_t{kWords} * (k - 1);
    const int id = rec.i(k, 1), entity_type = rec.i(k, 2), entity_id = rec.i(k, 3), csys_id = rec.i(k, 4);
    const double R = rec.r(k, 1);
    double T = rec.r(k, 2);
    int wanted = rec.i(k, 5);
    // A count of 0 means 10000 points. A negative count lays no grid, since the refinement loop
    // requires wanted >= 1.
    if (wanted == 0) wanted = 10000;
    iw[0] = id;
    // Undefined ids are named at their fields (the line after the title).
    error_code(kKeyword, k, 1, 4);
    const Axes a = axes_of(csys_id);
    std::string title;
    int32_t nonblank = 0;
    set_title(rec.text(k, 160), title, nonblank, 160);
    title = title_adjust(title, id, 160);
    if (pass == 1 && iglobal(w::run_report) == 1) {
      if (k == 1 && ascii_open(kUnit, file_name_path(kSlot), AsciiStatus::unknown)) {
        write_unit_system_out(kUnit);
        ascii_write_line(kUnit, kRule);
        ascii_write_line(kUnit, kHead);
        ascii_write_line(kUnit, kRule);
      }
      write_entity_row(kUnit, title.substr(0, 100), 100, id);
      if (k == n) ascii_write_line(kUnit, "#");
    }
    // First point of the entry in the shared list, counted from 1; iw[2] is the last. After 40
    // earlier points, 25 new ones give the range 41 to 65, and none give 41 to 40, which the
    // writer's loop skips.
    iw[1] = records + 1;

    // Hosts: elements of the entity that the cylinder passes through, in
    // ascending user id, and the axial range they span.
    std::vector<std::pair<int32_t, std::pair<int, int>>> hosts;
    double z0 = 1e20, z1 = -1e20;
    std::vector<int> marks;
    error_code(kKeyword, k, 1, 3);
    for (int f = 1; f <= 9; ++f) {
      const int count = iglobal(f);
      if (count <= 0) continue;
      marks.assign(static_cast<size_t>(count) + 1, 0);
      if (entity_type == kAll) std::fill(marks.begin(), marks.end(), 1);
      else {
        int eid = entity_id;
        mark_elements_in_set(entity_type, eid, f, marks.data(), kKeyword);
      }
      for (int e = 1; e <= count; ++e) {
        // Elements count from 1 but their marks from 0, so element e is looked up at e - 1.
        if (marks[static_cast<size_t>(e - 1)] == 0) continue;
        int32_t nodes[64] = {};
        element_nodes(e, f, nodes);
        double rmin = 1e20, rmax = -1e20, zmin = 1e20, zmax = -1e20;
        for (int j = 0; j < 64 && nodes[j] != 0; ++j) {
          const double* x = coord.data() + 3LL * (nodes[j] - 1);
          const double d[3] = {x[0] - a.o[0], x[1] - a.o[1], x[2] - a.o[2]};
          const double z = dot(d, a.e3);
          // For a node on the axis, rounding can make the difference slightly negative; without
          // the max the square root would give NaN.
          const double rho = std::sqrt(std::max(dot(d, d) - z * z, 0.0));
          rmin = std::min(rmin, rho), rmax = std::max(rmax, rho), zmin = std::min(zmin, z), zmax = std::max(zmax, z);
        }
        // The node radii must enclose R: with R = 2, an element whose nodes span 1.5 to 2.5 stays
        // and one spanning 2.1 to 3 is dropped.
        if (!(rmin <= R && R <= rmax)) continue;
        z0 = std::min(z0, zmin), z1 = std::max(z1, zmax);
        hosts.push_back({element_i2u(e, f), {e, f}});
      }
    }
    // The first host that holds a point takes it, so this order settles which element owns a point
    // on a shared face.
    std::sort(hosts.begin(), hosts.end());
    const double L = hosts.empty() ? 0.0 : z1 - z0;
    const double A = kTwoPi * R * L;

    // Grid on the cylinder, refined until it finds the points asked for. Each
    // angle is laid once and each point sits at the middle of its axial
    // strip, so the points share the area A evenly.
    double m = pass == 1 ? (wanted >= 1 && A > 0 ? std::sqrt(A / static_cast<float>(wanted)) : 0.0) : rw[99];
    int found = 0, nc = 1, na = 1, previous = -1;
    std::vector<Record> laid;
    for (int refinement = 0; wanted >= 1 && m > 0 && !hosts.empty(); ++refinement) {
      nc = static_cast<int>(std::floor(kTwoPi * R / m)) + 1;
      na = static_cast<int>(std::floor(L / m)) + 1;
      laid.clear();
      for (int i = 1; i <= nc; ++i) {
        // The last angle is the full turn and stands in for angle 0. With nc = 4 the angles are
        // 90, 180, 270 and 360 degrees.
        const double theta = static_cast<float>(i) * kTwoPi / static_cast<float>(nc);
        double p0[3];
        for (int c = 0; c < 3; ++c) p0[c] = a.o[c] + R * std::cos(theta) * a.e1[c] + R * std::sin(theta) * a.e2[c];
        for (int j = 1; j <= na; ++j) {
          const double z = (static_cast<double>(j) - 0.5) * L / na + z0;
          const double p[3] = {p0[0] + z * a.e3[0], p0[1] + z * a.e3[1], p0[2] + z * a.e3[2]};
          for (const auto& h : hosts) {
            const int e = h.second.first, f = h.second.second;
            if (!element_hosts_point(e, f, p)) continue;
            laid.push_back({e, f, nearest_integration_point(e, f, p), 1});
            break;
          }
        }
      }
      found = static_cast<int>(laid.size());
      rw[99] = m;
      // Pass 2 lays one grid. Because previous starts at -1, a first grid that finds nothing still
      // gets a finer second one; a second empty grid ends the search.
      if (pass == 2 || found >= wanted || found <= previous || refinement >= kMaxRefinements) break;
      previous = found;
      // The spacing shrinks by the root of the hit ratio and a further tenth: 2500 of 10000 points
      // give 0.5 * 0.9 = 0.45. The floor of 0.2 limits one step to 0.18, also when nothing was
      // found.
      m = m * std::max(static_cast<double>(std::sqrt(static_cast<float>(found) / static_cast<float>(wanted))), 0.2) * 0.9;
    }
    records += found;
    iw[2] = records;
    iw[3] = csys_id;
    // Share of one grid point. Points without a host count in the division too, so they lower the
    // summed area instead of enlarging the share of the others.
    rw[0] = A / static_cast<double>(static_cast<float>(nc) * static_cast<float>(na));
    rw[1] = R;
    if (T == 0.0) T = L;
    rw[2] = T;
    if (pass == 2) {
      // Grid points bound to the same integration point become one record: three of them leave
      // weights 3, 0 and 0, so the writer evaluates the point once with three shares of area.
      for (size_t p = 0; p < laid.size(); ++p) {
        if (laid[p].weight == 0) continue;
        for (size_t q = p + 1; q < laid.size(); ++q)
          if (laid[q].weight != 0 && laid[q].element == laid[p].element && laid[q].family == laid[p].family &&
              laid[q].point == laid[p].point)
            laid[p].weight += 1, laid[q].weight = 0;
      }
      int kept = 0;
      for (const Record& r : laid)
        if (r.weight != 0) stored.push_back(r), ++kept;
      // Zero records fill the places of merged points. Without them the later entries would no
      // longer start at their iw[1], which counts the points before merging.
      for (int j = kept; j < found; ++j) stored.push_back({0, 0, 0, 0});
      echo(id, title, entity_type, entity_id, csys_id, R, T, kept);
    }
  }
  if (pass == 2) {
    auto list = init_mesh::size_segment(ip_jintegral_ip, 4 * static_cast<int64_t>(stored.size()));
    for (size_t r = 0; r < stored.size(); ++r) {
      list.data()[4 * r] = stored[r].element;
      list.data()[4 * r + 1] = stored[r].family;
      list.data()[4 * r + 2] = stored[r].point;
      list.data()[4 * r + 3] = stored[r].weight;
    }
  }
}

void j_integral_output() {
  const int n = iglobal(w::j_integral_records);
  if (n <= 0) return;
  const auto idata = db_segment(ip_jintegral_idata);
  const auto rdata = db_segment(ip_jintegral_rdata);
  const auto list = db_segment(ip_jintegral_ip);
  if (idata.count < int64_t{kWords} * n || rdata.count < int64_t{kWords} * n) return;
  for (int k = 0; k < n; ++k) {
    const int32_t* iw = idata.data() + int64_t{kWords} * k;
    const double* rw = rdata.data() + int64_t{kWords} * k;
    const Axes a = axes_of(iw[3]);
    const double* e[3] = {a.e1, a.e2, a.e3};
    double sum = 0.0, area = 0.0;
    for (int64_t r = iw[1]; r <= iw[2] && 4 * r <= list.count; ++r) {
      const int32_t* rec = list.data() + 4 * (r - 1);
      // Padding follows the kept records of an entry, so the first zero weight ends its list.
      if (rec[3] == 0) break;
      const int el = rec[0], fam = rec[1], q = rec[2];
      double s[6] = {}, F[9] = {}, x[3] = {};
      float energy[64] = {};
      get_stress_tensor_global(el, fam, q, s);
      get_element_internal_energy(el, fam, energy);
      get_deformation_gradient(el, fam, q, F);
      ip_coord(el, fam, q, x);
      const double V = ip_volume(el, fam, q);
      double rad[3] = {x[0] - a.o[0], x[1] - a.o[1], x[2] - a.o[2]};
      const double z = dot(rad, a.e3);
      // Taking off the axial part leaves the outward normal of the cylinder at this point, which
      // is then scaled to unit length unless the point lies on the axis.
      for (int c = 0; c < 3; ++c) rad[c] -= z * a.e3[c];
      const double len = std::sqrt(dot(rad, rad));
      if (len > 0.0)
        for (double& c : rad) c /= len;
      const double c1 = dot(rad, a.e1), c2 = dot(rad, a.e2);
      // F (column-major) and sigma in the local axes.
      auto Fl = [&](int i, int j) {
        double v = 0.0;
        for (int r2 = 0; r2 < 3; ++r2)
          for (int c = 0; c < 3; ++c) v += e[i][r2] * F[r2 + 3 * c] * e[j][c];
        return v;
      };
      const double S[9] = {s[0], s[3], s[5], s[3], s[1], s[4], s[5], s[4], s[2]};
      auto Sl = [&](int i, int j) {
        double v = 0.0;
        for (int r2 = 0; r2 < 3; ++r2)
          for (int c = 0; c < 3; ++c) v += e[i][r2] * S[3 * r2 + c] * e[j][c];
        return v;
      };
      // F minus the identity is the displacement gradient; its first column in local axes is the
      // change of displacement along e1.
      const double g[3] = {Fl(0, 0) - 1.0, Fl(1, 0), Fl(2, 0)};
      // Traction on the cylinder, sigma times the normal (c1, c2, 0); the normal has no e3 part,
      // so Sl(2, 2) is not needed.
      const double t[3] = {c1 * Sl(0, 0) + c2 * Sl(0, 1), c1 * Sl(0, 1) + c2 * Sl(1, 1), c1 * Sl(0, 2) + c2 * Sl(1, 2)};
      const double dA = rec[3] * rw[0];
      area += dA;
      // Energy divided by volume gives the density at the point; q counts from 1, the energy array
      // from 0.
      const double W = V > 0.0 ? static_cast<double>(energy[q - 1]) / V : 0.0;
      // The J-integrand, W n1 - t . du/dx1, with e1 as the direction of crack growth. It is summed
      // over a surface, so the division by rw[2] below turns it into a value per unit length of
      // front.
      sum += (W * c1 - dot(g, t)) * dA;
    }
    const double J = rw[2] != 0.0 ? sum / rw[2] : 0.0;
    ascii_write(kUnit, "(e13.6,i10,2e13.5)", rglobal(w::time), iw[0], J, area);
  }
}

// Initialising this constant installs the writer in the table of row writers, so no setup routine
// here has to do it.
const bool j_integral_writer_registered = [] {
  ascii_row_writers().j_integral_output = j_integral_output;
  return true;
}();

}  // namespace korvane
