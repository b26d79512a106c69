// The contact state a run starts from. *INITIAL_CONTACT: contact state
// carried into a run; each line names a contact point by its position in its
// slave triangle's point list and the nodes of the slave and master
// triangles, with the point's penetration, stick vector and offset, and is
// put back into the point it came from. Then the points that start behind their
// partner's surface, found, reported and kept as offsets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/contact/contact_pass.h"
#include "solver/geometry/primitive.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math_face.h"

namespace {

constexpr int32_t kw_initial_contact = 116;

// A node under node splitting stands for the node it was split from.
int32_t origin_node(int32_t n, const int32_t* n2m) {
  if (n2m == nullptr || n < 1) return n;
  return n2m[n - 1] != 0 ? n2m[n - 1] : n;
}

}  // namespace

void read_initial_contact_super() {
  const init_mesh::Records rec(kw_initial_contact);
  const int32_t lines = rec.count;
  if (lines <= 0) return;
  // Internal nodes of every line: slave (fields 2-4) and master (5-7).
  std::vector<int32_t> nodes(6 * static_cast<size_t>(lines));
  for (int32_t r = 1; r <= lines; ++r)
    for (int32_t k = 0; k < 6; ++k) {
      const int32_t id = rec.i(r, 2 + k);
      const int32_t n = node_u2i(id, 0);
      if (n == 0) error1(kw_initial_contact, r, 1, 2 + k, 16, 1, id, 0, 0);
      nodes[6 * static_cast<size_t>(r - 1) + static_cast<size_t>(k)] = n;
    }
  const int64_t nn = iglobal(w::node_count);
  const int32_t ntri = iglobal(w::contact_triangles);
  if (ntri <= 0 || iglobal(w::contact_count) <= 0) return;
  // Lines grouped by their first slave node and by their first master node.
  std::vector<int32_t> slave_ptr(static_cast<size_t>(nn) + 2, 0), master_ptr(static_cast<size_t>(nn) + 2, 0);
  for (int32_t r = 0; r < lines; ++r) {
    ++slave_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r)])];
    ++master_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r) + 3])];
  }
  for (size_t k = 1; k < slave_ptr.size(); ++k) {
    slave_ptr[k] += slave_ptr[k - 1];
    master_ptr[k] += master_ptr[k - 1];
  }
  std::vector<int32_t> slave_list(static_cast<size_t>(lines)), master_list(static_cast<size_t>(lines));
  for (int32_t r = lines - 1; r >= 0; --r) {
    slave_list[static_cast<size_t>(--slave_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r)])])] = r;
    master_list[static_cast<size_t>(--master_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r) + 3])])] = r;
  }
  const auto split = db_segment(ip_split_n2m);
  const int32_t* n2m = iglobal(w::split_group_count) > 0 && split.count >= nn ? split.data() : nullptr;
  const auto conn = db_segment(ip_csup_conn);
  std::vector<int32_t> slave_of(static_cast<size_t>(lines), 0), master_of(static_cast<size_t>(lines), 0);
  auto sum_min = [](int32_t a, int32_t b, int32_t c, int64_t& sum, int32_t& low) {
    sum = int64_t{a} + b + c;
    low = std::min({a, b, c});
  };
  for (int32_t t = 1; t <= ntri; ++t) {
    int32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = origin_node(conn(3 * int64_t{t - 1} + 1 + k), n2m);
    int64_t S;
    int32_t M;
    sum_min(c[0], c[1], c[2], S, M);
    const size_t first = static_cast<size_t>(c[0]);
    for (int32_t q = slave_ptr[first]; q < slave_ptr[first + 1]; ++q) {
      const size_t r = static_cast<size_t>(slave_list[static_cast<size_t>(q)]);
      int64_t s;
      int32_t m;
      sum_min(nodes[6 * r], nodes[6 * r + 1], nodes[6 * r + 2], s, m);
      if (s == S && m == M) slave_of[r] = t;
    }
    for (int32_t q = master_ptr[first]; q < master_ptr[first + 1]; ++q) {
      const size_t r = static_cast<size_t>(master_list[static_cast<size_t>(q)]);
      int64_t s;
      int32_t m;
      sum_min(nodes[6 * r + 3], nodes[6 * r + 4], nodes[6 * r + 5], s, m);
      if (s == S && m == M) master_of[r] = t;
    }
  }
  const auto ptr = db_segment(ip_csup_ptr_pene);
  auto master = db_segment(ip_csup_master);
  auto pene = db_segment(ip_csup_pene);
  auto fvec = db_segment(ip_csup_fvec);
  auto offset = db_segment(ip_csup_offset);
  for (int32_t r = 1; r <= lines; ++r) {
    const int32_t ds = slave_of[static_cast<size_t>(r - 1)], dm = master_of[static_cast<size_t>(r - 1)];
    if (ds == 0 || dm == 0) continue;
    // A position beyond the slave triangle's own points names no point of
    // it: the line restores nothing and says so.
    const int32_t position = rec.i(r, 1);
    if (position < 1 || ptr(ds) + position - 1 >= ptr(ds + 1)) {
      korvane::warning0(kw_initial_contact, r, 1, 1, 524);
      continue;
    }
    const int64_t q = ptr(ds) + position - 1;
    master(q) = dm;
    pene(q) = static_cast<float>(rec.r(r, 1));
    for (int k = 0; k < 3; ++k) fvec(3 * (q - 1) + 1 + k) = static_cast<float>(rec.r(r, 2 + k));
    // The offset the point held (a point that started inside its partner),
    // no more than its penetration.
    offset(q) = static_cast<float>(std::clamp(rec.r(r, 5), 0.0, std::max(rec.r(r, 1), 0.0)));
  }
}

