// Glue lines and glue surfaces: set-up of the glue points between the faces
// of two entities, and the cohesive force step of every glue point.
#include "solver/connectors/glue.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/connectors/face_bucket_grid.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/shapefun.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/math_face.h"

namespace {

constexpr int32_t kLineKw = connector_glue_line_keyword;
constexpr int32_t kSurfKw = connector_glue_surface_keyword;
// The integer and the real record of a line or surface are both this long, and so are both records
// of a point. Record k starts at kCmd * (k - 1), so "word 7" in the comments is index 6 of the
// real record.
constexpr int64_t kCmd = 100;  // words of a glue line / glue surface record
constexpr int64_t kPt = 20;    // words of a glue point record
constexpr int kLineUnit = 138, kLineSlot = 58;  // glue_line.out
constexpr int kSurfUnit = 135, kSurfSlot = 55;  // glue_surface.out
// Indexed by face type 1 to 6; entry 0 is a filler so that the type can be used without a shift.
constexpr int kFaceNodeCount[7] = {0, 3, 4, 6, 9, 10, 16};

// A type outside 1 to 6 gives 0, which makes the node loops of the callers run zero times instead
// of reading past the table.
int face_node_count(int32_t type) { return type >= 1 && type <= 6 ? kFaceNodeCount[type] : 0; }

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A vector of zero length is left as it is, so the caller gets a zero vector back and not a
// division by zero.
void unit3(double* v) {
  const double l = std::sqrt(dot3(v, v));
  if (l > 0.0)
    for (int a = 0; a < 3; ++a) v[a] /= l;
}

std::string label(std::string_view s) { return korvane::report_label(s); }

// Data line of a command: a title line moves the data lines down by one.
int32_t data_line(const init_mesh::Records& rec, int32_t k, int32_t line) {
  const std::string_view t = rec.text(k, 160);
  return line + (t.find_first_not_of(' ') != std::string_view::npos && t.find_first_not_of('\0') != std::string_view::npos
                     ? 1
                     : 0);
}

// The glue card as read: thickness, density, elastic constants, the two strengths and the two
// fracture energies. store_material turns it into the record that the force steps read; h and rho
// are used again later for the glue mass of each point.
struct Material {
  double h, rho, E, pr, sig_f, tau_f, G_I, G_II;
};

// Checks the glue card (line 3 of both commands) and fills record words 1-7.
void store_material(int32_t kw, int32_t k, int32_t line, const Material& m, double* rd) {
  // The tests are written as negated conditions so that a NaN fails them too. The upper limit of
  // 0.5 is excluded because M below divides by 1 - 2 pr.
  if (!(m.pr >= 0.0 && m.pr < 0.5)) korvane::error0(kw, k, line, 4, 38, 1);
  // The field number points at the first bad value in card order: h is field 1, rho field 2 and E
  // field 3.
  if (!(m.h > 0.0 && m.rho > 0.0 && m.E > 0.0)) korvane::error0(kw, k, line, m.h > 0.0 ? (m.rho > 0.0 ? 3 : 2) : 1, 865, 1);
  // Zero is accepted here for all four values; a zero strength switches the damage law off in the
  // force steps.
  if (!(m.sig_f >= 0.0 && m.tau_f >= 0.0 && m.G_I >= 0.0 && m.G_II >= 0.0))
    korvane::error0(kw, k, line, m.sig_f < 0.0 ? 5 : m.tau_f < 0.0 ? 6 : m.G_I < 0.0 ? 7 : 8, 867, 1);
  // M is the stiffness of a layer that cannot contract sideways, G the shear modulus. With pr =
  // 0.25, M = 0.75 E / (0.5 * 1.25) = 1.2 E and G = E / 2.5 = 0.4 E.
  const double M = (1.0 - m.pr) * m.E / ((1.0 - 2.0 * m.pr) * (1.0 + m.pr));
  const double G = m.E / (2.0 * (1.0 + m.pr));
  rd[0] = m.sig_f;
  rd[1] = m.tau_f;
  rd[2] = m.G_I;
  rd[3] = m.G_II;
  // Dividing by the thickness turns the moduli into stress per unit of opening, so a force is this
  // value times opening times point area.
  rd[4] = M / m.h;
  rd[5] = G / m.h;
  // Half the time a wave of speed sqrt(M / rho) needs to cross the thickness. With h = 2, M = 100
  // and rho = 1 it is 0.5 * 2 * 0.1 = 0.1. A thin or stiff glue therefore lowers the time step
  // limit.
  rd[6] = 0.5 * m.h * std::sqrt(m.rho / M);
  // A limit of zero or less means that no limit has been set yet; without this line the minimum
  // below would keep that value.
  if (rglobal(w::dt_springs) <= 0.0) rglobal(w::dt_springs) = 1e20;
  rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), rd[6]);
}

// Face nodes and shape values (Lagrange or non-negative) at a parametric point.
int face_values(int32_t face, const double* xi, int32_t* nodes, double* N, bool bernstein) {
  get_face_nodes(face, nodes);
  const int32_t type = face_type(face);
  double p[3] = {xi[0], xi[1], xi[2]};
  // All 16 entries are cleared first, so positions beyond the node count of the face type hold
  // zero and not leftovers of an earlier face.
  for (int k = 0; k < 16; ++k) N[k] = 0.0;
  if (bernstein) shapefun_b(p, type, N);
  else shapefun(p, type, N);
  return face_node_count(type);
}

void face_point(int32_t face, const double* xi, const double* xyz, double* x) {
  int32_t nodes[16];
  double N[16];
  const int m = face_values(face, xi, nodes, N, false);
  x[0] = x[1] = x[2] = 0.0;
  for (int k = 0; k < m; ++k) {
    // Node numbers are 1-based and an entry below 1 is an empty position. It has to be skipped,
    // since the offset below would otherwise land in front of the coordinate array.
    if (nodes[k] < 1) continue;
    const double* p = xyz + 3 * int64_t{nodes[k] - 1};
    for (int a = 0; a < 3; ++a) x[a] += N[k] * p[a];
  }
}

// The four element coordinates of the side-2 anchor (record words 14-16).
void anchor_coordinates(const double* w, int32_t family, double* xi) {
  // Families 7 to 9 have a triangular section: the third coordinate follows from the first two,
  // and the stored third word runs along the axis. So (1/3, 1/3, 0) becomes (1/3, 1/3, 1/3, 0). In
  // the other branch the fourth value is the remainder, so (0.25, 0.25, 0.25) gives four times
  // 0.25.
  if (family >= 7 && family <= 9) {
    xi[0] = w[0], xi[1] = w[1], xi[2] = 1.0 - w[0] - w[1], xi[3] = w[2];
  } else {
    xi[0] = w[0], xi[1] = w[1], xi[2] = w[2], xi[3] = 1.0 - w[0] - w[1] - w[2];
  }
}

