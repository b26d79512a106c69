// Frequency cut-off (*FREQUENCY_CUTOFF): the elements and rebar trusses of
// a region report a target step above their own critical step, and in
// exchange the nodal accelerations of the region are filtered in space
// every step: the masses
// and forces of the region's nodes are spread onto a regular averaging grid
// whose cell edge is a few target-step wave travels, and every node takes a
// blend of its own acceleration (weight xi) and the grid average at its
// position (weight 1 - xi), with xi = (dt / T)^2 / 2 from the smallest
// member step dt and the effective target T.
#include "solver/step/frequency_cutoff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace {

constexpr int32_t kKeyword = preprocess::kw::frequency_cutoff;
constexpr int32_t kParticleKeyword = 47;
constexpr int64_t kWords = 100;
constexpr int kUnit = 156;
constexpr int kFileSlot = 84;
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

struct Store {
  int32_t commands = 0;
  int32_t* idata = nullptr;
  double* rdata = nullptr;
  int32_t* e2i = nullptr;
  double* xi = nullptr;
  int64_t ids = 0;
};

Store store() {
  Store s;
  s.commands = iglobal(w::freq_cut_count);
  if (s.commands <= 0) return s;
  s.idata = seg::optional(ip_freq_cut_idata, kWords * s.commands);
  s.rdata = seg::optional(ip_freq_cut_rdata, kWords * s.commands);
  s.ids = iglobal(w::largest_element_id);
  s.e2i = seg::optional(ip_freq_cut_e2i, s.ids);
  s.xi = seg::optional(ip_freq_cut_xi, s.ids);
  if (s.idata == nullptr || s.rdata == nullptr) s.commands = 0;
  return s;
}

// Element memberships of command d switched on (mode 1) or off (mode 0).
void freq_cut_activate(int32_t* e2i, int64_t ids, int32_t d, int mode) {
  if (e2i == nullptr) return;
  for (int64_t k = 0; k < ids; ++k) {
    if (mode == 1 && e2i[k] == -d) e2i[k] = d;
    if (mode == 0 && e2i[k] == d) e2i[k] = -d;
  }
}

bool output_step() {
  return rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time);
}

// Words of a command's real record (0-based) past those of the set-up: the
// energy the filter has taken out of the motion of its nodes over the run,
// and the averaging grid of the command's last filter step with the factors
// it blended with (word 29 is 1 while that grid acts), from which the energy
// report evaluates the non-physical kinetic energy of its own velocities.
constexpr int kTaken = 19;
constexpr int kGridOrigin = 20, kGridEdge = 23, kGridCounts = 24, kGridXi = 27, kGridReduction = 28, kGridActs = 29;
// Word 31 is 1 while the filter acted in its last step; word 32 sums the
// kinetic energy its blend took on at the velocities of the steps in which it
// started acting, less what it held when it stopped: the effective mass of
// the blend switched on (or off) under moving nodes.
constexpr int kActed = 30, kSupplied = 31;

// The averaging grid of one filter step: origin, cell edge and cell counts.
struct Grid {
  double origin[3];
  double h;
  int64_t nc[3];
  int64_t vertices() const { return (nc[0] + 1) * (nc[1] + 1) * (nc[2] + 1); }
  int64_t cells() const { return nc[0] * nc[1] * nc[2]; }
  int64_t vertex(int64_t i, int64_t j, int64_t k) const { return i + (nc[0] + 1) * (j + (nc[1] + 1) * k); }
};

// Trilinear weights of a point: the 8 corner vertices, their weights, and
// the cell that holds the point.
int64_t locate(const Grid& g, const double* x, int64_t* base, double* wts) {
  double fr[3];
  int64_t ijk[3];
  for (int c = 0; c < 3; ++c) {
    const double u = (x[c] - g.origin[c]) / g.h;
    int64_t i = static_cast<int64_t>(std::floor(u));
    i = std::clamp<int64_t>(i, 0, g.nc[c] - 1);
    ijk[c] = i;
    fr[c] = u - static_cast<double>(i);
  }
  for (int corner = 0; corner < 8; ++corner) {
    const int a0 = corner & 1, a1 = (corner >> 1) & 1, a2 = (corner >> 2) & 1;
    base[corner] = g.vertex(ijk[0] + a0, ijk[1] + a1, ijk[2] + a2);
    wts[corner] = (a0 ? fr[0] : 1.0 - fr[0]) * (a1 ? fr[1] : 1.0 - fr[1]) * (a2 ? fr[2] : 1.0 - fr[2]);
  }
  return ijk[0] + g.nc[0] * (ijk[1] + g.nc[1] * ijk[2]);
}

