/*
 * Ties particles to the exterior faces of a master entity or to the particles of another
 * sub-domain, with weak springs, so that the two sides move together. Set-up checks the
 * definitions, searches the ties through a grid of cells and writes them to database stores, with
 * the counts in globals. The step routine reads those stores back: in mode 1 it computes the tie
 * forces, loads the face nodes and both particles of a pair, and sums force and energy per
 * definition. For face ties it leaves the particle's share as an impulse, which mode 2 turns into
 * particle force, so mode 1 has to run before mode 2.
 */
#include "solver/topology/merge_sph.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/elements/shapefun.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/particles/particle_domain.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/math_face.h"

namespace {

constexpr int32_t kMerge = 35;
constexpr int32_t kDataWords = 50;
// Messages.
constexpr int32_t kNodesToParticles = 843, kUnusedField = 14100, kNoFaceTie = 14101, kNoPartner = 14102;
constexpr int32_t kInvalidSubDomain = 271;
// Record widths of the tie stores.
constexpr int64_t kTieWords = 10, kGroupWords = 10, kEntryWords = 4;
// Nodes of a face by its kind.
constexpr int kFaceNodes[7] = {0, 3, 4, 6, 9, 10, 16};

// Both types name a particle sub-domain and are treated alike from here on; whichever of the two
// is given, the kind of tie follows from the master side.
bool particle_type(int32_t t) { return t == -9 || t == -7; }

// Grows the segment to at least n values and never shrinks it. The address is read again after the
// resize, so callers should fetch pointers after their last call for a slot and not before.
template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  const auto v = db_segment(s);
  if (v.ptr == nullptr || v.count < n) db_resize(s, 0, n - v.count);
  return db_segment(s).ptr;
}

// Input line of the data fields inside definition k, used to place messages. A definition with a
// non-blank title and a nonzero id gives 1 + 1 + 1 = 3; one with neither gives 1.
int32_t definition_line(int32_t k) {
  const std::string title = preprocess::record_text(kMerge, 1, 160, k);
  const bool id_line = preprocess::record_int(kMerge, 1, k) != 0;
  return 1 + (title.find_first_not_of(' ') == std::string::npos ? 0 : 1) + (id_line ? 1 : 0);
}

// One side of a definition. The type decides how the id is read: a particle sub-domain for the
// particle types, otherwise one of the entity kinds that check_face_master accepts.
struct Side {
  int32_t type = 0, id = 0;
};
// Integer words of a merge record: its id (0 without an id line), then the
// fields of its data line.
Side slave_of(int32_t k) { return {preprocess::record_int(kMerge, 2, k), preprocess::record_int(kMerge, 3, k)}; }
Side master_of(int32_t k) { return {preprocess::record_int(kMerge, 4, k), preprocess::record_int(kMerge, 5, k)}; }

// The candidate faces of a face-tie definition: the exterior faces (face
// word 1) of its master entity.
std::vector<int32_t> master_faces(const Side& m) {
  const int32_t nf = iglobal(w::face_count);
  std::vector<int32_t> faces;
  if (nf <= 0) return faces;
  std::vector<int> marks(static_cast<size_t>(nf), 0);
  int kind = m.type, id = m.id;
  // Type 100 carries no entity of its own, so its id is ignored and it is marked as kind 7 with id
  // -100.
  if (kind == 100) kind = 7, id = -100;
  mark_faces_in_entity(marks.data(), kind, id, 0);
  const int32_t* ext = seg::optional(ip_face_ext, nf);
  for (int32_t f = 1; f <= nf; ++f)
    if (marks[static_cast<size_t>(f - 1)] == 1 && ext != nullptr && ext[f - 1] == 1) faces.push_back(f);
  return faces;
}

// Particles of sub-domain id, in index order.
std::vector<int32_t> sub_domain_particles(int32_t id) {
  // Called twice: the first pass returns the count, the second fills a list of that size. A
  // sub-domain without particles gives an empty list, which the callers test.
  int32_t count = 0;
  pdomain::particle_sph_sub_id_list(id, count, nullptr, 1);
  std::vector<int32_t> list(static_cast<size_t>(std::max(count, 0)));
  if (count > 0) pdomain::particle_sph_sub_id_list(id, count, list.data(), 2);
  return list;
}

// View of the particle stores; it owns nothing, and a pointer may be null. Particles are numbered
// in four blocks, continuum third and SPH last, so a store that covers just the later blocks is
// indexed by particle number minus the matching before_ count.
struct Particles {
  int32_t n = 0, before_continuum = 0, before_sph = 0, sph = 0;
  float* coord = nullptr;
  float* velo = nullptr;
  float* force = nullptr;
  float* mass = nullptr;
  int32_t* leak = nullptr;
  int32_t* element = nullptr;
  int32_t* cparm = nullptr;
  float* hist = nullptr;
};

Particles particles() {
  Particles P;
  const int32_t* id = seg::optional(ip_pdomain_idata, 100);
  if (id == nullptr) return P;
  // With block sizes 10, 20, 30 and 40 this gives before_continuum 30, before_sph 60 and n 100, so
  // particle 61 is the first SPH particle and has SPH index 0.
  P.before_continuum = id[0] + id[1];
  P.before_sph = P.before_continuum + id[2];
  P.sph = id[3];
  P.n = P.before_sph + P.sph;
  const int64_t N = P.n;
  P.coord = seg::optional(ip_pdomain_coord, 4 * N);
  P.velo = seg::optional(ip_pdomain_velo, 4 * N);
  P.force = seg::optional(ip_pdomain_force, 4 * N);
  P.mass = seg::optional(ip_pdomain_mass, N);
  P.leak = seg::optional(ip_pdomain_leak, N);
  P.element = seg::optional(ip_pdomain_element, 2 * N);
  P.cparm = seg::optional(ip_pdomain_cparm, int64_t{id[2]} + id[3]);
  // History values are stored one value after the other for all SPH particles. At least 14 are
  // asked for because set-up writes the fourteenth, at offset 13 times the SPH count.
  P.hist = seg::optional(ip_pdomain_hist, int64_t{std::max(iglobal(w::sph_history_values), 14)} * P.sph);
  return P;
}