// Parametric point of x in a solid element by Newton steps on the three
// independent coordinates u (record words 14-16), from the element centre;
// the steps stop below the tolerance. Points outside the element are
// located on the element's extended shape.
void locate_in_element(int32_t element, int32_t family, const double* x, double tolerance, double* u) {
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  const int nn = element_sfun_nodes(family);
  const auto xyz = db_segment(ip_node_coord);
  // Maps trial coordinates to a point in space. The Newton loop calls it once for the residual and
  // once for each column of the Jacobian, four times per step in all.
  auto position = [&](const double* v, double* out) {
    double xi[4], N[64] = {};
    anchor_coordinates(v, family, xi);
    iso_parametric_shapefun_solid(family, xi, N);
    out[0] = out[1] = out[2] = 0.0;
    for (int k = 0; k < nn; ++k) {
      if (nodes[k] < 1) continue;
      for (int a = 0; a < 3; ++a) out[a] += N[k] * xyz(3 * int64_t{nodes[k] - 1} + 1 + a);
    }
  };
  const bool hex = family == 2 || family == 4 || family == 6, prism = family >= 7;
  // The start values are the element centre in the coordinates of each shape: 0 for the families
  // 2, 4 and 6, a third in the section of a prism with 0 along its axis, and a quarter for the
  // remaining families.
  u[0] = hex ? 0.0 : prism ? 1.0 / 3.0 : 0.25;
  u[1] = u[0];
  u[2] = hex || prism ? 0.0 : 0.25;
  // Step of the forward differences that build the Jacobian. It works on parametric coordinates,
  // which are of order one, so it does not depend on the size of the mesh.
  const double h = 1e-7;
  for (int iter = 0; iter < 50; ++iter) {
    double p[3], r[3], J[3][3];
    position(u, p);
    for (int a = 0; a < 3; ++a) r[a] = x[a] - p[a];
    for (int c = 0; c < 3; ++c) {
      double v[3] = {u[0], u[1], u[2]}, q[3];
      v[c] += h;
      position(v, q);
      for (int a = 0; a < 3; ++a) J[a][c] = (q[a] - p[a]) / h;
    }
    const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                       J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                       J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    // A singular Jacobian, or one with NaN, ends the search and leaves u at the last point
    // reached. The caller gets no signal of this, nor of running out of the 50 steps.
    if (!(std::fabs(det) > 0.0)) return;
    double du[3];
    // Cramer's rule: column c of the Jacobian is replaced by the residual and the ratio of the
    // determinants is the step in u[c].
    for (int c = 0; c < 3; ++c) {
      double M[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) M[a][b] = b == c ? r[a] : J[a][b];
      du[c] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
              det;
    }
    for (int c = 0; c < 3; ++c) u[c] += du[c];
    // The test sums the sizes of the parametric steps, not the distance left in space. The last
    // step is already included in u when the loop stops.
    if (std::fabs(du[0]) + std::fabs(du[1]) + std::fabs(du[2]) < tolerance) return;
  }
}

// Geometry of one glue point between its two sides with the current
// coordinates: the side-1 face point with its nodes and weights, the glue
// normal, the side-2 anchor with its nodes and weights, and the opening.
struct Opening {
  // d runs from the side-1 point to the side-2 anchor, n is the glue normal and t the unit
  // direction of the part of d that lies across n.
  double x1[3], n[3], d[3], t[3];
  // dn is signed and negative when the glue is pressed. st is the sliding part, delta the opening
  // with any closing left out, and length the full size of d. c and s are the cosine and sine of
  // the angle between d and n; they weigh the normal and shear values of strength and fracture
  // energy.
  double dn = 0.0, st = 0.0, delta = 0.0, c = 0.0, s = 1.0, length = 0.0;
  // The nodes and weights are kept from the geometry step so that apply_force spreads the force
  // with the same weights that gave the positions.
  int32_t face_nodes[16];
  double face_N[16];
  int nf = 0;
  int32_t element_nodes_[64];
  double element_N[64];
  int ne = 0;
};

// Has to run before opening_rest, which reads x1. It is separate so that a failed point of a glue
// line can still have its position updated without the cost of the rest.
void side_1_point(const int32_t* ip, const double* rp, const double* xyz, Opening& o) {
  o.nf = face_values(ip[0], rp + 3, o.face_nodes, o.face_N, false);
  o.x1[0] = o.x1[1] = o.x1[2] = 0.0;
  for (int k = 0; k < o.nf; ++k) {
    if (o.face_nodes[k] < 1) continue;
    const double* p = xyz + 3 * int64_t{o.face_nodes[k] - 1};
    for (int a = 0; a < 3; ++a) o.x1[a] += o.face_N[k] * p[a];
  }
}

void opening_rest(const int32_t* ip, const double* rp, const double* xyz, Opening& o) {
  // Real words 4-6 are the coordinates on the side-1 face and words 7-9 those on the side-2 face,
  // both as found at set-up.
  double a[3] = {rp[3], rp[4], rp[5]}, b[3] = {rp[6], rp[7], rp[8]}, n1[3], n2[3];
  face_normal_at_parametric_location(ip[0], a, n1);
  face_normal_at_parametric_location(ip[1], b, n2);
  // The two faces look at each other, so n1 - n2 adds up two nearly equal directions and points
  // from side 1 to side 2. For n1 = (0, 0, 1) and n2 = (0, 0, -1) the sum is (0, 0, 2), scaled to
  // (0, 0, 1).
  for (int q = 0; q < 3; ++q) o.n[q] = n1[q] - n2[q];
  unit3(o.n);
  double xi[4];
  // The anchor was located at set-up where the side-1 point stood, on the element's extended shape
  // if need be. The opening therefore starts at about zero even when the two faces are a gap
  // apart.
  anchor_coordinates(rp + 13, ip[3], xi);
  element_nodes(ip[2], ip[3], o.element_nodes_);
  for (double& v : o.element_N) v = 0.0;
  iso_parametric_shapefun_solid(ip[3], xi, o.element_N);
  o.ne = element_sfun_nodes(ip[3]);
  double x2[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < o.ne; ++k) {
    if (o.element_nodes_[k] < 1) continue;
    const double* p = xyz + 3 * int64_t{o.element_nodes_[k] - 1};
    for (int q = 0; q < 3; ++q) x2[q] += o.element_N[k] * p[q];
  }
  for (int q = 0; q < 3; ++q) o.d[q] = x2[q] - o.x1[q];
  // Splits d into a part along n and a part across it. For n = (0, 0, 1) and d = (3, 0, 4): dn =
  // 4, st = 3, delta = 5, c = 0.8 and s = 0.6. With d = (3, 0, -4) dn is -4 and delta falls to 3.
  o.dn = dot3(o.d, o.n);
  double tv[3];
  for (int q = 0; q < 3; ++q) tv[q] = o.d[q] - o.dn * o.n[q];
  o.st = std::sqrt(dot3(tv, tv));
  // Without sliding there is no direction to give, so t is zero and the shear force drops out.
  for (int q = 0; q < 3; ++q) o.t[q] = o.st > 0.0 ? tv[q] / o.st : 0.0;
  const double dnp = std::max(0.0, o.dn);
  o.delta = std::sqrt(dnp * dnp + o.st * o.st);
  o.length = std::sqrt(dot3(o.d, o.d));
  // At zero length the angle is undefined; c = 0 then gives s = 1, so the shear values are taken,
  // but the forces are zero anyway.
  o.c = o.length > 0.0 ? o.dn / o.length : 0.0;
  // Rounding can push c * c slightly above 1, and the clamp keeps the root from turning into NaN.
  o.s = std::sqrt(std::max(0.0, 1.0 - o.c * o.c));
}

// Fp on the side-1 face nodes, -Fp on the nodes of the side-2 element.
void apply_force(const Opening& o, const double* F, double* force) {
  // F points along the opening, so an open glue pulls side 1 towards side 2. Both sides get the
  // same total with opposite sign as long as their weights add up to one, which keeps the glue
  // from adding a net force to the model.
  for (int k = 0; k < o.nf; ++k) {
    if (o.face_nodes[k] < 1) continue;
    double* f = force + 3 * int64_t{o.face_nodes[k] - 1};
    for (int q = 0; q < 3; ++q) f[q] += o.face_N[k] * F[q];
  }
  for (int k = 0; k < o.ne; ++k) {
    if (o.element_nodes_[k] < 1) continue;
    double* f = force + 3 * int64_t{o.element_nodes_[k] - 1};
    for (int q = 0; q < 3; ++q) f[q] -= o.element_N[k] * F[q];
  }
}