// Edge sums of the velocity gradient of a cell: G[i][j] sums, over the 4
// edges along axis j, the upper less the lower corner velocity i.
void cell_gradient(const Grid& g, const double* velo, int64_t i0, int64_t j0, int64_t k0, double (&G)[3][3]) {
  for (auto& row : G) row[0] = row[1] = row[2] = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    const int a[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
    const double* pv = velo + 4 * g.vertex(i0 + a[0], j0 + a[1], k0 + a[2]);
    for (int i = 0; i < 3; ++i)
      for (int jj = 0; jj < 3; ++jj) G[i][jj] += (a[jj] ? 1.0 : -1.0) * pv[i];
  }
}

// Momentum and mass of the nodes spread onto the grid's vertices (then
// divided into vertex velocities) and the node masses of every cell.
template <class Skipped>
void spread_velocities(const Grid& g, const int32_t* list, int32_t first, int32_t last, const Skipped& skipped,
                       const double* x, const double* v, const double* mass, double* velo, double* cmass) {
  const int64_t vertices = g.vertices();
  std::fill_n(velo, 4 * vertices, 0.0);
  std::fill_n(cmass, g.cells(), 0.0);
  for (int32_t j = first; j <= last; ++j) {
    const int32_t k = list[j - 1];
    if (skipped(k)) continue;
    int64_t vert[8];
    double wts[8];
    const int64_t cell = locate(g, x + 3 * int64_t{k - 1}, vert, wts);
    const double m = mass[k - 1];
    for (int corner = 0; corner < 8; ++corner) {
      double* pv = velo + 4 * vert[corner];
      for (int c = 0; c < 3; ++c) pv[c] += wts[corner] * m * v[3 * int64_t{k - 1} + c];
      pv[3] += wts[corner] * m;
    }
    cmass[cell] += m;
  }
  for (int64_t q = 0; q < vertices; ++q)
    for (int c = 0; c < 3; ++c) velo[4 * q + c] /= std::max(velo[4 * q + 3], 1e-20);
}

// Non-physical kinetic energy of a grid blended with factor xi and reduction
// red, from the vertex velocities and cell masses of spread_velocities.
double cut_energy(const Grid& g, double xi, double red, const int32_t* list, int32_t first, int32_t last,
                  const double* v, const double* mass, const double* velo, const double* cmass) {
  double energy = 0.0;
  if (red < 1.0)
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      const double* vk = v + 3 * int64_t{k - 1};
      energy += 0.5 * (1.0 / red - 1.0) * mass[k - 1] * (vk[0] * vk[0] + vk[1] * vk[1] + vk[2] * vk[2]);
    }
  for (int64_t k0 = 0; k0 < g.nc[2]; ++k0)
    for (int64_t j0 = 0; j0 < g.nc[1]; ++j0)
      for (int64_t i0 = 0; i0 < g.nc[0]; ++i0) {
        double G[3][3];
        cell_gradient(g, velo, i0, j0, k0, G);
        double q = 0.0;
        for (int i = 0; i < 3; ++i) q += (G[i][i] / 8.0) * (G[i][i] / 8.0);
        for (int i = 0; i < 3; ++i)
          for (int jj = i + 1; jj < 3; ++jj) q += 0.5 * ((G[i][jj] + G[jj][i]) / 8.0) * ((G[i][jj] + G[jj][i]) / 8.0);
        energy += 0.5 * (1.0 / xi - 1.0) * red * cmass[i0 + g.nc[0] * (j0 + g.nc[1] * k0)] * q;
      }
  return energy;
}