// ------------------------------------------------------------ initial penetrations
//
// Contact points that start behind the surface of their partner. Each such
// point keeps its depth as its offset: the contact pushes it only by what it
// sinks further, and the offset shrinks with it as it comes out (a contact
// that gives an initial penetration offset presses the depth beyond that
// offset out gently, see the pair law). Nothing is pushed at the start, so
// no energy enters the run with the overlap and no part is thrown or let
// through. A point is behind a face when the face is the nearest one turned
// towards it over which it lies, and it lies behind it no deeper than the
// largest initial penetration: the contact's field, or the pair's thickness
// offset and half the thinner of the two elements across the faces. A point
// deeper than that is taken as lying beyond the face and is reported apart.
using contact_detail::contact_face_type;
using contact_detail::face_type_nodes;

namespace {

constexpr int32_t kInitialPenetrationKept = 17180;
constexpr int32_t kInitialPenetrationBeyond = 17181;
constexpr int32_t kw_penetration_relaxation = 214;
// A face turned towards a point: the normals within 45 degrees of opposite.
constexpr double kFacingCos = -0.7071;
// Whether a projection lies over a triangle: its area coordinates no lower
// than this (the triangles of a face tile it, a point on an edge belongs to
// either).
constexpr double kOverTriangle = -1e-6;
// Depths within this share of the coordinates' size are round-off of faces
// that meet.
constexpr double kTouching = 1e-9;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

const double* node_at(int32_t n) { return db_segment(ip_node_coord).data() + 3 * int64_t{n - 1}; }

// What a triangle brings to the scan: usable as a master at the start, its
// outward normal, its element's depth across the face, whether it is a
// shell's (two-sided), and the box of the points that may lie behind it.
struct TriangleData {
  bool usable = false, two_sided = false;
  double n[3] = {};
  double depth = 0.0;
  double lo[3] = {}, hi[3] = {};
};

struct Triangles {
  std::vector<TriangleData> tri;
  int32_t usable = 0;
  double extent = 0.0;  // the largest extent of a triangle along an axis
};

// The triangles as the first step's activation will take them: of an
// exterior face in contact, not tied all round (unless a contact takes
// merged faces), over their activation geometry; a face whose outside lies
// on its other owner's side (ext -1) turned round.
Triangles contact_triangles_at_start() {
  const int32_t ntri = iglobal(w::contact_triangles), nn = iglobal(w::node_count), nc = iglobal(w::contact_count);
  const auto conn = db_segment(ip_csup_conn);
  const auto face = db_segment(ip_csup_face);
  const auto part = db_segment(ip_csup_part);
  const auto idgeo = db_segment(ip_csup_idgeo);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const auto ext = db_segment(ip_face_ext);
  const auto fc = db_segment(ip_face_contact);
  const auto farea = db_segment(ip_face_area);
  const auto merge = db_segment(ip_node_merge);
  const auto n2f = db_segment(ip_merge_n2f);
  bool merged_exempt = false;
  for (int32_t c = 1; c <= nc; ++c) merged_exempt = merged_exempt || csup_i(c, 15) > 0;
  auto all_merged = [&](const int32_t* c) {
    if (merged_exempt || merge.count < nn) return false;
    for (int k = 0; k < 3; ++k)
      if (merge(c[k]) == 0 || (n2f.count >= c[k] && n2f(c[k]) < 0)) return false;
    return true;
  };
  Triangles out;
  out.tri.resize(static_cast<size_t>(ntri) + 1);
  for (int32_t t = 1; t <= ntri; ++t) {
    TriangleData& td = out.tri[static_cast<size_t>(t)];
    const int32_t f = face(t);
    const int32_t* c = &conn(3 * int64_t{t - 1} + 1);
    if (ext(f) == 0 || (fc.count >= f ? fc(f) : 0) % 2 == 0 || all_merged(c)) continue;
    if (idgeo.count >= t && idgeo(t) != 0) {
      int gid = idgeo(t), kind = 0, inside = 0;
      double data[64] = {};
      get_geo_data(gid, kind, data, 0);
      double centre[3] = {};
      for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d) centre[d] += node_at(c[k])[d] / 3.0;
      geometry_inside(centre, data, kind, inside, 0.0);
      if (inside == 0) continue;
    }
    double area = 0.0;
    csup_triangle_normal_and_area(node_at(c[0]), node_at(c[1]), node_at(c[2]), td.n, area);
    if (!(area > 0.0)) continue;
    if (ext(f) == -1)
      for (double& v : td.n) v = -v;
    const int32_t pair = ext(f) == -1 ? f2(f) : f2(f + 1) - 1;
    int32_t e = f3(2 * int64_t{pair} - 1), fam = f3(2 * int64_t{pair});
    td.two_sided = fam == 100;
    if (fam == 100) shell_to_tri_or_quad(fam, e);
    // Its element's depth across the face: the volume over the face, which a
    // tetrahedron's height is three times, a prism's across a side twice.
    const double rho = part_density_of(part(t)), a = farea(f);
    if (rho > 0.0 && a > 0.0) {
      const int32_t type = contact_face_type(f);
      const bool tet = fam == 1 || fam == 3 || fam == 5, prism_side = (fam >= 7 && fam <= 9) && type % 2 == 0;
      td.depth = element_mass(e, fam) / (rho * a) * (tet ? 3.0 : prism_side ? 2.0 : 1.0);
    }
    for (int d = 0; d < 3; ++d) {
      td.lo[d] = std::min({node_at(c[0])[d], node_at(c[1])[d], node_at(c[2])[d]});
      td.hi[d] = std::max({node_at(c[0])[d], node_at(c[1])[d], node_at(c[2])[d]});
      out.extent = std::max(out.extent, td.hi[d] - td.lo[d]);
    }
    td.usable = true;
    ++out.usable;
  }
  return out;
}

