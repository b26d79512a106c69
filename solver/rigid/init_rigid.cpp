// Rigid body set-up: every part of the rigid material becomes (part of) a
// rigid body with its node list, mass, centre of gravity, inertia tensor,
// initial velocity and spin; the body records live in the store.
#include "solver/rigid/rigid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/elements/element_shape.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_solid.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math.h"

namespace {

// Output units of the two title tables. init_rigid_2 opens each of them only when the run report
// is on and there is something to list.
constexpr int kRigidUnit = 102;  // rigid.out
constexpr int kMatRigid = 4;
// Command numbers: they select the records of a command and name it again in the error calls.
constexpr int kKwInertia = 67;
constexpr int kKwAddNodes = 143;
constexpr int kKwMerge = 73;
constexpr int kKwDamping = 44;

constexpr int kKwConnector = 70;
constexpr int kConnectorUnit = 118;  // connector_rigid.out

// Nodes of rigid connector c (1-based command): its entity, and with
// `extend` also every node of a face whose corners are all marked, so that
// the mid-side and interior nodes of higher-order faces follow.
void mark_connector(int32_t c, int32_t* marks, bool extend) {
  const init_mesh::Records con(kKwConnector);
  int kind = con.i(c, 2), id = con.i(c, 3);
  korvane::error_code(kKwConnector, c, 1, 2);
  // A connector may name an entity of kind 1 or 9; other kinds are refused with error 11.
  if (kind != 1 && kind != 9) korvane::error0(kKwConnector, c, 1, 2, 11, 1);
  mark_nodes_in_entity(marks, kind, id, kKwConnector);
  if (!extend || iglobal(w::face_count) <= 0) return;
  const int32_t nf = iglobal(w::face_count);
  const auto face = db_segment(ip_face_1);
  const auto f4 = db_segment(ip_face_4);
  const auto f5 = db_segment(ip_face_5);
  // A face takes six words, of which the first four are its corners. Entries f4(f) to f4(f + 1) -
  // 1 of f5 list the further nodes that follow once the corners are marked.
  for (int32_t f = 1; f <= nf && 6 * int64_t{f} <= face.count && f + 1 <= f4.count; ++f) {
    const int64_t b = 6 * (int64_t{f} - 1);
    bool all = true;
    for (int w = 1; w <= 4 && all; ++w) {
      // A zero corner is replaced by the third one, so a triangle stored as 7, 8, 9, 0 tests node
      // 9 twice and can still count as fully marked.
      const int32_t n = face(b + w) != 0 ? face(b + w) : face(b + 3);
      all = n >= 1 && marks[n - 1] != 0;
    }
    if (!all) continue;
    for (int32_t k = f4(f); k < f4(f + 1) && k <= f5.count; ++k)
      if (f5(k) >= 1) marks[f5(k) - 1] = 1;
  }
}

// Marks the nodes of the entities of the *RIGID_BODY_ADD_NODES commands
// that name part p (internal index).
void mark_added_nodes(int32_t p, int32_t* marks) {
  // The commands name parts by user id, so the internal index is translated first. Several
  // commands may name the same part; the marks add up.
  const init_mesh::Records add(kKwAddNodes);
  const int32_t u = part_i2u(p);
  for (int32_t r = 1; r <= add.count; ++r) {
    if (add.i(r, 2) != u) continue;
    int kind = add.i(r, 3), id = add.i(r, 4);
    korvane::error_code(kKwAddNodes, r, 2, 3);
    mark_nodes_in_entity(marks, kind, id, kKwAddNodes);
  }
}

bool rigid_part(int32_t p) {
  const seg::Materials m = seg::materials();
  return seg::part_type(m, p) == kMatRigid;
}

// Column-major 3 x 3 helpers: a[i + 3 j] = A(i, j).
double& at(double* a, int i, int j) { return a[i + 3 * j]; }

// Called after a principal moment was raised, to turn the moments back into a tensor along the
// same axes. t must not overlap vec or l, which are read again for each entry.
void rebuild(const double* vec, const double* l, double* t) {
  // t = V diag(l) V^T with the columns of V the unit vectors vec[3k..3k+2].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += vec[3 * k + i] * l[k] * vec[3 * k + j];
      at(t, i, j) = s;
    }
}

// Sums about the global origin, so contributions can be added in any order and moved to the centre
// at the end. Only six entries of J are filled: 0, 4, 8 for the diagonal, 3, 7, 2 for 12, 23, 31.
// The off-diagonal ones hold negative products: mass 2 at (1, 2, 0) gives diagonal 8, 2, 10 and
// J[3] = -4.
struct Accumulator {
  double mass = 0.0, first[3] = {0, 0, 0}, momentum[3] = {0, 0, 0}, J[9] = {};
  void add(const double* x, const double* v, double m) {
    at(J, 0, 0) += m * (x[1] * x[1] + x[2] * x[2]);
    at(J, 1, 1) += m * (x[0] * x[0] + x[2] * x[2]);
    at(J, 2, 2) += m * (x[0] * x[0] + x[1] * x[1]);
    at(J, 0, 1) -= m * x[0] * x[1];
    at(J, 1, 2) -= m * x[1] * x[2];
    at(J, 2, 0) -= m * x[2] * x[0];
    mass += m;
    for (int d = 0; d < 3; ++d) {
      first[d] += m * x[d];
      momentum[d] += m * v[d];
    }
  }
};

// Element-free components of a part (kind word 2 = part index): mass, centre,
// rotation and principal inertia.
void add_components(int32_t master, Accumulator& a) {
  // Adds the components attached to one part to its sums. Momentum is left alone because a
  // component has no velocity here; init_rigid_2b allows for that when it forms the body's
  // velocity.
  const int32_t n = iglobal(w::efc_count);
  if (n < 1) return;
  const int32_t* id = seg::optional(ip_efc_idata, 100 * int64_t{n});
  const double* rd = seg::optional(ip_efc_rdata, 100 * int64_t{n});
  if (id == nullptr || rd == nullptr) return;
  for (int32_t c = 0; c < n; ++c) {
    if (id[100 * c + 1] != master) continue;
    // Shifted by one so that the subscripts equal the numbering of the reals from 1.
    const double* r = rd + 100 * c - 1;  // r[k]: real k
    const double m = r[21], cx[3] = {r[22], r[23], r[24]};
    const double* R = r + 25;  // reals 25-33, column by column
    const double* I = r + 34;  // reals 34-42
    double RI[9], RIRt[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += R[i + 3 * k] * I[k + 3 * j];
        RI[i + 3 * j] = s;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += RI[i + 3 * k] * R[j + 3 * k];
        RIRt[i + 3 * j] = s;
      }
    a.mass += m;
    for (int d = 0; d < 3; ++d) a.first[d] += m * cx[d];
    // The six used entries, as for nodes; the rotated tensor adds in full.
    at(a.J, 0, 0) += RIRt[0] + m * (cx[1] * cx[1] + cx[2] * cx[2]);
    at(a.J, 1, 1) += RIRt[4] + m * (cx[0] * cx[0] + cx[2] * cx[2]);
    at(a.J, 2, 2) += RIRt[8] + m * (cx[0] * cx[0] + cx[1] * cx[1]);
    at(a.J, 0, 1) += RIRt[3] - m * cx[0] * cx[1];
    at(a.J, 1, 2) += RIRt[7] - m * cx[1] * cx[2];
    at(a.J, 2, 0) += RIRt[2] - m * cx[2] * cx[0];
  }
}

// Marks -1 every tied node not marked 1 whose master nodes (on its master
// face) are all marked 1; true when any is.
bool take_in_tied_nodes(std::vector<int32_t>& marks) {
  // Finds tied nodes that can only move with the body. Only nodes marked 1 count as masters and
  // the nodes found get -1, so a node tied to another taken-in node does not follow in a chain.
  const int32_t levels = iglobal(w::constraint_levels);
  const int64_t nn = static_cast<int64_t>(marks.size());
  if (levels < 1) return false;
  const int32_t* ptr = seg::optional(ip_jcon_ptr_node, int64_t{levels} + 1);
  const int32_t* jcon1 = seg::optional(ip_jcon1, 2 * nn + 2);
  const auto list = db_segment(ip_jcon_node);
  const auto jcon2 = db_segment(ip_jcon2);
  if (ptr == nullptr || jcon1 == nullptr) return false;
  bool any = false;
  for (int32_t k = 0; k < levels; ++k)
    for (int32_t e = ptr[k]; e < ptr[k + 1] && e <= list.count; ++e) {
      const int32_t t = list(e);
      if (t < 1 || t > nn || marks[static_cast<size_t>(t - 1)] == 1) continue;
      // some records that at least one master was seen. Without it a node with an empty master
      // list would leave all true and be taken in.
      bool all = true, some = false;
      // jcon1 holds two words per node, and the list runs from this node's first word to the next
      // node's first word. For node 4 these are words 6 and 8, counted from 0. Zero entries in the
      // list are skipped.
      for (int32_t q = jcon1[2 * (t - 1)]; q < jcon1[2 * t] && all; ++q) {
        if (q < 1 || q > jcon2.count) break;
        const int32_t m = jcon2(q);
        if (m == 0) continue;
        some = true;
        all = m >= 1 && m <= nn && marks[static_cast<size_t>(m - 1)] == 1;
      }
      if (all && some) {
        marks[static_cast<size_t>(t - 1)] = -1;
        any = true;
      }
    }
  return any;
}

