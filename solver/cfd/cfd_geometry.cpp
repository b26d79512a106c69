// Cells of the gas grid filled by structure: every solid and shell of the
// interaction parts is sampled at parametric points spaced by the cell size;
// the cells the samples fall into are blocked (or partly blocked), the
// nearest hexahedral sample (or the first other sample) owns a cell.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace {

using namespace gasgrid;

// Finds which gas cells the structure fills and which element owns each of them.
// cfd_geometry_update clears the flags and owners, sets the current element and its offset faces
// in one Sampler, and sends it a lattice of points chosen by element kind; mark() turns each point
// into a cell flag and, for solids, an owner. Until the completion passes run, the block array
// holds raw marks whose meaning depends on the mode, in mode 2 a mask of eight bits. Those passes
// turn the marks into 0 free, 1 partly blocked and 2 blocked, and they need the owners to be
// final.
struct Sampler {
  const Grid& g;
  int mode;
  db_view<int32_t> block, eid, ecell;
  db_view<float> parloc, dmin;
  int32_t e = 0, f = 0;
  // Offset faces of the element: centres and outward normals.
  std::vector<double> offset{};
  double delta = 0.0;

  void mark(const double* x, const double* xi3) {
    const double q[3] = {(x[0] - g.lo[0]) / g.d[0], (x[1] - g.lo[1]) / g.d[1], (x[2] - g.lo[2]) / g.d[2]};
    int64_t idx[3];
    for (int a = 0; a < 3; ++a) {
      idx[a] = static_cast<int64_t>(std::floor(q[a])) + 1;
      if (idx[a] < 1 || idx[a] > g.n[a]) return;
    }
    // s is the depth of the point behind an exterior face, so the element is shrunk by delta
    // there. With a face at x = 10, normal +x and delta 2, a point at 9 has depth 1 and is
    // dropped, while one at 7 has depth 3 and counts.
    for (size_t o = 0; o + 6 <= offset.size(); o += 6) {
      const double* c = &offset[o];
      const double s = (c[0] - x[0]) * c[3] + (c[1] - x[1]) * c[4] + (c[2] - x[2]) * c[5];
      if (s < delta) return;
    }
    const int64_t c = g.at(idx[0], idx[1], idx[2]);
    if (mode == 2) {
      // Each bit stands for one octant of the cell. A point at 0.7, 0.2, 0.9 of the cell lies in
      // the upper half on the first and third axis, so o = 1 + 4 = 5 and bit 5 is set.
      int o = 0;
      for (int a = 0; a < 3; ++a)
        if (q[a] - static_cast<double>(idx[a] - 1) > 0.5) o |= 1 << a;
      block(c) |= 1 << o;
    } else {
      // Mode 0 marks the cell blocked (2) at once; mode 1 marks it partly blocked (1) and leaves
      // the promotion to 2 to the neighbour pass.
      block(c) = 2 - mode;
    }
    // A shell sample marks the cell but takes no ownership, so a cell touched by shells alone
    // keeps owner 0.
    if (f == 100) return;
    const int32_t oe = eid(2 * c - 1), of = eid(2 * c);
    // Ownership moves together with the count of cells per element: the former owner loses one
    // before the new one gains one, so ecell agrees with eid.
    auto claim = [&]() {
      if (oe != 0 && of >= 1 && of <= 9) ecell((of - 1) + 9 * int64_t{oe - 1} + 1) -= 1;
      eid(2 * c - 1) = e, eid(2 * c) = f;
      for (int k = 0; k < 3; ++k) parloc(3 * (c - 1) + k + 1) = static_cast<float>(xi3[k]);
      ecell((f - 1) + 9 * int64_t{e - 1} + 1) += 1;
    };
    // Hexahedra compete by distance to the cell centre, measured in cell widths. The test is
    // strict, so on a tie the earlier sample keeps the cell.
    if (f == 2 || f == 4 || f == 6) {
      const double dv[3] = {q[0] + 0.5 - static_cast<double>(idx[0]), q[1] + 0.5 - static_cast<double>(idx[1]),
                            q[2] + 0.5 - static_cast<double>(idx[2])};
      const double d = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
      if (oe != 0 && !(d < dmin(c))) return;
      claim();
      dmin(c) = static_cast<float>(d);
    } else if (oe == 0) {
      claim();
    }
  }
};