// Elastic energy of a glue point: half the opening times the force, the
// energy the linear law holds. A pressed glue holds the energy of its
// closing too (measuring the opening by its effective value, which leaves
// the closing out, would lose the work done on a pressed glue from the
// balance).
double point_energy(const Opening& o, const double* F) { return 0.5 * dot3(o.d, F); }

bool rows_due() {
  // Report rows are written when the series interval has run out, and also at the end time so that
  // the last state is in the output. Without the report flag there are none.
  return iglobal(w::run_report) == 1 &&
         (rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time));
}

// Set-up state of a glue point with both faces found (record words 3, 4,
// 14-19) and half the glue mass on the nodes of each face. Returns false
// when the side-2 face has no solid element behind it.
void initial_state(int32_t kw, int32_t k, int32_t line, int32_t field, int32_t* ip, double* rp, double tolerance,
                   double mass) {
  const auto xyz = db_segment(ip_node_coord);
  double x1[3];
  face_point(ip[0], rp + 3, xyz.data(), x1);
  // First owner of the side-2 face.
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  // Indirect look-up: the face gives the number of a pair in the owner list, and that pair holds
  // the element number and its family. The pairs are 1-based, so pair 3 sits in words 5 and 6.
  const int64_t pair = f2(ip[1]);
  const int32_t element = f3(2 * pair - 1), family = f3(2 * pair);
  if (family < 1 || family > 9) korvane::error1(kw, k, line, field, 866, 1, family, 0, 0);
  ip[2] = element;
  ip[3] = family;
  double u[3] = {0.0, 0.0, 0.0};
  locate_in_element(element, family, x1, tolerance, u);
  rp[13] = u[0];
  rp[14] = u[1];
  rp[15] = u[2];
  // Words 17-19 start with the current side-1 position; the force steps renew them from the moving
  // mesh.
  for (int a = 0; a < 3; ++a) rp[16 + a] = x1[a];
  auto m = db_segment(ip_node_mass);
  for (int side = 0; side < 2; ++side) {
    int32_t nodes[16];
    double N[16];
    // The non-negative shape values are needed here because a mass share must not be below zero.
    // At the centre of a six-node triangle the Lagrange value of a corner is -1/9, which would
    // take mass away from that node.
    const int n = face_values(ip[side], rp + 3 + 3 * side, nodes, N, true);
    for (int j = 0; j < n; ++j)
      if (nodes[j] >= 1 && nodes[j] <= m.count) m(nodes[j]) += 0.5 * mass * N[j];
  }
}

// Faces of an entity: marks (one per face, 1 when marked). Entities that
// hold faces are node sets, face sets, parts, part sets, geometry sets and
// geometries; any other type stops with message 11 at its field, an entity
// that does not exist with message 141.
void entity_faces(int32_t kw, int32_t k, int32_t line, int32_t field, int32_t kind, int32_t id,
                  std::vector<int>& marks) {
  // The type stands one field before the entity number on the card, hence field - 1 here and field
  // in the messages for the number.
  if (kind != 1 && kind != 3 && kind != 6 && kind != 7 && kind != 8 && kind != 9)
    korvane::error1(kw, k, line, field - 1, 11, 1, kind, 0, 0);
  if (kind == 6 && part_u2i(id, 0) < 1) korvane::error1(kw, k, line, field, 141, 1, id, 0, 0);
  const int32_t nf = iglobal(w::face_count);
  // At least one entry is allocated, so that data() points at real storage even when the model has
  // no faces. The mark of face f is at index f - 1.
  marks.assign(static_cast<size_t>(std::max(nf, 1)), 0);
  int found = id;
  mark_faces_in_entity(marks.data(), kind, found, 0);
  // For the types other than parts, a missing entity shows up when the marking call sets found to
  // -1.
  if (found == -1) korvane::error1(kw, k, line, field, 141, 1, id, 0, 0);
}

void echo_entity(std::string_view type_label, int32_t kind, std::string_view id_label, int32_t id) {
  char name[20];
  get_entity_type(kind, name);
  // The length is passed explicitly because the 20 characters of the name are not relied on to end
  // in a NUL.
  korvane::write_cinfo(label(type_label), std::string(name, 20), 30, 20);
  korvane::write_iinfo(label(id_label), id == -100 ? 0 : id, 30, 1);
}

const char kLineRule[] =
    "#------------------------------------------------------------------------------------------------------|--------|";
const char kLineHead[] =
    "#                                                title                                                 |   id   |";
const char kSurfRule[] = "#--------------------------------------------------------------|--------|";
const char kSurfHead[] = "#                            title                             |   id   |";

// Glue points of a path P1..Pm: positions and areas.
struct PathPoints {
  // xyz holds three values for each entry of area, in path order. closed is 1 when the path ends
  // where it starts.
  std::vector<double> xyz, area;
  int closed = 0;
};

PathPoints sample_path(const std::vector<double>& P, double dx, double width) {
  PathPoints out;
  const size_t m = P.size() / 3;
  if (m == 0) return out;
  // A path of one point is a single dot of glue, with the area of a circle whose diameter is the
  // width.
  if (m == 1) {
    out.xyz.assign(P.begin(), P.begin() + 3);
    out.area.push_back(0.25 * 3.14159265358979323846 * width * width);
    return out;
  }
  const double* a = P.data();
  const double* z = P.data() + 3 * (m - 1);
  // Closed means that the two end points are equal to the last bit. End points that differ by
  // rounding make an open path with two separate end points.
  out.closed = (a[0] == z[0] && a[1] == z[1] && a[2] == z[2]) ? 1 : 0;
  // Every piece gives dA to its start and to its end point.
  double pending = 0.0;
  for (size_t k = 0; k + 1 < m; ++k) {
    const double* p = P.data() + 3 * k;
    const double* q = p + 3;
    const double L = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                               (q[2] - p[2]) * (q[2] - p[2]));
    // The spacing is rounded so that a whole number of steps fits the piece, at least one. For an
    // open path with L = 1, dx = 0.3 and width = 0.6 this gives nk = 3 and dA = 0.1; the four
    // areas are 0.1, 0.2, 0.2 and 0.1, together width * L = 0.6.
    const int64_t nk = std::max<int64_t>(1, std::llround(L / dx));
    const double dA = 0.5 * width * L / static_cast<double>(nk);
    for (int64_t j = 1; j <= nk; ++j) {
      // The fraction is formed in single precision and then widened, so the points on a piece
      // carry single-precision rounding. Changing this moves the glue points slightly.
      const double t = static_cast<double>(static_cast<float>(j - 1) / static_cast<float>(nk));
      for (int c = 0; c < 3; ++c) out.xyz.push_back(p[c] + t * (q[c] - p[c]));
      // pending is the half share left by the step before, so a corner point collects half a step
      // from each of the two pieces that meet in it.
      out.area.push_back(pending + dA);
      pending = dA;
    }
  }
  // The end of the last piece: the end point of an open path, the first
  // point of a closed one.
  if (out.closed) {
    // The closing point is not added a second time; its half share goes to the first point, which
    // keeps the total area at width times length.
    out.area[0] += pending;
  } else {
    for (int c = 0; c < 3; ++c) out.xyz.push_back(z[c]);
    out.area.push_back(pending);
  }
  return out;
}

}  // namespace