// ------------------------------------------------------------------
// The mass distribution of a body's elements. The node masses lump each
// element's mass at its nodes, which puts it at the element's corners: a
// coarse mesh of a rigid body (a block two elements across) would turn half
// as easily again as the solid. The body's first and second moments take
// instead, element by element, the integral over the element's volume (for
// a shell over its mid-surface, with the thickness), in place of its lumped
// shares; the element keeps the mass its nodes carry.

// Gauss-Legendre points and weights on [0, 1], n = 3, 4 or 5.
void gauss01(int n, double* x, double* w) {
  // The tables are for [-1, 1]; the last line maps them to [0, 1] by halving the weights and
  // moving the points, so the weights sum to 1. For n = 3 the points become about 0.1127, 0.5 and
  // 0.8873. Any n other than 3 or 4 takes the five-point table, and x and w must have room for n
  // values.
  static const double p3[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
  static const double w3[3] = {0.5555555555555556, 0.8888888888888888, 0.5555555555555556};
  static const double p4[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
  static const double w4[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
  static const double p5[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                               0.9061798459386640};
  static const double w5[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                               0.2369268850561891};
  const double* p = n == 3 ? p3 : n == 4 ? p4 : p5;
  const double* q = n == 3 ? w3 : n == 4 ? w4 : w5;
  for (int i = 0; i < n; ++i) x[i] = 0.5 * (1.0 + p[i]), w[i] = 0.5 * q[i];
}

// Volume V, first moment s and inertia K (about the point the coordinates
// are taken from, K(i, j) at K[i + 3 j]) of a uniform solid element of
// family f whose nodes lie at x (3 per node, relative to that point).
struct ElementMoments {
  // K is filled in full, both halves of it, unlike the six-entry J of Accumulator;
  // replace_lumped_shares picks the entries it needs. For shells V is an area.
  double V = 0.0, s[3] = {0, 0, 0}, K[9] = {};
  void add(const double* r, double dV) {
    V += dV;
    const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    for (int i = 0; i < 3; ++i) {
      s[i] += r[i] * dV;
      for (int j = 0; j < 3; ++j) K[i + 3 * j] += ((i == j ? rr : 0.0) - r[i] * r[j]) * dV;
    }
  }
};

// The point of a solid element at parameters u (3 numbers: the hexahedra's
// natural coordinates in [-1, 1]; three of the tetrahedra's volume
// coordinates; two area coordinates and the axial coordinate of prisms).
void solid_point(int32_t f, const double* u, const double* x, int n, double* out) {
  // Extends the three free parameters to the form the shape functions take. The dependent
  // coordinate is formed here, so the caller may vary each parameter by itself, as the differences
  // in solid_moments do.
  double xi[4] = {u[0], u[1], u[2], 0.0};
  if (f == 1 || f == 3 || f == 5) xi[0] = 1.0 - u[0] - u[1] - u[2], xi[1] = u[0], xi[2] = u[1], xi[3] = u[2];
  if (f == 7 || f == 8 || f == 9) xi[0] = u[0], xi[1] = u[1], xi[2] = 1.0 - u[0] - u[1], xi[3] = u[2];
  // Room for the largest family, which has 64 nodes.
  double N[64];
  iso_parametric_shapefun_solid(f, xi, N);
  out[0] = out[1] = out[2] = 0.0;
  for (int k = 0; k < n; ++k)
    for (int d = 0; d < 3; ++d) out[d] += N[k] * x[3 * k + d];
}

ElementMoments solid_moments(int32_t f, const double* x, int n) {
  // Points per direction grow with the order of the family: 27 points in total for families 1, 2
  // and 7, 64 for 3, 4 and 8, and 125 for the others.
  const int q = f == 1 || f == 2 || f == 7 ? 3 : f == 3 || f == 4 || f == 8 ? 4 : 5;
  double g[5], gw[5];
  gauss01(q, g, gw);
  const bool tet = f == 1 || f == 3 || f == 5, prism = f == 7 || f == 8 || f == 9;
  ElementMoments m;
  // The derivatives of the position by the four-point difference, exact for
  // the families' polynomials (at most cubic along any parameter).
  constexpr double h = 1e-2;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j < q; ++j)
      for (int k = 0; k < q; ++k) {
        // Cube [0, 1]^3 onto the element's parameters; tetrahedra and the
        // prisms' triangles through collapsed coordinates.
        const double a = g[i], b = g[j], c = g[k];
        // jac gathers the weights and the scale of the map from the unit cube to the parameters.
        // Summed over the points it gives the parameter volume: 1/6 for tetrahedra, 1 for prisms
        // and 8 for hexahedra.
        double u[3], jac = gw[i] * gw[j] * gw[k];
        if (tet) {
          // Collapses the cube onto the tetrahedron: the sum of the three parameters stays below 1
          // at each point, so the fourth coordinate stays positive.
          u[0] = a * (1.0 - b) * (1.0 - c), u[1] = b * (1.0 - c), u[2] = c;
          jac *= (1.0 - b) * (1.0 - c) * (1.0 - c);
        } else if (prism) {
          u[0] = a * (1.0 - b), u[1] = b, u[2] = 2.0 * c - 1.0;
          jac *= 2.0 * (1.0 - b);
        } else {
          u[0] = 2.0 * a - 1.0, u[1] = 2.0 * b - 1.0, u[2] = 2.0 * c - 1.0;
          jac *= 8.0;
        }
        double r[3], D[9];
        solid_point(f, u, x, n, r);
        // Column d of D is the derivative of the position along parameter d.
        for (int d = 0; d < 3; ++d) {
          double y[4][3];
          static constexpr double step[4] = {-2.0, -1.0, 1.0, 2.0};
          for (int t = 0; t < 4; ++t) {
            double ut[3] = {u[0], u[1], u[2]};
            ut[d] += step[t] * h;
            solid_point(f, ut, x, n, y[t]);
          }
          // Central difference from offsets -2h, -h, h and 2h. For a position equal to the
          // parameter it gives (-2h + 8h + 8h - 2h) / 12h = 1.
          for (int e = 0; e < 3; ++e) D[e + 3 * d] = (y[0][e] - 8.0 * y[1][e] + 8.0 * y[2][e] - y[3][e]) / (12.0 * h);
        }
        // The sign of the determinant depends on the sense of the node and parameter order, so its
        // absolute value is used and the volume comes out positive.
        const double det = D[0] * (D[4] * D[8] - D[7] * D[5]) - D[3] * (D[1] * D[8] - D[7] * D[2]) +
                           D[6] * (D[1] * D[5] - D[4] * D[2]);
        m.add(r, std::fabs(det) * jac);
      }
  return m;
}

// A shell of nodes x (3 or 4) and thickness t: its mid-surface with the
// thickness spread about it (t^2 / 12 of (I - n n^T) per area).
ElementMoments shell_moments(const double* x, int n, double t) {
  ElementMoments m;
  double g[3], gw[3];
  // Nine points, three along each direction, for triangles and quadrilaterals alike.
  gauss01(3, g, gw);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double N[4], dN[2][4], jac = gw[i] * gw[j];
      if (n == 3) {
        // Triangles are reached by collapsing the unit square, hence the factor 1 - b. Its
        // integral is 1/2, and the cross product below is twice the area, so the sum is the area
        // itself.
        const double a = g[i] * (1.0 - g[j]), b = g[j];
        N[0] = 1.0 - a - b, N[1] = a, N[2] = b;
        dN[0][0] = -1.0, dN[0][1] = 1.0, dN[0][2] = 0.0;
        dN[1][0] = -1.0, dN[1][1] = 0.0, dN[1][2] = 1.0;
        jac *= 1.0 - g[j];
      } else {
        const double a = 2.0 * g[i] - 1.0, b = 2.0 * g[j] - 1.0;
        static constexpr double sa[4] = {-1, 1, 1, -1}, sb[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
          N[k] = 0.25 * (1.0 + sa[k] * a) * (1.0 + sb[k] * b);
          dN[0][k] = 0.25 * sa[k] * (1.0 + sb[k] * b);
          dN[1][k] = 0.25 * sb[k] * (1.0 + sa[k] * a);
        }
        // The parameter square [-1, 1] by [-1, 1] has area 4, while the weights sum to 1.
        jac *= 4.0;
      }
      double r[3] = {0, 0, 0}, e1[3] = {0, 0, 0}, e2[3] = {0, 0, 0};
      for (int k = 0; k < n; ++k)
        for (int d = 0; d < 3; ++d) {
          r[d] += N[k] * x[3 * k + d];
          e1[d] += dN[0][k] * x[3 * k + d];
          e2[d] += dN[1][k] * x[3 * k + d];
        }
      double nv[3];
      cross(e1, e2, nv);
      const double area = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
      // Where the surface is collapsed to a line there is no normal to divide by, and the point
      // adds nothing. The negated test also catches a NaN.
      if (!(area > 0.0)) continue;
      const double dA = area * jac;
      // V is summed as an area, without the thickness. replace_lumped_shares uses the moments only
      // divided by V, so the common factor drops out.
      m.add(r, dA);
      // The part of the inertia due to the thickness. A flat shell in the xy plane with thickness
      // 2 adds 4 / 12 = 1/3 per unit area to xx and yy, and nothing to zz.
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          m.K[a + 3 * b] += t * t / 12.0 * ((a == b ? 1.0 : 0.0) - nv[a] * nv[b] / (area * area)) * dA;
    }
  return m;
}

// Adds to the body's sums (about the origin) what an element changes when
// its mass is spread over it as its moments em say (taken about the point
// o, the mean of its nodes weighted by their shares) instead of lumped at its
// nodes x, w_k of its mass at node k.
void replace_lumped_shares(const double* x, const double* w, int n, const double* o, double mass,
                           const ElementMoments& em, Accumulator& a) {
  // Forms the difference between the spread and the lumped element and adds just that to the sums,
  // so a can start from the node masses. The nodes x are global; em and o must refer to the same
  // point.
  double W = 0.0;
  for (int k = 0; k < n; ++k) W += w[k];
  // An element without weight, volume or mass changes nothing, and its lumped shares stay in the
  // sums.
  if (!(W > 0.0) || !(em.V > 0.0) || !(mass > 0.0)) return;
  const double M = W * mass;  // what the nodes carry of the element
  double ds[3], dK[9];
  // M / V turns the geometric moments into those of the mass the nodes carry. The loop below then
  // takes away the lumped moments about the same point o.
  for (int d = 0; d < 3; ++d) ds[d] = M / em.V * em.s[d];
  for (int k = 0; k < 9; ++k) dK[k] = M / em.V * em.K[k];
  for (int k = 0; k < n; ++k) {
    const double r[3] = {x[3 * k] - o[0], x[3 * k + 1] - o[1], x[3 * k + 2] - o[2]};
    const double mk = w[k] * mass, rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    for (int i = 0; i < 3; ++i) {
      ds[i] -= mk * r[i];
      for (int j = 0; j < 3; ++j) dK[i + 3 * j] -= mk * ((i == j ? rr : 0.0) - r[i] * r[j]);
    }
  }
  // From o to the origin: the masses agree, so only the change of the first
  // moment (none for an element whose volume centre is o) carries over.
  const double os = o[0] * ds[0] + o[1] * ds[1] + o[2] * ds[2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dK[i + 3 * j] += (i == j ? 2.0 * os : 0.0) - o[i] * ds[j] - ds[i] * o[j];
  // Only the six entries that Accumulator uses are passed on. The mass is not touched, because
  // spreading an element keeps its total.
  at(a.J, 0, 0) += dK[0];
  at(a.J, 1, 1) += dK[4];
  at(a.J, 2, 2) += dK[8];
  at(a.J, 0, 1) += dK[3];
  at(a.J, 1, 2) += dK[7];
  at(a.J, 2, 0) += dK[2];
  for (int d = 0; d < 3; ++d) a.first[d] += ds[d];
}

// The nodes x (n of them) relative to their mean o weighted by w.
void about_weighted_mean(const double* x, const double* w, int n, double* o, double* rel) {
  double W = 0.0;
  o[0] = o[1] = o[2] = 0.0;
  for (int k = 0; k < n; ++k) {
    W += w[k];
    for (int d = 0; d < 3; ++d) o[d] += w[k] * x[3 * k + d];
  }
  // With no weight the first node serves as the reference point, which avoids a division by zero.
  for (int d = 0; d < 3; ++d) o[d] = W > 0.0 ? o[d] / W : x[d];
  for (int k = 0; k < n; ++k)
    for (int d = 0; d < 3; ++d) rel[3 * k + d] = x[3 * k + d] - o[d];
}

// The elements of the body's parts `members` (internal indices, sorted),
// their lumped shares replaced by their integrals.
void add_element_integrals(const std::vector<int32_t>& members, Accumulator& a) {
  // Walks solids and shells and corrects the sums for each one of the body's parts. Elements
  // outside these parts are passed over, so their mass stays lumped at the shared nodes.
  const int64_t nn = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * nn);
  // A binary search, so members must be in ascending order; init_rigid_2 fills the list by rising
  // part index.
  auto member = [&](int32_t p) { return std::binary_search(members.begin(), members.end(), p); };
  double xe[3 * 64], w[64];
  int32_t nodes[64];
  for (int32_t f = 1; f <= 9; ++f) {
    const int n = db_family_nodes[f];
    // What is taken away must be what the nodes received, so the shares come from node_mass_weight
    // and not from an even split.
    for (int k = 0; k < n; ++k) w[k] = node_mass_weight(f, k + 1);
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (!member(element_pid(e, f)) || element_fail(e, f) == 1) continue;
      element_nodes(e, f, nodes);
      bool ok = true;
      for (int k = 0; k < n && ok; ++k) {
        // One node outside the model rules out the whole element, whose mass then stays as lumped.
        ok = nodes[k] >= 1 && nodes[k] <= nn;
        for (int d = 0; d < 3 && ok; ++d) xe[3 * k + d] = x[3 * (int64_t{nodes[k]} - 1) + d];
      }
      if (!ok) continue;
      // Moments about the element's own centre, for their precision.
      double o[3], rel[3 * 64];
      about_weighted_mean(xe, w, n, o, rel);
      replace_lumped_shares(xe, w, n, o, element_mass(e, f), solid_moments(f, rel, n), a);
    }
  }
  const int32_t shells = iglobal(w::shell_count);
  if (shells <= 0) return;
  const auto sn = db_segment(ip_shell_node);
  const auto spid = db_segment(ip_shell_pid);
  const auto smass = db_segment(ip_shell_mass);
  const auto prd = db_segment(ip_part_rdata);
  for (int32_t s = 1; s <= shells; ++s) {
    const int32_t p = spid(s);
    if (!member(p)) continue;
    const int32_t* nd = sn.data() + 4 * int64_t{s - 1};
    // A repeated fourth node marks a triangle; it is then treated with three nodes and shares of
    // 1/3 instead of 1/4.
    const int n = nd[3] == nd[2] ? 3 : 4;
    bool ok = true;
    for (int k = 0; k < n && ok; ++k) {
      ok = nd[k] >= 1 && nd[k] <= nn;
      for (int d = 0; d < 3 && ok; ++d) xe[3 * k + d] = x[3 * (int64_t{nd[k]} - 1) + d];
    }
    if (!ok) continue;
    for (int k = 0; k < n; ++k) w[k] = 1.0 / n;
    double o[3], rel[12];
    about_weighted_mean(xe, w, n, o, rel);
    // Word 2 of the part's 1000 reals goes in as the thickness. p can be used as an index here
    // because it was found in members.
    replace_lumped_shares(xe, w, n, o, smass(s), shell_moments(rel, n, prd(1000 * int64_t{p - 1} + 2)), a);
  }
}