// A grid of cells over the boxes of the usable triangles, each box grown by
// how deep a point may lie behind the triangle (its element and the
// thicknesses, or the largest given limit, no more than the surfaces reach
// across); the cells about the largest triangle's size, coarser while the
// boxes would fill them more than a few times over.
class MasterGrid {
 public:
  explicit MasterGrid(Triangles& t) {
    const int32_t ntri = static_cast<int32_t>(t.tri.size()) - 1, nc = iglobal(w::contact_count);
    const auto tthick = db_segment(ip_csup_tthick);
    const auto pthick = db_segment(ip_csup_pthick);
    double thickest_point = 0.0;
    for (const float v : pthick) thickest_point = std::max(thickest_point, double{v});
    double given = 0.0;
    for (int32_t k = 1; k <= nc; ++k) given = std::max(given, csup_r(k, 24));
    for (int d = 0; d < 3; ++d) lo_[d] = 1e300, hi_[d] = -1e300;
    for (const TriangleData& td : t.tri)
      if (td.usable)
        for (int d = 0; d < 3; ++d) lo_[d] = std::min(lo_[d], td.lo[d]), hi_[d] = std::max(hi_[d], td.hi[d]);
    double across = 0.0;
    for (int d = 0; d < 3; ++d) across += (hi_[d] - lo_[d]) * (hi_[d] - lo_[d]);
    across = std::sqrt(across);
    for (int32_t k = 1; k <= ntri; ++k) {
      TriangleData& td = t.tri[static_cast<size_t>(k)];
      if (!td.usable) continue;
      const double reach = std::min(std::max(td.depth + 2.0 * (tthick(k) + thickest_point), given), across);
      for (int d = 0; d < 3; ++d) {
        td.lo[d] -= reach;
        td.hi[d] += reach;
        lo_[d] = std::min(lo_[d], td.lo[d]);
        hi_[d] = std::max(hi_[d], td.hi[d]);
      }
    }
    cell_ = std::max(t.extent, 1e-30);
    for (;;) {
      double cells = 1.0;
      for (int d = 0; d < 3; ++d) cells *= std::floor((hi_[d] - lo_[d]) / cell_) + 1.0;
      if (cells > std::max(8.0 * t.usable, 1024.0)) {
        cell_ *= 1.5;
        continue;
      }
      for (int d = 0; d < 3; ++d) n_[d] = static_cast<int64_t>(std::floor((hi_[d] - lo_[d]) / cell_)) + 1;
      double filled = 0.0;
      for (const TriangleData& td : t.tri) {
        if (!td.usable) continue;
        double k = 1.0;
        for (int d = 0; d < 3; ++d) k *= static_cast<double>(index(d, td.hi[d]) - index(d, td.lo[d]) + 1);
        filled += k;
      }
      if (filled <= 64.0 * t.usable || cells <= 1.0) break;
      cell_ *= 2.0;
    }
    const int64_t cells = n_[0] * n_[1] * n_[2];
    start_.assign(static_cast<size_t>(cells) + 1, 0);
    for (int32_t k = 1; k <= ntri; ++k)
      if (t.tri[static_cast<size_t>(k)].usable)
        for_cells(t.tri[static_cast<size_t>(k)], [&](int64_t c) { ++start_[static_cast<size_t>(c) + 1]; });
    for (int64_t c = 0; c < cells; ++c) start_[static_cast<size_t>(c) + 1] += start_[static_cast<size_t>(c)];
    list_.resize(static_cast<size_t>(start_.back()));
    std::vector<int64_t> fill(start_.begin(), start_.end() - 1);
    for (int32_t k = 1; k <= ntri; ++k)
      if (t.tri[static_cast<size_t>(k)].usable)
        for_cells(t.tri[static_cast<size_t>(k)], [&](int64_t c) { list_[static_cast<size_t>(fill[static_cast<size_t>(c)]++)] = k; });
  }
  // The triangles whose grown box may hold point x.
  template <class F>
  void near(const double* x, F&& f) const {
    const int64_t c = index(0, x[0]) + n_[0] * (index(1, x[1]) + n_[1] * index(2, x[2]));
    for (int64_t j = start_[static_cast<size_t>(c)]; j < start_[static_cast<size_t>(c) + 1]; ++j)
      f(list_[static_cast<size_t>(j)]);
  }

