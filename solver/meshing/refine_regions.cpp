// Regions of *REFINE geometries made of the mesh itself, built from the
// faces of the stored linear solids. A face is the set of its corner
// records; a face that one solid alone has is on the surface of the model,
// a face that one solid of a part alone has is an outer face of that part.
//
// Part: a point is inside when a ray from it along the part's shortest
// axis leaves the part through its outer faces first (the ray
// classification of the part geometries, over the outer faces whose bounds
// the ray meets). Seed node and seed coordinate: the faces of the model's
// surface grown from the seed faces across their corners while the surface
// bends less than the geometry's angle (45 degrees when 0), or while the
// faces keep facing the geometry's direction; their corners are the
// region's nodes, and a solid is in the region when every corner of one of
// its faces is.
#include "solver/meshing/refine_regions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/util/math.h"

namespace refine {

namespace {

constexpr int32_t kRefine = 90;
// Messages of these regions: a part, or the model of a seed geometry, with
// elements whose faces are not taken.
constexpr int32_t kPartOtherElements = 16022, kModelOtherElements = 16023;
// Keywords of the elements whose faces these regions do not take: shells
// and the higher-order solids.
constexpr int32_t kOtherFamilies[] = {26, 4, 5, 6, 7, 50, 53};

constexpr int kTetFace[4][3] = {{1, 3, 2}, {1, 2, 4}, {3, 4, 2}, {1, 4, 3}};
constexpr int kPriFace[5][4] = {{1, 4, 3, 2}, {2, 3, 6, 5}, {5, 6, 4, 1}, {1, 2, 5, 5}, {3, 4, 6, 6}};
constexpr int kHexFace[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};

int faces_of(const Solid& s) { return s.corners == 4 ? 4 : s.corners == 6 ? 5 : 6; }

// Local face k of a solid, outward, as node records; a triangle repeats its
// third corner.
std::array<int32_t, 4> local_face(const Solid& s, int k) {
  std::array<int32_t, 4> q{};
  if (s.corners == 4) {
    for (int i = 0; i < 3; ++i) q[static_cast<size_t>(i)] = s.c[kTetFace[k][i] - 1];
    q[3] = q[2];
  } else if (s.corners == 6) {
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = s.c[kPriFace[k][i] - 1];
  } else {
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = s.c[kHexFace[k][i] - 1];
  }
  return q;
}

bool triangle(const std::array<int32_t, 4>& q) { return q[2] == q[3]; }

// The faces of all solids, grouped by their corner sets.
struct Face {
  std::array<int32_t, 4> key{};   // sorted corners, 0 first for a triangle
  std::array<int32_t, 4> nodes{};  // outward from its solid
  int32_t solid = 0;
};

struct FaceList {
  std::vector<Face> faces;               // sorted by key
  std::vector<int32_t> group_begin;      // group g: faces group_begin[g] .. group_begin[g + 1] - 1
};

FaceList all_faces(const StoredMesh& m) {
  FaceList fl;
  const std::vector<Solid>& solids = *m.solids;
  for (size_t s = 0; s < solids.size(); ++s)
    for (int k = 0; k < faces_of(solids[s]); ++k) {
      Face f;
      f.nodes = local_face(solids[s], k);
      f.key = f.nodes;
      if (triangle(f.key)) f.key[3] = 0;
      std::sort(f.key.begin(), f.key.end());
      f.solid = static_cast<int32_t>(s);
      fl.faces.push_back(f);
    }
  std::stable_sort(fl.faces.begin(), fl.faces.end(), [](const Face& a, const Face& b) { return a.key < b.key; });
  for (size_t i = 0; i < fl.faces.size(); ++i)
    if (i == 0 || fl.faces[i].key != fl.faces[i - 1].key) fl.group_begin.push_back(static_cast<int32_t>(i));
  fl.group_begin.push_back(static_cast<int32_t>(fl.faces.size()));
  return fl;
}

// Unit normal from the face diagonals (the fourth corner the third on a
// triangle).
void face_normal(const StoredMesh& m, const std::array<int32_t, 4>& q, double* n) {
  const double* x = m.xyz;
  double d1[3], d2[3];
  for (int a = 0; a < 3; ++a) {
    d1[a] = x[3 * (q[2] - 1) + a] - x[3 * (q[0] - 1) + a];
    d2[a] = x[3 * (q[3] - 1) + a] - x[3 * (q[1] - 1) + a];
  }
  cross(d1, d2, n);
  double length = 0.0;
  normalize(n, length);
}

// Title line of geometry record g: the data line is one lower with a title.
int geometry_line(int g) {
  auto ck = db_segment(ip_ckey.at(geo_keyword));
  for (int k = 0; k < 80; ++k) {
    const int64_t p = 80LL * (g - 1) + 1 + k;
    if (p <= ck.size() && ck(p) != '\0' && ck(p) != ' ') return 3;
  }
  return 2;
}

int geometry_record(int id) {
  int ints[4];
  double c[16];
  for (int g = 1; g <= geo_count(); ++g)
    if (geo_command(g, ints, c) && ints[0] == id) return g;
  return 0;
}

// Whether a keyword of the other element kinds has records (of part p when
// p is not 0).
bool other_elements(int32_t part) {
  for (int32_t kw : kOtherFamilies) {
    const int32_t n = preprocess::records(kw);
    if (n < 1) continue;
    if (part == 0) return true;
    const int64_t width = ip_pointer(kw, 2);
    const auto v = db_segment(ip_ikey, kw);
    for (int32_t r = 1; r <= n; ++r) {
      const int64_t p = width * (r - 1) + 2;
      if (width >= 2 && p <= v.count && v(p) == part) return true;
    }
  }
  return false;
}

}  // namespace

void stored_geometry(int& id, int& kind, double* d) {
  const int g = geometry_record(id);
  int ints[4];
  double c[16];
  if (g == 0 || !geo_command(g, ints, c) || ints[2] != 5) {
    get_geo_data(id, kind, d, 0);
    return;
  }
  // A seed node geometry: its nodes are checked against the surface here.
  for (int h = g + 1; h <= geo_count(); ++h) {
    int other[4];
    double oc[16];
    if (geo_command(h, other, oc) && other[0] == id) error0(geo_keyword, h, 1, 1, 35, 1);
  }
  kind = 5;
  for (int k = 0; k < 15; ++k) d[k] = c[k];
  d[15] = 0.0;
}

bool made_of_mesh(int kind, const double* d) {
  if (kind == 5 || kind == 6 || kind == 8) return true;
  if (kind != 10) return false;
  for (int k = 0; k < 8; ++k) {
    const int member = static_cast<int>(std::lround(d[k]));
    if (member == 0) break;
    int id = std::abs(member), mk = 0;
    double md[16];
    stored_geometry(id, mk, md);
    if (mk == 5 || mk == 6 || mk == 8) return true;
  }
  return false;
}

// One member geometry: a volume of its own kind, the volume of a part, or a
// surface region of node marks.
struct Region::Member {
  int kind = 0;
  double d[16] = {};
  // Part: the outer faces (6 words each: corners, 0 for a triangle's
  // fourth, face type, 0), a grid of face lists over the two axes across the
  // ray, the part's box.
  std::vector<int> face1, cells, cell_first;
  int axis = 0, across[2] = {1, 2}, n[2] = {1, 1};
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, cell[2] = {1, 1};
  // Surface region: marked node records.
  std::vector<char> marked;