// ------------------------------------------------------------ face search grid

struct Box {
  // Starts inverted so that the first point sets both bounds. The list must not be empty, and the
  // searches return before this for an empty list.
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
};

// Box of the listed particles widened by 0.001 of its largest extent on
// every side (a box of one point by 1.1 of the largest particle size).
Box particle_box(const Particles& P, const std::vector<int32_t>& list) {
  Box b;
  double hmax = 0.0;
  for (int32_t p : list) {
    const float* x = P.coord + 4 * (int64_t{p} - 1);
    for (int a = 0; a < 3; ++a) b.lo[a] = std::min(b.lo[a], double{x[a]}), b.hi[a] = std::max(b.hi[a], double{x[a]});
    hmax = std::max(hmax, double{x[3]});
  }
  const double L = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
  // The margin comes from the largest extent and goes on all axes, so a flat set still gets a box
  // with volume, which cell_counts divides by. Extents 10, 4 and 0 become 10.02, 4.02 and 0.02.
  const double margin = L > 0.0 ? 0.001 * L : 1.1 * std::max(hmax, 1e-10);
  for (int a = 0; a < 3; ++a) b.lo[a] -= margin, b.hi[a] += margin;
  return b;
}

// Cell counts from a cell size of (box volume / items)^(1/3), reduced along
// the axes of the largest count while their product exceeds the items.
void cell_counts(const Box& b, int64_t items, int64_t* n) {
  const double e[3] = {b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]};
  const double c = std::cbrt(e[0] * e[1] * e[2] / static_cast<double>(static_cast<float>(items)));
  for (int a = 0; a < 3; ++a) n[a] = static_cast<int64_t>(e[a] / c) + 1;
  // Axes that share the largest count shrink together. A cube of side 2 with 8 items has cell size
  // 1 and starts at 3 x 3 x 3 = 27, then stops at 2 x 2 x 2 = 8. Counts stay at 1 or more as long
  // as items is at least 1, because a product of 1 ends the loop.
  while (n[0] * n[1] * n[2] > items) {
    const int64_t m = std::max({n[0], n[1], n[2]});
    for (int a = 0; a < 3; ++a)
      if (n[a] == m) --n[a];
  }
}

// Uniform grid in compressed form: the entries of cell c are items[start[c]] up to, but not
// including, items[start[c + 1]]. Cell numbers along an axis count from 1, while the combined
// index counts from 0.
struct Grid {
  Box box;
  int64_t n[3] = {1, 1, 1};
  double width[3] = {1, 1, 1};
  std::vector<int32_t> start, items;
  // May return a number outside 1..n, and face_range depends on that to see that a face misses the
  // box. The floor matters just below the lower bound: -0.3 widths gives cell 0, where truncation
  // would give cell 1.
  int64_t cell(int a, double x) const { return static_cast<int64_t>(std::floor((x - box.lo[a]) / width[a])) + 1; }
  int64_t clamp(int a, int64_t c) const { return std::min(std::max<int64_t>(c, 1), n[a]); }
  // The first axis runs fastest. With counts 4, 3, 2 the cell (2, 3, 1) has index 1 + 4 * (2 + 3 *
  // 0) = 9.
  int64_t index(const int64_t* c) const { return (c[0] - 1) + n[0] * ((c[1] - 1) + n[1] * (c[2] - 1)); }
};

void set_widths(Grid& g) {
  for (int a = 0; a < 3; ++a) g.width[a] = (g.box.hi[a] - g.box.lo[a]) / static_cast<double>(g.n[a]);
}

// Cells a face occupies on each axis (centre -/+ half its size); false when
// it lies wholly outside on some axis.
bool face_range(const Grid& g, int32_t f, const double* centre, const double* size, int64_t* lo, int64_t* hi) {
  const double c[3] = {centre[3 * (f - 1)], centre[3 * (f - 1) + 1], centre[3 * (f - 1) + 2]};
  const double s = 0.5 * size[f - 1];
  for (int a = 0; a < 3; ++a) {
    lo[a] = g.cell(a, c[a] - s);
    hi[a] = g.cell(a, c[a] + s);
    // Tested before clamping, because clamping first would move a face outside the box into a
    // border cell.
    if (hi[a] < 1 || lo[a] > g.n[a]) return false;
    lo[a] = g.clamp(a, lo[a]);
    hi[a] = g.clamp(a, hi[a]);
  }
  return true;
}