// Kinetic energy the blend holds in the motion of its nodes. The blend gives
// the free directions the accelerations r (xi M^-1 + (1 - xi) N W^-1 N^T) f
// of their forces f: N the nodes' trilinear weights on the grid, W the vertex
// weights (the spread masses and the background's), M the node masses. That
// is the response of an effective mass M_eff, symmetric and above M, and the
// energy held is v (M_eff - M) v / 2. With y = W^-1 N^T M_eff v from
// (W + (1 - xi) / xi N^T M N) y = N^T M v / (r xi), solved by conjugate
// gradients, v M_eff v = v M v / (r xi) - r (1 - xi) y . N^T M v / (r xi).
template <class Skipped>
double held_energy(const Grid& g, double xi, double red, double rho, const int32_t* list, int32_t first,
                   int32_t last, const Skipped& skipped, const double* x, const double* v, const double* mass,
                   const int32_t* bc) {
  if (!(xi > 0.0) || !(red > 0.0)) return 0.0;
  const int64_t nv = g.vertices();
  static std::vector<double> W, b, y, res, z, p, Kp, diag;
  for (auto* a : {&W, &b, &y, &res, &z, &p, &Kp, &diag}) a->assign(static_cast<std::size_t>(nv), 0.0);
  const double h3 = g.h * g.h * g.h, c1 = (1.0 - xi) / xi;
  double energy = 0.0;
  for (int c = 0; c < 3; ++c) {
    std::fill(W.begin(), W.end(), rho * h3);
    std::fill(b.begin(), b.end(), 0.0);
    std::fill(diag.begin(), diag.end(), 0.0);
    double vmv = 0.0;
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      if (skipped(k)) continue;
      int64_t vert[8];
      double wts[8];
      locate(g, x + 3 * int64_t{k - 1}, vert, wts);
      const double m = mass[k - 1];
      const int fixed = bc != nullptr ? bc[3 * int64_t{k - 1} + c] : 0;
      for (int corner = 0; corner < 8; ++corner) W[vert[corner]] += wts[corner] * m * (1.0 + fixed / xi);
      if (fixed != 0) continue;
      const double mv = m * v[3 * int64_t{k - 1} + c];
      vmv += mv * v[3 * int64_t{k - 1} + c];
      for (int corner = 0; corner < 8; ++corner) {
        b[vert[corner]] += wts[corner] * mv / (red * xi);
        diag[vert[corner]] += c1 * m * wts[corner] * wts[corner];
      }
    }
    auto apply = [&](const std::vector<double>& in, std::vector<double>& out) {
      for (int64_t q = 0; q < nv; ++q) out[q] = W[q] * in[q];
      if (c1 == 0.0) return;
      for (int32_t j = first; j <= last; ++j) {
        const int32_t k = list[j - 1];
        if (skipped(k) || (bc != nullptr && bc[3 * int64_t{k - 1} + c] != 0)) continue;
        int64_t vert[8];
        double wts[8];
        locate(g, x + 3 * int64_t{k - 1}, vert, wts);
        double at = 0.0;
        for (int corner = 0; corner < 8; ++corner) at += wts[corner] * in[vert[corner]];
        at *= c1 * mass[k - 1];
        for (int corner = 0; corner < 8; ++corner) out[vert[corner]] += wts[corner] * at;
      }
    };
    for (int64_t q = 0; q < nv; ++q) diag[q] += W[q];
    std::fill(y.begin(), y.end(), 0.0);
    res = b;
    double rz = 0.0, bb = 0.0;
    for (int64_t q = 0; q < nv; ++q) {
      z[q] = res[q] / diag[q];
      p[q] = z[q];
      rz += res[q] * z[q];
      bb += b[q] * b[q];
    }
    for (int it = 0; it < 500 && bb > 0.0; ++it) {
      apply(p, Kp);
      double pKp = 0.0;
      for (int64_t q = 0; q < nv; ++q) pKp += p[q] * Kp[q];
      if (!(pKp > 0.0)) break;
      const double alpha = rz / pKp;
      double rr = 0.0;
      for (int64_t q = 0; q < nv; ++q) {
        y[q] += alpha * p[q];
        res[q] -= alpha * Kp[q];
        rr += res[q] * res[q];
      }
      if (rr <= 1e-24 * bb) break;
      double rz1 = 0.0;
      for (int64_t q = 0; q < nv; ++q) {
        z[q] = res[q] / diag[q];
        rz1 += res[q] * z[q];
      }
      for (int64_t q = 0; q < nv; ++q) p[q] = z[q] + rz1 / rz * p[q];
      rz = rz1;
    }
    double by = 0.0;
    for (int64_t q = 0; q < nv; ++q) by += b[q] * y[q];
    energy += 0.5 * (vmv / (red * xi) - red * (1.0 - xi) * by - vmv);
  }
  return energy;
}

}  // namespace