// ----------------------------------------------------------------- glue lines

void init_glue_line(int32_t& count, int32_t pass) {
  const int32_t n = iglobal(w::glue_line_records);
  // The count is rebuilt from zero in each pass, so both passes number the points alike. Pass 1
  // sets the ranges and writes the heading of the output file, pass 2 fills the point records.
  count = 0;
  if (n < 1) return;
  const init_mesh::Records rec(kLineKw);
  if (pass == 1) {
    korvane::write_iinfo("[ GLUE LINES ]", 0, 14, 0);
    korvane::write_blank();
  }
  iglobal(w::fracture_energy_tracked) = 1;
  const bool text = iglobal(w::run_report) == 1;

  for (int32_t k = 1; k <= n; ++k) {
    korvane::error_code(kLineKw, k, -1, -1);
    const int32_t line2 = data_line(rec, k, 2), line3 = data_line(rec, k, 3);
    const int32_t id = rec.i(k, 1), kind1 = rec.i(k, 2), ent1 = rec.i(k, 3), kind2 = rec.i(k, 4),
                  ent2 = rec.i(k, 5), path_id = rec.i(k, 6);
    // Compares with the earlier records, so a repeated number is reported at the second command
    // that uses it.
    for (int32_t j = 1; j < k; ++j)
      if (rec.i(j, 1) == id) korvane::error1(kLineKw, k, 1, 1, 213, 1, id, 0, 0);
    double tol = rec.r(k, 1);
    const double dx = rec.r(k, 2), width = rec.r(k, 3);
    const Material mat{rec.r(k, 4), rec.r(k, 5), rec.r(k, 6), rec.r(k, 7),
                       rec.r(k, 8), rec.r(k, 9), rec.r(k, 10), rec.r(k, 11)};
    const int flag3d = rec.r(k, 12) > 0.0 ? 1 : 0;
    {
      auto idata = db_segment(ip_glue_line_idata);
      auto rdata = db_segment(ip_glue_line_rdata);
      idata(kCmd * (k - 1) + 1) = id;
      store_material(kLineKw, k, line3, mat, rdata.data() + kCmd * (k - 1));
    }
    if (!(dx > 0.0)) korvane::error0(kLineKw, k, line2, 7, 864, 1);
    if (!(width > 0.0)) korvane::error0(kLineKw, k, line2, 8, 864, 1);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    const std::string shown = title_adjust(init_mesh::record_title(rec.text(k, 160), 160), id, 160);
    // A tolerance of zero asks for the default of 5 % of the width, for example 0.5 for a width of
    // 10.
    if (tol == 0.0) tol = 0.05 * width;

    const int32_t path = curve_3d_u2i(path_id);
    if (path < 1) korvane::error1(kLineKw, k, line2, 5, 244, 1, path_id, 0, 0);
    std::vector<double> P;
    {
      const auto prec = db_segment(ip_lc3d_idat);
      const auto pts = db_segment(ip_lc3d_val);
      // Words 2 and 3 of the ten-word path record are the first and last index of its points in
      // the shared point list, both included.
      const int32_t p0 = prec(10 * int64_t{path - 1} + 2), p1 = prec(10 * int64_t{path - 1} + 3);
      for (int32_t j = p0; j <= p1; ++j)
        for (int a = 0; a < 3; ++a) P.push_back(pts(3 * int64_t{j - 1} + 1 + a));
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t j = 0; j < P.size(); j += 3)
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], P[j + a]), hi[a] = std::max(hi[a], P[j + a]);
    // The box around the path grows by a tenth of its largest side in every direction. A path of
    // one point gets no margin here and relies on the face size r added in the test below.
    const double margin = P.empty() ? 0.0 : 0.1 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int a = 0; a < 3; ++a) lo[a] -= margin, hi[a] += margin;

    // Candidate faces of both sides near the path.
    std::vector<int> marks1, marks2;
    entity_faces(kLineKw, k, line2, 2, kind1, ent1, marks1);
    entity_faces(kLineKw, k, line2, 4, kind2, ent2, marks2);
    std::vector<int32_t> list1, list2;
    {
      const int32_t nf = iglobal(w::face_count);
      const auto ext = db_segment(ip_face_ext);
      const auto area = db_segment(ip_face_area);
      const auto f1 = db_segment(ip_face_1);
      const auto xyz = db_segment(ip_node_coord);
      for (int32_t f = 1; f <= nf; ++f) {
        if (marks1[f - 1] == 0 && marks2[f - 1] == 0) continue;
        const double r = std::sqrt(std::max(0.0, area(f)));
        // Interior faces are dropped at once; the loop then looks for one axis on which the face
        // and the box are apart. r, the root of the face area, widens the face because its first
        // four nodes do not bound a curved shape.
        bool overlap = ext(f) != 0;
        for (int a = 0; a < 3 && overlap; ++a) {
          double flo = 1e300, fhi = -1e300;
          for (int c = 0; c < 4; ++c) {
            const int32_t v = f1(6 * int64_t{f - 1} + 1 + c);
            if (v < 1) continue;
            flo = std::min(flo, xyz(3 * int64_t{v - 1} + 1 + a));
            fhi = std::max(fhi, xyz(3 * int64_t{v - 1} + 1 + a));
          }
          if (fhi + r < lo[a] || flo - r > hi[a]) overlap = false;
        }
        if (!overlap) continue;
        // A face can belong to both entities and then enters both lists.
        if (marks1[f - 1] != 0) list1.push_back(f);
        if (marks2[f - 1] != 0) list2.push_back(f);
      }
    }

    {
      // A spacing that would cut the path into millions of points is refused.
      double pieces = 0.0;
      // Adds up length over spacing along the path before sample_path runs, since that call
      // allocates by this number. A NaN or infinite sum fails the negated test below as well.
      for (size_t j = 3; j < P.size(); j += 3)
        pieces += std::sqrt((P[j] - P[j - 3]) * (P[j] - P[j - 3]) + (P[j + 1] - P[j - 2]) * (P[j + 1] - P[j - 2]) +
                            (P[j + 2] - P[j - 1]) * (P[j + 2] - P[j - 1])) / dx;
      if (!(pieces < 1e7)) korvane::error0(kLineKw, k, line2, 7, 864, 1);
    }
    const PathPoints pp = sample_path(P, dx, width);
    const int32_t generated = static_cast<int32_t>(pp.area.size());
    // The range covers all generated points, attached or not. Pass 2 shortens the end of the range
    // later but leaves count alone, so the next line still starts behind the full block.
    const int32_t first = count + 1;
    count += generated;
    {
      auto idata = db_segment(ip_glue_line_idata);
      int32_t* iw = idata.data() + kCmd * (k - 1);
      iw[1] = first;
      iw[2] = count;
      iw[3] = pp.closed;
    }
    if (pass == 1) {
      if (text) {
        if (k == 1 && korvane::ascii_open(kLineUnit, korvane::file_name_path(kLineSlot), korvane::AsciiStatus::unknown)) {
          korvane::write_unit_system_out(kLineUnit);
          korvane::ascii_write_line(kLineUnit, kLineRule);
          korvane::ascii_write_line(kLineUnit, kLineHead);
          korvane::ascii_write_line(kLineUnit, kLineRule);
        }
        korvane::write_entity_row(kLineUnit, shown.substr(0, 100), 100, id);
        if (k == n) {
          // This extra row with number 0 is the heading for the sum row that glue_line_forces
          // writes under the same number when there is more than one line.
          if (n > 1) korvane::write_entity_row(kLineUnit, "TOTAL", 100, 0);
          korvane::ascii_write_line(kLineUnit, "#");
        }
      }
      continue;
    }

    // Pass 2: attach every point to one face of each side.
    auto ipd = db_segment(ip_glue_point_idata);
    auto rpd = db_segment(ip_glue_point_rdata);
    for (int32_t j = 0; j < generated; ++j) {
      int32_t* ip = ipd.data() + kPt * (first + j - 1);
      double* rp = rpd.data() + kPt * (first + j - 1);
      // Words 1-3 keep the position on the path as given; the point on the side-1 face goes to
      // words 17-19.
      for (int a = 0; a < 3; ++a) rp[a] = pp.xyz[3 * static_cast<size_t>(j) + a];
      rp[11] = pp.area[static_cast<size_t>(j)];
      for (int side = 0; side < 2; ++side) {
        const std::vector<int32_t>& list = side == 0 ? list1 : list2;
        double best_d = 1e20, best_r = 0.0, best_c[3] = {0.0, 0.0, 0.0};
        int32_t best = 0;
        for (int32_t f : list) {
          double c[3] = {0.0, 0.0, 0.0}, r = 0.0, d = 0.0;
          face_parloc_point(rp, f, c, r, d, flag3d);
          // r is the distance from the face and carries a sign, so its size is compared with the
          // tolerance. The negated test also drops a NaN.
          if (!(std::fabs(r) < tol)) continue;
          // The smaller deviation d wins. When several faces have d = 0, the nearest one is taken:
          // with r = 0.02 on one and r = -0.01 on the next, the second replaces the first.
          if (d < best_d || (d == 0.0 && std::fabs(r) < std::fabs(best_r))) {
            best = f, best_d = d, best_r = r;
            for (int a = 0; a < 3; ++a) best_c[a] = c[a];
          }
        }
        // Stays 0 when no face of the list is within the tolerance, which marks the point as
        // unconnected in the loop below.
        ip[side] = best;
        for (int a = 0; a < 3; ++a) rp[3 + 3 * side + a] = best_c[a];
      }
    }
    double total_area = 0.0;
    std::vector<double> unconnected;
    int32_t connected = 0;
    for (int32_t j = 0; j < generated; ++j) {
      int32_t* ip = ipd.data() + kPt * (first + j - 1);
      double* rp = rpd.data() + kPt * (first + j - 1);
      if (ip[0] == 0 || ip[1] == 0) {
        unconnected.insert(unconnected.end(), rp, rp + 3);
        continue;
      }
      // The mass of the point is area times thickness times density; initial_state adds half of it
      // to each side, so unconnected points add nothing to the model.
      initial_state(kLineKw, k, line2, 4, ip, rp, 1e-12, rp[11] * mat.h * mat.rho);
      total_area += rp[11];
      // Connected points move to the front of the line's range.
      if (first + connected - 1 != first + j - 1) {
        // The target slot is never behind the source, so no unread record is overwritten. If
        // points 11 to 15 were generated and 12 has no partner, 13, 14 and 15 move to 12, 13 and
        // 14.
        std::copy(ip, ip + kPt, ipd.data() + kPt * (first + connected - 1));
        std::copy(rp, rp + kPt, rpd.data() + kPt * (first + connected - 1));
      }
      ++connected;
    }
    // The last index now covers the connected points alone, 14 in that case; slot 15 keeps an old
    // copy outside the range. With no connected point the end is first - 1 and the force loop is
    // empty.
    db_segment(ip_glue_line_idata)(kCmd * (k - 1) + 3) = first + connected - 1;
    if (!unconnected.empty() && text) {
      m_attention::attention_create_log(7);
      m_attention::attention_add_string("note", "Unconnected glue line");
      m_attention::attention_add_int("glue_id", id);
      m_attention::attention_add_doubles("glue_points", unconnected.data(), static_cast<int32_t>(unconnected.size()), 3);
      m_attention::attention_push_log();
    }

    korvane::write_iinfo(label("GLUE LINE ID"), id, 30, 1);
    korvane::write_cinfo(label("TITLE"), title, 30, 160);
    echo_entity("Entity type 1", kind1, "Entity ID 1", ent1);
    echo_entity("Entity type 2", kind2, "Entity ID 2", ent2);
    korvane::write_iinfo(label("Path ID"), path_id, 30, 1);
    korvane::write_iinfo(label("Connected points"), connected, 30, 1);
    korvane::write_iinfo(label("Unconnected points"), generated - connected, 30, 1);
    korvane::write_rinfo(label("tol"), tol, 30);
    korvane::write_rinfo(label("dx"), dx, 30);
    korvane::write_rinfo(label("width"), width, 30);
    korvane::write_rinfo(label("h"), mat.h, 30);
    korvane::write_rinfo(label("rho"), mat.rho, 30);
    korvane::write_rinfo(label("E"), mat.E, 30);
    korvane::write_rinfo(label("pr"), mat.pr, 30);
    korvane::write_rinfo(label("sig_f"), mat.sig_f, 30);
    korvane::write_rinfo(label("tau_f"), mat.tau_f, 30);
    korvane::write_rinfo(label("G_I"), mat.G_I, 30);
    korvane::write_rinfo(label("G_II"), mat.G_II, 30);
    // Length that is really glued: the connected area over the width, not the length of the path.
    korvane::write_rinfo(label("Length of glue string"), total_area / width, 30);
    korvane::write_rinfo(label("Total glue area"), total_area, 30);
    korvane::write_blank();
  }
  korvane::error_code(0, 0, 0, 0);
}