Grid face_grid(const Particles& P, const std::vector<int32_t>& list, const std::vector<int32_t>& faces) {
  Grid g;
  // The box is that of the particles, not of the faces, so faces away from the particles drop out
  // in face_range and cost no entries.
  g.box = particle_box(P, list);
  const int64_t nf = static_cast<int64_t>(faces.size());
  cell_counts(g.box, nf, g.n);
  const double* centre = seg::need(ip_face_center, 3 * int64_t{iglobal(w::face_count)});
  const double* size = seg::need(ip_face_size, iglobal(w::face_count));
  int64_t lo[3], hi[3];
  auto entries = [&]() {
    int64_t total = 0;
    for (int32_t f : faces)
      if (face_range(g, f, centre, size, lo, hi)) total += (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    return total;
  };
  set_widths(g);
  // Large faces cover many cells, so the grid is coarsened until a face has at most ten entries on
  // average. Each pass lowers a count above 1 by at least one (8, 7, 6, 5 and so on), and a single
  // cell holds at most nf entries, so the loop ends.
  while (entries() > 10 * nf) {
    for (int a = 0; a < 3; ++a) g.n[a] = std::max<int64_t>(1, static_cast<int64_t>(std::floor(0.9 * static_cast<double>(g.n[a]))));
    set_widths(g);
  }
  const int64_t cells = g.n[0] * g.n[1] * g.n[2];
  std::vector<int32_t> count(static_cast<size_t>(cells), 0);
  // Walks the face and cell pairs in a fixed order. It runs once to count and once to store, and
  // both runs must see the same grid, so counts and widths may not change between them.
  auto visit = [&](auto&& put) {
    for (int32_t f : faces) {
      if (!face_range(g, f, centre, size, lo, hi)) continue;
      int64_t c[3];
      for (c[2] = lo[2]; c[2] <= hi[2]; ++c[2])
        for (c[1] = lo[1]; c[1] <= hi[1]; ++c[1])
          for (c[0] = lo[0]; c[0] <= hi[0]; ++c[0]) put(g.index(c), f);
    }
  };
  visit([&](int64_t cell, int32_t) { ++count[static_cast<size_t>(cell)]; });
  g.start.assign(static_cast<size_t>(cells) + 1, 0);
  // Running sums: cell counts 2, 0, 3 give starts 0, 2, 2, 5, and the last start is the number of
  // entries.
  for (int64_t c = 0; c < cells; ++c) g.start[static_cast<size_t>(c) + 1] = g.start[static_cast<size_t>(c)] + count[static_cast<size_t>(c)];
  g.items.assign(static_cast<size_t>(g.start.back()), 0);
  // From here count holds how many entries each cell has received so far, which is the offset of
  // its next free place.
  std::fill(count.begin(), count.end(), 0);
  visit([&](int64_t cell, int32_t f) {
    g.items[static_cast<size_t>(g.start[static_cast<size_t>(cell)] + count[static_cast<size_t>(cell)]++)] = f;
  });
  return g;
}

// ------------------------------------------------------------ set-up

struct FaceTie {
  int32_t particle = 0, merge = 0, face = 0, kind = 0;
  double xi[3] = {0, 0, 0}, dn = 0.0, mass = 0.0;
};

int32_t face_kind(int32_t f) {
  // Word 5 gives the kind when it lies in 1..6. Otherwise a nonzero word 4 makes it kind 2, which
  // has four nodes in kFaceNodes, and a zero makes it kind 1, which has three.
  const int32_t k = db_word(ip_face_1, 6 * (int64_t{f} - 1) + 5);
  return k >= 1 && k <= 6 ? k : (db_word(ip_face_1, 6 * (int64_t{f} - 1) + 4) != 0 ? 2 : 1);
}

double owner_mass(int32_t f) {
  // The word of face f is the number of a pair in the next store, and that pair holds the element
  // and its family. Just this one element is used for the mass.
  const int32_t j = db_word(ip_face_2, f);
  const int32_t e = db_word(ip_face_3, 2 * (int64_t{j} - 1) + 1), fam = db_word(ip_face_3, 2 * (int64_t{j} - 1) + 2);
  return element_mass(e, fam);
}

// The face ties of definition k (particles of the list in order, each tied
// to its closest face within 1.1 of its size).
void search_faces(int32_t k, const Particles& P, const std::vector<int32_t>& list, std::vector<FaceTie>& ties) {
  const std::vector<int32_t> faces = master_faces(master_of(k));
  if (faces.empty() || list.empty()) return;
  const Grid g = face_grid(P, list, faces);
  const double* area = seg::need(ip_face_area, iglobal(w::face_count));
  for (int32_t p : list) {
    if (P.leak[p - 1] == 1) continue;
    const float* xp = P.coord + 4 * (int64_t{p} - 1);
    const double x[3] = {xp[0], xp[1], xp[2]}, h = xp[3];
    int64_t c[3];
    // The box encloses the listed particles, so the clamp only catches rounding at its border.
    for (int a = 0; a < 3; ++a) c[a] = g.clamp(a, g.cell(a, x[a]));
    const int64_t cell = g.index(c);
    // The limit tightens to the distance of each accepted face, so a later face must be strictly
    // closer and the first of two equal ones stays. The negated comparisons below also reject a
    // distance that is not a number.
    double best = 1.1 * h;
    FaceTie* tie = nullptr;
    for (int32_t e = g.start[static_cast<size_t>(cell)]; e < g.start[static_cast<size_t>(cell) + 1]; ++e) {
      const int32_t f = g.items[static_cast<size_t>(e)];
      double xi[3] = {0, 0, 0}, dn = 0.0, dist = 0.0;
      face_parloc_point(x, f, xi, dn, dist, 1);
      if (!(dist < best) || !(std::fabs(dn) < 1.1 * h)) continue;
      // One record is added at the first accepted face and overwritten by closer ones. The pointer
      // into the vector stays valid because nothing more is appended until the next particle.
      if (tie == nullptr) {
        ties.emplace_back();
        tie = &ties.back();
      }
      tie->particle = p, tie->merge = k, tie->face = f, tie->kind = face_kind(f);
      for (int a = 0; a < 3; ++a) tie->xi[a] = xi[a];
      tie->dn = dn;
      // The owner element's mass scaled by the particle's share of the face area, but no more than
      // the particle's own mass. Owner mass 8, size 0.5 and area 1 give 8 * 0.25 / 1 = 2; a
      // particle of mass 1.5 lowers that to 1.5.
      tie->mass = std::min(owner_mass(f) * h * h / area[f - 1], double{P.mass[p - 1]});
      best = dist;
      if (dist == 0.0) break;
    }
  }
}

// A slave particle with its partners. The two vectors run in parallel: rest[j] is the distance to
// partners[j] at set-up and becomes the unstretched length of that spring.
struct Group {
  int32_t slave = 0, merge = 0;
  std::vector<int32_t> partners;
  std::vector<double> rest;
};

// Partners of every slave particle: the master particles closer than 1.5 of
// its size, found through a grid of cells over the master particles.
void search_partners(int32_t k, const Particles& P, const std::vector<int32_t>& slaves,
                     const std::vector<int32_t>& masters, std::vector<Group>& groups) {
  if (slaves.empty() || masters.empty()) return;
  Grid g;
  g.box = particle_box(P, masters);
  cell_counts(g.box, static_cast<int64_t>(masters.size()), g.n);
  set_widths(g);
  const int64_t cells = g.n[0] * g.n[1] * g.n[2];
  std::vector<int32_t> count(static_cast<size_t>(cells), 0);
  // Each master lies in exactly one cell, so its index is kept here and reused when the entries
  // are stored.
  std::vector<int64_t> home(masters.size());
  for (size_t i = 0; i < masters.size(); ++i) {
    const float* x = P.coord + 4 * (int64_t{masters[i]} - 1);
    int64_t c[3];
    for (int a = 0; a < 3; ++a) c[a] = g.clamp(a, g.cell(a, x[a]));
    home[i] = g.index(c);
    ++count[static_cast<size_t>(home[i])];
  }
  g.start.assign(static_cast<size_t>(cells) + 1, 0);
  for (int64_t c = 0; c < cells; ++c) g.start[static_cast<size_t>(c) + 1] = g.start[static_cast<size_t>(c)] + count[static_cast<size_t>(c)];
  g.items.assign(masters.size(), 0);
  std::fill(count.begin(), count.end(), 0);
  for (size_t i = 0; i < masters.size(); ++i)
    g.items[static_cast<size_t>(g.start[static_cast<size_t>(home[i])] + count[static_cast<size_t>(home[i])]++)] = masters[i];
  for (int32_t b : slaves) {
    const float* xb = P.coord + 4 * (int64_t{b} - 1);
    const double h = xb[3];
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // Cells within two sizes are visited, a wider range than the 1.5 sizes tested below, so no
      // partner is lost to the cell borders.
      lo[a] = g.clamp(a, g.cell(a, xb[a] - 2.0 * h));
      hi[a] = g.clamp(a, g.cell(a, xb[a] + 2.0 * h));
    }
    Group grp;
    grp.slave = b, grp.merge = k;
    int64_t c[3];
    for (c[2] = lo[2]; c[2] <= hi[2]; ++c[2])
      for (c[1] = lo[1]; c[1] <= hi[1]; ++c[1])
        for (c[0] = lo[0]; c[0] <= hi[0]; ++c[0]) {
          const int64_t cell = g.index(c);
          for (int32_t e = g.start[static_cast<size_t>(cell)]; e < g.start[static_cast<size_t>(cell) + 1]; ++e) {
            const int32_t q = g.items[static_cast<size_t>(e)];
            const float* xq = P.coord + 4 * (int64_t{q} - 1);
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) d2 += (double{xb[a]} - xq[a]) * (double{xb[a]} - xq[a]);
            const double d = std::sqrt(d2);
            if (!(d < 1.5 * h)) continue;
            grp.partners.push_back(q);
            grp.rest.push_back(d);
          }
        }
    // A slave without partners leaves no group, so the number of groups is the number of tied
    // slaves.
    if (!grp.partners.empty()) groups.push_back(std::move(grp));
  }
}