 private:
  int64_t index(int d, double v) const {
    return std::clamp<int64_t>(static_cast<int64_t>((v - lo_[d]) / cell_), 0, n_[d] - 1);
  }
  template <class F>
  void for_cells(const TriangleData& td, F&& f) const {
    for (int64_t k = index(2, td.lo[2]); k <= index(2, td.hi[2]); ++k)
      for (int64_t j = index(1, td.lo[1]); j <= index(1, td.hi[1]); ++j)
        for (int64_t i = index(0, td.lo[0]); i <= index(0, td.hi[0]); ++i) f(i + n_[0] * (j + n_[1] * k));
  }
  double lo_[3] = {}, hi_[3] = {}, cell_ = 1.0;
  int64_t n_[3] = {1, 1, 1};
  std::vector<int64_t> start_;
  std::vector<int32_t> list_;
};

// Where a point lies behind a master: the signed depth (the thickness offset
// included), the limit of its contact, the triangle and the contact.
struct Behind {
  double g = 0.0, limit = 0.0;
  int32_t b = 0, c = 0;
};

// The depth of a point behind a master triangle when the triangle may take
// it at the start: of a part its contact meets, live at the start, not next
// to the point's face, turned towards it, the point over it; the depth
// measured to the face itself (curved for more than three nodes).
class DepthProbe {
 public:
  DepthProbe()
      : np_(iglobal(w::part_count)), t0_(rglobal(w::start_time)), conn_(db_segment(ip_csup_conn)),
        face_(db_segment(ip_csup_face)), part_(db_segment(ip_csup_part)), exclude_(db_segment(ip_csup_exclude)),
        p2p_(db_segment(ip_csup_p2p_cid)), p2e_(db_segment(ip_csup_p2e)), f1_(db_segment(ip_face_1)),
        fnorm_(db_segment(ip_face_norm)), parloc_(db_segment(ip_csup_parloc)), pthick_(db_segment(ip_csup_pthick)),
        tthick_(db_segment(ip_csup_tthick)), x_(db_segment(ip_node_coord).data()) {}