void glue_line_forces() {
  // Both sums are cleared before the early return, so this happens without any glue line too.
  // glue_surface_forces adds to them without clearing, and so has to run after this function in a
  // step.
  rglobal(w::glue_elastic_energy) = 0.0;
  rglobal(w::glue_dissipated_energy) = 0.0;
  const int32_t n = iglobal(w::glue_line_records);
  if (n < 1) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_glue_line_idata, kCmd * n);
  double* rdata = seg::need(ip_glue_line_rdata, kCmd * n);
  int32_t points = 0;
  // The ranges are numbered over all lines, so the highest end index tells how many point records
  // are needed.
  for (int32_t l = 0; l < n; ++l) points = std::max(points, idata[kCmd * l + 2]);
  int32_t* ipd = points > 0 ? seg::need(ip_glue_point_idata, kPt * points) : nullptr;
  double* rpd = points > 0 ? seg::need(ip_glue_point_rdata, kPt * points) : nullptr;
  const double* xyz = seg::need(ip_node_coord, 3 * nodes);
  double* force = seg::need(ip_node_force, 3 * nodes);
  const bool rows = rows_due();
  const double time = rglobal(w::time);
  double total_F[3] = {0.0, 0.0, 0.0}, total_D = 0.0, total_A = 0.0;
  Opening o;

  for (int32_t l = 0; l < n; ++l) {
    const int32_t* iw = idata + kCmd * l;
    double* rw = rdata + kCmd * l;
    rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), rw[6]);
    const double sig_f = rw[0], tau_f = rw[1], G_I = rw[2], G_II = rw[3], kn = rw[4], kt = rw[5];
    double Eel = 0.0, F[3] = {0.0, 0.0, 0.0}, Dmax = 0.0, Af = 0.0, W = rw[7];
    for (int32_t p = iw[1]; p <= iw[2]; ++p) {
      const int32_t* ip = ipd + kPt * (p - 1);
      double* rp = rpd + kPt * (p - 1);
      if (ip[0] == 0 || ip[1] == 0) continue;
      const double A = rp[11];
      side_1_point(ip, rp, xyz, o);
      // Done ahead of the test for failure, so that failed points keep moving with side 1.
      for (int a = 0; a < 3; ++a) rp[16 + a] = o.x1[a];
      double D = rp[12];
      // Exactly 1.0 marks a failed point: it carries no force from then on and only adds to the
      // failed area. The damage laws clip to 1.0, which makes the equality dependable.
      if (D == 1.0) {
        Af += A;
        Dmax = 1.0;
        continue;
      }
      opening_rest(ip, rp, xyz, o);
      double dD = 0.0;
      // A strength of zero means that this glue cannot fail; it then stays linear. The test also
      // keeps sc above zero for the divisions below.
      if (sig_f != 0.0 && tau_f != 0.0) {
        const double sigma = kn * o.dn, tau = kt * o.st;
        const double sp = std::max(0.0, sigma);
        // The effective stress leaves pressure out, so pressing the glue does not start damage by
        // itself.
        const double se = std::sqrt(sp * sp + tau * tau);
        // Strength for the present direction of opening: sig_f for a pure pull, tau_f for pure
        // sliding, and a mix weighted by the squared cosine and sine in between.
        const double sc = sig_f * o.c * o.c + tau_f * o.s * o.s;
        if (se > sc) {
          const double Gc = G_I * o.c * o.c + G_II * o.s * o.s;
          // Stress grows in proportion to opening, so this is the opening at which damage starts
          // in the same direction. With delta = 0.02, se = 20 and sc = 10, d0 is 0.01.
          const double d0 = o.delta * sc / se;
          // Cosine between the stress and the opening vector, 1 when both point the same way. The
          // root cannot be zero here because se is above sc.
          const double beta = (std::fabs(sigma * o.c) + std::fabs(tau * o.s)) / std::sqrt(sigma * sigma + tau * tau);
          // Opening at failure: a triangle of height sc and base 2 Gc / sc has the area Gc. It is
          // kept at d0 or above, and beta, held at 0.5 or more, stretches it at most twofold.
          const double df = std::max(2.0 * Gc / sc, d0) / std::max(beta, 0.5);
          // Linear softening from d0 to df. With d0 = 0.01, df = 0.05 and delta = 0.02, Dn = 0.05
          // * 0.01 / (0.02 * 0.04) = 0.625, and the stress is (1 - 0.625) * 2 = 0.75 of its peak.
          // If df equals d0 the first choice applies, which avoids a zero divisor.
          const double Dn = o.delta >= df ? 1.0 : std::min(1.0, df * (o.delta - d0) / (o.delta * (df - d0)));
          // Damage can only grow; a smaller opening keeps the value reached before.
          if (Dn > D) {
            dD = Dn - D;
            D = Dn;
          }
        }
      }
      double Fp[3];
      for (int a = 0; a < 3; ++a) Fp[a] = (1.0 - D) * A * (kn * o.dn * o.n[a] + kt * o.st * o.t[a]);
      const double e = point_energy(o, Fp);
      Eel += e;
      // At a fixed opening the lost energy is the undamaged energy times dD. e already holds the
      // factor for the intact part, so it is divided by the intact part at mid-step. From 0.5 to
      // 0.6 the divisor is 0.05 + 0.4 = 0.45. At D = 1 it stays above zero while e is zero.
      if (dD > 0.0) W += e * dD / (0.5 * dD + 1.0 - D);
      rp[12] = D;
      Dmax = std::max(Dmax, D);
      for (int a = 0; a < 3; ++a) F[a] += Fp[a];
      apply_force(o, Fp, force);
    }
    // Word 8 carries the dissipated energy of the line from step to step; the global sum is
    // rebuilt from these words in each call.
    rw[7] = W;
    rglobal(w::glue_elastic_energy) += Eel;
    rglobal(w::glue_dissipated_energy) += W;
    if (rows) {
      korvane::ascii_write(kLineUnit, "(e13.6,i10,7e13.5)", time, iw[0], Eel, W, F[0], F[1], F[2], Dmax, Af);
      for (int a = 0; a < 3; ++a) total_F[a] += F[a];
      // In the sum row damage is the largest of all lines, while forces and failed areas are
      // added.
      total_D = std::max(total_D, Dmax);
      total_A += Af;
    }
  }
  if (rows && n > 1)
    korvane::ascii_write(kLineUnit, "(e13.6,i10,7e13.5)", time, 0, rglobal(w::glue_elastic_energy),
                         rglobal(w::glue_dissipated_energy), total_F[0], total_F[1], total_F[2], total_D, total_A);
}

