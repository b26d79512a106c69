// Per-step contact set-up on the main thread (CPU path): activation of the
// contact triangles, face bulges, edge angles, nodal displacements, the travel
// budget of the search, coordinates, normals and heights.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <string>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/contact/contact_pass.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "gpu/include/gpu/runtime.h"
#include "solver/elements/shapefun.h"
#include "solver/geometry/primitive.h"
#include "solver/report/error.h"
#include "solver/run/timer.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/host_pieces.h"
#include "solver/util/math_face.h"

using namespace contact_detail;

namespace {

// Run-wide value: the search distance chosen at the last search, 0 before
// the first. It lives in slot 100 of the first contact's real record, with
// the other run-wide values of the search, so that a run continued from a
// dump bounds its next search as the uninterrupted run does.
double& previous_search_distance() { return csup_r(1, 100); }

bool at_start() { return rglobal(w::time) == rglobal(w::start_time); }

template <char H>
auto* ptr_of(db_slot<H> s) {
  return db_segment(s).data();
}

}  // namespace

namespace contact_detail {

Buffers contact_buffers() {
  Buffers b{};
  double* xf = ptr_of(ip_csup_xf);
  double* xf0 = ptr_of(ip_csup_xf0);
  double* xc = ptr_of(ip_csup_xc);
  double* xc0 = ptr_of(ip_csup_xc0);
  if ((iglobal(w::step_counter) & 1) == 0) b = {xf, xf0, xc, xc0};
  else b = {xf0, xf, xc0, xc};
  return b;
}

}  // namespace contact_detail

void calculate_shape_functions(double* n, const double* xi, int32_t face_type) {
  if (face_type % 2 == 1) shapefun_tri2(n, xi, face_type);
  else shapefun_quad2(n, xi, face_type);
}

double csup_mscale_factor(int32_t t) {
  const auto el = db_segment(ip_csup_element);
  int32_t e = el(2 * t - 1), fam = el(2 * t);
  if (e <= 0) return 1.0;
  if (fam == 100) shell_to_tri_or_quad(fam, e);
  return std::max(element_mscale(e, fam), 1.0) * std::max(rms_factor(e, fam), 1.0) *
         std::sqrt(sms_factor_contact(e, fam) + 1.0);
}

void csup_activate() {
  const int32_t ntri = iglobal(w::contact_triangles);
  int32_t& counter = iglobal(w::contact_refresh);
  counter = counter >= 100 ? 0 : counter + 1;
  const bool geometry_call = counter == 0;
  bool merged_exempt = false;
  for (int32_t c = 1; c <= iglobal(w::contact_count); ++c) merged_exempt = merged_exempt || csup_i(c, 15) > 0;
  const auto face = db_segment(ip_csup_face);
  auto conn = db_segment(ip_csup_conn);
  auto active = db_segment(ip_csup_active);
  auto dens = db_segment(ip_csup_dens);
  auto element = db_segment(ip_csup_element);
  auto parloc = db_segment(ip_csup_parloc);
  const auto idgeo = db_segment(ip_csup_idgeo);
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto ini_area = db_segment(ip_face_ini_area);
  const auto fc = db_segment(ip_face_contact);
  const auto merge = db_segment(ip_node_merge);
  const auto n2f = db_segment(ip_merge_n2f);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const auto x = db_segment(ip_node_coord);
  for (int32_t t = 1; t <= ntri; ++t) {
    const int32_t f = face(t);
    int32_t& a = active(t);
    if (ext(f) == 0) {
      a &= ~5;
      dens(t) = 0.0f;
      continue;
    }
    if (!merged_exempt && merge.count >= iglobal(w::node_count)) {
      bool tied = true;
      for (int k = 0; k < 3; ++k) {
        const int32_t n = conn(3 * t - 2 + k);
        if (merge(n) == 0 || (n2f.count >= n && n2f(n) < 0)) tied = false;
      }
      if (tied) {
        a &= ~1;
        dens(t) = 0.0f;
        continue;
      }
    }
    if (area.count >= f && ini_area.count >= f && ini_area(f) > 0.0 && area(f) > 1000.0 * ini_area(f)) {
      a &= ~5;
      dens(t) = 0.0f;
      continue;
    }
    const int32_t word = fc.count >= f ? fc(f) : 0;
    if ((word & 5) == 0) continue;
    bool skip = false;
    if (idgeo(t) != 0) {
      if (!geometry_call) {
        if ((a & 1) == 0) iglobal(w::contact_renew) = 1;
        if ((word & 1) != 0) a = (a | 1) & ~2;
      } else {
        int gid = idgeo(t), kind = 0, inside = 0;
        double data[64] = {};
        get_geo_data(gid, kind, data, 0);
        double c[3] = {};
        for (int k = 0; k < 3; ++k)
          for (int d = 0; d < 3; ++d) c[d] += x(3 * int64_t{conn(3 * t - 2 + k)} - 2 + d) / 3.0;
        geometry_inside(c, data, kind, inside, 0.0);
        if (inside == 0) {
          if ((a & 1) != 0) iglobal(w::contact_renew) = 1;
          a = (a & ~1) | 2;
          skip = true;
        }
      }
    }
    if (!skip && (a & 2) == 0 && dens(t) == 0.0f) {
      // A face of the particle coupling alone is active for the particles
      // only (value 4): the contacts' search and forces pass it by.
      if ((word & 1) != 0) a |= 1;
      int32_t pair = f2(f + 1) - 1;
      if (ext(f) == -1) {
        std::swap(conn(3 * t - 2), conn(3 * t));
        std::swap(parloc(6 * t - 5), parloc(6 * t - 1));
        std::swap(parloc(6 * t - 4), parloc(6 * t));
        pair = f2(f);
      }
      int32_t e = f3(2 * int64_t{pair} - 1), fam = f3(2 * int64_t{pair});
      element(2 * t - 1) = e;
      element(2 * t) = fam;
      if (fam == 100) shell_to_tri_or_quad(fam, e);
      dens(t) = static_cast<float>(element_mass(e, fam) * 0.1);
      iglobal(w::contact_renew) = 1;
    }
    if ((word & 4) != 0) a |= 4;
  }
}