  // Point p of slave triangle t (at xp) behind master triangle b.
  bool behind(int32_t p, int32_t t, const TriangleData& ts, int32_t b, const TriangleData& tb, const double* xp,
              Behind& out) const {
    // A shell's points stand for both of its sides and meet a face from
    // either; each side of a shell as a master is a set of triangles of its
    // own, facing out of that side, measured along its own normal as the
    // pass does.
    double cos_t = dot(ts.n, tb.n);
    if (ts.two_sided) cos_t = -std::abs(cos_t);
    if (!(cos_t < kFacingCos)) return false;
    const int32_t fs = face_(t), fb = face_(b), ps = part_(t), pb = part_(b);
    if (fb == fs || (exclude_.count >= fs && exclude_(fs) == fb)) return false;
    const int32_t e = p2p_(ps + int64_t{np_} * (pb - 1));
    if (e == 0) return false;
    const int32_t c = std::abs(e);
    if (!(csup_r(c, 28) <= t0_ && t0_ <= csup_r(c, 29))) return false;
    const int32_t* cb = &conn_(3 * int64_t{b - 1} + 1);
    // Farther from the triangle's plane than its contact reaches: not its.
    const double L = (p2e_(2 * int64_t{p}) < 0 ? 0.0 : pthick_(p)) + tthick_(b);
    double thinner = std::min(ts.depth > 0.0 ? ts.depth : 1e300, tb.depth > 0.0 ? tb.depth : 1e300);
    if (thinner > 1e299) thinner = 0.0;
    const double limit = csup_r(c, 24) > 0.0 ? csup_r(c, 24) : L + 0.5 * thinner;
    const double within = std::max(limit, L + thinner);
    const double* x3 = at(cb[2]);
    const double off[3] = {xp[0] - x3[0], xp[1] - x3[1], xp[2] - x3[2]};
    const double plane = dot(tb.n, off);
    if (std::abs(L - plane) > 2.0 * within) return false;
    const int32_t corners = contact_face_type(fs) % 2 == 1 ? 3 : 4;
    for (int k = 0; k < corners; ++k) {
      const int32_t node = f1_(6 * int64_t{fs - 1} + k + 1);
      if (node != 0 && (node == cb[0] || node == cb[1] || node == cb[2])) return false;
    }
    if (part_mtype(ps) == 4 && part_mtype(pb) == 4 && fnorm_.count >= 3 * int64_t{std::max(fs, fb)} &&
        (dot(ts.n, &fnorm_(3 * int64_t{fs} - 2)) < 0.0 || dot(tb.n, &fnorm_(3 * int64_t{fb} - 2)) < 0.0))
      return false;
    double l[3], nt[3], h[3];
    if (triangle_area_coordinates(at(cb[0]), at(cb[1]), at(cb[2]), xp, l, nt, h) == 0.0) return false;
    if (l[0] < kOverTriangle || l[1] < kOverTriangle || l[2] < kOverTriangle) return false;
    const int32_t type_b = contact_face_type(fb);
    const float* pl = &parloc_(6 * int64_t{b - 1} + 1);
    double fxi[3] = {l[0] * pl[0] + l[1] * pl[2] + l[2] * pl[4], l[0] * pl[1] + l[1] * pl[3] + l[2] * pl[5], 0.0};
    if (type_b % 2 == 1) fxi[2] = 1.0 - fxi[0] - fxi[1];
    int32_t bn[16];
    get_face_nodes(fb, bn);
    const int32_t nbn = type_b >= 1 && type_b <= 6 ? face_type_nodes[type_b] : 0;
    double N[16], dN[32];
    int stride = 16;
    if (type_b % 2 == 1) {
      shapefun_tri(N, dN, fxi, type_b);
      stride = 10;
    } else {
      shapefun_quad(N, dN, fxi, type_b);
    }
    double xs[3] = {}, t1[3] = {}, t2[3] = {};
    for (int k = 0; k < nbn; ++k)
      for (int d = 0; d < 3; ++d) {
        xs[d] += N[k] * at(bn[k])[d];
        t1[d] += dN[k] * at(bn[k])[d];
        t2[d] += dN[stride + k] * at(bn[k])[d];
      }
    double nm[3] = {t1[1] * t2[2] - t1[2] * t2[1], t1[2] * t2[0] - t1[0] * t2[2], t1[0] * t2[1] - t1[1] * t2[0]};
    const double ln = std::sqrt(dot(nm, nm)), turn = dot(nm, tb.n) < 0.0 ? -1.0 : 1.0;
    for (int d = 0; d < 3; ++d) nm[d] = ln > 0.0 ? turn * nm[d] / ln : tb.n[d];
    const double to_surface[3] = {xs[0] - xp[0], xs[1] - xp[1], xs[2] - xp[2]};
    const double delta = dot(nm, to_surface);
    // A point behind a side of a shell came in by that side: it lies on that
    // side of the mid-surface (past it, the pass would push it on through
    // the shell and out of the other side).
    if (tb.two_sided && delta > 0.0) return false;
    out.g = L + delta;
    out.limit = limit;
    out.b = b;
    out.c = c;
    // Farther than one element beyond the limit: not this face's.
    return std::abs(out.g) <= within;
  }