void init_freq_cut_stage() {
  const int32_t n = preprocess::records(kKeyword);
  iglobal(w::freq_cut_count) = std::max(n, 0);
  if (n <= 0) return;
  if (n > 1) korvane::error0(kKeyword, 2, 0, 0, 20, 1);
  const init_mesh::Records rec(kKeyword);
  const int64_t N = iglobal(w::node_count);
  const int64_t cap = std::min<int64_t>(N + 1000, 10000000);
  grow("ip_freq_cut_idata", "i", kWords * n);
  grow("ip_freq_cut_rdata", "r", kWords * n);
  // One command: its marks decide every list.
  const int32_t d = 1;
  std::string title;
  int32_t nonblank = 0;
  korvane::set_title(rec.text(d, 160), title, nonblank, 160);
  title.erase(title.find_last_not_of(' ') + 1);
  const int32_t line = 2 + (nonblank != 0 ? 1 : 0);
  const int32_t command_id = rec.i(d, 1);
  int type = rec.i(d, 2), id = rec.i(d, 3);
  const int32_t type_given = type, id_given = id;
  const int32_t switch_ms = rec.i(d, 4);
  double r[8];
  for (int k = 0; k < 8; ++k) r[k] = rec.r(d, k + 1);
  if (r[3] == 0.0) r[3] = 1e20;
  if (r[5] == 0.0) r[5] = 5.0;
  if (r[4] == 0.0) r[4] = 1e20;
  if (r[7] == 0.0) r[7] = rglobal(w::unit_density);
  int32_t fn[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const int32_t ref = static_cast<int32_t>(std::lround(rec.fcn(d, k + 1)));
    if (ref <= 0) continue;
    fn[k] = curve_u2i(ref, 0);
    if (fn[k] == 0) korvane::error1(kKeyword, d, line, 3 + k, 10, 1, ref, 0, 0);
  }
  if (preprocess::records(kParticleKeyword) > 0) korvane::error0(kKeyword, d, line, 0, 290, 1);
  std::vector<int> mark(static_cast<size_t>(std::max<int64_t>(N, 1)));
  mark_nodes_in_entity(mark.data(), type, id, 0);
  if (id == -1 || type == -1) korvane::error1(kKeyword, d, line, 2, 141, 1, id_given, 0, 0);
  int64_t listed = 0;
  for (int64_t k = 0; k < N; ++k) listed += mark[static_cast<size_t>(k)] != 0 ? 1 : 0;
  grow("ip_freq_cut_list", "i", listed);
  grow("ip_freq_cut_val", "r", 6 * cap);
  grow("ip_freq_cut_velo", "r", 4 * cap);
  grow("ip_freq_cut_mass", "r", cap);
  grow("ip_freq_cut_e2i", "i", iglobal(w::largest_element_id));
  grow("ip_freq_cut_xi", "r", iglobal(w::largest_element_id));
  grow("ip_freq_cut_r2i", "i", iglobal(w::rebar_truss_count));
  grow("ip_freq_cut_bc", "i", 3 * N);
  int32_t* idata = seg::need(ip_freq_cut_idata, kWords * n);
  double* rdata = seg::need(ip_freq_cut_rdata, kWords * n);
  int32_t* list = seg::optional(ip_freq_cut_list, listed);
  int32_t* e2i = seg::optional(ip_freq_cut_e2i, iglobal(w::largest_element_id));
  const int32_t a = r[2] == 0.0 ? 1 : 0;
  double wave = 0.0;
  int32_t nl[64];
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      element_nodes(e, f, nl);
      bool inside = true;
      for (int p = 0; p < kNodes[f] && inside; ++p) inside = nl[p] >= 1 && nl[p] <= N && mark[static_cast<size_t>(nl[p] - 1)] != 0;
      if (!inside) continue;
      wave = std::max(wave, element_speed_of_sound(e, f));
      const int32_t u = element_i2u(e, f);
      if (e2i != nullptr && u >= 1 && u <= iglobal(w::largest_element_id)) e2i[u - 1] = a == 1 ? d : -d;
      idata[14] = a;
    }
  // Rebar trusses with both end nodes in the region, and their wave speed
  // sqrt(E A L0 / m) from the reference area and length.
  if (const int32_t bars = iglobal(w::rebar_truss_count); bars > 0) {
    const int32_t* it = seg::optional(ip_rebar_itruss, 100 * int64_t{bars});
    const double* rt = seg::optional(ip_rebar_rtruss, 100 * int64_t{bars});
    int32_t* r2i = seg::optional(ip_freq_cut_r2i, bars);
    if (it != nullptr && rt != nullptr && r2i != nullptr)
      for (int64_t b = 0; b < bars; ++b) {
        const int32_t n1 = it[100 * b + 6], n2 = it[100 * b + 7];
        if (n1 < 1 || n1 > N || n2 < 1 || n2 > N || mark[static_cast<size_t>(n1 - 1)] == 0 ||
            mark[static_cast<size_t>(n2 - 1)] == 0)
          continue;
        r2i[b] = a == 1 ? d : -d;
        idata[14] = a;
        const double* q = rt + 100 * b;
        if (q[0] > 0.0) wave = std::max(wave, std::sqrt(q[1] * q[2] * q[4] / q[0]));
      }
  }
  int64_t t = 0;
  for (int64_t k = 0; k < N; ++k)
    if (mark[static_cast<size_t>(k)] != 0) list[t++] = static_cast<int32_t>(k + 1);
  idata[0] = command_id;
  idata[1] = static_cast<int32_t>(cap);
  idata[3] = fn[0];
  idata[4] = fn[1];
  idata[10] = 1;
  idata[11] = static_cast<int32_t>(listed);
  idata[12] = 1;
  idata[13] = static_cast<int32_t>(cap);
  idata[15] = switch_ms;
  rdata[1] = 1.0;
  rdata[2] = r[0];
  rdata[3] = r[7];
  rdata[4] = wave;
  rdata[5] = r[2];
  rdata[6] = r[3];
  rdata[7] = r[1];
  rdata[8] = 1e20;
  rdata[9] = r[5];
  rdata[10] = r[4];
  rdata[12] = r[6];
  if (iglobal(w::run_report) == 1 &&
      korvane::ascii_open(kUnit, korvane::file_name_path(kFileSlot), korvane::AsciiStatus::unknown, true)) {
    korvane::write_unit_system_out(kUnit);
    const std::string rule =
        "#------------------------------------------------------------------------------------------------------|--------|";
    korvane::ascii_write_line(kUnit, rule);
    korvane::ascii_write_line(
        kUnit, "#                                                title                                                 |   id   |");
    korvane::ascii_write_line(kUnit, rule);
    std::string shown = title_adjust(rec.text(d, 160), command_id, 160);
    shown.resize(100, ' ');
    korvane::ascii_write_line(kUnit, korvane::fortran_write("(a2,a100,i10)", std::string("#%"), shown, command_id));
  }
  char entity[21] = {};
  get_entity_type(type_given, entity);
  std::string entity_name(entity, 20);
  entity_name.erase(entity_name.find_last_not_of(' ') + 1);
  korvane::write_iinfo("[ FREQUENCY CUTOFF ]", 0, 20, 0);
  korvane::write_blank();
  korvane::write_iinfo("  COMMAND ID                  ", command_id, 30, 1);
  korvane::write_cinfo("  TITLE                       ", title, 30, static_cast<int32_t>(title.size()));
  korvane::write_cinfo("  Entity type                 ", entity_name, 30, static_cast<int32_t>(entity_name.size()));
  korvane::write_iinfo("  Entity ID                   ", id_given, 30, 1);
  if (fn[0] != 0)
    korvane::write_iinfo("  Target time step function   ", static_cast<int32_t>(std::lround(rec.fcn(d, 1))), 30, 1);
  else
    korvane::write_rinfo("  Target time step size       ", r[0], 30);
  if (fn[1] != 0)
    korvane::write_iinfo("  Time step scale function    ", static_cast<int32_t>(std::lround(rec.fcn(d, 2))), 30, 1);
  else
    korvane::write_rinfo("  Time step scale factor      ", r[1], 30);
  korvane::write_rinfo("  Activation time             ", r[2], 30);
  korvane::write_rinfo("  Deactivation time           ", r[3], 30);
  korvane::write_iinfo("  Number of nodes             ", static_cast<int32_t>(listed), 30, 1);
  korvane::write_rinfo("  Background viscosity        ", r[6], 30);
  korvane::write_rinfo("  Background density          ", r[7], 30);
  korvane::write_blank();
}