// An inertia card as read. Entry 0 is unused so that the subscripts match the numbering of the
// card's reals; given tells a card from the all-zero default.
struct Inertia {
  bool given = false;
  double r[14] = {};  // reals 1-13
};

// Mass properties and node list of body b from the nodes marked 1 (own) or
// -1 (taken in). Mode 1 a body of parts, mode 2 a rigid connector.
void init_rigid_2b(int32_t b, const std::vector<int32_t>& marks, int64_t& running, const Inertia& in, int32_t master,
                   int mode, const std::vector<int32_t>& members = {}) {
  const int64_t nn = iglobal(w::node_count);
  double* mass = seg::need(ip_node_mass, nn);
  const double* x = seg::need(ip_node_coord, 3 * nn);
  const double* v = seg::need(ip_node_velo, 3 * nn);
  const int32_t* bc = seg::optional(ip_node_bc, nn);
  auto rd = db_segment(ip_rigid_rdata);
  // Shifted by one so that R[1] is the first of the body's 100 words.
  double* R = rd.data() + 100 * int64_t{b - 1} - 1;  // R[k]: word k
  Accumulator a;
  for (int64_t n = 0; n < nn; ++n)
    if (marks[static_cast<size_t>(n)] == 1 || marks[static_cast<size_t>(n)] == -1) a.add(x + 3 * n, v + 3 * n, mass[n]);
  // Kept before the components are added: the body's velocity is later taken from the nodes alone.
  const Accumulator nodes_only = a;
  if (mode == 1) add_components(master, a);
  R[60] = in.given ? 1.0 : 0.0;
  // A body without mass has no centre and no inverse tensor, so its mass and motion words are left
  // unwritten. refuse_massless_bodies finds it by that, and its node list is still made below.
  if (a.mass != 0.0) {
    const double M = a.mass;
    const double c[3] = {a.first[0] / M, a.first[1] / M, a.first[2] / M};
    double I[9];
    // Moves the tensor from the origin to the centre of gravity. The off-diagonal terms carry a
    // plus because J stores the products with a minus.
    at(I, 0, 0) = at(a.J, 0, 0) - M * (c[1] * c[1] + c[2] * c[2]);
    at(I, 1, 1) = at(a.J, 1, 1) - M * (c[0] * c[0] + c[2] * c[2]);
    at(I, 2, 2) = at(a.J, 2, 2) - M * (c[0] * c[0] + c[1] * c[1]);
    at(I, 0, 1) = at(I, 1, 0) = at(a.J, 0, 1) + M * c[0] * c[1];
    at(I, 1, 2) = at(I, 2, 1) = at(a.J, 1, 2) + M * c[1] * c[2];
    at(I, 2, 0) = at(I, 0, 2) = at(a.J, 2, 0) + M * c[2] * c[0];
    // The tensor of the node masses before any moment is raised; words 63 to 68 are later formed
    // against it.
    double I_nodes[9];
    std::memcpy(I_nodes, I, sizeof I_nodes);
    // Principal moments and axes (the eigen routines take the six distinct
    // entries 11, 22, 33, 12, 23, 31).
    const double six[6] = {at(I, 0, 0), at(I, 1, 1), at(I, 2, 2), at(I, 0, 1), at(I, 1, 2), at(I, 2, 0)};
    double l[3], vec[9];
    eigval_3x3_symm(six, l);
    eigvec_3x3_symm(six, l, vec);
    const double lmax = std::max({l[0], l[1], l[2]});
    if (mode == 1) {
      // A flat or line-like body: moments below a tenth of the largest are
      // raised to it; the tensor is rebuilt only then.
      bool raised = false;
      // Principal moments 10, 10 and 0.2 become 10, 10 and 1. It keeps the tensor of a straight
      // row of nodes from being singular when it is inverted.
      for (double& li : l)
        if (li < 0.1 * lmax) li = 0.1 * lmax, raised = true;
      if (raised) rebuild(vec, l, I);
    } else {
      // A connector gets the same moment about each axis, the largest one it has, so its
      // orientation does not enter the tensor.
      for (int k = 0; k < 9; ++k) I[k] = 0.0;
      at(I, 0, 0) = at(I, 1, 1) = at(I, 2, 2) = lmax;
    }
    double inv[9], det = 0.0;
    inv_3x3(I, inv, det);
    // Angular momentum about the body's centre from the node masses and velocities, tied nodes
    // marked -1 included.
    double L[3] = {0, 0, 0};
    for (int64_t n = 0; n < nn; ++n) {
      if (marks[static_cast<size_t>(n)] != 1 && marks[static_cast<size_t>(n)] != -1) continue;
      const double r[3] = {x[3 * n] - c[0], x[3 * n + 1] - c[1], x[3 * n + 2] - c[2]};
      double rv[3];
      cross(r, v + 3 * n, rv);
      for (int d = 0; d < 3; ++d) L[d] += mass[n] * rv[d];
    }
    double w[3];
    // The spin that gives the tensor this angular momentum. It uses the inverse from before the
    // diagonal is blended below, so the blending does not alter the starting motion.
    for (int i = 0; i < 3; ++i) w[i] = at(inv, i, 0) * L[0] + at(inv, i, 1) * L[1] + at(inv, i, 2) * L[2];
    const double dmax = std::max({at(I, 0, 0), at(I, 1, 1), at(I, 2, 2)});
    if (mode == 1) {
      // Mixes a thousandth of the largest diagonal entry into each: 10, 10 and 1 become 10, 10 and
      // 1.009.
      for (int i = 0; i < 3; ++i) at(I, i, i) = 0.999 * at(I, i, i) + 0.001 * dmax;
    } else {
      for (int k = 0; k < 9; ++k) I[k] = 0.0;
      at(I, 0, 0) = at(I, 1, 1) = at(I, 2, 2) = dmax;
    }
    inv_3x3(I, inv, det);
    double vel[3] = {a.momentum[0] / M, a.momentum[1] / M, a.momentum[2] / M};
    // Element-free components have no velocity of their own: the body takes
    // the rigid motion of its nodes (their mean velocity and the spin their
    // angular momentum gives about their own centre), not a motion slowed
    // by the components' mass.
    if (mode == 1 && a.mass > nodes_only.mass && nodes_only.mass > 0.0) {
      // Repeats the sums for the nodes alone, about their own centre cn.
      const double Mn = nodes_only.mass;
      const double cn[3] = {nodes_only.first[0] / Mn, nodes_only.first[1] / Mn, nodes_only.first[2] / Mn};
      double In[9], invn[9], detn = 0.0;
      const double* J = nodes_only.J;
      at(In, 0, 0) = J[0] - Mn * (cn[1] * cn[1] + cn[2] * cn[2]);
      at(In, 1, 1) = J[4] - Mn * (cn[0] * cn[0] + cn[2] * cn[2]);
      at(In, 2, 2) = J[8] - Mn * (cn[0] * cn[0] + cn[1] * cn[1]);
      at(In, 0, 1) = at(In, 1, 0) = J[3] + Mn * cn[0] * cn[1];
      at(In, 1, 2) = at(In, 2, 1) = J[7] + Mn * cn[1] * cn[2];
      at(In, 2, 0) = at(In, 0, 2) = J[2] + Mn * cn[2] * cn[0];
      inv_3x3(In, invn, detn);
      const double scale = (at(In, 0, 0) + at(In, 1, 1) + at(In, 2, 2)) / 3.0;
      // Nodes on one line have a tensor that cannot be inverted. The limit is relative to the cube
      // of the mean diagonal entry, so it does not depend on the units. When the test fails, the
      // spin found above stays in use.
      if (detn > 1e-9 * scale * scale * scale) {
        double Ln[3] = {0, 0, 0};
        for (int64_t n = 0; n < nn; ++n) {
          if (marks[static_cast<size_t>(n)] != 1 && marks[static_cast<size_t>(n)] != -1) continue;
          const double r[3] = {x[3 * n] - cn[0], x[3 * n + 1] - cn[1], x[3 * n + 2] - cn[2]};
          double rv[3];
          cross(r, v + 3 * n, rv);
          for (int d = 0; d < 3; ++d) Ln[d] += mass[n] * rv[d];
        }
        for (int i = 0; i < 3; ++i) w[i] = at(invn, i, 0) * Ln[0] + at(invn, i, 1) * Ln[1] + at(invn, i, 2) * Ln[2];
      }
      // The mean velocity belongs to the nodes' centre, while the body's words refer to the centre
      // with components. The cross product of the spin with the offset carries it over.
      const double d[3] = {c[0] - cn[0], c[1] - cn[1], c[2] - cn[2]};
      double wd[3];
      cross(w, d, wd);
      for (int k = 0; k < 3; ++k) vel[k] = nodes_only.momentum[k] / Mn + wd[k];
    }
    double cg[3] = {c[0], c[1], c[2]};
    // The body's tensor from its elements' volumes: the spin above is the
    // nodes' own (the motion they were given), the body turns with it.
    if (mode == 1 && !members.empty()) {
      // Works on a copy. The mass M still holds for it because spreading the elements moves mass
      // without changing the total; only the centre and the tensor change.
      Accumulator e = a;
      add_element_integrals(members, e);
      for (int d = 0; d < 3; ++d) cg[d] = e.first[d] / M;
      at(I, 0, 0) = at(e.J, 0, 0) - M * (cg[1] * cg[1] + cg[2] * cg[2]);
      at(I, 1, 1) = at(e.J, 1, 1) - M * (cg[0] * cg[0] + cg[2] * cg[2]);
      at(I, 2, 2) = at(e.J, 2, 2) - M * (cg[0] * cg[0] + cg[1] * cg[1]);
      at(I, 0, 1) = at(I, 1, 0) = at(e.J, 0, 1) + M * cg[0] * cg[1];
      at(I, 1, 2) = at(I, 2, 1) = at(e.J, 1, 2) + M * cg[1] * cg[2];
      at(I, 2, 0) = at(I, 0, 2) = at(e.J, 2, 0) + M * cg[2] * cg[0];
      // The new tensor goes through the same raising and blending as the first one, so that it can
      // be inverted for flat and thin bodies too.
      const double six2[6] = {at(I, 0, 0), at(I, 1, 1), at(I, 2, 2), at(I, 0, 1), at(I, 1, 2), at(I, 2, 0)};
      double l2[3], vec2[9];
      eigval_3x3_symm(six2, l2);
      eigvec_3x3_symm(six2, l2, vec2);
      const double lmax2 = std::max({l2[0], l2[1], l2[2]});
      bool raised = false;
      for (double& li : l2)
        if (li < 0.1 * lmax2) li = 0.1 * lmax2, raised = true;
      if (raised) rebuild(vec2, l2, I);
      const double dmax2 = std::max({at(I, 0, 0), at(I, 1, 1), at(I, 2, 2)});
      for (int i = 0; i < 3; ++i) at(I, i, i) = 0.999 * at(I, i, i) + 0.001 * dmax2;
      inv_3x3(I, inv, det);
      // The centre has moved from c to cg, so the velocity is carried along with the spin to
      // describe the same motion at the new point.
      const double d[3] = {cg[0] - c[0], cg[1] - c[1], cg[2] - c[2]};
      double wd[3];
      cross(w, d, wd);
      for (int k = 0; k < 3; ++k) vel[k] += wd[k];
      // What the tensor adds to that of the node masses, about the nodes'
      // centre, and the shift of the centre: the part sums, which add up the
      // node masses, take the kinetic energy the body has beyond theirs.
      if (!in.given) {
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        double dK[9];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            dK[i + 3 * j] = at(I, i, j) + M * ((i == j ? dd : 0.0) - d[i] * d[j]) - I_nodes[i + 3 * j];
        // The difference goes in the order 11, 22, 33, 12, 23, 31 to words 63 to 68, and the shift
        // of the centre to words 69 to 71.
        R[63] = dK[0], R[64] = dK[4], R[65] = dK[8], R[66] = dK[3], R[67] = dK[7], R[68] = dK[2];
        for (int k = 0; k < 3; ++k) R[69 + k] = d[k];
      }
    }
    // The computed centre, kept because a card may replace cg below and the velocity must then be
    // moved from here.
    const double cn[3] = {cg[0], cg[1], cg[2]};
    double Mfinal = M;
    if (in.given) {
      // Ratio of the card's mass to the computed one. The body's own nodes are scaled by it so
      // that their sum follows the card, while nodes taken in with mark -1 keep their mass.
      const double f = in.r[1] / M;
      for (int64_t n = 0; n < nn; ++n)
        if (marks[static_cast<size_t>(n)] == 1) mass[n] *= f;
      // Without a first moment on the card, the computed tensor is kept in shape and scaled with
      // the mass: a body of mass 2 given 5 has its tensor multiplied by 2.5.
      if (in.r[5] == 0.0) {
        for (double& t : I) t *= f;
      } else {
        for (int d = 0; d < 3; ++d) cg[d] = in.r[2 + d];
        for (double& t : I) t = 0.0;
        // One moment alone stands for all three axes. Otherwise reals 5 to 10 fill the tensor in
        // the order 11, 22, 33, 12, 23, 31.
        if (in.r[6] == 0.0) {
          at(I, 0, 0) = at(I, 1, 1) = at(I, 2, 2) = in.r[5];
        } else {
          at(I, 0, 0) = in.r[5], at(I, 1, 1) = in.r[6], at(I, 2, 2) = in.r[7];
          at(I, 0, 1) = at(I, 1, 0) = in.r[8];
          at(I, 1, 2) = at(I, 2, 1) = in.r[9];
          at(I, 2, 0) = at(I, 0, 2) = in.r[10];
        }
        const double d[3] = {cg[0] - cn[0], cg[1] - cn[1], cg[2] - cn[2]};
        double wd[3];
        cross(w, d, wd);
        for (int k = 0; k < 3; ++k) vel[k] += wd[k];
      }
      // The stored inverse has to match the stored tensor, which the card has just changed.
      inv_3x3(I, inv, det);
      Mfinal = in.r[1];
    }
    // Layout of the body's words: 1 mass, 2 to 4 centre, 5 to 7 velocity, 17 to 19 spin, 41 to 49
    // tensor, 51 to 59 its inverse. echo_body and the energy sum in init_rigid_2 read them by
    // these numbers.
    R[1] = Mfinal;
    for (int d = 0; d < 3; ++d) {
      R[2 + d] = cg[d];
      R[5 + d] = vel[d];
      R[17 + d] = w[d];
    }
    for (int k = 0; k < 9; ++k) {
      R[41 + k] = I[k];
      R[51 + k] = inv[k];
    }
  }
  auto nptr = db_segment(ip_rigid_nptr);
  auto list = db_segment(ip_rigid_node);
  auto owner = db_segment(ip_node_rigid);
  for (int64_t n = 0; n < nn; ++n) {
    // Tied nodes taken in with mark -1 gave their mass above, but they are neither listed nor
    // owned by the body.
    if (marks[static_cast<size_t>(n)] != 1) continue;
    owner(n + 1) = b;
    // running continues from body to body, so bodies must be handled in ascending order for their
    // stretches of the list to follow one another.
    list(++running) = static_cast<int32_t>(n + 1);
    const int32_t code = bc ? bc[n] : 0;
    // Codes 1, 2 and 3 hold one direction, 4 holds the first two, 5 the last two, 6 the first and
    // third, 7 all three. A single held node is enough to set the body's flag for that direction.
    if (code == 1 || code == 4 || code == 6 || code == 7) R[14] = 1.0;
    if (code == 2 || code == 4 || code == 5 || code == 7) R[15] = 1.0;
    if (code == 3 || code == 5 || code == 6 || code == 7) R[16] = 1.0;
  }
  // Closes this body's stretch and opens the next one. If body 1 has 4 nodes, nptr(2) is 5; the
  // start value nptr(1) = 1 comes from init_rigid_2.
  nptr(b + 1) = static_cast<int32_t>(running + 1);
}