void csup_face_crv() {
  const int32_t nf = iglobal(w::face_count);
  auto crv = db_segment(ip_csup_fcrv);
  const auto ext = db_segment(ip_face_ext);
  const auto x = db_segment(ip_node_coord);
  std::fill(crv.begin(), crv.end(), 0.0f);
  for (int32_t f = 1; f <= nf; ++f) {
    if (ext(f) == 0) continue;
    const int32_t type = contact_face_type(f);
    if (type <= 1 || type > 6) continue;
    int32_t fn[16];
    get_face_nodes(f, fn);
    const int32_t nodes = face_type_nodes[type];
    const int32_t corners = type % 2 == 1 ? 3 : 4;
    double c[3] = {}, nrm[3] = {};
    for (int k = 0; k < corners; ++k)
      for (int d = 0; d < 3; ++d) c[d] += x(3 * int64_t{fn[k]} - 2 + d) / corners;
    const double* p0 = &x(3 * int64_t{fn[0]} - 2);
    const double* p1 = &x(3 * int64_t{fn[1]} - 2);
    const double* p2 = &x(3 * int64_t{fn[2]} - 2);
    const double* p3 = corners == 4 ? &x(3 * int64_t{fn[3]} - 2) : p0;
    const double d1[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double d2[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
    nrm[0] = d1[1] * d2[2] - d1[2] * d2[1];
    nrm[1] = d1[2] * d2[0] - d1[0] * d2[2];
    nrm[2] = d1[0] * d2[1] - d1[1] * d2[0];
    const double l = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    if (l == 0.0) continue;
    float out = 0.0f, in = 0.0f;
    for (int k = 0; k < nodes; ++k) {
      const double* p = &x(3 * int64_t{fn[k]} - 2);
      const double dd = ((p[0] - c[0]) * nrm[0] + (p[1] - c[1]) * nrm[1] + (p[2] - c[2]) * nrm[2]) / l;
      out = std::max(out, static_cast<float>(dd));
      in = std::max(in, static_cast<float>(-dd));
    }
    crv(2 * f - 1) = out;
    crv(2 * f) = in;
  }
}

double csup_tri_crv() {
  const int32_t ntri = iglobal(w::contact_triangles);
  if (ntri == 0) return 1e10;
  const auto face = db_segment(ip_csup_face);
  const auto active = db_segment(ip_csup_active);
  const auto area = db_segment(ip_csup_area);
  const auto fcrv = db_segment(ip_csup_fcrv);
  auto crv = db_segment(ip_csup_crv);
  double smallest = 1e20, sum = 0.0;
  int64_t count = 0;
  for (int32_t t = 1; t <= ntri; ++t) {
    if ((active(t) & 3) != 1) continue;
    const int32_t f = face(t);
    crv(t) = 1.5f * std::max(fcrv(2 * f - 1), fcrv(2 * f));
    smallest = std::min(smallest, static_cast<double>(area(t)));
    sum += area(t);
    ++count;
  }
  const double mean = sum / static_cast<double>(std::max<int64_t>(count, 1));
  return std::max(0.20000000298023224 * std::sqrt(mean), std::sqrt(smallest));
}

void csup_update_edge_angle() {
  const int32_t ne = iglobal(w::edge_count);
  auto sharp = db_segment(ip_edge_sharp);
  const auto fptr = db_segment(ip_edge_fptr);
  const auto ef = db_segment(ip_edge_face);
  const auto norm = db_segment(ip_face_norm);
  const auto ext = db_segment(ip_face_ext);
  if (sharp.count < ne || fptr.count < int64_t{ne} + 1) return;
  for (int32_t e = 1; e <= ne; ++e) {
    double c = 1.0;
    for (int32_t i = fptr(e); i < fptr(e + 1); ++i) {
      const int32_t fi = ef(i);
      if (ext(fi) == 0) continue;
      for (int32_t j = fptr(e) + 1; j < fptr(e + 1); ++j) {
        const int32_t fj = ef(j);
        if (ext(fj) == 0 || fj == fi) continue;
        const double d = norm(3 * fi - 2) * norm(3 * fj - 2) + norm(3 * fi - 1) * norm(3 * fj - 1) +
                         norm(3 * fi) * norm(3 * fj);
        c = std::min(c, d);
      }
    }
    sharp(e) = fptr(e + 1) > fptr(e) ? std::acos(std::clamp(c, -1.0, 1.0)) * 57.29579143313326 : 0.0;
  }
}

namespace {

// The face coordinates of the step: every exterior face's nodes now and (when
// the surfaces changed, or at the start) before the step, in the rows of the
// faces that carry contact triangles. Reads no global word, so that it may
// run on the contact thread.
void face_coord_fill(double* cur, double* prev, int32_t nf, bool ordinary, bool start) {
  const auto ext = db_segment(ip_face_ext);
  const auto slot = db_segment(ip_csup_xf_ptr);
  if (slot.count < int64_t{nf} + 1) return;
  const double* x = ptr_of(ip_node_coord);
  const double* xo = ptr_of(ip_node_old_coord);
  for (int32_t f = 1; f <= nf; ++f) {
    const int32_t room = slot(f + 1) - slot(f);
    if (room == 0 || ext(f) == 0) continue;
    int32_t fn[16];
    get_face_nodes(f, fn);
    const int32_t type = contact_face_type(f);
    const int32_t nodes = type >= 1 && type <= 6 ? std::min(face_type_nodes[type], room) : 0;
    double* c = face_coord_row(cur, slot.data(), f);
    double* p = face_coord_row(prev, slot.data(), f);
    for (int k = 0; k < nodes; ++k)
      for (int d = 0; d < 3; ++d) {
        c[3 * k + d] = x[3 * int64_t{fn[k] - 1} + d];
        if (!ordinary) p[3 * k + d] = xo[3 * int64_t{fn[k] - 1} + d];
      }
  }
  if (start) std::copy(cur, cur + 3 * int64_t{slot(nf + 1)}, prev);
}

ContactFaceCoords g_face_coords_due;

bool face_coord_ordinary() { return iglobal(w::contact_renew) == 0 && rglobal(w::time) > rglobal(w::start_time); }

}  // namespace

void csup_face_coord(double* cur, double* prev) {
  face_coord_fill(cur, prev, iglobal(w::face_count), face_coord_ordinary(), at_start());
}

void csup_face_coord_defer(double* cur, double* prev) {
  g_face_coords_due = ContactFaceCoords{cur, prev, iglobal(w::face_count), face_coord_ordinary(), at_start()};
}

ContactFaceCoords csup_face_coord_take() {
  const ContactFaceCoords f = g_face_coords_due;
  g_face_coords_due = ContactFaceCoords{};
  return f;
}

void csup_face_coord_run(const ContactFaceCoords& f) {
  if (f.cur != nullptr) face_coord_fill(f.cur, f.prev, f.faces, f.ordinary, f.start);
}

namespace {

// A contact point's coordinates from its face's node coordinates and its
// shape functions, summed in registers.
inline void place_point(const double* n, const double* c, int nodes, double* out) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0;
  for (int k = 0; k < nodes; ++k) {
    a0 += n[k] * c[3 * k];
    a1 += n[k] * c[3 * k + 1];
    a2 += n[k] * c[3 * k + 2];
  }
  out[0] = a0;
  out[1] = a1;
  out[2] = a2;
}

}  // namespace

void csup_contact_coord(double* xc, double* xc0, const double* xf, const double* xf0) {
  // The buffers swap each step: when the faces' coordinates before the step
  // are the last step's own (an ordinary step after one that placed the
  // points), the points' coordinates before the step are those the last
  // step placed, already in xc0, and only the current ones are summed.
  static int64_t placed_step = -1;
  static const double* placed = nullptr;
  const int64_t step = iglobal(w::step_counter);
  const bool before = !(face_coord_ordinary() && placed_step == step - 1 && placed == xc0);
  const int32_t ntri = iglobal(w::contact_triangles);
  const auto face = db_segment(ip_csup_face);
  const auto ptr = db_segment(ip_csup_ptr_pene);
  const auto ext = db_segment(ip_face_ext);
  const int32_t* slot = ptr_of(ip_csup_xf_ptr);
  const double* xi = ptr_of(ip_csup_xi);
  for (int32_t t = 1; t <= ntri; ++t) {
    const int32_t first = ptr(t), last = ptr(t + 1);
    if (last <= first) continue;
    const int32_t f = face(t);
    if (ext(f) == 0) continue;
    const int32_t type = contact_face_type(f);
    if (type < 1 || type > 6) continue;
    const int32_t nodes = face_type_nodes[type];
    const double* c = face_coord_row(xf, slot, f);
    const double* c0 = face_coord_row(xf0, slot, f);
    for (int32_t p = first; p < last; ++p) {
      double n[16];
      calculate_shape_functions(n, xi + 3 * int64_t{p - 1}, type);
      place_point(n, c, nodes, xc + 3 * int64_t{p - 1});
      if (before) place_point(n, c0, nodes, xc0 + 3 * int64_t{p - 1});
    }
  }
  placed_step = step;
  placed = xc;
}

void cpu_contact_calc_normal_area() {
  const int32_t ntri = iglobal(w::contact_triangles);
  const auto face = db_segment(ip_csup_face);
  const auto conn = db_segment(ip_csup_conn);
  const auto ext = db_segment(ip_face_ext);
  auto norm = db_segment(ip_csup_norm);
  auto area = db_segment(ip_csup_area);
  auto h1 = db_segment(ip_csup_h1);
  auto h2 = db_segment(ip_csup_h2);
  auto h3 = db_segment(ip_csup_h3);
  const double* x = ptr_of(ip_node_coord);
  auto place = [&](int32_t t) {
    const double* a = x + 3 * int64_t{conn(3 * t - 2) - 1};
    const double* b = x + 3 * int64_t{conn(3 * t - 1) - 1};
    const double* c = x + 3 * int64_t{conn(3 * t) - 1};
    double n[3], A, g1[4], g2[4], g3[4];
    csup_triangle_normal_and_area(a, b, c, n, A);
    csup_triangle_height(a, b, c, n, A, g1, g2, g3);
    for (int d = 0; d < 3; ++d) norm(4 * t - 3 + d) = static_cast<float>(n[d]);
    norm(4 * t) = static_cast<float>(A);
    area(t) = static_cast<float>(A);
    for (int d = 0; d < 4; ++d) {
      h1(4 * t - 3 + d) = static_cast<float>(g1[d]);
      h2(4 * t - 3 + d) = static_cast<float>(g2[d]);
      h3(4 * t - 3 + d) = static_cast<float>(g3[d]);
    }
  };
  // The triangles of a shell face's reversed side follow those of its front
  // side, in the same order, each with its corners reversed: each is the
  // mirror of its front triangle (the normal turned, the same area, the
  // heights of its first and last corners those of the front's last and
  // first), taken from it instead of being formed again.
  auto mirrored = [&](int32_t t, int32_t s) {
    return conn(3 * t - 2) == conn(3 * s) && conn(3 * t - 1) == conn(3 * s - 1) && conn(3 * t) == conn(3 * s - 2);
  };
  auto mirror = [&](int32_t t, int32_t s) {
    for (int d = 0; d < 3; ++d) norm(4 * t - 3 + d) = -norm(4 * s - 3 + d);
    norm(4 * t) = norm(4 * s);
    area(t) = area(s);
    for (int d = 0; d < 4; ++d) {
      h1(4 * t - 3 + d) = h3(4 * s - 3 + d);
      h2(4 * t - 3 + d) = h2(4 * s - 3 + d);
      h3(4 * t - 3 + d) = h1(4 * s - 3 + d);
    }
  };
  for (int32_t t0 = 1; t0 <= ntri;) {
    const int32_t f = face(t0);
    int32_t t1 = t0;
    while (t1 < ntri && face(t1 + 1) == f) ++t1;
    if (ext(f) != 0) {
      const int32_t run = t1 - t0 + 1;
      int32_t half = run % 2 == 0 ? run / 2 : 0;
      for (int32_t i = 0; i < half; ++i)
        if (!mirrored(t0 + half + i, t0 + i)) half = 0;
      if (half == 0) {
        for (int32_t t = t0; t <= t1; ++t) place(t);
      } else {
        for (int32_t t = t0; t < t0 + half; ++t) place(t);
        for (int32_t t = t0 + half; t <= t1; ++t) mirror(t, t - half);
      }
    }
    t0 = t1 + 1;
  }
}

double csup_compute_ndisp() {
  const int32_t nodes = iglobal(w::contact_nodes);
  const auto list = db_segment(ip_csup_node);
  const auto free = db_segment(ip_node_free);
  const auto next = db_segment(ip_node_ext);
  const double* x = ptr_of(ip_node_coord);
  const double* xo = ptr_of(ip_node_old_coord);
  const double* v = ptr_of(ip_node_velo);
  auto nd = db_segment(ip_csup_ndisp);
  double largest = 0.0, lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  bool any = false;
  const bool start = at_start();
  for (int32_t k = 1; k <= nodes; ++k) {
    const int32_t n = list(k);
    if (free.count >= n && free(n) == 1) continue;
    if (next.count >= n && next(n) == 0) continue;
    // The search may not run again for many steps: a node thrown beyond
    // what it grids stops the run at the step it gets there.
    if (!contact_node_in_range(x + 3 * int64_t{n - 1})) contact_node_out_of_range(n);
    float u[3];
    for (int d = 0; d < 3; ++d) {
      const int64_t i = 3 * int64_t{n - 1} + d;
      u[d] = static_cast<float>(start ? v[i] * rglobal(w::dt) : x[i] - xo[i]);
      nd(4 * int64_t{n} - 3 + d) = u[d];
      lo[d] = std::min(lo[d], static_cast<double>(u[d]));
      hi[d] = std::max(hi[d], static_cast<double>(u[d]));
    }
    const float l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    nd(4 * int64_t{n}) = l;
    largest = std::max(largest, static_cast<double>(l));
    any = true;
  }
  if (any) {
    const float r[3] = {static_cast<float>(hi[0] - lo[0]), static_cast<float>(hi[1] - lo[1]),
                        static_cast<float>(hi[2] - lo[2])};
    csup_r(1, 99) = 1.1f * std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  } else {
    csup_r(1, 99) = 1e30;
  }
  return largest;
}

void csup_dt0() {
  // The contact step of the first step comes from its pass like every
  // other (the pair steps of the contacts whose points are within reach of
  // their partners, see the pass's close); until then no contact limits it.
  csup_r(1, 34) = 1e20;
}

void csup_node_penetration() {
  const int64_t nn = iglobal(w::node_count);
  auto np = db_segment(ip_csup_npene);
  for (int64_t n = 1; n <= nn; ++n) {
    np(5 * n - 3) = np(5 * n - 4);
    np(5 * n - 4) = 0.0f;
  }
  // The offsets of the points are not released here by the step: an offset
  // shrinks as its point comes out, and a contact that gives an initial
  // penetration offset presses the excess over it out (the pair law), so
  // that no spring is compressed by the clock alone.
}

namespace {

void csup_part_contact_flag_reset() {
  if (auto pr = db_segment(ip_part_rdata); pr.count >= 1000 * int64_t{iglobal(w::part_count)})
    for (int32_t p = 1; p <= iglobal(w::part_count); ++p) pr(1000 * int64_t{p - 1} + 60) = 0.0;
}

}  // namespace

void csup_cpu_setup() {
  if (iglobal(w::contact_count) <= 0 || iglobal(w::contact_triangles) <= 0) return;
  timer_start_(19);
  const Buffers b = contact_buffers();
  auto force = db_segment(ip_csup_force);
  std::fill(force.begin(), force.end(), 0.0f);
  csup_part_contact_flag_reset();
  csup_activate();
  if (at_start()) csup_dt0();
  const double d = csup_compute_ndisp();
  rglobal(w::contact_search_distance) -= d;
  for (int32_t c = 1; c <= iglobal(w::contact_count); ++c) {
    const double ta = csup_r(c, 28);
    if (ta <= rglobal(w::time) && ta > rglobal(w::time) - rglobal(w::dt)) rglobal(w::contact_search_distance) = 0.0;
  }
  csup_face_coord(b.xf, b.xf0);
  {
    // The corners of the searched faces too (a thrown master part).
    const auto conn = db_segment(ip_csup_conn);
    const double* x = ptr_of(ip_node_coord);
    const int64_t corners = std::min<int64_t>(3 * int64_t{iglobal(w::contact_triangles)}, conn.count);
    for (int64_t k = 1; k <= corners; ++k)
      if (conn(k) > 0 && !contact_node_in_range(x + 3 * int64_t{conn(k) - 1})) contact_node_out_of_range(conn(k));
  }
  if (rglobal(w::contact_search_distance) <= 0.0 || iglobal(w::contact_renew) == 1) {
    const int32_t c = csup_i(1, 31), m = iglobal(w::contact_slots);
    const float f = 1.0f - static_cast<float>(c) / static_cast<float>(std::max(m, 100));
    cpu_contact_calc_normal_area();
    csup_contact_coord(b.xc, b.xc0, b.xf, b.xf0);
    csup_face_crv();
    const double L = csup_tri_crv();
    double s = iglobal(w::contact_renew) == 1 ? f * std::min(0.05 * L, 5.0 * d) : f * std::min(0.4 * L, 40.0 * d);
    if (previous_search_distance() != 0.0) s = std::min(s, 1.1 * previous_search_distance());
    rglobal(w::contact_search_distance) = std::max(1.1 * d + 0.01 * L, s);
    auto dmin = db_segment(ip_csup_dmin);
    const int64_t npoints = iglobal(w::contact_points);
    for (int64_t p = 1; p <= npoints; ++p) dmin(2 * p - 1) = 0.0f;
    auto dist = db_segment(ip_csup_gpu_dist);
    const int64_t clear = npoints * std::min(m, c);
    for (int64_t i = 1; i <= clear && i <= dist.count; ++i) dist(i) = 0.0f;
    csup_i(1, 31) = cpu_contact_run(c);
    previous_search_distance() = rglobal(w::contact_search_distance);
    csup_i(1, 32) = 0;
  } else {
    cpu_contact_calc_normal_area();
    csup_contact_coord(b.xc, b.xc0, b.xf, b.xf0);
    csup_i(1, 32) += 1;
  }
  iglobal(w::contact_renew) = 0;
  timer_stop_(19);
}

void contact_reset_run_values() {
  if (iglobal(w::contact_count) > 0) previous_search_distance() = 0.0;
}

// ------------------------------------------------------------ GPU path

void csup_node_penetration_gpu() {
  const int32_t ntri = iglobal(w::contact_triangles);
  const auto conn = db_segment(ip_csup_conn);
  const auto npene = db_segment(ip_csup_npene);
  const auto ptr = db_segment(ip_csup_ptr_pene);
  const auto pene = db_segment(ip_csup_pene);
  const auto part = db_segment(ip_csup_part);
  const auto area = db_segment(ip_csup_area);
  const auto dens = db_segment(ip_csup_dens);
  const auto face = db_segment(ip_csup_face);
  const auto active = db_segment(ip_csup_active);
  const auto fcrv = db_segment(ip_csup_fcrv);
  const auto vabs = db_segment(ip_node_vabs);
  auto reach = db_segment(ip_csup_gpu_pene);
  const bool start = at_start();
  const double dt = rglobal(w::dt);
  // A triangle's reach is its nodes' largest penetration, spread over the
  // engine's workers (awake by now, see contact_step_setup).
  host_pieces::run(ntri, [&](int64_t first, int64_t last) {
    for (int64_t t = first + 1; t <= last; ++t) {
      float r = 0.0f;
      if ((active(t) & 3) == 1)
        for (int k = 0; k < 3; ++k) r = std::max(r, npene(5 * int64_t{conn(3 * t - 2 + k)} - 4));
      reach(t) = r;
    }
  });
  if (!start) return;
  for (int32_t t = 1; t <= ntri; ++t) {
    if ((active(t) & 3) != 1) continue;
    const float a = area(t);
    if (!(a > 0.0f)) continue;
    // At the start the reach covers the first step's travel and the bulge.
    const double rho = part_density_of(std::abs(part(t)));
    const float sa = std::sqrt(a);
    const float e1 = rho > 0.0 ? std::min(static_cast<float>(dens(t) / (rho * a)), sa) : sa;
    double vmax = 0.0;
    for (int k = 0; k < 3; ++k) {
      const int32_t n = conn(3 * t - 2 + k);
      if (vabs.count >= n) vmax = std::max(vmax, vabs(n));
    }
    float pmax = -3.4028235e38f;
    for (int32_t p = ptr(t); p < ptr(t + 1); ++p) pmax = std::max(pmax, pene(p));
    const int32_t f = face(t);
    const float cmax = std::max(fcrv(2 * f - 1), fcrv(2 * f));
    const float bracket = static_cast<float>(vmax * dt + pmax + 1.5 * cmax);
    reach(t) = std::max(e1, 0.01f * sa + bracket);
  }
}

void triangle_setup_gpu(int32_t& search_requested, double& travel_distance) {
  if (iglobal(w::contact_triangles) == 0) return;
  search_requested = 0;
  travel_distance = 0.0;
  timer_start_(19);
  const Buffers b = contact_buffers();
  // Activation first: a triangle switched on (and turned to face outward) in
  // this step is searched with its own orientation in this step.
  csup_part_contact_flag_reset();
  const int32_t renew_before = iglobal(w::contact_renew);
  iglobal(w::contact_renew) = 0;
  csup_activate();
  const bool changed = iglobal(w::contact_renew) != 0;
  iglobal(w::contact_renew) = std::max(renew_before, iglobal(w::contact_renew));
  if (changed || at_start())
    gpu_set_contact_active_list_(ptr_of(ip_csup_active), ptr_of(ip_csup_conn), ptr_of(ip_csup_edge),
                                 ptr_of(ip_csup_parloc));
  if (at_start()) {
    // Areas, normals and bulges of the start, for the first step's reach and
    // contact time step.
    cpu_contact_calc_normal_area();
    csup_face_crv();
  }
  const int64_t nn = iglobal(w::node_count);
  const auto free = db_segment(ip_node_free);
  const auto next = db_segment(ip_node_ext);
  const double* v = ptr_of(ip_node_velo);
  // The fastest node's speed: the largest square, then its root (the root
  // is monotone and correctly rounded: the largest of the roots).
  double top = 0.0;
  for (int64_t n = 1; n <= nn; ++n) {
    if ((free.count >= n && free(n) == 1) || (next.count >= n && next(n) == 0)) continue;
    const double* vn = v + 3 * (n - 1);
    top = std::max(top, vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2]);
  }
  double vmax = std::sqrt(top);
  if (rglobal(w::velocity_cap_node) != 0.0) vmax = std::min(rglobal(w::velocity_cap_node), vmax);
  int32_t force_search = iglobal(w::contact_renew);
  double dt = rglobal(w::dt);
  gpu_contact_pre_(ptr_of(ip_csup_force), ptr_of(ip_csup_gpu_dist), ptr_of(ip_csup_norm), ptr_of(ip_csup_slide),
                   ptr_of(ip_face_ext), b.xc, b.xc0, ptr_of(ip_csup_rdat), travel_distance, force_search,
                   search_requested, vmax, dt);
  csup_face_coord_defer(b.xf, b.xf0);
  csup_node_penetration_gpu();
  gpu_polygon_setup_(ptr_of(ip_csup_element), ptr_of(ip_face_ext), ptr_of(ip_csup_gpu_pene));
  timer_stop_(19);
}