// -------------------------------------------------------------- glue surfaces

namespace {

// Share of a face's area given to the node at each position of its node
// list, by face type: four-digit values held in single precision.
float area_share(int32_t type, int position) {
  // The shares of a face add up to one within about 0.0004, the cost of the four digits. Corners
  // come first, then edge positions, then inner ones, and the limits on position follow that
  // order.
  switch (type) {
  case 1: return 0.3333f;
  case 2: return 0.25f;
  case 3: return position < 3 ? 0.0833f : 0.25f;
  case 4: return position < 4 ? 0.0625f : position < 8 ? 0.125f : 0.25f;
  case 5: return position < 3 ? 0.0526f : position < 9 ? 0.1053f : 0.2105f;
  case 6: return position < 4 ? 0.0278f : position < 12 ? 0.0556f : 0.1111f;
  default: return 0.0f;
  }
}

// Search grid over one side's faces. build has to come first, and cell may be called just when
// empty is false, as the vectors have no contents otherwise.
struct Grid {
  FaceGrid g;
  std::vector<int32_t> start, items;
  bool empty = true;
  void build(const std::vector<int32_t>& faces) {
    empty = faces.empty();
    if (empty) return;
    const int32_t n = static_cast<int32_t>(faces.size());
    // One entry more than there are faces, because the end of a cell is read from the start of the
    // next one. The factor 40 is the same limit that is passed to the sort.
    start.assign(static_cast<size_t>(n) + 1, 0);
    items.assign(40 * static_cast<size_t>(n) + 1, 0);
    bucket_sort_faces2(faces.data(), n, 40, start.data(), items.data(), g);
  }
  // Faces of the cell holding x: [begin, end).
  void cell(const double* x, const int32_t*& begin, const int32_t*& end) const {
    const int32_t c = face_grid_cell(g, x);
    // Cell numbers and the entries of start are 1-based, hence the shifts. The pointers lead into
    // items and become invalid with the next build.
    begin = items.data() + (start[static_cast<size_t>(c - 1)] - 1);
    end = items.data() + (start[static_cast<size_t>(c)] - 1);
  }
};

// The face of a cell that holds P best: |r| < tol, the smallest deviation
// below 0.01; skip tells faces not to look at.
template <class Skip>
int32_t pair_face(const Grid& grid, const double* P, double tol, double* coords, const Skip& skip) {
  const int32_t *b, *e;
  grid.cell(P, b, e);
  const auto centre = db_segment(ip_face_center);
  const auto size = db_segment(ip_face_size);
  double best_d = 1e20;
  int32_t best = 0;
  for (const int32_t* it = b; it < e; ++it) {
    const int32_t f = *it;
    if (skip(f)) continue;
    double dc = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double v = centre(3 * int64_t{f - 1} + 1 + a) - P[a];
      dc += v * v;
    }
    // Cheap test first: a point farther from the face centre than the face size cannot lie on the
    // face, and the costly projection is left out.
    if (std::sqrt(dc) > size(f)) continue;
    double c[3] = {0.0, 0.0, 0.0}, r = 0.0, d = 0.0;
    face_parloc_point(P, f, c, r, d, 0);
    // The comparison is strict, so of two equally good faces the first in the cell is kept. coords
    // is written just for an accepted face and is left untouched when the result is 0.
    if (std::fabs(r) < tol && d < best_d && d < 0.01) {
      best = f, best_d = d;
      for (int a = 0; a < 3; ++a) coords[a] = c[a];
    }
  }
  return best;
}

}  // namespace