// A missing face gives 0, which leads the caller to the fewest samples on that axis instead of a
// bad index.
double face_centre_distance(int32_t a, int32_t b) {
  const auto fc = db_segment(ip_face_center);
  if (a < 1 || b < 1) return 0.0;
  double s = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = fc(3 * int64_t{a - 1} + k + 1) - fc(3 * int64_t{b - 1} + k + 1);
    s += d * d;
  }
  return std::sqrt(s);
}

}  // namespace

void cfd_geometry_update() {
  const Grid g = grid();
  if (g.cells == 0) return;
  const auto id = db_segment(ip_cfd_idata);
  const int mode = id(iw::thick);
  const int32_t nentries = id(iw::elements);
  const auto solid = db_segment(ip_cfd_solid);
  const auto sr = db_segment(ip_cfd_sint_rdata);
  const auto si = db_segment(ip_cfd_sint_idata);
  const auto pdata = db_segment(ip_cfd_sint_pdata);
  const auto fext = db_segment(ip_face_ext);
  const auto fc = db_segment(ip_face_center), fn = db_segment(ip_face_norm);
  const auto coord = db_segment(ip_node_coord);
  auto frac = db_segment(ip_cfd_fracblock);
  Sampler s{g, mode, db_segment(ip_cfd_block), db_segment(ip_cfd_sint_eid), db_segment(ip_cfd_sint_ecell),
            db_segment(ip_cfd_sint_parloc), db_segment(ip_cfd_sint_dmin), 0, 0, {}, 0.0};
  const bool porous = iglobal(w::gas_porous) == 1;
  // Flags and owners are rebuilt from nothing on every call, which frees the cells that the
  // structure has left since the last one.
  for (int64_t c = 1; c <= g.cells; ++c) {
    s.block(c) = 0;
    s.eid(2 * c - 1) = 0, s.eid(2 * c) = 0;
    if (porous) frac(c) = 0.0f;
  }
  const float h = g.h();
  for (int32_t q = 1; q <= nentries; ++q) {
    const int32_t e = solid(2 * q - 1), f = solid(2 * q);
    if (f >= 1 && f <= 9) {
      for (int k = 1; k <= 9; ++k) s.ecell((f - 1) + 9 * int64_t{e - 1} + 1) = 0;
    }
    // A failed element places no samples, so its former cells open to the gas unless another
    // element fills them.
    if (element_fail(e, f) != 0) continue;
    const int32_t p = element_pid(e, f);
    const int32_t k = p >= 1 && p < pdata.count ? pdata(p) : 0;
    const double delta = k > 0 ? sr(100 * int64_t{k - 1} + 6) : 0.0;
    double box[6];
    element_bounding_box(e, f, box);
    bool outside = false;
    for (int a = 0; a < 3; ++a) outside = outside || box[a] > g.hi[a] || box[3 + a] < g.lo[a];
    if (outside) continue;
    int32_t faces[6] = {}, nf = 0;
    element_face_list(e, f, faces, nf);
    s.e = e, s.f = f, s.delta = delta;
    s.offset.clear();
    // Faces shared between elements are left out; shrinking from them as well would open gaps
    // inside a solid part.
    if (delta > 0.0)
      for (int j = 0; j < nf; ++j)
        if (faces[j] >= 1 && fext(faces[j]) == 1)
          for (int m = 0; m < 3; ++m) s.offset.push_back(fc(3 * int64_t{faces[j] - 1} + m + 1));
    // Each offset face: centre then normal.
    if (delta > 0.0) {
      std::vector<double> both;
      int j2 = 0;
      for (int j = 0; j < nf; ++j)
        if (faces[j] >= 1 && fext(faces[j]) == 1) {
          // j2 counts the kept faces under the same condition as the loop above, so centre and
          // normal belong to the same face. The result is six numbers per face, the stride that
          // mark() expects.
          for (int m = 0; m < 3; ++m) both.push_back(s.offset[3 * static_cast<size_t>(j2) + m]);
          for (int m = 0; m < 3; ++m) both.push_back(fn(3 * int64_t{faces[j] - 1} + m + 1));
          ++j2;
        }
      s.offset = both;
    }
    double x[3];
    if (f == 2 || f == 4 || f == 6) {
      int N[3];
      // Faces 2a and 2a + 1 are taken as the opposite pair of axis a. A length of 40 with h = 10
      // gives 1.5 * 4 + 1 = 7 samples about 6.6 apart, closer than one cell; mode 2 doubles them
      // because it has to hit half cells.
      for (int a = 0; a < 3; ++a) {
        const float L = static_cast<float>(face_centre_distance(faces[2 * a], faces[2 * a + 1]) / h);
        N[a] = static_cast<int>(std::lround(1.5f * L)) + 1;
        if (mode == 2) N[a] *= 2;
      }
      // Stopping at 0.99 keeps the samples just inside the faces, so a face lying on a cell
      // boundary does not mark the cell beyond it. A single sample sits at the centre, which also
      // avoids dividing by zero.
      auto coordOf = [](int m, int Nk) { return Nk < 2 ? 0.0 : -0.99 + (m - 1) * 1.98 / (Nk - 1); };
      for (int a = 1; a <= N[0]; ++a)
        for (int b = 1; b <= N[1]; ++b)
          for (int c = 1; c <= N[2]; ++c) {
            const double xi[4] = {coordOf(a, N[0]), coordOf(b, N[1]), coordOf(c, N[2]), 0.0};
            xi_coord(e, f, xi, x);
            s.mark(x, xi);
          }
    } else if (f >= 7 && f <= 9) {
      const float D = static_cast<float>(std::sqrt((box[3] - box[0]) * (box[3] - box[0]) +
                                                   (box[4] - box[1]) * (box[4] - box[1]) +
                                                   (box[5] - box[2]) * (box[5] - box[2])));
      int n = static_cast<int>(std::lround(D / h + 1.5f));
      if (mode == 2) n *= 2;
      for (int a = 1; a <= n; ++a) {
        // The shift of 2/3 keeps the points inside the triangle: a + b is at most n + 1, so the
        // third coordinate 1 - r - sp is at least 1/(3n).
        const double r = (a - 2.0 / 3.0) / n;
        for (int b = 1; b <= n - a + 1; ++b) {
          const double sp = (b - 2.0 / 3.0) / n;
          for (int c = 1; c <= n; ++c) {
            // Takes the middle of n equal layers; n = 4 gives -0.75, -0.25, 0.25 and 0.75.
            const double z = n > 1 ? (c - 1) * 2.0 * (1.0 - 1.0 / n) / (n - 1) - (1.0 - 1.0 / n) : 0.0;
            const double xi[4] = {r, sp, 1.0 - r - sp, z};
            xi_coord(e, f, xi, x);
            // mark() stores three coordinates, so the thickness position is kept and the third
            // triangle coordinate is left out; it follows as 1 - r - sp.
            const double keep[3] = {r, sp, z};
            s.mark(x, keep);
          }
        }
      }
    } else if (f == 1 || f == 3 || f == 5) {
      const float D = static_cast<float>(std::sqrt((box[3] - box[0]) * (box[3] - box[0]) +
                                                   (box[4] - box[1]) * (box[4] - box[1]) +
                                                   (box[5] - box[2]) * (box[5] - box[2])));
      const int n = static_cast<int>(std::lround(1.5f * D / h + 1.5f));
      for (int a = 1; a <= n; ++a) {
        const double L1 = (a - 2.0 / 3.0) / n;
        for (int b = 1; b <= n - a + 1; ++b) {
          const double L2 = (b - 2.0 / 3.0) / n;
          // The limit holds a + b + c to n + 2, so the fourth coordinate ends at zero on the last
          // point and does not turn negative.
          for (int c = 1; c <= n - a - b + 2; ++c) {
            const double L3 = (c - 2.0 / 3.0) / n;
            const double xi[4] = {L1, L2, L3, 1.0 - L1 - L2 - L3};
            xi_coord(e, f, xi, x);
            s.mark(x, xi);
          }
        }
      }
    } else if (f == 100) {
      const int32_t face = element_face(1, e, 100);
      int32_t nodes[16] = {};
      if (face >= 1) get_face_nodes(face, nodes);
      double P[4][3] = {};
      // A triangle repeats its third corner as the fourth, so the four-corner weights below serve
      // both shapes.
      const int corners = nodes[3] != 0 ? 4 : 3;
      for (int m = 0; m < 4; ++m) {
        const int32_t nd = nodes[m < corners ? m : 2];
        for (int a = 0; a < 3; ++a) P[m][a] = nd >= 1 ? coord(3 * int64_t{nd - 1} + a + 1) : 0.0;
      }
      double va[3], vb[3];
      for (int a = 0; a < 3; ++a) {
        // For a quadrilateral the two vectors join the midpoints of opposite sides and give its
        // mean lengths; for a triangle two of its edges are used. They set the sample counts only.
        if (corners == 4) {
          va[a] = ((P[1][a] + P[2][a]) - (P[0][a] + P[3][a])) / 2.0;
          vb[a] = ((P[2][a] + P[3][a]) - (P[0][a] + P[1][a])) / 2.0;
        } else {
          va[a] = P[1][a] - P[0][a];
          vb[a] = P[2][a] - P[1][a];
        }
      }
      const float la = static_cast<float>(std::sqrt(va[0] * va[0] + va[1] * va[1] + va[2] * va[2]));
      const float lb = static_cast<float>(std::sqrt(vb[0] * vb[0] + vb[1] * vb[1] + vb[2] * vb[2]));
      int Na = static_cast<int>(std::lround(1.5f * la / h)) + 1, Nb = static_cast<int>(std::lround(1.5f * lb / h)) + 1;
      if (mode == 2) Na *= 2, Nb *= 2;
      auto coordOf = [](int m, int N) {
        if (N == 1) return 0.0;
        // With more than five samples the row reaches the very edges of the shell; shorter rows
        // stop at 0.99.
        if (N > 5) return -1.0 + (m - 1) * 2.0 / (N - 1);
        return -0.99 + (m - 1) * 1.98 / (N - 1);
      };
      for (int a = 1; a <= Na; ++a)
        for (int b = 1; b <= Nb; ++b) {
          const double u = coordOf(a, Na), v = coordOf(b, Nb);
          const double w[4] = {0.25 * (1 - u) * (1 - v), 0.25 * (1 + u) * (1 - v), 0.25 * (1 + u) * (1 + v),
                               0.25 * (1 - u) * (1 + v)};
          for (int m = 0; m < 3; ++m) x[m] = w[0] * P[0][m] + w[1] * P[1][m] + w[2] * P[2][m] + w[3] * P[3][m];
          const double keep[3] = {u, v, 0.0};
          s.mark(x, keep);
        }
    }
  }
  // Completion passes.
  auto flag = s.block;
  // Gives 0 for a cell without owner, 1 for an owner whose part has no interaction entry, and
  // otherwise the type stored with the interaction.
  auto owner_type = [&](int64_t c) {
    const int32_t e = s.eid(2 * c - 1), f = s.eid(2 * c);
    if (e == 0) return 0;
    const int32_t p = element_pid(e, f);
    const int32_t k = p >= 1 ? pdata(p) : 0;
    return k > 0 ? si(100 * int64_t{k - 1} + 2) : 1;
  };
  // The octant masks must become 0 or 2 before the neighbour pass, which compares flags with 2.
  // Owners of type 2 and 3 record the filled share, so 6 of 8 octants give 0.75, and just type 3
  // with all 8 filled blocks the cell. For the rest, 5 octants block and 4 do not.
  if (mode == 2) {
    for (int64_t c = 1; c <= g.cells; ++c) {
      int m = 0;
      for (int b = 0; b < 8; ++b) m += (flag(c) >> b) & 1;
      const int t = owner_type(c);
      if (t == 2 || t == 3) {
        frac(c) = static_cast<float>(m) / 8.0f;
        flag(c) = (t == 3 && m == 8) ? 2 : 0;
      } else {
        flag(c) = m > 4 ? 2 : 0;
      }
    }
  }
  // At the border of the grid the index is clamped, so a cell stands in for its own missing
  // neighbour. That adds no blocked neighbour to a free cell and does not keep a marked border
  // cell from being promoted.
  auto neighbours = [&](int64_t i, int64_t j, int64_t k, int64_t* out) {
    out[0] = g.at(std::max<int64_t>(1, i - 1), j, k);
    out[1] = g.at(std::min<int64_t>(g.n[0], i + 1), j, k);
    out[2] = g.at(i, std::max<int64_t>(1, j - 1), k);
    out[3] = g.at(i, std::min<int64_t>(g.n[1], j + 1), k);
    out[4] = g.at(i, j, std::max<int64_t>(1, k - 1));
    out[5] = g.at(i, j, std::min<int64_t>(g.n[2], k + 1));
  };
  if (mode == 0 || mode == 2) {
    // A free cell next to a blocked one is partly blocked (flags 0 become
    // 1 only; 2 never changes here, so the order does not matter).
    for (int64_t k = 1; k <= g.n[2]; ++k)
      for (int64_t j = 1; j <= g.n[1]; ++j)
        for (int64_t i = 1; i <= g.n[0]; ++i) {
          const int64_t c = g.at(i, j, k);
          if (flag(c) != 0) continue;
          int64_t nb[6];
          neighbours(i, j, k, nb);
          for (int64_t q : nb)
            if (flag(q) == 2) {
              flag(c) = 1;
              break;
            }
        }
  } else if (mode == 1) {
    // Partly blocked cells surrounded by marked cells are blocked; decided
    // on the flags before the pass so that the visiting order does not
    // matter.
    std::vector<int32_t> before(flag.begin(), flag.begin() + g.cells);
    for (int64_t k = 1; k <= g.n[2]; ++k)
      for (int64_t j = 1; j <= g.n[1]; ++j)
        for (int64_t i = 1; i <= g.n[0]; ++i) {
          const int64_t c = g.at(i, j, k);
          if (before[static_cast<size_t>(c - 1)] != 1) continue;
          int64_t nb[6];
          neighbours(i, j, k, nb);
          bool all = true;
          // In a lone cube of 3 by 3 by 3 marked cells away from the border, the middle cell
          // becomes 2 and the 26 around it stay 1.
          for (int64_t q : nb) all = all && before[static_cast<size_t>(q - 1)] != 0;
          if (all) flag(c) = 2;
        }
  }
  // Mode 2 has settled its fractions by octants above, so it is left out here. Cells without an
  // owner, such as those marked by shells alone, keep their flags.
  if ((mode == 0 || mode == 1) && nentries > 0) {
    for (int64_t c = 1; c <= g.cells; ++c) {
      if (flag(c) == 0 || s.eid(2 * c - 1) == 0) continue;
      const int t = owner_type(c);
      // Type 2 does not block the gas: a fully blocked cell passes its state on as fraction 1, and
      // the flag is cleared in either case.
      if (t == 2) {
        if (flag(c) == 2) frac(c) = 1.0f;
        flag(c) = 0;
      } else if (t == 3) {
        // Type 3 keeps its flags, and a partly blocked cell gets fraction 1. In mode 0 such cells
        // were unmarked and have no owner, so this takes effect in mode 1.
        if (flag(c) == 1) frac(c) = 1.0f;
      }
    }
  }
}