void csup_gpu_setup(int32_t& search_requested, double& travel_distance) {
  const int32_t nc = iglobal(w::contact_count);
  if (nc == 0) return;
  timer_start_(19);
  if (at_start()) csup_dt0();
  double& search = rglobal(w::contact_search_distance);
  if (search_requested == 1) {
    const double d = travel_distance;
    double s = search - d;
    for (int32_t c = 1; c <= nc; ++c) {
      const double ta = csup_r(c, 28);
      if (rglobal(w::time) - rglobal(w::dt) < ta && ta <= rglobal(w::time)) s = 0.0;
    }
    if (previous_search_distance() != 0.0) s = std::min(s, 1.1 * previous_search_distance());
    search = std::max(1.1 * d, s);
  }
  auto dmin = db_segment(ip_csup_dmin);
  const int64_t npoints = iglobal(w::contact_points);
  for (int64_t p = 1; p <= npoints; ++p) dmin(2 * p - 1) = 0.0f;
  int32_t slots = csup_i(1, 31);
  int32_t force_search = iglobal(w::contact_renew);
  double dt = rglobal(w::dt), time = rglobal(w::time);
  // Each point's last-contact triangle, which the fine search keeps among its
  // slots (one word per point, or none).
  const auto mtri = db_segment(ip_csup_mtri);
  const int32_t* last_master = mtri.count >= npoints ? mtri.data() : nullptr;
  gpu_contact_run_(ptr_of(ip_csup_gpu_coll), ptr_of(ip_csup_gpu_gauss), ptr_of(ip_csup_active), ptr_of(ip_csup_conn),
                   ptr_of(ip_csup_gpu_nactive), ptr_of(ip_node_coord), ptr_of(ip_csup_norm), ptr_of(ip_csup_element),
                   search, slots, iglobal(w::contact_exterior_triangles), force_search, dt, time, last_master);
  csup_i(1, 31) = slots;
  csup_i(1, 32) = 0;
  iglobal(w::contact_renew) = 0;
  previous_search_distance() = search;
  timer_stop_(19);
}