 private:
  const double* at(int32_t n) const { return x_ + 3 * int64_t{n - 1}; }
  int32_t np_;
  double t0_;
  db_view<int32_t> conn_, face_, part_, exclude_, p2p_, p2e_, f1_;
  db_view<double> fnorm_;
  db_view<float> parloc_, pthick_, tthick_;
  const double* x_;
};

// The deepest point of one kind of a contact, where it lies and what it
// belongs to.
struct Deepest {
  int64_t count = 0;
  double depth = 0.0, limit = 0.0;
  double x[3] = {};
  int32_t node = 0, slave_part = 0, master_part = 0;
  void take(double g, double a, const double* xp, int32_t n, int32_t ps, int32_t pm) {
    ++count;
    if (g <= depth) return;
    depth = g;
    limit = a;
    for (int k = 0; k < 3; ++k) x[k] = xp[k];
    node = n;
    slave_part = ps;
    master_part = pm;
  }
};

// The points of one contact that start behind a partner: all of them, and
// those of each slave part behind each master part, held (kind 0) or deeper
// than the largest initial penetration (kind 1).
struct Findings {
  Deepest all[2];
  std::map<std::array<int32_t, 3>, Deepest> pairs;  // (kind, slave part, master part)
  void take(int kind, double g, double a, const double* xp, int32_t n, int32_t ps, int32_t pm) {
    all[kind].take(g, a, xp, n, ps, pm);
    pairs[{kind, ps, pm}].take(g, a, xp, n, ps, pm);
  }
};