void echo_body(int32_t b, int32_t master_user, const std::vector<int32_t>& slaves) {
  using korvane::write_blank;
  using korvane::write_iinfo;
  using korvane::write_rlist;
  // Prints what init_rigid_2b stored, so it has to run after it for the same body.
  const double* R = db_segment(ip_rigid_rdata).data() + 100 * int64_t{b - 1} - 1;
  auto label = [](const char* t) { return korvane::report_label(t); };
  write_iinfo(label("  RIGID BODY ID"), b, 30, 1);
  write_iinfo(label("  Master part ID"), master_user, 30, 1);
  korvane::write_rinfo(label("  Mass"), R[1], 30);
  write_rlist(label("  Rotational inertia"), std::span<const double>(R + 41, 3), 30, 3);
  write_rlist(label(""), std::span<const double>(R + 44, 3), 30, 3);
  write_rlist(label(""), std::span<const double>(R + 47, 3), 30, 3);
  write_rlist(label("  Center of gravity"), std::span<const double>(R + 2, 3), 30, 3);
  write_rlist(label("  Translational velocity"), std::span<const double>(R + 5, 3), 30, 3);
  write_rlist(label("  Spin"), std::span<const double>(R + 17, 3), 30, 3);
  if (!slaves.empty()) {
    write_blank();
    write_iinfo("  Slave parts:", 0, 14, 0);
    korvane::write_ilist(std::span<const int32_t>(slaves), 1, static_cast<int32_t>(slaves.size()), 0);
  }
  write_blank();
}