// Places one glue point at each node of the side-1 faces that finds a partner on side 2. Both
// passes run the same search with the same numbering; pass 1 only counts, pass 2 also writes the
// point records, the node masses and the report.
void init_glue_surface(int32_t& count, int32_t pass) {
  const int32_t n = iglobal(w::glue_surface_records);
  count = 0;
  if (n < 1) return;
  const init_mesh::Records rec(kSurfKw);
  if (pass == 1) {
    korvane::write_iinfo("[ GLUE SURFACES ]", 0, 17, 0);
    korvane::write_blank();
  }
  iglobal(w::fracture_energy_tracked) = 1;
  const bool text = iglobal(w::run_report) == 1;
  const int32_t nf = iglobal(w::face_count), nn = iglobal(w::node_count);

  for (int32_t k = 1; k <= n; ++k) {
    korvane::error_code(kSurfKw, k, -1, -1);
    const int32_t line2 = data_line(rec, k, 2), line3 = data_line(rec, k, 3);
    const int32_t id = rec.i(k, 1), kind1 = rec.i(k, 2), ent1 = rec.i(k, 3), kind2 = rec.i(k, 4), ent2 = rec.i(k, 5);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    const std::string shown = title_adjust(init_mesh::record_title(rec.text(k, 160), 160), id, 160);
    double tol = rec.r(k, 1);
    const Material mat{rec.r(k, 2), rec.r(k, 3), rec.r(k, 4), rec.r(k, 5),
                       rec.r(k, 6), rec.r(k, 7), rec.r(k, 8), rec.r(k, 9)};
    {
      auto idata = db_segment(ip_glue_surf_idata);
      auto rdata = db_segment(ip_glue_surf_rdata);
      idata(kCmd * (k - 1) + 1) = id;
      store_material(kSurfKw, k, line3, mat, rdata.data() + kCmd * (k - 1));
    }
    // Here the default tolerance is the glue thickness, not a share of the width as for lines.
    if (tol == 0.0) tol = mat.h;
    std::vector<int> marks1, marks2;
    entity_faces(kSurfKw, k, line2, 2, kind1, ent1, marks1);
    entity_faces(kSurfKw, k, line2, 4, kind2, ent2, marks2);
    if (pass == 1 && text) {
      if (k == 1 && korvane::ascii_open(kSurfUnit, korvane::file_name_path(kSurfSlot), korvane::AsciiStatus::unknown)) {
        korvane::write_unit_system_out(kSurfUnit);
        korvane::ascii_write_line(kSurfUnit, kSurfRule);
        korvane::ascii_write_line(kSurfUnit, kSurfHead);
        korvane::ascii_write_line(kSurfUnit, kSurfRule);
      }
      korvane::write_entity_row(kSurfUnit, shown.substr(0, 60), 60, id);
      if (k == n) korvane::ascii_write_line(kSurfUnit, "#");
    }
    std::vector<int32_t> list1, list2;
    {
      const auto ext = db_segment(ip_face_ext);
      for (int32_t f = 1; f <= nf; ++f) {
        if (ext(f) == 0) continue;
        if (marks1[f - 1] != 0) list1.push_back(f);
        if (marks2[f - 1] != 0) list2.push_back(f);
      }
    }
    // Marking the nodes first makes a node shared by several faces come up once in the loop below,
    // and so it gets at most one glue point.
    std::vector<char> node_marks(static_cast<size_t>(nn) + 1, 0);
    for (int32_t f : list1) {
      int32_t nodes[16];
      get_face_nodes(f, nodes);
      for (int32_t v : nodes)
        if (v >= 1 && v <= nn) node_marks[static_cast<size_t>(v)] = 1;
    }
    Grid grid1, grid2;
    grid1.build(list1);
    grid2.build(list2);
    const int32_t first = count + 1;
    {
      auto idata = db_segment(ip_glue_surf_idata);
      idata(kCmd * (k - 1) + 2) = first;
    }
    const auto norm = db_segment(ip_face_norm);
    const auto xyz = db_segment(ip_node_coord);
    // A side without exterior faces has no grid to search; the surface then ends up with an empty
    // range.
    if (!grid1.empty && !grid2.empty) {
      for (int32_t node = 1; node <= nn; ++node) {
        if (node_marks[static_cast<size_t>(node)] == 0) continue;
        const double P[3] = {xyz(3 * int64_t{node - 1} + 1), xyz(3 * int64_t{node - 1} + 2),
                             xyz(3 * int64_t{node - 1} + 3)};
        int32_t excluded[2] = {0, 0};
        // Near an edge the first side-1 face found may have no partner. It is then set aside and
        // the search repeated with another face, three tries at most, so a corner where three
        // faces meet can be tried from each.
        for (int attempt = 0; attempt < 3; ++attempt) {
          double c1[3] = {0.0, 0.0, 0.0}, c2[3] = {0.0, 0.0, 0.0};
          const int32_t f1 = pair_face(grid1, P, tol, c1, [&](int32_t f) { return f == excluded[0] || f == excluded[1]; });
          if (f1 == 0) break;
          const double* n1 = &norm(3 * int64_t{f1 - 1} + 1);
          const int32_t f2 = pair_face(grid2, P, tol, c2,
                                       [&](int32_t f) { return dot3(&norm(3 * int64_t{f - 1} + 1), n1) > -0.7; });
          if (f2 == 0) {
            if (attempt < 2) excluded[attempt] = f1;
            continue;
          }
          ++count;
          if (pass == 2) {
            // Area of the node: its shares of the exterior faces around it
            // that face the side-2 face.
            const double* n2 = &norm(3 * int64_t{f2 - 1} + 1);
            const auto ptr = db_segment(ip_node_face_ptr);
            const auto nfl = db_segment(ip_node_face_list);
            const auto ext = db_segment(ip_face_ext);
            const auto area = db_segment(ip_face_area);
            double A = 0.0;
            // The entries of one node run from its pointer up to the pointer of the next node, end
            // excluded.
            for (int32_t q = ptr(node); q < ptr(node + 1); ++q) {
              const int32_t g = nfl(q);
              // Looser limit than in the pairing: faces up to 60 degrees off the opposite
              // direction still count. At an edge this leaves out the faces that look away from
              // the glue.
              if (ext(g) == 0 || dot3(&norm(3 * int64_t{g - 1} + 1), n2) > -0.5) continue;
              int32_t gn[16];
              get_face_nodes(g, gn);
              for (int pos = 0; pos < 16; ++pos)
                if (gn[pos] == node) {
                  A += area(g) * static_cast<double>(area_share(face_type(g), pos));
                  break;
                }
            }
            auto ipd = db_segment(ip_glue_spoint_idata);
            auto rpd = db_segment(ip_glue_spoint_rdata);
            int32_t* ip = ipd.data() + kPt * (count - 1);
            double* rp = rpd.data() + kPt * (count - 1);
            ip[0] = f1;
            ip[1] = f2;
            for (int a = 0; a < 3; ++a) rp[a] = P[a], rp[3 + a] = c1[a], rp[6 + a] = c2[a];
            rp[11] = A;
          }
          break;
        }
      }
    }
    {
      auto idata = db_segment(ip_glue_surf_idata);
      // With no point found this is first - 1, so the loop below and the force loop run zero
      // times.
      idata(kCmd * (k - 1) + 3) = count;
    }
    if (pass != 2) continue;
    double total_area = 0.0;
    for (int32_t p = first; p <= count; ++p) {
      auto ipd = db_segment(ip_glue_spoint_idata);
      auto rpd = db_segment(ip_glue_spoint_rdata);
      int32_t* ip = ipd.data() + kPt * (p - 1);
      double* rp = rpd.data() + kPt * (p - 1);
      initial_state(kSurfKw, k, line2, 4, ip, rp, 1e-12, rp[11] * mat.h * mat.rho);
      total_area += rp[11];
    }
    korvane::write_iinfo(label("GLUE SURFACE ID"), id, 30, 1);
    korvane::write_cinfo(label("TITLE"), title, 30, 160);
    echo_entity("Entity type 1", kind1, "Entity ID 1", ent1);
    echo_entity("Entity type 2", kind2, "Entity ID 2", ent2);
    korvane::write_rinfo(label("tol"), tol, 30);
    korvane::write_rinfo(label("h"), mat.h, 30);
    korvane::write_rinfo(label("rho"), mat.rho, 30);
    korvane::write_rinfo(label("E"), mat.E, 30);
    korvane::write_rinfo(label("pr"), mat.pr, 30);
    korvane::write_rinfo(label("sig_f"), mat.sig_f, 30);
    korvane::write_rinfo(label("tau_f"), mat.tau_f, 30);
    korvane::write_rinfo(label("G_I"), mat.G_I, 30);
    korvane::write_rinfo(label("G_II"), mat.G_II, 30);
    korvane::write_iinfo(label("Number of connectors"), count - first + 1, 30, 1);
    korvane::write_rinfo(label("Area"), total_area, 30);
    korvane::write_blank();
  }
  korvane::error_code(0, 0, 0, 0);
}