namespace {

// Slots 91 to 97 of the first contact's real record hold the GPU contact's
// search counters of the last dump.
constexpr int32_t kSearchStateSlot = 91, kSearchStateWords = 7;

// Segment ip_csup_gpu_ncoll holds the GPU contact's whole search state of
// the last dump written on the GPU path: a mark, the step and the time of
// that dump, the length and checksum of the engine's block, then the block.
// The segment stays empty on the CPU path; a dump of an earlier build has
// no block.
constexpr int32_t kBlockMark = 0x4b435342;
constexpr int64_t kBlockHead = 6;

uint32_t block_checksum(const int32_t* words, int64_t count) {
  uint32_t h = 2166136261u;
  for (int64_t k = 0; k < count; ++k) {
    const auto w = static_cast<uint32_t>(words[k]);
    for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xffu)) * 16777619u;
  }
  return h;
}

void time_words(double t, int32_t& high, int32_t& low) {
  const auto bits = std::bit_cast<uint64_t>(t);
  high = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  low = static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// The engine's search block of this dump into the segment, grown (with a
// quarter to spare, so that later dumps seldom grow it) when it is short.
void save_search_block() {
  int32_t mode = 1;
  int64_t count = 0;
  gpu_contact_search_block_(mode, nullptr, count, nullptr, 0);
  if (count > INT32_MAX - 2 * kBlockHead) {
    // A block no length word holds is not written: the continued run
    // searches afresh.
    if (db_segment(ip_csup_gpu_ncoll).count >= kBlockHead) db_segment(ip_csup_gpu_ncoll)(1) = 0;
    return;
  }
  const int64_t need = kBlockHead + std::max<int64_t>(count, 0);
  const int64_t room = db_segment(ip_csup_gpu_ncoll).count;
  if (room < need) db_expand_batch({{"ip_csup_gpu_ncoll", 0, need - room + need / 4, 'i'}});
  auto seg = db_segment(ip_csup_gpu_ncoll);
  seg(1) = kBlockMark;
  seg(2) = iglobal(w::step_counter);
  time_words(rglobal(w::time), seg(3), seg(4));
  seg(5) = static_cast<int32_t>(count);
  mode = 2;
  if (count > 0) gpu_contact_search_block_(mode, &seg(kBlockHead + 1), count, nullptr, 0);
  seg(6) = static_cast<int32_t>(block_checksum(&seg(kBlockHead + 1), count));
}

[[noreturn]] void search_block_refused(const std::string& why) {
  korvane::error_list(15916, {why, "Hint: continue it with the deck and the build that wrote it, or run the deck afresh"});
  stop_code(1);
}

// The dumped search block back to the engine. A block of another dump (one
// written on the GPU path before the dump was written on the CPU path) is
// left: the continued run then searches afresh at its first step, as it
// does from a dump without a block.
void restore_search_block() {
  const auto seg = db_segment(ip_csup_gpu_ncoll);
  if (seg.count < kBlockHead || seg(1) != kBlockMark) return;
  int32_t high = 0, low = 0;
  time_words(rglobal(w::time), high, low);
  if (seg(2) != iglobal(w::step_counter) || seg(3) != high || seg(4) != low) return;
  const int64_t count = seg(5);
  if (count < 0 || kBlockHead + count > seg.count)
    search_block_refused("the block holds " + std::to_string(count) + " words in a segment of " +
                         std::to_string(seg.count - kBlockHead));
  if (static_cast<uint32_t>(seg(6)) != block_checksum(&seg(kBlockHead + 1), count))
    search_block_refused("the block's checksum does not match its words");
  int32_t mode = 3;
  int64_t words = count;
  char fault[400];
  gpu_contact_search_block_(mode, &seg(kBlockHead + 1), words, fault, static_cast<int32_t>(sizeof fault));
  if (fault[0] != '\0') search_block_refused(fault);
}

}  // namespace