bool freq_cut_unscaled(int32_t element, int32_t family) {
  const Store s = store();
  if (s.commands == 0 || s.e2i == nullptr) return false;
  const int32_t u = element_i2u(element, family);
  if (u < 1 || u > s.ids) return false;
  const int32_t d = std::abs(s.e2i[u - 1]);
  return d >= 1 && d <= s.commands && s.idata[kWords * (d - 1) + 15] == 1;
}

void freq_cut_element_dt(int32_t element, int32_t family, double& dt, double wave_speed, double mass_scale) {
  const Store s = store();
  if (s.commands == 0 || s.e2i == nullptr) return;
  const int32_t u = element_i2u(element, family);
  if (u < 1 || u > s.ids) return;
  const int32_t d = s.e2i[u - 1];
  if (d <= 0 || d > s.commands) return;
  double* r = s.rdata + kWords * (d - 1);
  const double T = r[0];
  r[8] = std::min(r[8], dt);
  double f = 1.0;
  if (T != 0.0) {
    const double base = s.idata[kWords * (d - 1) + 15] != 0 ? dt : std::max(dt, rglobal(w::dt_min));
    f = 0.5 * (base / T) * (base / T);
  }
  if (s.xi != nullptr) s.xi[u - 1] = f;
  dt = std::max(dt, T);
  r[1] = std::min(r[1], f);
  r[4] = std::max(r[4], wave_speed / std::sqrt(std::max(1.0, mass_scale)));
}

void freq_cut_rebar_dt(int32_t rebar, double& dt) {
  const Store s = store();
  const int32_t bars = iglobal(w::rebar_truss_count);
  if (s.commands == 0 || rebar < 1 || rebar > bars) return;
  const int32_t* r2i = seg::optional(ip_freq_cut_r2i, bars);
  if (r2i == nullptr) return;
  const int32_t d = r2i[rebar - 1];
  if (d <= 0 || d > s.commands) return;
  double* r = s.rdata + kWords * (d - 1);
  const double T = r[0];
  r[8] = std::min(r[8], dt);
  if (T != 0.0) {
    const double base = std::max(rglobal(w::dt_min), dt);
    r[1] = std::min(r[1], 0.5 * (base / T) * (base / T));
  }
  dt = std::max(dt, T);
}