// A real as the report writes it, without blanks.
std::string real_text(double v) {
  std::string t = korvane::fortran_write("(1p,e11.4)", v);
  t.erase(0, t.find_first_not_of(' '));
  return t;
}

std::string where_text(const Deepest& d) {
  return std::to_string(d.count) + " contact points, deepest " + real_text(d.depth) + " at node ID " +
         std::to_string(node_i2u(d.node)) + " of part ID " + std::to_string(part_i2u(d.slave_part)) +
         " behind part ID " + std::to_string(part_i2u(d.master_part)) + ", at x = " + real_text(d.x[0]) +
         ", y = " + real_text(d.x[1]) + ", z = " + real_text(d.x[2]);
}

// The warnings at the contacts' lines (a relaxation run, made for its
// points, gives only those beyond the limit) and the run report's table.
void report_initial_penetrations(const std::vector<Findings>& found, bool relaxing) {
  const bool report = iglobal(w::run_report) == 1;
  bool first = true;
  auto line = [](const std::string& text) { korvane::write_iinfo(text, 0, static_cast<int32_t>(text.size()), 0); };
  for (const int32_t k : contact_detail::contact_order()) {
    const Findings& f = found[static_cast<size_t>(k)];
    const Deepest &held = f.all[0], &beyond = f.all[1];
    if (held.count == 0 && beyond.count == 0) continue;
    const contact_detail::ContactDef d = contact_detail::read_contact(k);
    const int32_t title = d.titled ? 1 : 0;
    const double kept_offset = csup_r(k, 25);
    const std::string taken = relaxing            ? "pushed out (relaxation run)"
                              : kept_offset > 0.0 ? "kept as offsets, pressed out gently to " + real_text(kept_offset)
                                                  : "kept as offsets";
    if (held.count > 0 && !relaxing) {
      korvane::error_detail(where_text(held) + "; " + taken);
      korvane::warning_shown(kw_contact, k, 1 + title, 1, kInitialPenetrationKept);
    }
    if (beyond.count > 0) {
      korvane::error_detail(where_text(beyond) + "; max initial penetration " + real_text(beyond.limit));
      korvane::warning_shown(kw_contact, k, 3 + title, 6, kInitialPenetrationBeyond);
    }
    if (!report) continue;
    if (first) {
      line("[ CONTACT INITIAL PENETRATIONS ]");
      korvane::write_blank();
      line("  Contact ID   Part ID  Behind part      Points   Largest depth     Node ID     Largest held  Taken");
      first = false;
    }
    // Per pair of parts: the deepest point, the depth its contact holds
    // there (the max initial penetration), and what is done.
    for (const auto& [key, q] : f.pairs)
      line(korvane::fortran_write("(i12,i10,i13,i12,e16.4,i12,e17.4,2x,a)", d.id, part_i2u(q.slave_part),
                                  part_i2u(q.master_part), static_cast<int32_t>(std::min<int64_t>(q.count, 2147483647)),
                                  q.depth, node_i2u(q.node), q.limit, key[0] == 1 ? std::string("not held") : taken));
  }
  if (!first) korvane::write_blank();
}

}  // namespace