// A part that points to itself is the root of its group. The walk also shortens the path: with
// g[5] = 3 and g[3] = 1, asking for 5 returns 1 and leaves g[5] = 1. An entry of 0 leads to 0, so
// callers first check that a part has a group.
int32_t find_root(std::vector<int32_t>& g, int32_t p) {
  while (g[static_cast<size_t>(p)] != p) p = g[static_cast<size_t>(p)] = g[static_cast<size_t>(g[static_cast<size_t>(p)])];
  return p;
}

}  // namespace

// Counting pass that sizes the arrays. The numbers are upper bounds: each rigid part counts as a
// body of its own, and a node shared by two parts counts twice. init_rigid_2 sets the final number
// of bodies after joining.
void init_rigid_1(int64_t& node_count) {
  iglobal(w::rigid_body_count) = 0;
  node_count = 0;
  const int32_t parts = iglobal(w::part_count);
  const int64_t nn = iglobal(w::node_count);
  std::vector<int32_t> marks(static_cast<size_t>(std::max<int64_t>(nn, 1)), 0);
  for (int32_t p = 1; p <= parts; ++p) {
    if (!rigid_part(p)) continue;
    ++iglobal(w::rigid_body_count);
    std::fill(marks.begin(), marks.end(), 0);
    mark_nodes_in_part(part_i2u(p), marks.data());
    mark_added_nodes(p, marks.data());
    for (int32_t m : marks) node_count += m != 0;
  }
  const init_mesh::Records con(kKwConnector);
  iglobal(w::rigid_connector_count) = con.count;
  iglobal(w::rigid_body_count) += con.count;
  for (int32_t c = 1; c <= con.count; ++c) {
    std::fill(marks.begin(), marks.end(), 0);
    mark_connector(c, marks.data(), true);
    // Connector nodes are counted twice over, which only adds room to the list.
    for (int32_t m : marks) node_count += 2 * (m != 0);
  }
  // Commands that add nodes to a part that is no rigid body would be lost.
  const init_mesh::Records add(kKwAddNodes);
  for (int32_t r = 1; r <= add.count; ++r) {
    const int32_t p = part_u2i(add.i(r, 2), 0);
    // An unknown part id and a part that is not rigid are reported as different errors, 1 and 17.
    if (p == 0) korvane::error1(kKwAddNodes, r, 2, 1, 1, 1, add.i(r, 2), 0, 0);
    else if (!rigid_part(p)) korvane::error0(kKwAddNodes, r, 2, 1, 17, 1);
  }
}