double freq_cut_xi_max() {
  const Store s = store();
  double x = 0.0;
  for (int32_t d = 0; d < s.commands; ++d) x = std::max(x, s.rdata[kWords * d + 1]);
  return x == 0.0 ? 1.0 : x;
}

void freq_cut(const double* mass, int32_t mode) {
  const Store s = store();
  if (s.commands == 0) return;
  if (mode != 1) {
    for (int32_t d = 0; d < s.commands; ++d) s.rdata[kWords * d + 1] = 1.0;
    return;
  }
  const int64_t N = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * N);
  const double* v = seg::need(ip_node_velo, 3 * N);
  double* acc = seg::need(ip_node_acc, 3 * N);
  const int32_t* bc = seg::optional(ip_freq_cut_bc, 3 * N);
  const int32_t* rigid = seg::optional(ip_node_rigid, N);
  const int32_t* free_flag = seg::optional(ip_node_free, N);
  const int32_t* merge = seg::optional(ip_node_merge, N);
  const int32_t* list = db_segment(ip_freq_cut_list).ptr;
  const int32_t bars = iglobal(w::rebar_truss_count);
  int32_t* r2i = bars > 0 ? seg::optional(ip_freq_cut_r2i, bars) : nullptr;
  auto skipped = [&](int32_t k) {
    return (rigid != nullptr && rigid[k - 1] != 0) || (free_flag != nullptr && free_flag[k - 1] == 1) ||
           (merge != nullptr && merge[k - 1] != 0);
  };
  const double* store_mass = seg::optional(ip_node_mass, N);
  const double t = rglobal(w::time);
  const bool out = output_step();
  if (out) rglobal(w::freq_cut_kinetic_energy) = 0.0;
  // Smallest mass-scaling factor of the active member elements.
  const seg::Materials materials = seg::materials();
  for (int32_t d = 0; d < s.commands; ++d) s.rdata[kWords * d + 11] = 1e20;
  if (s.e2i != nullptr)
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        const int32_t u = element_i2u(e, f);
        if (u < 1 || u > s.ids) continue;
        const int32_t d = s.e2i[u - 1];
        if (d <= 0 || d > s.commands || seg::part_type(materials, element_pid(e, f)) == 4) continue;
        double& w12 = s.rdata[kWords * (d - 1) + 11];
        w12 = std::min(w12, element_mscale(e, f));
      }
  for (int32_t d = 1; d <= s.commands; ++d) {
    int32_t* id = s.idata + kWords * (d - 1);
    double* r = s.rdata + kWords * (d - 1);
    const double wave0 = r[4];
    double T0 = r[2], S = r[7];
    if (id[3] != 0) load_curve(id[3], t, T0);
    if (id[4] != 0) load_curve(id[4], t, S);
    const double dt_min = r[8];
    const double T = T0 == 0.0 ? S * dt_min : S == 0.0 ? T0 : std::min(T0, S * dt_min);
    r[0] = T;
    r[8] = 1e20;
    r[kGridActs] = 0.0;
    // The filter stops acting in this step (a window closed, the command
    // idle): the energy its grid of the last step held goes with it.
    auto stop = [&]() {
      if (r[kActed] != 1.0) return;
      Grid last;
      for (int c = 0; c < 3; ++c) {
        last.origin[c] = r[kGridOrigin + c];
        last.nc[c] = static_cast<int64_t>(r[kGridCounts + c]);
      }
      last.h = r[kGridEdge];
      if (store_mass != nullptr && last.h > 0.0 && last.vertices() <= id[1])
        r[kSupplied] -= held_energy(last, r[kGridXi], r[kGridReduction], r[3], list, id[10], id[11], skipped, x, v,
                                    store_mass, bc);
      r[kActed] = 0.0;
    };
    // The rebars follow the window as the elements do: a rebar left raised
    // to the target outside it would run past its stable step unfiltered.
    if (r[5] > t || t > r[6]) {
      if (id[14] == 1) {
        freq_cut_activate(s.e2i, s.ids, d, 0);
        freq_cut_activate(r2i, bars, d, 0);
        id[14] = 0;
      }
      stop();
      continue;
    }
    if (id[14] == 0) {
      freq_cut_activate(s.e2i, s.ids, d, 1);
      freq_cut_activate(r2i, bars, d, 1);
      id[14] = 1;
    }
    if (dt_min > T) {
      if (out && korvane::ascii_unit(kUnit))
        korvane::ascii_write_line(kUnit, korvane::fortran_write("(e13.6,i10,2e13.5)", t, id[0], 0.0, T / dt_min));
      stop();
      continue;
    }
    // Averaging length and its reduction.
    double L = r[9] * r[4] * T;
    if (r[11] > 1.0) L /= std::sqrt(r[11]);
    double red = 1.0, xi = r[1];
    if (L > r[10]) {
      red = r[10] / L;
      xi = std::min(1.0, xi / red);
      L = r[10];
    }
    const int32_t first = id[10], last = id[11];
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      if ((free_flag != nullptr && free_flag[k - 1] == 1) || (merge != nullptr && merge[k - 1] != 0)) continue;
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], x[3 * int64_t{k - 1} + c]);
        hi[c] = std::max(hi[c], x[3 * int64_t{k - 1} + c]);
      }
    }
    // Every listed node free or tied: nothing to average.
    if (lo[0] > hi[0]) {
      stop();
      continue;
    }
    double E[3];
    for (int c = 0; c < 3; ++c) {
      const double widen = 1e-4 * (hi[c] - lo[c]);
      lo[c] -= widen;
      hi[c] += widen;
      E[c] = hi[c] - lo[c];
    }
    const double h0 = std::max(rglobal(w::face_size_max), L);
    int64_t nc[3];
    for (int c = 0; c < 3; ++c) nc[c] = h0 > 0.0 ? static_cast<int64_t>(E[c] / h0) + 1 : 1;
    const int64_t cap = id[1];
    while ((nc[0] + 1) * (nc[1] + 1) * (nc[2] + 1) > cap) {
      if (nc[2] >= nc[0] && nc[2] >= nc[1] && nc[2] > 1) --nc[2];
      else if (nc[1] >= nc[0] && nc[1] > 1) --nc[1];
      else if (nc[0] > 1) --nc[0];
      else break;
    }
    Grid g;
    g.h = 1.001 * std::max({E[0] / static_cast<double>(nc[0]), E[1] / static_cast<double>(nc[1]),
                            E[2] / static_cast<double>(nc[2]), L});
    for (int c = 0; c < 3; ++c) {
      g.nc[c] = nc[c];
      g.origin[c] = 0.5 * (lo[c] + hi[c]) - 0.5 * static_cast<double>(nc[c]) * g.h;
    }
    const double h = g.h;
    const int64_t s0 = id[12] - 1;
    double* val = seg::need(ip_freq_cut_val, 6 * (s0 + cap)) + 6 * s0;
    double* velo = seg::need(ip_freq_cut_velo, 4 * (s0 + cap)) + 4 * s0;
    double* cmass = seg::need(ip_freq_cut_mass, s0 + cap) + s0;
    const int64_t vertices = g.vertices();
    const double rho = r[3], visc = r[12];
    const bool momentum = out || visc > 0.0;
    for (int64_t q = 0; q < vertices; ++q) {
      double* p = val + 6 * q;
      p[0] = p[1] = p[2] = 0.0;
      p[3] = p[4] = p[5] = rho * h * h * h;
    }
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      if (skipped(k)) continue;
      int64_t vert[8];
      double wts[8];
      locate(g, x + 3 * int64_t{k - 1}, vert, wts);
      const double m = mass[k - 1];
      for (int corner = 0; corner < 8; ++corner) {
        double* p = val + 6 * vert[corner];
        for (int c = 0; c < 3; ++c) {
          const int b = bc != nullptr ? bc[3 * int64_t{k - 1} + c] : 0;
          p[c] += wts[corner] * m * (1 - b) * acc[3 * int64_t{k - 1} + c];
          p[3 + c] += wts[corner] * m * (1.0 + b / xi);
        }
      }
    }
    if (momentum) spread_velocities(g, list, first, last, skipped, x, v, mass, velo, cmass);
    if (visc > 0.0) {
      const double C = rho * visc * h * h;
      double work = 0.0;
      for (int64_t k0 = 0; k0 < nc[2]; ++k0)
        for (int64_t j0 = 0; j0 < nc[1]; ++j0)
          for (int64_t i0 = 0; i0 < nc[0]; ++i0) {
            double G[3][3], D[3][3];
            cell_gradient(g, velo, i0, j0, k0, G);
            for (int i = 0; i < 3; ++i)
              for (int jj = 0; jj < 3; ++jj) D[i][jj] = i == jj ? G[i][i] : 0.5 * (G[i][jj] + G[jj][i]);
            for (int corner = 0; corner < 8; ++corner) {
              const int a[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
              const int64_t q = g.vertex(i0 + a[0], j0 + a[1], k0 + a[2]);
              for (int i = 0; i < 3; ++i) {
                double fi = 0.0;
                for (int jj = 0; jj < 3; ++jj) fi += C * D[i][jj] * (a[jj] ? 1.0 : -1.0);
                val[6 * q + i] -= fi;
                work += fi * velo[4 * q + i];
              }
            }
          }
      rglobal(w::freq_cut_dissipated_energy) += rglobal(w::dt) * work;
    }
    // Grid accelerations in place of the force sums.
    for (int64_t q = 0; q < vertices; ++q)
      for (int c = 0; c < 3; ++c) val[6 * q + c] /= val[6 * q + 3 + c];
    double energy = 0.0;
    if (out) {
      energy = cut_energy(g, xi, red, list, first, last, v, mass, velo, cmass);
      rglobal(w::freq_cut_kinetic_energy) += energy;
    }
    // The blend changes the accelerations while its factor is below 1 or
    // the averaging length is reduced. Started in this step: its effective
    // mass takes on the energy of the nodes' current velocities; stopped:
    // the energy it held on its last grid goes.
    const bool blends = xi < 1.0 || red < 1.0;
    if (blends && r[kActed] != 1.0 && store_mass != nullptr) {
      r[kSupplied] += held_energy(g, xi, red, rho, list, first, last, skipped, x, v, store_mass, bc);
      r[kActed] = 1.0;
    } else if (!blends) {
      stop();
    }
    // Blend of every free direction of the listed nodes. The kinetic energy
    // the blend adds to the nodes' motion in this step, the mass times the
    // mean velocity of the step times the change of velocity it makes, is
    // what the filter takes from (or gives to) the rest of the model.
    const double dv = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
    double gained = 0.0;
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      if (skipped(k)) continue;
      int64_t vert[8];
      double wts[8];
      locate(g, x + 3 * int64_t{k - 1}, vert, wts);
      for (int c = 0; c < 3; ++c) {
        if (bc != nullptr && bc[3 * int64_t{k - 1} + c] != 0) continue;
        double avg = 0.0;
        for (int corner = 0; corner < 8; ++corner) avg += wts[corner] * val[6 * vert[corner] + c];
        double& a = acc[3 * int64_t{k - 1} + c];
        const double blended = red * ((1.0 - xi) * avg + xi * a);
        gained += mass[k - 1] * (v[3 * int64_t{k - 1} + c] + 0.5 * dv * blended) * (blended - a) * dv;
        a = blended;
      }
    }
    r[kTaken] -= gained;
    for (int c = 0; c < 3; ++c) {
      r[kGridOrigin + c] = g.origin[c];
      r[kGridCounts + c] = static_cast<double>(g.nc[c]);
    }
    r[kGridEdge] = g.h;
    r[kGridXi] = xi;
    r[kGridReduction] = red;
    r[kGridActs] = 1.0;
    if (out && korvane::ascii_unit(kUnit))
      korvane::ascii_write_line(kUnit, korvane::fortran_write("(e13.6,i10,3e13.5)", t, id[0], 4.0 * h, T / dt_min, energy));
    if (iglobal(w::rebar_truss_count) == 0) r[4] = 0.99 * wave0;
  }
}