  bool point_inside(const double* x, const StoredMesh& m) const;
};

bool Region::Member::point_inside(const double* x, const StoredMesh& m) const {
  if (kind != 6) {
    int in = 0;
    geometry_inside_1(x, d, kind, in, 0.0);
    return in != 0;
  }
  for (int a = 0; a < 3; ++a)
    if (x[a] < lo[a] || x[a] > hi[a]) return false;
  int ij[2];
  for (int k = 0; k < 2; ++k)
    ij[k] = std::clamp(static_cast<int>((x[across[k]] - lo[across[k]]) / cell[k]), 0, n[k] - 1);
  const int c = ij[0] + n[0] * ij[1];
  std::vector<int> cand;
  for (int p = cell_first[static_cast<size_t>(c)]; p < cell_first[static_cast<size_t>(c) + 1]; ++p) {
    const int f = cells[static_cast<size_t>(p)];
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      double flo = 1e300, fhi = -1e300;
      for (int v = 0; v < 4; ++v) {
        int nd = face1[static_cast<size_t>(6 * (f - 1) + v)];
        if (nd == 0) nd = face1[static_cast<size_t>(6 * (f - 1) + 2)];
        flo = std::min(flo, m.xyz[3 * (nd - 1) + across[k]]);
        fhi = std::max(fhi, m.xyz[3 * (nd - 1) + across[k]]);
      }
      const double w = 0.1 * (fhi - flo);
      ok = x[across[k]] >= flo - w && x[across[k]] <= fhi + w;
    }
    if (ok) cand.push_back(f);
  }
  if (cand.empty()) return false;
  int in = 0;
  geo_point_inside_part(x, cand.data(), 1, static_cast<int>(cand.size()), m.xyz, face1.data(), 1e-20, in, axis + 1);
  return in != 0;
}