// Adds its energies to the sums that glue_line_forces has cleared. The steps per point are the
// same as there, but the softening curve is a parabola and not a straight line.
void glue_surface_forces() {
  const int32_t n = iglobal(w::glue_surface_records);
  if (n < 1) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t faces = iglobal(w::face_count);
  const int32_t* idata = seg::need(ip_glue_surf_idata, kCmd * n);
  double* rdata = seg::need(ip_glue_surf_rdata, kCmd * n);
  int32_t points = 0;
  for (int32_t l = 0; l < n; ++l) points = std::max(points, idata[kCmd * l + 2]);
  int32_t* ipd = points > 0 ? seg::need(ip_glue_spoint_idata, kPt * points) : nullptr;
  double* rpd = points > 0 ? seg::need(ip_glue_spoint_rdata, kPt * points) : nullptr;
  const double* xyz = seg::need(ip_node_coord, 3 * nodes);
  double* force = seg::need(ip_node_force, 3 * nodes);
  const int32_t* ext = seg::need(ip_face_ext, faces);
  const bool rows = rows_due();
  const double time = rglobal(w::time);
  Opening o;

  for (int32_t l = 0; l < n; ++l) {
    const int32_t* iw = idata + kCmd * l;
    double* rw = rdata + kCmd * l;
    rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), rw[6]);
    const double sig_f = rw[0], tau_f = rw[1], G_I = rw[2], G_II = rw[3], kn = rw[4], kt = rw[5];
    double Eel = 0.0, F[3] = {0.0, 0.0, 0.0}, Dmax = 0.0, Aa = 0.0, W = rw[7];
    for (int32_t p = iw[1]; p <= iw[2]; ++p) {
      const int32_t* ip = ipd + kPt * (p - 1);
      double* rp = rpd + kPt * (p - 1);
      // Besides failed points, this passes over those with a face that is no longer exterior, so
      // the glue lets go once either face loses that flag.
      if (ip[0] < 1 || ip[1] < 1 || ext[ip[0] - 1] == 0 || ext[ip[1] - 1] == 0 || rp[12] == 1.0) continue;
      const double A = rp[11];
      side_1_point(ip, rp, xyz, o);
      opening_rest(ip, rp, xyz, o);
      double kn1 = kn, kt1 = kt, dD = 0.0, d0 = 0.0, df = 0.0;
      double D = rp[12];
      const double sp = std::max(0.0, kn * o.dn), tau = kt * o.st;
      const double se = std::sqrt(sp * sp + tau * tau);
      const double sc = sig_f * o.c * o.c + tau_f * o.s * o.s;
      if (sig_f != 0.0 && tau_f != 0.0 && se > sc) {
        // Stress per unit of opening in the present direction, so that keff * delta is the
        // effective stress when the glue is open, and sc / keff is the opening where softening
        // starts.
        const double keff = std::sqrt(kn * kn * o.c * o.c + kt * kt * o.s * o.s);
        d0 = sc / keff;
        const double Gc = G_I * o.c * o.c + G_II * o.s * o.s;
        // Chosen so that the area under the curve is Gc: 0.5 sc d0 up to the peak plus 2/3 sc (df
        // - d0) under the parabola. With sc = 10, d0 = 0.01 and Gc = 0.3, df = 0.045 + 0.0025 =
        // 0.0475, and the two areas are 0.05 and 0.25.
        df = 1.5 * Gc / (keff * d0) + 0.25 * d0;
        // These values stand when df is not above d0: the fracture energy is used up at the peak,
        // and the point fails at once with no force left.
        double Dn = 1.0, phi = 0.0;
        if (df > d0) {
          Dn = std::min(1.0, (o.delta - d0) / (df - d0));
          // The stress falls as 1 - Dn * Dn, slowly at first and steeply near failure.
          phi = 1.0 - Dn * Dn;
        }
        // Scales the stiffness so that stiffness times delta gives the peak stress times phi. With
        // d0 = 0.01, df = 0.05 and delta = 0.02, Dn = 0.25 and phi = 0.9375, so kn1 = 0.46875 kn.
        kn1 = kn * d0 * phi / o.delta;
        kt1 = kt * d0 * phi / o.delta;
        if (Dn > D) {
          dD = Dn - D;
          D = Dn;
        }
      }
      rp[12] = D;
      for (int a = 0; a < 3; ++a) rp[16 + a] = o.x1[a];
      double Fp[3];
      for (int a = 0; a < 3; ++a) Fp[a] = A * (kn1 * o.dn * o.n[a] + kt1 * o.st * o.t[a]);
      apply_force(o, Fp, force);
      const double e = point_energy(o, Fp);
      Eel += e;
      if (D > 0.0 && D < 1.0 && dD > 0.0)
        W += e * ((2.0 * D - dD) / (1.0 - D * D) + (df - d0) / o.delta) * dD;
      // Area of the points still at work in this step. The glue line output reports the failed
      // area instead.
      Aa += A;
      Dmax = std::max(Dmax, D);
      for (int a = 0; a < 3; ++a) F[a] += Fp[a];
    }
    rw[7] = W;
    rglobal(w::glue_elastic_energy) += Eel;
    rglobal(w::glue_dissipated_energy) += W;
    // The row starts with the size of the summed force, then its components, area, energies and
    // damage. Unlike the lines, surfaces get no sum row.
    if (rows)
      korvane::ascii_write(kSurfUnit, "(e13.5,i10,8e13.5)", time, iw[0], std::sqrt(dot3(F, F)), F[0], F[1], F[2], Aa,
                           Eel, W, Dmax);
  }
}