void csup_gpu_dump_data() {
  if (iglobal(w::gpu_contact) != 1 || iglobal(w::contact_triangles) <= 0 || iglobal(w::contact_count) <= 0 ||
      !gpu_engine_exists())
    return;
  int32_t mode = 1;
  gpu_contact_search_state_(mode, &csup_r(1, kSearchStateSlot));
  save_search_block();
}

void csup_gpu_resume() {
  if (iglobal(w::gpu_contact) != 1 || iglobal(w::contact_triangles) <= 0) return;
  if (iglobal(w::contact_count) > 0) {
    double words[kSearchStateWords];
    for (int32_t k = 0; k < kSearchStateWords; ++k) words[k] = csup_r(1, kSearchStateSlot + k);
    // A dump of the CPU path holds none (its velocity factor is at least 1).
    int32_t mode = 2;
    if (words[0] >= 1.0) gpu_contact_search_state_(mode, words);
    restore_search_block();
  }
  // The engine's triangles take their activity as the dumped run last gave
  // it (a new module holds every triangle active).
  gpu_set_contact_active_list_(ptr_of(ip_csup_active), ptr_of(ip_csup_conn), ptr_of(ip_csup_edge),
                               ptr_of(ip_csup_parloc));
  gpu_set_contact_prev_coord_(ptr_of(ip_node_old_coord));
  // Before each pass the module clears the candidate distances of the slots
  // its last fine search used; those of the dumped step go here.
  auto dist = db_segment(ip_csup_gpu_dist);
  const int64_t clear = int64_t{iglobal(w::contact_points)} * std::max(csup_i(1, 31), 0);
  for (int64_t i = 1; i <= clear && i <= dist.count; ++i) dist(i) = 0.0f;
}

int32_t contact_gpu_face(int32_t f, int32_t* nodes) {
  get_face_nodes(f, nodes);
  const int32_t type = contact_face_type(f);
  // Nodes beyond the face type's count are not the face's.
  const int32_t count = type >= 1 && type <= 6 ? face_type_nodes[type] : 0;
  for (int k = count; k < 16; ++k) nodes[k] = 0;
  return type;
}

void contact_step_setup() {
  if (iglobal(w::gpu_contact) < 1 || !gpu_engine_exists()) {
    csup_cpu_setup();
    return;
  }
  if (iglobal(w::contact_count) <= 0 || iglobal(w::contact_triangles) <= 0) return;
  // The engine's workers slept through the element work since the last
  // step's search: woken now, they are up by the set-up's first launch (and
  // the loops spread over them after it) instead of being woken by it.
  gpu::rt::expectLaunches();
  int32_t search_requested = 0;
  double travel_distance = 0.0;
  triangle_setup_gpu(search_requested, travel_distance);
  csup_gpu_setup(search_requested, travel_distance);
}