void csup_initial_penetration() {
  const int32_t nc = iglobal(w::contact_count), ntri = iglobal(w::contact_triangles);
  if (nc <= 0 || ntri <= 0 || iglobal(w::contact_points) <= 0) return;
  // A run continued from restart decks takes its contact state from their
  // *INITIAL_CONTACT lines.
  if (init_mesh::Records(kw_initial_contact).count > 0) return;
  // A relaxation run pushes the points out of their partners: it moves their
  // nodes along the push and writes where they went.
  const bool relaxing = init_mesh::Records(kw_penetration_relaxation).count > 0;
  Triangles triangles = contact_triangles_at_start();
  if (triangles.usable == 0) return;
  const MasterGrid grid(triangles);
  const DepthProbe probe;
  const std::vector<TriangleData>& tri = triangles.tri;
  const auto face = db_segment(ip_csup_face);
  const auto part = db_segment(ip_csup_part);
  const auto ptr = db_segment(ip_csup_ptr_pene);
  const auto xi = db_segment(ip_csup_xi);
  auto pene = db_segment(ip_csup_pene);
  auto offset = db_segment(ip_csup_offset);
  auto master = db_segment(ip_csup_master);
  auto fvec = db_segment(ip_csup_fvec);
  std::vector<Findings> found(static_cast<size_t>(nc) + 1);
  for (int32_t t = 1; t <= ntri; ++t) {
    const TriangleData& ts = tri[static_cast<size_t>(t)];
    if (!ts.usable) continue;
    const int32_t fs = face(t), type = contact_face_type(fs);
    int32_t fn[16];
    get_face_nodes(fs, fn);
    const int32_t nodes = type >= 1 && type <= 6 ? face_type_nodes[type] : 0, corners = type % 2 == 1 ? 3 : 4;
    for (int32_t p = ptr(t); p < ptr(t + 1); ++p) {
      // A point whose state a run's restart lines gave keeps it.
      if (master(p) != 0 || pene(p) != 0.0f) continue;
      double N[16], xp[3] = {};
      calculate_shape_functions(N, &xi(3 * int64_t{p - 1} + 1), type);
      for (int k = 0; k < nodes; ++k)
        for (int d = 0; d < 3; ++d) xp[d] += N[k] * node_at(fn[k])[d];
      // The nearest face turned towards the point over which it lies.
      Behind best, here;
      double nearest = 1e300;
      grid.near(xp, [&](int32_t b) {
        if (probe.behind(p, t, ts, b, tri[static_cast<size_t>(b)], xp, here) && std::abs(here.g) < nearest) {
          nearest = std::abs(here.g);
          best = here;
        }
      });
      // Faces that meet (within round-off of the coordinates) do not
      // overlap; a relaxation run pushes out whatever lies behind.
      const double touching =
          relaxing ? 0.0 : kTouching * (std::abs(xp[0]) + std::abs(xp[1]) + std::abs(xp[2]) + triangles.extent);
      if (best.b == 0 || !(best.g > touching)) continue;
      // The face corner nearest the point names where it lies.
      int nearest_corner = 0;
      for (int k = 1; k < corners; ++k)
        if (N[k] > N[nearest_corner]) nearest_corner = k;
      const bool held = best.g <= best.limit;
      found[static_cast<size_t>(best.c)].take(held ? 0 : 1, best.g, best.limit, xp, fn[nearest_corner], part(t),
                                               part(best.b));
      if (!held) continue;
      pene(p) = static_cast<float>(best.g);
      offset(p) = relaxing ? 0.0f : static_cast<float>(best.g);
      master(p) = best.b;
      for (int k = 1; k <= 3; ++k) fvec(3 * int64_t{p - 1} + k) = 0.0f;
    }
  }
  report_initial_penetrations(found, relaxing);
}