Region::Region(int id, const StoredMesh& mesh, int record, int line) : mesh_(mesh) {
  int kind = 0;
  double d[16];
  int gid = id;
  stored_geometry(gid, kind, d);
  if (gid == -1) error1(kRefine, record, line, 4, 5, 1, id, 0, 0);
  std::vector<std::pair<int, int>> ids;  // member id and sign
  if (kind == 10) {
    composite_ = true;
    for (int k = 0; k < 8; ++k) {
      const int m = static_cast<int>(std::lround(d[k]));
      if (m == 0) break;
      ids.emplace_back(std::abs(m), m > 0 ? 1 : -1);
    }
  } else {
    ids.emplace_back(id, 1);
  }
  FaceList faces;
  bool have_faces = false;
  auto face_list = [&]() -> const FaceList& {
    if (!have_faces) faces = all_faces(mesh_);
    have_faces = true;
    return faces;
  };
  const std::vector<Solid>& solids = *mesh_.solids;
  for (const auto& [member_id, sign] : ids) {
    auto mb = std::make_unique<Member>();
    int mid = member_id;
    stored_geometry(mid, mb->kind, mb->d);
    // A member that names no geometry, or a composite, changes nothing.
    if (mid == -1 || mb->kind == 0 || mb->kind == 10) {
      members_.push_back(nullptr);
      signs_.push_back(sign);
      continue;
    }
    const int g = geometry_record(member_id);
    const int gline = geometry_line(g);
    if (mb->kind == 6) {
      const int part_id = static_cast<int>(std::lround(mb->d[0]));
      if (part_u2i(part_id, 0) == 0) error1(3006, g, gline, 1, 1, 1, part_id, 0, 0);
      if (other_elements(part_id)) error1(kRefine, record, line, 4, kPartOtherElements, 1, part_id, 0, 3);
      const FaceList& fl = face_list();
      // Outer faces of the part: a corner set that one solid of the part has.
      for (size_t gi = 0; gi + 1 < fl.group_begin.size(); ++gi) {
        int count = 0;
        const Face* one = nullptr;
        for (int32_t p = fl.group_begin[gi]; p < fl.group_begin[gi + 1]; ++p)
          if (solids[static_cast<size_t>(fl.faces[static_cast<size_t>(p)].solid)].part == part_id) {
            ++count;
            one = &fl.faces[static_cast<size_t>(p)];
          }
        if (count != 1) continue;
        const bool tri = triangle(one->nodes);
        mb->face1.insert(mb->face1.end(), {one->nodes[0], one->nodes[1], one->nodes[2], tri ? 0 : one->nodes[3],
                                           tri ? 1 : 2, 0});
      }
      const int nf = static_cast<int>(mb->face1.size() / 6);
      if (nf == 0) error1(3006, g, gline, 1, 112, 1, part_id, 0, 0);
      for (int a = 0; a < 3; ++a) {
        mb->lo[a] = 1e300;
        mb->hi[a] = -1e300;
      }
      for (int f = 0; f < nf; ++f)
        for (int v = 0; v < 4; ++v) {
          const int nd = mb->face1[static_cast<size_t>(6 * f + v)];
          if (nd == 0) continue;
          for (int a = 0; a < 3; ++a) {
            mb->lo[a] = std::min(mb->lo[a], mesh_.xyz[3 * (nd - 1) + a]);
            mb->hi[a] = std::max(mb->hi[a], mesh_.xyz[3 * (nd - 1) + a]);
          }
        }
      const double delta = 0.001 * std::max({mb->hi[0] - mb->lo[0], mb->hi[1] - mb->lo[1], mb->hi[2] - mb->lo[2]});
      for (int a = 0; a < 3; ++a) {
        mb->lo[a] -= delta;
        mb->hi[a] += delta;
      }
      // The ray runs along the part's shortest extent; the faces are listed
      // in a grid over the two other axes.
      const double ext[3] = {mb->hi[0] - mb->lo[0], mb->hi[1] - mb->lo[1], mb->hi[2] - mb->lo[2]};
      mb->axis = static_cast<int>(std::min_element(ext, ext + 3) - ext);
      mb->across[0] = (mb->axis + 1) % 3;
      mb->across[1] = (mb->axis + 2) % 3;
      const int side = std::max(1, std::min(1000, static_cast<int>(std::sqrt(static_cast<double>(nf)))));
      for (int k = 0; k < 2; ++k) {
        mb->n[k] = side;
        mb->cell[k] = ext[mb->across[k]] / side;
        if (!(mb->cell[k] > 0)) {
          mb->n[k] = 1;
          mb->cell[k] = 1.0;
        }
      }
      auto range = [&](int f, int k, int& i0, int& i1) {
        double flo = 1e300, fhi = -1e300;
        for (int v = 0; v < 4; ++v) {
          int nd = mb->face1[static_cast<size_t>(6 * f + v)];
          if (nd == 0) nd = mb->face1[static_cast<size_t>(6 * f + 2)];
          flo = std::min(flo, mesh_.xyz[3 * (nd - 1) + mb->across[k]]);
          fhi = std::max(fhi, mesh_.xyz[3 * (nd - 1) + mb->across[k]]);
        }
        const double w = 0.1 * (fhi - flo);
        const double o = mb->lo[mb->across[k]];
        i0 = std::clamp(static_cast<int>(std::floor((flo - w - o) / mb->cell[k])), 0, mb->n[k] - 1);
        i1 = std::clamp(static_cast<int>(std::floor((fhi + w - o) / mb->cell[k])), 0, mb->n[k] - 1);
      };
      const size_t ncell = static_cast<size_t>(mb->n[0]) * static_cast<size_t>(mb->n[1]);
      std::vector<int> count(ncell + 1, 0);
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
          mb->cell_first.assign(ncell + 1, 0);
          for (size_t c = 0; c < ncell; ++c) mb->cell_first[c + 1] = mb->cell_first[c] + count[c];
          mb->cells.assign(static_cast<size_t>(mb->cell_first[ncell]), 0);
          std::fill(count.begin(), count.end(), 0);
        }
        for (int f = 0; f < nf; ++f) {
          int a0, a1, b0, b1;
          range(f, 0, a0, a1);
          range(f, 1, b0, b1);
          for (int j = b0; j <= b1; ++j)
            for (int i = a0; i <= a1; ++i) {
              const size_t c = static_cast<size_t>(i + mb->n[0] * j);
              if (pass == 1) mb->cells[static_cast<size_t>(mb->cell_first[c] + count[c])] = f + 1;
              ++count[c];
            }
        }
      }
    } else if (mb->kind == 5 || mb->kind == 8) {
      if (other_elements(0)) error1(kRefine, record, line, 4, kModelOtherElements, 1, member_id, 0, 5);
      const FaceList& fl = face_list();
      // The surface of the model and the surface faces at each node.
      std::vector<const Face*> surface;
      for (size_t gi = 0; gi + 1 < fl.group_begin.size(); ++gi)
        if (fl.group_begin[gi + 1] - fl.group_begin[gi] == 1)
          surface.push_back(&fl.faces[static_cast<size_t>(fl.group_begin[gi])]);
      const size_t N = static_cast<size_t>(mesh_.nodes);
      std::vector<int32_t> at_first(N + 2, 0), at;
      for (const Face* f : surface)
        for (int v = 0; v < (triangle(f->nodes) ? 3 : 4); ++v) ++at_first[static_cast<size_t>(f->nodes[static_cast<size_t>(v)]) + 1];
      for (size_t k = 1; k <= N + 1; ++k) at_first[k] += at_first[k - 1];
      at.assign(static_cast<size_t>(at_first[N + 1]), 0);
      {
        std::vector<int32_t> fill(at_first.begin(), at_first.end());
        for (size_t s = 0; s < surface.size(); ++s)
          for (int v = 0; v < (triangle(surface[s]->nodes) ? 3 : 4); ++v)
            at[static_cast<size_t>(fill[static_cast<size_t>(surface[s]->nodes[static_cast<size_t>(v)])]++)] =
                static_cast<int32_t>(s);
      }
      auto holds = [](const Face* f, int32_t n) {
        return std::find(f->nodes.begin(), f->nodes.end(), n) != f->nodes.end();
      };
      std::vector<int> mark(surface.size(), 0);
      std::vector<int32_t> wave;
      double angle = 0.0, direction[3] = {mb->d[5], mb->d[6], mb->d[7]};
      int32_t part_id = 0;
      if (mb->kind == 5) {
        angle = mb->d[2];
        int32_t seed[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
          const int nid = static_cast<int>(mb->d[k]);
          if (k == 1 && nid == 0) continue;
          const auto& map = *mesh_.record_of_id;
          seed[k] = nid >= 1 && static_cast<size_t>(nid) < map.size() ? map[static_cast<size_t>(nid)] : 0;
          if (seed[k] == 0) error1(3005, g, 2, k + 1, 16, 1, nid, 0, 0);
          if (at_first[static_cast<size_t>(seed[k])] == at_first[static_cast<size_t>(seed[k]) + 1])
            error1(3005, g, 2, k + 1, 31, 1, nid, 0, 0);
        }
        for (size_t s = 0; s < surface.size(); ++s)
          if (holds(surface[s], seed[0]) && (seed[1] == 0 || holds(surface[s], seed[1]))) {
            mark[s] = 1;
            wave.push_back(static_cast<int32_t>(s));
          }
        if (wave.empty()) error0(3005, g, 2, 0, 33, 1);
      } else {
        angle = mb->d[3];
        part_id = static_cast<int32_t>(std::lround(mb->d[4]));
        if (part_id != 0 && part_u2i(part_id, 0) == 0) error1(3008, g, gline, 5, 1, 1, part_id, 0, 0);
        // The nearest surface face to the point (of the part's outer faces
        // with a part), by the distance to its triangles.
        double best = 1e20;
        int32_t seed = -1;
        for (size_t s = 0; s < surface.size(); ++s) {
          const Face* f = surface[s];
          if (part_id != 0 && solids[static_cast<size_t>(f->solid)].part != part_id) continue;
          double n[3];
          face_normal(mesh_, f->nodes, n);
          if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) continue;
          const double* x = mesh_.xyz;
          auto p = [&](int v) { return x + 3 * (f->nodes[static_cast<size_t>(v)] - 1); };
          double plane = 0.0, dist = 1e10;
          geo_check_inside(p(0), p(1), p(2), mb->d, plane, dist);
          if (!triangle(f->nodes)) geo_check_inside(p(0), p(2), p(3), mb->d, plane, dist);
          if (dist < best) {
            best = dist;
            seed = static_cast<int32_t>(s);
          }
        }
        if (seed < 0) error1(3008, g, gline, 5, 112, 1, part_id, 0, 0);
        mark[static_cast<size_t>(seed)] = 1;
        wave.push_back(seed);
      }
      double length = 0.0;
      normalize(direction, length);
      const double a = angle == 0.0 ? 0.7853981633974483 : angle * 3.141592653589793 / 180.0;
      while (!wave.empty()) {
        for (int32_t s : wave) {
          double nf[3];
          face_normal(mesh_, surface[static_cast<size_t>(s)]->nodes, nf);
          const auto& q = surface[static_cast<size_t>(s)]->nodes;
          for (int v = 0; v < 4; ++v) {
            const int32_t c = q[static_cast<size_t>(v)];
            for (int32_t p = at_first[static_cast<size_t>(c)]; p < at_first[static_cast<size_t>(c) + 1]; ++p) {
              const int32_t t = at[static_cast<size_t>(p)];
              if (t == s || mark[static_cast<size_t>(t)] != 0) continue;
              double ng[3];
              face_normal(mesh_, surface[static_cast<size_t>(t)]->nodes, ng);
              const double cs = std::clamp(length > 0.0 ? dot(ng, direction) : dot(ng, nf), -1.0, 1.0);
              if (std::acos(cs) < a) mark[static_cast<size_t>(t)] = -1;
            }
          }
        }
        wave.clear();
        for (size_t t = 0; t < surface.size(); ++t)
          if (mark[t] == -1) {
            mark[t] = 1;
            wave.push_back(static_cast<int32_t>(t));
          }
      }
      mb->marked.assign(N + 1, 0);
      for (size_t s = 0; s < surface.size(); ++s)
        if (mark[s] == 1)
          for (int32_t v : surface[s]->nodes) mb->marked[static_cast<size_t>(v)] = 1;
      if (part_id != 0) {
        // Only the nodes of the part's solids stay in the region.
        std::vector<char> of_part(N + 1, 0);
        for (const Solid& sd : solids)
          if (sd.part == part_id)
            for (int k = 0; k < sd.corners; ++k) of_part[static_cast<size_t>(sd.c[k])] = 1;
        for (size_t k = 0; k <= N; ++k) mb->marked[k] = mb->marked[k] != 0 && of_part[k] != 0;
      }
    }
    members_.push_back(std::move(mb));
    signs_.push_back(sign);
  }
}