void refuse(int32_t k, int32_t line, int32_t field, int32_t message) { korvane::error0(kMerge, k, line, field, message, 1); }

// Whether the master entity of a face tie exists (else its message).
void check_face_master(int32_t k, int32_t line, const Side& m) {
  switch (m.type) {
  case 1: {
    std::vector<int> marks(static_cast<size_t>(std::max(iglobal(w::node_count), 1)), 0);
    // The lookup takes a copy because it writes its result into the id: -1 afterwards means that
    // the entity was not found. The set and geometry cases below work the same way.
    int id = m.id;
    mark_set(id, kw_set_node, marks.data(), 0);
    if (id == -1) refuse(k, line, 4, 7);
    return;
  }
  case 6:
    if (m.id < 1 || part_u2i(m.id, 0) == 0) refuse(k, line, 4, 1);
    return;
  case 7: {
    std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
    int count = 0, id = m.id;
    mark_parts_in_set(parts.data(), count, id, 0);
    if (id == -1) refuse(k, line, 4, 2);
    return;
  }
  case 9: {
    int id = m.id, kind = 0;
    double geo[16] = {};
    get_geo_data(id, kind, geo, 0);
    if (id == -1) refuse(k, line, 4, 5);
    return;
  }
  case 100: return;
  default: refuse(k, line, 3, 11);
  }
}