// Settles which parts and connectors form which body, then fills and reports the bodies one by
// one. The store arrays must already have been sized from the counts of init_rigid_1.
void init_rigid_2() {
  const int32_t parts = iglobal(w::part_count);
  const int64_t nn = iglobal(w::node_count);
  std::vector<int32_t> marks(static_cast<size_t>(std::max<int64_t>(nn, 1)), 0);
  // The first part to claim each node. A later part that finds its node taken is joined to that
  // owner's group.
  std::vector<int32_t> node_part(marks.size(), 0);
  // Zero means the part forms no body; other entries lead to the group's root through find_root.
  std::vector<int32_t> group(static_cast<size_t>(parts) + 1, 0);
  std::vector<char> coupled(static_cast<size_t>(parts) + 1, 0);
  const seg::Materials mt = seg::materials();
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  // 1. Candidates; parts that share nodes join one group (the lowest index).
  for (int32_t p = 1; p <= parts; ++p) {
    if (!rigid_part(p)) continue;
    std::fill(marks.begin(), marks.end(), 0);
    mark_nodes_in_part(part_i2u(p), marks.data());
    mark_added_nodes(p, marks.data());
    bool any = std::any_of(marks.begin(), marks.end(), [](int32_t m) { return m != 0; });
    // A rigid part without nodes is still a candidate when an element-free component belongs to
    // it, because that component brings mass.
    if (!any && iglobal(w::efc_count) > 0) {
      const int32_t ncomp = iglobal(w::efc_count);
      if (const int32_t* id = seg::optional(ip_efc_idata, 100 * int64_t{ncomp}))
        for (int32_t c = 0; c < ncomp && !any; ++c) any = id[100 * c + 1] == p;
    }
    // A rigid part with neither nodes nor components keeps group 0 and gets no body.
    if (!any) continue;
    group[static_cast<size_t>(p)] = p;
    for (int64_t n = 1; n <= nn; ++n) {
      if (marks[static_cast<size_t>(n - 1)] == 0) continue;
      if (n + 1 <= c1.count)
        for (int32_t k = c1(n); k < c1(n + 1) && 2 * int64_t{k} <= c2.count; ++k) {
          // c2 holds pairs of element and family: entry k = 3 is read from words 5 and 6. An
          // element of a non-rigid part at one of the nodes makes the part coupled.
          const int32_t e = c2(2 * int64_t{k} - 1), f = c2(2 * int64_t{k});
          const int32_t q = element_pid(e, f);
          if (seg::part_type(mt, q) != kMatRigid) coupled[static_cast<size_t>(p)] = 1;
        }
      int32_t& owner = node_part[static_cast<size_t>(n - 1)];
      if (owner != 0) {
        const int32_t a = find_root(group, owner), b = find_root(group, p);
        // The higher root goes under the lower one, so the root of a group joined by shared nodes
        // is its lowest part: if parts 2 and 5 share a node, group[5] becomes 2.
        group[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      } else {
        owner = p;
      }
    }
  }
  // 2. A rigid connector whose entity touches a rigid part joins that part's
  // body (the part of its lowest-indexed node that has one).
  const init_mesh::Records con(kKwConnector);
  // For each connector the part whose body it joins; 0 means it becomes a body of its own further
  // down.
  std::vector<int32_t> attach(static_cast<size_t>(con.count) + 1, 0);
  for (int32_t c = 1; c <= con.count; ++c) {
    std::fill(marks.begin(), marks.end(), 0);
    // Marked without the extra face nodes, so the connector's entity itself has to touch the part.
    mark_connector(c, marks.data(), false);
    for (int64_t n = 0; n < nn && attach[static_cast<size_t>(c)] == 0; ++n)
      if (marks[static_cast<size_t>(n)] != 0) attach[static_cast<size_t>(c)] = node_part[static_cast<size_t>(n)];
  }
  // 3. *RIGID_BODY_MERGE: the parts of a set join the body of its first part.
  const init_mesh::Records merge(kKwMerge);
  for (int32_t r = 1; r <= merge.count; ++r) {
    std::vector<int> listed(static_cast<size_t>(parts) + 1, 0);
    int count = 0, set_id = merge.i(r, 1);
    korvane::error_code(kKwMerge, r, 1, 1);
    mark_parts_in_set(listed.data(), count, set_id, kKwMerge);
    if (count < 1) korvane::error0(kKwMerge, r, 1, 1, 169, 1);
    std::vector<int32_t> internal;
    for (int q = 0; q < count; ++q) {
      const int32_t p = part_u2i(listed[static_cast<size_t>(q)], 0);
      // Listed ids that match no part are passed over.
      if (p == 0) continue;
      if (!rigid_part(p)) korvane::error0(kKwMerge, r, 1, 1, 163, 1);
      internal.push_back(p);
    }
    // The first part gives the body that the others join, so it must have a group itself.
    if (internal.empty() || group[static_cast<size_t>(internal[0])] == 0) korvane::error0(kKwMerge, r, 1, 1, 169, 1);
    const int32_t master = find_root(group, internal[0]);
    for (size_t q = 1; q < internal.size(); ++q) {
      if (group[static_cast<size_t>(internal[q])] == 0) continue;
      const int32_t g = find_root(group, internal[q]);
      if (g == master) continue;
      // Unlike parts that share nodes, the other root goes under the first part's root even when
      // that has the higher index: a list starting 5, 2 gives group[2] = 5.
      group[static_cast<size_t>(g)] = master;
    }
  }
  // 4. Numbering: bodies in the order of their lowest-indexed part.
  std::vector<int32_t> body(static_cast<size_t>(parts) + 1, 0);
  int32_t bodies = 0;
  // Roots are numbered in a pass of their own, because after a merge a member may have a lower
  // index than its root and would otherwise look up a number not yet given.
  for (int32_t p = 1; p <= parts; ++p)
    if (group[static_cast<size_t>(p)] != 0 && find_root(group, p) == p) body[static_cast<size_t>(p)] = ++bodies;
  for (int32_t p = 1; p <= parts; ++p)
    if (group[static_cast<size_t>(p)] != 0) body[static_cast<size_t>(p)] = body[static_cast<size_t>(find_root(group, p))];
  // Replaces the estimate of init_rigid_1. Connectors are not in it yet; they are added at the
  // end.
  iglobal(w::rigid_body_count) = bodies;
  // 5. Title table of rigid.out.
  const bool text = bodies > 0 && iglobal(w::run_report) == 1 &&
                    korvane::ascii_open(kRigidUnit, korvane::file_name_path(3), korvane::AsciiStatus::unknown, true);
  if (text) {
    static const char* const rule = "#--------------------------------------------------------------|--------|";
    korvane::write_unit_system_out(kRigidUnit);
    korvane::ascii_write_line(kRigidUnit, rule);
    korvane::ascii_write_line(kRigidUnit, "#                            title                             |   id   |");
    korvane::ascii_write_line(kRigidUnit, rule);
  }
  const init_mesh::Records inertia(kKwInertia);
  // Checked for each card up front, since the loop over bodies looks at cards by master part only
  // and would pass over an unknown id in silence.
  for (int32_t r = 1; r <= inertia.count; ++r)
    if (part_u2i(inertia.i(r, 1), 0) == 0) korvane::error1(kKwInertia, r, 1, 1, 1, 1, inertia.i(r, 1), 0, 0);
  auto pid = db_segment(ip_rigid_pid);
  auto idata = db_segment(ip_rigid_idata);
  auto nptr = db_segment(ip_rigid_nptr);
  auto prd = db_segment(ip_part_rdata);
  nptr(1) = 1;
  int64_t running = 0;
  for (int32_t b = 1; b <= bodies; ++b) {
    std::fill(marks.begin(), marks.end(), 0);
    int32_t master = 0;
    std::vector<int32_t> members, slaves;
    for (int32_t p = 1; p <= parts; ++p)
      if (body[static_cast<size_t>(p)] == b) {
        members.push_back(p);
        // The loop goes by rising index, so the master is the body's lowest part, whichever part
        // is the root of the group.
        if (master == 0) master = p;
        else slaves.push_back(part_i2u(p));
        mark_nodes_in_part(part_i2u(p), marks.data());
      }
    for (int32_t p : members) mark_added_nodes(p, marks.data());
    // Connectors attached to one of the body's parts add their nodes, so that these move with the
    // body.
    for (int32_t c = 1; c <= con.count; ++c)
      if (const int32_t a = attach[static_cast<size_t>(c)]; a != 0 && body[static_cast<size_t>(a)] == b)
        mark_connector(c, marks.data(), false);
    // Brings the marks to exactly 1. take_in_tied_nodes and init_rigid_2b compare with 1 and -1
    // and would miss other values.
    for (int32_t& m : marks) m = m != 0 ? 1 : 0;
    pid(b) = master;
    // Tied nodes whose master nodes all belong to the body move with it and
    // add their mass to it; the body is then coupled.
    const bool tied = take_in_tied_nodes(marks);
    bool is_coupled = tied;
    for (int32_t p : members) is_coupled = is_coupled || coupled[static_cast<size_t>(p)] != 0;
    // Word 2 of the body's ten integers: 1 when a tied node was taken in or a member shares a node
    // with a non-rigid part.
    idata(10 * int64_t{b - 1} + 2) = is_coupled ? 1 : 0;
    Inertia in;
    for (int32_t r = 1; r <= inertia.count; ++r) {
      // A card counts when it names the master part. The loop does not stop at a match, so of
      // several cards the last one holds.
      if (inertia.i(r, 1) != part_i2u(master)) continue;
      in.given = true;
      for (int k = 1; k <= 13; ++k) in.r[k] = inertia.r(r, k);
      // The card's mass must be positive, because the node masses and the tensor are scaled by it.
      if (!(in.r[1] > 0.0)) korvane::error0(kKwInertia, r, 1, 2, 159, 1);
    }
    // Leaves the master's index in word 61 of each member part; rigid_body_of_part goes from a
    // merged part to its body this way.
    for (int32_t p : members) prd(1000 * int64_t{p - 1} + 61) = static_cast<double>(master);
    init_rigid_2b(b, marks, running, in, master, 1, members);
    if (b == 1) {
      korvane::write_iinfo("[ RIGID BODIES ]", 0, 16, 0);
      korvane::write_blank();
    }
    echo_body(b, part_i2u(master), slaves);
    if (text) {
      const auto titles = db_segment(ip_part_title);
      std::string title;
      // Titles are fixed fields of 160 characters padded with blanks, which are cut off before the
      // title is fitted to the 60-character column.
      if (160 * int64_t{master} <= titles.count) title.assign(titles.data() + 160 * int64_t{master - 1}, 160);
      while (!title.empty() && title.back() == ' ') title.pop_back();
      korvane::write_entity_row(kRigidUnit, title_adjust(title, part_i2u(master), 60), 60, part_i2u(master));
    }
    double* R = db_segment(ip_rigid_rdata).data() + 100 * int64_t{b - 1} - 1;
    double Iw[3];
    // Tensor times spin, then half the product with the spin plus half the mass times the squared
    // speed: the kinetic energy at the start. Mass 2 moving at 3 without spin gives 9.
    for (int i = 0; i < 3; ++i) Iw[i] = R[41 + i] * R[17] + R[44 + i] * R[18] + R[47 + i] * R[19];
    R[61] = 0.5 * (R[17] * Iw[0] + R[18] * Iw[1] + R[19] * Iw[2]) +
            0.5 * R[1] * (R[5] * R[5] + R[6] * R[6] + R[7] * R[7]);
  }
  if (text) korvane::ascii_write_line(kRigidUnit, "#");
  // Rigid connectors: a body of their own unless attached to a part's body.
  const bool ctext = con.count > 0 && iglobal(w::run_report) == 1 &&
                     korvane::ascii_open(kConnectorUnit, korvane::file_name_path(28), korvane::AsciiStatus::unknown, true);
  if (ctext) {
    static const char* const rule =
        "#----------------------------------------------------------------------------------|--------|";
    korvane::write_unit_system_out(kConnectorUnit);
    korvane::ascii_write_line(kConnectorUnit, rule);
    korvane::ascii_write_line(kConnectorUnit,
                              "#                                      title                                       |   id   |");
    korvane::ascii_write_line(kConnectorUnit, rule);
  }
  for (int32_t c = 1; c <= con.count; ++c) {
    std::fill(marks.begin(), marks.end(), 0);
    // Marked with the extra face nodes this time, for the body and for the node list in the
    // report.
    mark_connector(c, marks.data(), true);
    for (int32_t& m : marks) m = m != 0 ? 1 : 0;
    // An attached connector already went into its part's body and is only reported here. The
    // others get the next body numbers after those of the parts.
    if (attach[static_cast<size_t>(c)] == 0) {
      const int32_t b = ++bodies;
      // The negative connector id tells such a body from one of parts, whose word is a positive
      // part index. refuse_massless_bodies and the restart writer's select_parts both test the
      // sign.
      pid(b) = -con.i(c, 1);
      idata(10 * int64_t{b - 1} + 2) = 0;
      // Mode 2 with an empty card and no member parts: components, element integrals and the mass
      // scaling are all left out.
      init_rigid_2b(b, marks, running, Inertia{}, 0, 2);
    }
    if (c == 1) {
      korvane::write_iinfo("[ RIGID CONNECTORS ]", 0, 20, 0);
      korvane::write_blank();
    }
    std::string title;
    int32_t titled = 0;
    korvane::set_title(con.text(c, 80), title, titled, 80);
    korvane::write_iinfo(korvane::report_label("  CONNECTOR ID"), con.i(c, 1), 30, 1);
    korvane::write_cinfo(korvane::report_label("  TITLE"), title, 30, 80);
    korvane::write_iinfo("  List of nodes:", 0, 16, 0);
    std::vector<int32_t> ids;
    for (int64_t n = 0; n < nn; ++n)
      if (marks[static_cast<size_t>(n)] == 1) ids.push_back(static_cast<int32_t>(n + 1));
    if (!ids.empty()) korvane::write_ilist(std::span<const int32_t>(ids), 1, static_cast<int32_t>(ids.size()), 1);
    korvane::write_blank();
    if (ctext) korvane::write_entity_row(kConnectorUnit, title_adjust(title, con.i(c, 1), 80), 80, con.i(c, 1));
  }
  if (ctext) korvane::ascii_write_line(kConnectorUnit, "#");
  // The final count, with the connectors that became bodies.
  iglobal(w::rigid_body_count) = bodies;
}

// Reports the commands and changes no body; the nodes were already taken up by init_rigid_2. The
// masses printed are those after any scaling by an inertia card, since it runs later.
void init_rigid_add_nodes() {
  const init_mesh::Records add(kKwAddNodes);
  if (add.count < 1) return;
  const int64_t nn = iglobal(w::node_count);
  std::vector<int32_t> marks(static_cast<size_t>(std::max<int64_t>(nn, 1)), 0);
  const double* mass = seg::need(ip_node_mass, nn);
  auto label = [](const char* t) { return korvane::report_label(t); };
  korvane::write_iinfo("[ RIGID BODY ADD NODES ]", 0, 24, 0);
  korvane::write_blank();
  for (int32_t r = 1; r <= add.count; ++r) {
    int kind = add.i(r, 3), id = add.i(r, 4);
    char name[21] = {};
    get_entity_type(kind, name);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(add.text(r, 80), title, titled, 80);
    // Cleared for each command, so a node named by two commands counts in both reports.
    std::fill(marks.begin(), marks.end(), 0);
    korvane::error_code(kKwAddNodes, r, 2, 3);
    mark_nodes_in_entity(marks.data(), kind, id, kKwAddNodes);
    int32_t count = 0;
    double sum = 0.0;
    for (int64_t n = 0; n < nn; ++n)
      if (marks[static_cast<size_t>(n)] != 0) ++count, sum += mass[n];
    korvane::write_iinfo(label("  COMMAND ID"), add.i(r, 1), 30, 1);
    korvane::write_cinfo(label("  TITLE"), title, 30, 80);
    korvane::write_iinfo(label("  Part ID"), add.i(r, 2), 30, 1);
    korvane::write_cinfo(label("  Entity type"), std::string(name), 30, 20);
    // Entity kind 100 is shown with id 0, whatever the record holds in that field.
    korvane::write_iinfo(label("  Entity ID"), add.i(r, 3) == 100 ? 0 : add.i(r, 4), 30, 1);
    korvane::write_iinfo(label("  Number of added nodes"), count, 30, 1);
    korvane::write_rinfo(label("  Mass of added nodes"), sum, 30);
    korvane::write_blank();
  }
}

// Turns the damping commands, which name two parts, into pairs of body numbers with their
// coefficients. It runs after the bodies are numbered, because it looks them up in ip_rigid_pid.
void init_rigid_3() {
  const init_mesh::Records damp(kKwDamping);
  iglobal(w::rigid_damping_count) = damp.count;
  if (damp.count < 1) return;
  auto grow_to = [](const char* name, const char* heap, int64_t n, int64_t have) {
    // The arrays grow by the missing amount and do not shrink, so a repeated call with the same
    // data adds nothing.
    if (n > have) db_expand_long(name, 0, n - have, heap);
  };
  grow_to("ip_rigid_idamp", "i", 10LL * damp.count, db_segment(ip_rigid_idamp).count);
  grow_to("ip_rigid_rdamp", "r", 10LL * damp.count, db_segment(ip_rigid_rdamp).count);
  // The views are fetched after the growth so that they cover the new length.
  auto id = db_segment(ip_rigid_idamp);
  auto rd = db_segment(ip_rigid_rdamp);
  const int32_t bodies = iglobal(w::rigid_body_count);
  const auto pid = db_segment(ip_rigid_pid);
  for (int32_t r = 1; r <= damp.count; ++r) {
    int32_t body[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int32_t u = damp.i(r, 1 + k);
      const int32_t p = part_u2i(u, 0);
      if (p == 0) korvane::error1(kKwDamping, r, 1, 1 + k, 1, 1, u, 0, 0);
      if (bodies == 0) korvane::error0(kKwDamping, r, 1, 1, 17, 1);
      // pid holds the master part of each body, so a command has to name that part; a part merged
      // into another body is not found and gives error 17.
      for (int32_t b = 1; b <= bodies && body[k] == 0; ++b)
        if (pid(b) == p) body[k] = b;
      if (body[k] == 0) korvane::error0(kKwDamping, r, 1, 1 + k, 17, 1);
    }
    const int64_t o = 10LL * (r - 1);
    id(o + 1) = body[0];
    id(o + 2) = body[1];
    rd(o + 1) = damp.r(r, 1);
    rd(o + 2) = damp.r(r, 2);
    // A third value of zero counts as not given and is replaced by 1.0e10.
    rd(o + 3) = damp.r(r, 3) == 0.0 ? 1.0e10 : damp.r(r, 3);
  }
}

// Condenses the symmetry planes met by a body's nodes into one code, word 1 of its integers: 1 to
// 3 for a single plane, 4 to 6 for a pair, 7 for three, 0 for none.
void init_rigid_4() {
  const int32_t bodies = iglobal(w::rigid_body_count);
  if (bodies == 0) return;
  if (iglobal(w::symmetry_plane_x) == 0 && iglobal(w::symmetry_plane_y) == 0 && iglobal(w::symmetry_plane_z) == 0)
    return;
  const int64_t nn = iglobal(w::node_count);
  const int32_t* code = seg::optional(ip_symm_plane_node, nn);
  const double* N = seg::optional(ip_symm_plane_dir, 9);
  if (code == nullptr || N == nullptr) return;
  // Which planes a node code stands for: 4 is the first and second, 5 the second and third, 6 the
  // third and first. The body code uses the same scheme.
  static constexpr int planes[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                       {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  const auto nptr = db_segment(ip_rigid_nptr);
  const auto list = db_segment(ip_rigid_node);
  auto idata = db_segment(ip_rigid_idata);
  // The absolute value makes opposite normals count as parallel. For unit vectors the limit of
  // 0.999 is an angle of about 2.6 degrees.
  auto parallel = [&](int a, int b) { return std::fabs(dot(N + 3 * a, N + 3 * b)) > 0.999; };
  for (int32_t b = 1; b <= bodies; ++b) {
    // Collected over all nodes of the body: one node on plane 1 and another on plane 3 are enough
    // to set both.
    int on[3] = {0, 0, 0};
    for (int32_t k = nptr(b); k < nptr(b + 1); ++k) {
      const int32_t c = code[list(k) - 1];
      if (c < 0 || c > 7) continue;
      for (int p = 0; p < 3; ++p) on[p] |= planes[c][p];
    }
    int32_t s = 0;
    const int count = on[0] + on[1] + on[2];
    if (count == 1) s = on[0] ? 1 : on[1] ? 2 : 3;
    // Two parallel planes hold the same direction, so they count as one and the lower code of a
    // single plane is stored.
    if (count == 2) {
      if (on[0] && on[1]) s = parallel(0, 1) ? 1 : 4;
      if (on[1] && on[2]) s = parallel(1, 2) ? 2 : 5;
      if (on[2] && on[0]) s = parallel(2, 0) ? 3 : 6;
    }
    // Three planes are reduced likewise. If the first two are parallel and the third is not, the
    // second and third remain, code 5; if all three are parallel, code 1 remains.
    if (count == 3) {
      if (parallel(0, 1)) s = parallel(1, 2) ? 1 : 5;
      else if (parallel(1, 2)) s = 6;
      else if (parallel(2, 0)) s = 4;
      else s = 7;
    }
    idata(10 * int64_t{b - 1} + 1) = s;
  }
}

// Sets word 3 of a body's integers when a prescribed-motion record names one of its nodes. It
// reads the node owners that init_rigid_2b stored, so the bodies have to be set up first.
void init_rigid_held_nodes() {
  const int32_t bodies = iglobal(w::rigid_body_count);
  const int64_t records = iglobal(w::motion_node_records);
  if (bodies == 0 || records == 0) return;
  const int64_t nn = iglobal(w::node_count);
  const int32_t* rigid = seg::optional(ip_node_rigid, nn);
  const int32_t* ip = seg::optional(ip_node_ipresc, 10 * records);
  if (rigid == nullptr || ip == nullptr) return;
  auto idata = db_segment(ip_rigid_idata);
  for (int64_t r = 0; r < records; ++r) {
    // The node is the fifth of the record's ten integers.
    const int64_t n = ip[10 * r + 4];
    if (n < 1 || n > nn) continue;
    const int32_t b = rigid[n - 1];
    if (b >= 1 && b <= bodies) idata(10 * int64_t{b - 1} + 3) = 1;
  }
}

// Reads word k of a body, both counted from 1. Unknown bodies, words outside 1 to 100 and a
// missing array give 0.0 instead of an error.
double rigid_word(int32_t body, int32_t k) {
  const int32_t bodies = iglobal(w::rigid_body_count);
  if (body < 1 || body > bodies || k < 1 || k > 100) return 0.0;
  const double* rd = seg::optional(ip_rigid_rdata, 100 * int64_t{bodies});
  return rd ? rd[100 * int64_t{body - 1} + k - 1] : 0.0;
}

namespace {

// Data line of record r: a title line moves it down by one.
int32_t data_line(const init_mesh::Records& rec, int32_t r) {
  return 1 + (rec.cw > 0 && rec.text(r).find_first_not_of(' ') != std::string_view::npos ? 1 : 0);
}

// A rigid body whose nodes carry no mass (and no inertia card gives it one)
// cannot move: it stops the set-up at its command, with its id. A model
// with no mass anywhere is left to the empty-model check.
void refuse_massless_bodies() {
  const int32_t bodies = iglobal(w::rigid_body_count);
  const int64_t nn = iglobal(w::node_count);
  const double* rd = seg::optional(ip_rigid_rdata, 100 * int64_t{bodies});
  const int32_t* pid = seg::optional(ip_rigid_pid, bodies);
  const double* mass = seg::optional(ip_node_mass, nn);
  if (bodies < 1 || rd == nullptr || pid == nullptr || mass == nullptr) return;
  // Without this early return a model that has no mass at all would be reported through its first
  // rigid body.
  if (std::none_of(mass, mass + nn, [](double m) { return m > 0.0; })) return;
  for (int32_t b = 1; b <= bodies; ++b) {
    // Word 1 is the mass. init_rigid_2b writes it only for a body that has some.
    if (rd[100 * int64_t{b - 1}] > 0.0) continue;
    const int32_t p = pid[b - 1];
    // A negative word is a connector id, so the error is raised at the connector's record;
    // otherwise it is raised at the record of the master part.
    if (p < 0) {
      const init_mesh::Records con(kKwConnector);
      for (int32_t c = 1; c <= con.count; ++c)
        if (con.i(c, 1) == -p) korvane::error1(kKwConnector, c, data_line(con, c), 1, 16343, 1, -p, 0, 0);
    } else {
      const int32_t u = part_i2u(p);
      const init_mesh::Records parts(preprocess::kw::part);
      int32_t r = 1;
      while (r < parts.count && parts.i(r, 1) != u) ++r;
      korvane::error1(preprocess::kw::part, r, data_line(parts, r), 1, 16344, 1, u, 0, 0);
    }
  }
}

}  // namespace

// Runs the whole set-up in the order it needs: count, grow the store, build the bodies, check
// their mass, then the report, damping and symmetry steps, which all read finished bodies.
void init_rigid_bodies() {
  const int32_t parts = iglobal(w::part_count);
  bool any = false;
  for (int32_t p = 1; p <= parts && !any; ++p) any = rigid_part(p);
  any = any || ip_pointer_count(kKwConnector) > 0;
  if (!any) {
    // Commands that need rigid bodies are refused when there are none.
    init_rigid_3();
    int64_t none = 0;
    // Run only for its checks of the added nodes; the count it returns is not used.
    if (ip_pointer_count(kKwAddNodes) > 0) init_rigid_1(none);
    return;
  }
  int64_t nodes = 0;
  init_rigid_1(nodes);
  const int64_t nrb = iglobal(w::rigid_body_count);
  auto grow_to = [](const char* name, const char* heap, int64_t n, int64_t have) {
    if (n > have) db_expand_long(name, 0, n - have, heap);
  };
  // Sizes follow from the upper bound on bodies. The pointer array has one entry more, because the
  // nodes of body b end where those of b + 1 begin.
  grow_to("ip_rigid_pid", "i", nrb, db_segment(ip_rigid_pid).count);
  grow_to("ip_rigid_nptr", "i", nrb + 1, db_segment(ip_rigid_nptr).count);
  grow_to("ip_rigid_node", "i", std::max<int64_t>(nodes, 1), db_segment(ip_rigid_node).count);
  grow_to("ip_rigid_idata", "i", 10 * nrb, db_segment(ip_rigid_idata).count);
  grow_to("ip_rigid_rdata", "r", 100 * nrb, db_segment(ip_rigid_rdata).count);
  grow_to("ip_rigid_rload", "r", 600 * nrb, db_segment(ip_rigid_rload).count);
  grow_to("ip_rigid_iload", "i", 600 * nrb, db_segment(ip_rigid_iload).count);
  grow_to("ip_rigid_force", "r", 6 * nrb, db_segment(ip_rigid_force).count);
  grow_to("ip_rigid_ptr_pre", "i", 6 * nrb + 6, db_segment(ip_rigid_ptr_pre).count);
  // The array views inside are fetched after the growth above, so they cover the new sizes.
  init_rigid_2();
  refuse_massless_bodies();
  init_rigid_add_nodes();
  init_rigid_3();
  init_rigid_4();
}

// Finds the body of any member part, not just of the master. If part 5 was merged under part 2,
// prd[4060] holds 2.0 and the lookup continues with part 2. A word below 1 means the part stands
// for itself, and a part index out of range gives 0.
int32_t rigid_body_of_part(int32_t part) {
  if (part < 1 || part > iglobal(w::part_count)) return 0;
  int32_t master = part;
  if (const double* prd = seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)}))
    if (const double m = prd[1000 * int64_t{part - 1} + 60]; m >= 1.0) master = static_cast<int32_t>(std::lround(m));
  return part2rigid(master);
}