Region::~Region() = default;

namespace {

// The composite rule over member results: added members put a point in
// while it is out, subtracted members take it out while it is in.
template <class Test>
bool combine(bool composite, const std::vector<std::unique_ptr<Region::Member>>& members, const std::vector<int>& signs,
             Test test) {
  if (!composite) return members.front() != nullptr && test(*members.front());
  bool in = false;
  for (size_t k = 0; k < members.size(); ++k) {
    if (members[k] == nullptr) continue;
    if (signs[k] > 0 && !in) in = test(*members[k]);
    else if (signs[k] < 0 && in && test(*members[k])) in = false;
  }
  return in;
}

}  // namespace

bool Region::solid_inside(size_t s) const {
  const Solid& sd = (*mesh_.solids)[s];
  double centre[3] = {0, 0, 0};
  for (int k = 0; k < sd.corners; ++k)
    for (int a = 0; a < 3; ++a) centre[a] += mesh_.xyz[3 * (sd.c[k] - 1) + a] / sd.corners;
  return combine(composite_, members_, signs_, [&](const Member& m) {
    if (m.kind != 5 && m.kind != 8) return m.point_inside(centre, mesh_);
    for (int k = 0; k < faces_of(sd); ++k) {
      const std::array<int32_t, 4> q = local_face(sd, k);
      bool all = true;
      for (int32_t v : q) all = all && m.marked[static_cast<size_t>(v)] != 0;
      if (all) return true;
    }
    return false;
  });
}

bool Region::node_inside(int32_t n) const {
  const double* x = mesh_.xyz + 3 * (n - 1);
  return combine(composite_, members_, signs_, [&](const Member& m) {
    if (m.kind != 5 && m.kind != 8) return m.point_inside(x, mesh_);
    return m.marked[static_cast<size_t>(n)] != 0;
  });
}

}  // namespace refine