void write_store(const std::vector<FaceTie>& ties, int64_t reserve, const std::vector<Group>& groups) {
  iglobal(w::particle_face_ties) = static_cast<int32_t>(ties.size());
  iglobal(w::particle_tie_groups) = static_cast<int32_t>(groups.size());
  // Room is made for the reserve as well, but only the first ties.size() records are filled here,
  // and the stored tie count covers just those.
  const int64_t records = std::max<int64_t>(reserve, static_cast<int64_t>(ties.size()));
  if (records > 0) {
    room(ip_pdomain_imerge, kTieWords * records);
    room(ip_pdomain_rmerge, kTieWords * records);
    // Both addresses are fetched after both resizes. A face tie has ten integer words, of which
    // particle, definition, face and kind are used, and ten real words: parametric point, offset,
    // tie mass, rest length and, from word 6, the pending impulse.
    int32_t* iw = db_segment(ip_pdomain_imerge).ptr;
    float* rw = db_segment(ip_pdomain_rmerge).ptr;
    for (size_t j = 0; j < ties.size(); ++j) {
      const FaceTie& t = ties[j];
      int32_t* I = iw + kTieWords * static_cast<int64_t>(j);
      float* R = rw + kTieWords * static_cast<int64_t>(j);
      std::fill(I, I + kTieWords, 0);
      std::fill(R, R + kTieWords, 0.0f);
      I[0] = t.particle, I[1] = t.merge, I[2] = t.face, I[3] = t.kind;
      for (int a = 0; a < 3; ++a) R[a] = static_cast<float>(t.xi[a]);
      R[3] = static_cast<float>(t.dn);
      R[4] = static_cast<float>(t.mass);
      R[5] = -1.0f;  // measured at the first step
    }
  }
  if (groups.empty()) return;
  int64_t entries = 0;
  for (const Group& g : groups) entries += static_cast<int64_t>(g.partners.size());
  room(ip_merge_sph, kGroupWords * static_cast<int64_t>(groups.size()));
  room(ip_merge_sph_list, entries);
  room(ip_merge_sph_val, kEntryWords * entries);
  int32_t* gw = db_segment(ip_merge_sph).ptr;
  int32_t* lw = db_segment(ip_merge_sph_list).ptr;
  float* vw = db_segment(ip_merge_sph_val).ptr;
  const Particles P = particles();
  int64_t at = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    int32_t* G = gw + kGroupWords * static_cast<int64_t>(i);
    std::fill(G, G + kGroupWords, 0);
    G[0] = g.slave;
    // The partner range is counted from 1 and includes both ends. A first group of three partners
    // gets 1..3, and a second group of two gets 4..5.
    G[1] = static_cast<int32_t>(at + 1);
    G[2] = static_cast<int32_t>(at + static_cast<int64_t>(g.partners.size()));
    G[3] = g.merge;
    // Tie masses: the smaller particle mass spread over the partners by
    // their closeness, N - r with N = 1.5 h.
    const double N = 1.5 * P.coord[4 * (int64_t{g.slave} - 1) + 3];
    double S = 0.0;
    for (double r : g.rest) S += N - r;
    // Keeps the division below finite if the sum vanishes.
    S = std::max(S, static_cast<double>(1e-20f));
    for (size_t j = 0; j < g.partners.size(); ++j, ++at) {
      lw[at] = g.partners[j];
      float* V = vw + kEntryWords * at;
      const double m = std::min(P.mass[g.partners[j] - 1], P.mass[g.slave - 1]);
      // Entry words are rest length, tie mass, largest step met so far and last elastic energy.
      // With N = 1.5, distances 0.5 and 1.0 and a smaller mass of 3, the weights 1.0 and 0.5 sum
      // to 1.5 and the tie masses are 2 and 1, which add up to 3 again.
      V[0] = static_cast<float>(g.rest[j]);
      V[1] = static_cast<float>(m * (N - g.rest[j]) / S);
      V[2] = V[3] = 0.0f;
    }
  }
}

}  // namespace

// Returns false for a definition without a particle side, which is then left alone here, and true
// for one that set-up has to handle. Particles belong on the slave side; giving them as master
// alone is an error.
bool check_particle_tie_definition(int32_t k, int32_t line, bool warn) {
  const Side s = slave_of(k), m = master_of(k);
  if (!particle_type(s.type) && !particle_type(m.type)) return false;
  if (!particle_type(s.type)) korvane::error1(kMerge, k, line, 3, kNodesToParticles, 1, m.type, 0, 0);
  // Fields the particle ties do not read: tolerance, failure id, geometry,
  // angle and self-merge flag; the penalty flag may say what they are. A
  // value there has no effect: it is named with a warning at its field.
  using preprocess::record_int;
  using preprocess::record_real;
  auto unused = [&](int32_t field) {
    if (warn) korvane::warning_at_field(kMerge, k, line, field, kUnusedField);
  };
  if (record_real(kMerge, 1, k) != 0.0) unused(5);
  if (record_int(kMerge, 6, k) != 0) unused(6);
  if (record_int(kMerge, 7, k) != 0) unused(7);
  if (record_int(kMerge, 8, k) != 0 && record_int(kMerge, 8, k) != 1) unused(8);
  if (record_real(kMerge, 2, k) != 0.0) unused(9);
  if (record_int(kMerge, 9, k) != 0) unused(10);
  // A particle master is checked in init_merge_sph instead, where its particle list is built.
  if (!particle_type(m.type)) check_face_master(k, line, m);
  return true;
}