void freq_cut_energies(double& kinetic, double& taken, double& supplied, bool with_kinetic) {
  kinetic = taken = supplied = 0.0;
  const Store s = store();
  if (s.commands == 0) return;
  const int64_t N = iglobal(w::node_count);
  const double* x = seg::optional(ip_node_coord, 3 * N);
  const double* v = seg::optional(ip_node_velo, 3 * N);
  const double* mass = seg::optional(ip_node_mass, N);
  const int32_t* rigid = seg::optional(ip_node_rigid, N);
  const int32_t* free_flag = seg::optional(ip_node_free, N);
  const int32_t* merge = seg::optional(ip_node_merge, N);
  const int32_t* bc = seg::optional(ip_freq_cut_bc, 3 * N);
  const int32_t* list = db_segment(ip_freq_cut_list).ptr;
  auto skipped = [&](int32_t k) {
    return (rigid != nullptr && rigid[k - 1] != 0) || (free_flag != nullptr && free_flag[k - 1] == 1) ||
           (merge != nullptr && merge[k - 1] != 0);
  };
  for (int32_t d = 1; d <= s.commands; ++d) {
    const int32_t* id = s.idata + kWords * (d - 1);
    const double* r = s.rdata + kWords * (d - 1);
    taken += r[kTaken];
    supplied += r[kSupplied];
    if (!with_kinetic || r[kGridActs] != 1.0 || x == nullptr || v == nullptr || mass == nullptr) continue;
    Grid g;
    for (int c = 0; c < 3; ++c) {
      g.origin[c] = r[kGridOrigin + c];
      g.nc[c] = static_cast<int64_t>(r[kGridCounts + c]);
    }
    g.h = r[kGridEdge];
    if (g.vertices() > id[1] || g.h <= 0.0) continue;
    kinetic += held_energy(g, r[kGridXi], r[kGridReduction], r[3], list, id[10], id[11], skipped, x, v, mass, bc);
  }
}