void init_merge_sph() {
  // Cleared before any return, so merge_sph does nothing in a model without particle ties.
  iglobal(w::particle_face_ties) = 0;
  iglobal(w::particle_tie_groups) = 0;
  const int32_t n = preprocess::records(kMerge);
  bool any = false;
  // The call stands left of the || so that it runs for each definition; the other way round,
  // checking would stop after the first particle tie.
  for (int32_t k = 1; k <= n; ++k) any = check_particle_tie_definition(k, definition_line(k)) || any;
  const bool e2s = iglobal(w::e2s_flag) != 0;
  if (!any && !e2s) return;
  // Merge records: one per definition, the one after them for the ties of
  // particles made from elements.
  const int64_t defs = std::max<int64_t>(iglobal(w::merge_interface_records), n);
  room(ip_merge_data, kDataWords * (defs + 2));
  iglobal(w::merge_interface_records) = static_cast<int32_t>(defs);
  double* data = db_segment(ip_merge_data).ptr;
  const Particles P = particles();
  std::vector<FaceTie> ties;
  std::vector<Group> groups;
  int64_t reserve = 0;
  std::vector<int32_t> tied_per_definition(static_cast<size_t>(n) + 1, 0);
  for (int32_t k = 1; k <= n; ++k) {
    const Side s = slave_of(k), m = master_of(k);
    if (!particle_type(s.type)) continue;
    // A model check that leaves the particle domain out leaves its ties out.
    if (pdomain::particle_domain_left_out()) continue;
    const int32_t line = definition_line(k);
    const std::vector<int32_t> list = sub_domain_particles(s.id);
    if (list.empty() || P.coord == nullptr) refuse(k, line, 2, kInvalidSubDomain);
    if (!particle_type(m.type)) {
      // Word 19 marks the kind of tie, -7 for faces and -9 for particle pairs. It is set from the
      // master side and does not repeat the slave type. merge_sph clears the step sums of records
      // with one of these marks.
      data[kDataWords * (k - 1) + 19] = -7.0;
      // Counts all particles of the list, tied or not, so the store has a place for each of them.
      reserve += static_cast<int64_t>(list.size());
      const size_t before = ties.size();
      search_faces(k, P, list, ties);
      tied_per_definition[static_cast<size_t>(k)] = static_cast<int32_t>(ties.size() - before);
      if (ties.size() == before) korvane::warning0(kMerge, k, line, 4, kNoFaceTie);
    } else {
      data[kDataWords * (k - 1) + 19] = -9.0;
      const std::vector<int32_t> masters = sub_domain_particles(m.id);
      if (masters.empty()) refuse(k, line, 4, kInvalidSubDomain);
      const size_t before = groups.size();
      search_partners(k, P, list, masters, groups);
      tied_per_definition[static_cast<size_t>(k)] = static_cast<int32_t>(groups.size() - before);
      if (groups.size() == before) korvane::warning0(kMerge, k, line, 4, kNoPartner);
    }
  }
  // Room for the ties of particles that eroded elements turn into.
  if (P.element != nullptr)
    for (int32_t p = 1; p <= P.n; ++p) reserve += P.element[2 * (int64_t{p} - 1)] != 0 ? 1 : 0;
  // Each part has 1000 real values. The one at offset 133 is rounded to a particle count, and
  // negative values add nothing.
  if (const double* rd = seg::optional(ip_part_rdata, 1000LL * iglobal(w::part_count)))
    for (int32_t q = 0; q < iglobal(w::part_count); ++q) reserve += std::max<int64_t>(0, std::llround(rd[1000LL * q + 133]));
  // This is the record after the last definition, so a tie with merge number defs + 1 sums its
  // forces and energies here.
  if (e2s) db_segment(ip_merge_data).ptr[kDataWords * defs + 19] = -7.0;
  // The tied particles: no coordinate smoothing (slide value 2), reduced
  // contact.
  for (const FaceTie& t : ties) {
    // History exists for the SPH block only, while the contact flag below also covers the
    // continuum block, hence the two different offsets. Slaves of particle pairs keep their
    // values, as the loop runs over face ties.
    if (P.hist != nullptr && t.particle > P.before_sph)
      P.hist[13LL * P.sph + (t.particle - P.before_sph - 1)] = 2.0f;
    if (P.cparm != nullptr && t.particle > P.before_continuum) P.cparm[t.particle - P.before_continuum - 1] = 1;
  }
  write_store(ties, reserve, groups);
  if (iglobal(w::run_report) != 1) return;
  auto label = [](const char* text) {
    std::string l = text;
    // Fixes the label at 30 characters to match the width passed to the report routine, padding a
    // short text and cutting a long one.
    l.resize(30, ' ');
    return l;
  };
  korvane::write_iinfo("[ MERGE PARTICLE TIES ]", 0, 23, 0);
  korvane::write_blank();
  for (int32_t k = 1; k <= n; ++k) {
    const Side s = slave_of(k), m = master_of(k);
    if (!particle_type(s.type)) continue;
    korvane::write_iinfo(label("  COMMAND ID"), k, 30, 1);
    korvane::write_iinfo(label("  Slave sub-domain ID"), s.id, 30, 1);
    const bool pp = particle_type(m.type);
    korvane::write_iinfo(label(pp ? "  Tied particle groups" : "  Particles tied to faces"),
                         tied_per_definition[static_cast<size_t>(k)], 30, 1);
    korvane::write_blank();
  }
}

void merge_sph(int32_t mode) {
  const int32_t ties = iglobal(w::particle_face_ties), groups = iglobal(w::particle_tie_groups);
  if ((mode != 1 && mode != 2) || (ties <= 0 && groups <= 0)) return;
  Particles P = particles();
  if (P.coord == nullptr || P.force == nullptr || P.leak == nullptr) return;
  int32_t* iw = ties > 0 ? seg::optional(ip_pdomain_imerge, kTieWords * ties) : nullptr;
  float* rw = ties > 0 ? seg::optional(ip_pdomain_rmerge, kTieWords * ties) : nullptr;
  // Applies the impulses that mode 1 left in words 6 to 8. Pair forces are not touched, because
  // mode 1 adds those to both particles directly.
  if (mode == 2) {
    if (iw == nullptr || rw == nullptr) return;
    // The reaction is kept as the impulse the face nodes took; the particle
    // takes the same impulse over its own step (the GPU particle step
    // integrates force x step, the CPU one force x mid-step, as the nodes).
    const double step = iglobal(w::gpu_particles) >= 1 ? rglobal(w::dt) : 0.5 * (rglobal(w::dt) + rglobal(w::dt_old));
    if (!(step > 0.0)) return;
    for (int32_t j = 0; j < ties; ++j) {
      float* R = rw + kTieWords * j;
      float* f = P.force + 4 * (int64_t{iw[kTieWords * j]} - 1);
      // Cleared once used, so the impulse acts a single time. With dt 2e-6 and dt_old 1e-6, a face
      // force of 100 is stored as -100 * 1.5e-6 = -1.5e-4; dividing by dt gives the particle -75,
      // and dividing by the mid-step gives -100.
      for (int a = 0; a < 3; ++a) f[a] = static_cast<float>(f[a] + R[6 + a] / step), R[6 + a] = 0.0f;
    }
    return;
  }
  const int64_t defs = iglobal(w::merge_interface_records) + 1;
  double* data = seg::optional(ip_merge_data, kDataWords * defs);
  if (data == nullptr) return;
  for (int64_t k = 0; k < defs; ++k) {
    double* R = data + kDataWords * k;
    // Force and elastic energy are summed afresh in each step. Word 14, the damping work, is not
    // cleared and keeps growing over the run.
    if (R[19] == -7.0 || R[19] == -9.0) R[0] = R[1] = R[2] = R[13] = 0.0;
  }
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  if (iw != nullptr && rw != nullptr && P.velo != nullptr) {
    const int64_t nodes = iglobal(w::node_count), nf = iglobal(w::face_count);
    const int32_t* ext = seg::need(ip_face_ext, nf);
    const double* vn = seg::need(ip_node_velo, 3 * nodes);
    double* fn = seg::need(ip_node_force, 3 * nodes);
    const double* mass = seg::need(ip_node_mass, nodes);
    // Step of the stiffness: the smoothed particles' critical step, or the
    // current step when it is larger (or the model has none).
    const double dt_sph = rglobal(w::dt_sph) < 1e19 ? rglobal(w::dt_sph) : 0.0;
    const double dt_star = std::max(dt_sph, dt), dt_mid = 0.5 * (dt + rglobal(w::dt_old));
    for (int32_t j = 0; j < ties; ++j) {
      const int32_t* I = iw + kTieWords * j;
      float* R = rw + kTieWords * j;
      const int32_t p = I[0], m = I[1], f = I[2], kind = I[3];
      if (f < 1 || f > nf || p < 1 || p > P.n || m < 1 || m > defs) continue;
      // A tie ends when its face is no longer exterior or its particle has left. The record stays
      // in the store and is passed over at each step, while the particle's element words and its
      // reduced contact flag are reset.
      if (ext[f - 1] == 0 || P.leak[p - 1] != 0) {
        if (P.element != nullptr) P.element[2 * (int64_t{p} - 1)] = P.element[2 * (int64_t{p} - 1) + 1] = 0;
        if (P.cparm != nullptr && p > P.before_continuum) P.cparm[p - P.before_continuum - 1] = 0;
        continue;
      }
      double xi[3] = {R[0], R[1], R[2]}, X[3], nrm[3];
      face_coord_at_parametric_location(f, xi, X);
      double xn[3] = {R[0], R[1], R[2]};
      face_normal_at_parametric_location(f, xn, nrm);
      // Offsets are kept on the side the face's exterior mark gives it (the
      // face-location routine's sign), the normal in the face's node order.
      if (ext[f - 1] == -1)
        for (double& c : nrm) c = -c;
      const float* xp = P.coord + 4 * (int64_t{p} - 1);
      double r[3], L2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        // Gap between the particle and its anchor, the tied point of the face moved along the
        // normal by the stored offset.
        r[a] = xp[a] - (X[a] + R[3] * nrm[a]);
        L2 += r[a] * r[a];
      }
      const double L = std::sqrt(L2);
      // The direction stays zero for a zero gap, which avoids a division by zero and leaves just
      // the damper acting.
      double e[3] = {0, 0, 0};
      if (L > 0.0)
        for (int a = 0; a < 3; ++a) e[a] = r[a] / L;
      // The rest length is taken when the tie is first evaluated, marked by the -1 from set-up, or
      // at time zero. The spring then starts without load even if the particle is not exactly at
      // its anchor.
      if (t == 0.0 || R[5] < 0.0f) R[5] = static_cast<float>(L);
      // The spring only pulls: with rest length 0.01 a gap of 0.04 stretches it by 0.03, and a gap
      // of 0.005 gives no spring force.
      const double s = std::max(L - R[5], 0.0);
      // Scaling by the step keeps K * dt_star^2 at a tenth of the tie mass, so the spring stays
      // soft for the time integration. Tie mass 2 and dt_star 0.1 give K = 0.2 / 0.01 = 20 and C =
      // 0.4 / 0.1 = 4.
      const double K = 0.1 * R[4] / (dt_star * dt_star), C = 0.2 * R[4] / dt_star;
      int32_t nodes_of[16];
      get_face_nodes(f, nodes_of);
      double N[16] = {}, B[16] = {};
      const double at[3] = {R[0], R[1], R[2]};
      // N spreads the force over the face nodes, and B interpolates their velocity to the tied
      // point. The two sets are kept apart, and the effective mass further down needs both.
      shapefun(at, kind, N);
      shapefun_b(at, kind, B);
      const int nfn = kind >= 1 && kind <= 6 ? kFaceNodes[kind] : 0;
      const float* vp = P.velo + 4 * (int64_t{p} - 1);
      // Starts as the particle velocity; subtracting the interpolated face velocity leaves the
      // relative velocity that the damper works on.
      double wv[3] = {vp[0], vp[1], vp[2]};
      for (int i = 0; i < nfn; ++i) {
        const int32_t q = nodes_of[i];
        if (q < 1) continue;
        for (int a = 0; a < 3; ++a) wv[a] -= B[i] * vn[3 * (int64_t{q} - 1) + a];
      }
      double F[3];
      for (int a = 0; a < 3; ++a) F[a] = K * s * e[a] + C * wv[a];
      for (int i = 0; i < nfn; ++i) {
        const int32_t q = nodes_of[i];
        if (q < 1) continue;
        for (int a = 0; a < 3; ++a) fn[3 * (int64_t{q} - 1) + a] += N[i] * F[a];
      }
      // The nodes received +F, so the particle is owed the opposite, held as an impulse over the
      // mid-step until mode 2.
      for (int a = 0; a < 3; ++a) R[6 + a] = static_cast<float>(-F[a] * dt_mid);
      double* D = data + kDataWords * (m - 1);
      for (int a = 0; a < 3; ++a) D[a] += F[a];
      D[13] += 0.5 * K * s * s;
      // Damping work of the step: the damper's power at the relative velocity
      // before and after the velocity change its force makes (for a damper
      // alone the kinetic energy it takes, exactly).
      double inv = 1.0 / std::max(double{P.mass[p - 1]}, 1e-30);
      for (int i = 0; i < nfn; ++i)
        if (nodes_of[i] >= 1 && mass[nodes_of[i] - 1] > 0.0) inv += N[i] * B[i] / mass[nodes_of[i] - 1];
      double damping = 0.0;
      // For C = 4, relative velocity 10, dt = 0.1 and inv = 0.5 the force is 40 and the velocity
      // falls to 8. The sum is 4 * 10 * (20 - 2) = 720 and the work 0.5 * 720 * 0.1 = 36, equal to
      // the kinetic energy lost by a mass of 2: 100 - 64.
      for (int a = 0; a < 3; ++a) damping += C * wv[a] * (2.0 * wv[a] - F[a] * dt * inv);
      D[14] += 0.5 * damping * dt;
    }
  }
  if (groups <= 0) return;
  const int32_t* gw = seg::optional(ip_merge_sph, kGroupWords * groups);
  const int32_t* lw = db_segment(ip_merge_sph_list).ptr;
  float* vw = db_segment(ip_merge_sph_val).ptr;
  if (gw == nullptr || lw == nullptr || vw == nullptr) return;
  for (int32_t i = 0; i < groups; ++i) {
    const int32_t* G = gw + kGroupWords * i;
    const int32_t b = G[0], m = G[3];
    if (b < 1 || b > P.n || P.leak[b - 1] == 1) continue;
    const float* xb = P.coord + 4 * (int64_t{b} - 1);
    float* fb = P.force + 4 * (int64_t{b} - 1);
    // A merge number without a record gives no sums, but the forces of the group still act.
    double* D = m >= 1 && m <= defs ? data + kDataWords * (m - 1) : nullptr;
    for (int32_t j = G[1]; j <= G[2]; ++j) {
      float* V = vw + kEntryWords * (int64_t{j} - 1);
      // The stored step can only grow: steps of 1e-6, 2e-6 and 1.5e-6 give 1e-6, 2e-6 and 2e-6.
      // The stiffness therefore falls or stays the same and never rises when the step shrinks
      // again.
      const double dt_star = std::max(double{V[2]}, dt);
      // The largest step the ties have met bounds the next one.
      rglobal(w::dt_max) = std::min(rglobal(w::dt_max), dt_star);
      const int32_t q = lw[j - 1];
      if (q < 1 || q > P.n || P.leak[q - 1] == 1) continue;
      V[2] = static_cast<float>(dt_star);
      const float* xq = P.coord + 4 * (int64_t{q} - 1);
      double r[3], L2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        r[a] = double{xb[a]} - xq[a];
        L2 += r[a] * r[a];
      }
      const double L = std::sqrt(L2);
      // The stretch keeps its sign, unlike in the face ties, so a pair closer than its rest length
      // is pushed apart.
      const double K = 0.1 * V[1] / (dt_star * dt_star), stretch = L - V[0];
      float* fq = P.force + 4 * (int64_t{q} - 1);
      for (int a = 0; a < 3; ++a) {
        // Both particles get the same force with opposite signs, which keeps their total momentum.
        // Coinciding particles have no direction and get none.
        const double F = L > 0.0 ? K * stretch * r[a] / L : 0.0;
        fb[a] = static_cast<float>(fb[a] - F);
        fq[a] = static_cast<float>(fq[a] + F);
      }
      // The springs' energy between the positions before and after the
      // particle step, beside the kinetic energy of the velocities between
      // them (word 4 keeps the last step's value).
      const double elastic = 0.5 * K * stretch * stretch;
      // Adds the mean of the last and the present spring energy: 4 before and 6 now add 5. The
      // last value starts at zero from set-up and must be read here before the next line replaces
      // it.
      if (D != nullptr) D[13] += 0.5 * (elastic + V[3]);
      V[3] = static_cast<float>(elastic);
    }
  }
}
