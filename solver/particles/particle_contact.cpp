// Contacts of the particles with the structure faces of the domain: soil
// (and smoothed) particles by a penalty force with friction and damping,
// gas particles by reflecting their normal velocity against the local mean
// flow; both book the reaction as impulses per face, which are smoothed
// over neighbouring faces, shared among the face nodes and released as node
// forces. The rows of particle_contact.out at the text-series times.
#include "solver/particles/particle_contact.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/contact/contact.h"
#include "solver/contact/face_bucket.h"
#include "solver/loads/blast_export.h"
#include "solver/particles/particle_faces.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"

namespace pdomain {

namespace {

constexpr double kPi = 3.141592653589793;

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm2f(const float* v) {
  return static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2];
}
// Normalises v in place and returns its former length. A zero vector is left as it is and returns
// 0, which callers use to test whether a direction exists.
inline double unit(double* v) {
  const double l = std::sqrt(dot3(v, v));
  if (l != 0.0)
    for (int k = 0; k < 3; ++k) v[k] /= l;
  return l;
}

template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  // A segment shorter than the caller needs counts as absent. The null result is what
  // fetch_structure tests, so the loops can index up to n without further checks.
  const auto v = db_segment(s);
  return n >= 0 && v.count >= n && v.ptr != nullptr ? v.ptr : nullptr;
}

// The structure as the contacts see it.
struct Structure {
  // Numbers of faces, nodes, parts and particles run from 1 throughout, hence the offsets such as
  // 3 * (k - 1) at the accesses. Products are widened to 64 bits before they index the arrays.
  int32_t nf_model = 0, nn_model = 0, parts = 0;
  const int32_t *face_1 = nullptr, *face_2 = nullptr, *face_3 = nullptr, *face_4 = nullptr, *face_5 = nullptr;
  const int32_t *face_ext = nullptr, *face_neigh = nullptr;
  const double *face_norm = nullptr, *face_center = nullptr, *face_area = nullptr, *face_padding = nullptr,
               *face_vmax = nullptr;
  float* face_val = nullptr;
  const double *xyz = nullptr, *velo = nullptr, *nnorm = nullptr, *nmass = nullptr;
  const int32_t *node_ext = nullptr, *node_free = nullptr, *icon1 = nullptr, *icon2 = nullptr;
  const double* rcon2 = nullptr;
  double *node_force = nullptr, *node_pforce = nullptr;
  float* pburn = nullptr;
  // The domain's lists and grids.
  int32_t f0 = 0, nf = 0, n0 = 0, nn = 0;
  const int32_t *dface = nullptr, *dnode = nullptr, *plist = nullptr;
  // cflg holds, per face of the domain list, the number of the last particle that tested it. A
  // face sorted into several buckets is thereby tested once per particle without clearing the
  // marks in between.
  int32_t *ptr_fbuk = nullptr, *fbuk = nullptr, *facebuk = nullptr, *cflg = nullptr;
  // face_imp has six values per face: slots 0, 2 and 4 hold the impulse vector, slots 1, 3 and 5
  // are working room for the smoothing in structure_loading.
  double *ascii = nullptr, *face_imp = nullptr;
  float *impulse = nullptr, *cont_fdn = nullptr;
  int32_t *ptr_cell = nullptr, *cell = nullptr;
  // The blast-load export's face marks and records (null while it is off).
  BlastExportFaces exported;
  // True when the domain has at least one face and the arrays that the contact loops use without a
  // test of their own are there.
  bool ok = false;
};

// Collects the database pointers afresh for each pass. Required arrays are gathered in the ok
// flag; optional ones such as face_neigh, face_val, cont_fdn and node_pforce may stay null and are
// tested where they are used.
Structure fetch_structure() {
  Structure s;
  s.nf_model = iglobal(w::face_count), s.nn_model = iglobal(w::node_count), s.parts = iglobal(w::part_count);
  const int64_t F = s.nf_model, M = s.nn_model;
  s.face_1 = room(ip_face_1, 6 * F);
  s.face_2 = room(ip_face_2, F + 1);
  s.face_3 = db_segment(ip_face_3).ptr;
  s.face_4 = room(ip_face_4, F + 1);
  s.face_5 = db_segment(ip_face_5).ptr;
  s.face_ext = room(ip_face_ext, F);
  s.face_neigh = room(ip_face_neigh, 4 * F);
  s.face_norm = room(ip_face_norm, 3 * F);
  s.face_center = room(ip_face_center, 3 * F);
  s.face_area = room(ip_face_area, F);
  s.face_padding = room(ip_face_padding, F);
  s.face_vmax = room(ip_face_vmax, F);
  s.face_val = room(ip_face_val, 2 * F);
  s.xyz = room(ip_node_coord, 3 * M);
  s.velo = room(ip_node_velo, 3 * M);
  s.nnorm = room(ip_node_norm, 3 * M);
  s.nmass = room(ip_node_mass, M);
  s.node_ext = room(ip_node_ext, M);
  s.node_free = room(ip_node_free, M);
  s.icon1 = room(ip_icon1, M + 1);
  s.icon2 = db_segment(ip_icon2).ptr;
  s.rcon2 = db_segment(ip_rcon2).ptr;
  s.node_force = room(ip_node_force, 3 * M);
  s.node_pforce = room(ip_node_pforce, 3 * M);
  s.pburn = iglobal(w::powder_burn) == 1 ? room(ip_pburn_dimp, M) : nullptr;
  const auto pf = db_segment(ip_pdomain_ptr_face), pn = db_segment(ip_pdomain_ptr_node);
  // The pair holds the first position and the one after the last, counted from 1: 1 and 101 give
  // f0 = 1 and nf = 100.
  if (pf.count >= 2) s.f0 = pf(1), s.nf = pf(2) - pf(1);
  if (pn.count >= 2) s.n0 = pn(1), s.nn = pn(2) - pn(1);
  s.dface = db_segment(ip_pdomain_face).ptr;
  s.dnode = db_segment(ip_pdomain_node).ptr;
  s.plist = room(ip_pdomain_plist, s.parts);
  s.ptr_fbuk = room(ip_pdomain_ptr_fbuk, int64_t{s.nf} + 1);
  s.fbuk = room(ip_pdomain_fbuk, 40LL * s.nf);
  s.facebuk = room(ip_pdomain_facebuk, 6LL * s.nf);
  s.cflg = room(ip_pdomain_cflg, s.nf);
  s.ascii = room(ip_pdomain_ascii, 20LL * s.parts);
  s.face_imp = room(ip_pdomain_face_imp, 6 * F);
  s.impulse = room(ip_pdomain_impulse, 3 * M);
  s.cont_fdn = room(ip_pdomain_cont_fdn, 3 * M);
  s.ptr_cell = db_segment(ip_pdomain_ptr_cell).ptr;
  s.cell = db_segment(ip_pdomain_cell).ptr;
  s.exported = blast_export_faces();
  s.ok = s.nf >= 1 && s.face_1 && s.face_2 && s.face_4 && s.face_ext && s.face_norm && s.face_center && s.face_area &&
         s.face_padding && s.face_vmax && s.xyz && s.velo && s.nnorm && s.nmass && s.node_ext && s.node_free &&
         s.node_force && s.dface && s.dnode && s.ptr_fbuk && s.fbuk && s.facebuk && s.cflg && s.face_imp &&
         s.impulse && s.ascii;
  return s;
}

// Velocity of a node through its motion list (its own when it has none).
void node_velocity(const Structure& S, int32_t k, double* v) {
  // icon1 gives the list bounds, counted from 1, so equal neighbours mean an empty list. Otherwise
  // the velocity is the weighted sum over the listed nodes: weights 0.5 and 0.5 with velocities 2
  // and 4 give 3.
  if (S.icon1 && S.icon2 && S.rcon2 && S.icon1[k] > S.icon1[k - 1]) {
    v[0] = v[1] = v[2] = 0.0;
    for (int32_t j = S.icon1[k - 1]; j < S.icon1[k]; ++j)
      for (int a = 0; a < 3; ++a) v[a] += S.rcon2[j - 1] * S.velo[3 * (int64_t{S.icon2[j - 1]} - 1) + a];
    return;
  }
  for (int a = 0; a < 3; ++a) v[a] = S.velo[3 * (int64_t{k} - 1) + a];
}

// Face node list, reversed when the face is stored turned over.
int32_t face_nodes(const Structure& S, int32_t f, int32_t* nodes, int32_t& type) {
  const int32_t* w = S.face_1 + 6 * (int64_t{f} - 1);
  type = w[4];
  // Unused places stay 0, which marks them as no node since node numbers start at 1.
  std::fill(nodes, nodes + 16, 0);
  const int32_t n = face_type_nodes(type);
  // Odd types are triangles with three corners, even types quadrilaterals with four.
  const bool tri = type == 1 || type == 3 || type == 5;
  for (int k = 0; k < (tri ? 3 : 4); ++k) nodes[k] = w[k];
  const int32_t first = tri ? 3 : 4;
  // Nodes beyond the corners lie one after another in face_5, starting at the position face_4
  // gives. A quadrilateral of nine nodes reads five of them, for k = 4 to 8.
  for (int32_t k = first; k < n; ++k) nodes[k] = S.face_5[S.face_4[f - 1] - 1 + k - first];
  if (S.face_ext[f - 1] == -1) flip_face(nodes, type);
  return n;
}

int32_t face_part(const Structure& S, int32_t f, int32_t* family = nullptr) {
  // face_2 points to the face's first pair of element and family in face_3, and that element
  // decides the part. Position 4, for instance, reads words 6 and 7.
  const int32_t q = S.face_2[f - 1];
  const int32_t e = S.face_3[2 * (int64_t{q} - 1)], fam = S.face_3[2 * (int64_t{q} - 1) + 1];
  if (family) *family = fam;
  return element_pid(e, fam);
}

// Twenty values per part. Slots 0 to 11 are impulses in threes for the air, the second gas block,
// the soil and the smoothed particles; 12 counts contacts, 13 is the deepest penetration, 14 to 16
// and 17 to 19 are the forces from soil and smoothed particles.
double* row(const Structure& S, int32_t part) { return S.ascii + 20 * (int64_t{part} - 1); }

// Distance from x to the nearest side of the bucket block lo .. hi (cells
// from 1, unclamped).
double block_distance(const double* x, const int32_t* lo, const int32_t* hi, const double* box, const double* size) {
  double d = 1e20;
  for (int a = 0; a < 3; ++a) {
    // With box start 0, cell size 2 and cells 2 to 3 the sides lie at 2 and 6, so x = 3 is 1 away.
    // A particle may move that far before it leaves the block that was searched.
    const double a0 = box[a] + (lo[a] - 1) * size[a], a1 = box[a] + hi[a] * size[a];
    d = std::min({d, std::fabs(x[a] - a0), std::fabs(a1 - x[a])});
  }
  return d;
}

// Face bucket grid of the domain's faces over the structure inside the
// domain box, grown by the margin; false when there is nothing to sort.
struct FaceGrid {
  int32_t n[3] = {0, 0, 0};
  double box[6] = {}, size[3] = {1, 1, 1};
};
bool build_face_grid(Arrays& A, Structure& S, double speed, double dt_old, FaceGrid& g) {
  double b[6];
  particle_domain_bucket_boundary(S.xyz, S.dnode + S.n0 - 1, S.node_ext, S.node_free, S.nn, b);
  for (int a = 0; a < 3; ++a) {
    // The grid covers the overlap of the domain box and the structure's own box, so cells are not
    // spent where there are no faces.
    g.box[a] = std::max(static_cast<double>(A.rdata[a]), b[a]);
    g.box[3 + a] = std::min(static_cast<double>(A.rdata[3 + a]), b[3 + a]);
  }
  if (g.box[0] == 1e20 || b[0] == 1e20) return false;
  // The margin is the larger of a thousandth of the longest edge and one and a half steps of the
  // fastest approach. Edges of 10, 4 and 2 give at least 0.01.
  const double m = std::max({0.001 * (g.box[3] - g.box[0]), 0.001 * (g.box[4] - g.box[1]), 0.001 * (g.box[5] - g.box[2]),
                             1.5 * speed * dt_old});
  for (int a = 0; a < 3; ++a) g.box[a] -= m, g.box[3 + a] += m;
  // The search starts with about one cell per face. When the sort reports failure it hands back
  // the factor f for the next, coarser attempt.
  double c = std::max(S.nf, 1), f = 1.0;
  for (;;) {
    c = std::max(std::floor(c * f), 1.0);
    bucket_size(static_cast<int32_t>(c), g.box, g.size, g.n);
    if (g.n[0] == 0) return false;
    if (particle_domain_bucket_sort_faces(S.face_1, S.face_4, S.face_5, S.face_ext, S.xyz, S.velo, S.dface + S.f0 - 1,
                                          S.nf, S.ptr_fbuk, S.fbuk, S.facebuk, g.n, g.box, g.size, 1, 20.0 * dt_old, f,
                                          1.0))
      break;
    // One cell holds every face at most once: the shrink ends there.
    if (c <= 1.0) break;
  }
  // The grid's cell counts and box also go into the particle arrays, so they are available outside
  // this pass.
  for (int a = 0; a < 3; ++a) A.idata[12 + a] = g.n[a];
  for (int a = 0; a < 6; ++a) A.rdata[50 + a] = static_cast<float>(g.box[a]);
  return true;
}

// Bucket range of the particle's sweep over dt and its block distance.
void bucket_range(const FaceGrid& g, const double* x, const double* v, double dt, int32_t* lo, int32_t* hi,
                  double& dblock) {
  int32_t ulo[3], uhi[3];
  for (int a = 0; a < 3; ++a) {
    // The smaller end takes only backward motion and the larger end only forward motion. With x =
    // 5, v = -3, dt = 1 and cells of 2 from 0, the range is cell 2 to cell 3. The clamp to 2e9
    // keeps the conversion to int32_t defined for runaway positions.
    ulo[a] = static_cast<int32_t>(std::floor(std::clamp((x[a] + std::min(v[a], 0.0) * dt - g.box[a]) / g.size[a], -2e9, 2e9))) + 1;
    uhi[a] = static_cast<int32_t>(std::floor(std::clamp((x[a] + std::max(v[a], 0.0) * dt - g.box[a]) / g.size[a], -2e9, 2e9))) + 1;
    // Clamping keeps the loops inside the grid; a particle beyond the border therefore searches
    // the outermost cells. The unclamped range is kept for the distance to the block sides.
    lo[a] = std::clamp(ulo[a], 1, g.n[a]);
    hi[a] = std::clamp(uhi[a], 1, g.n[a]);
  }
  dblock = block_distance(x, ulo, uhi, g.box, g.size);
}

double outside_box(const FaceGrid& g, const double* x) {
  double o = 0.0;
  // Takes the largest overshoot along one axis, which is never more than the true distance:
  // overshoots of 3 and 4 give 4, not 5. A search put off by this amount cannot come too late.
  for (int a = 0; a < 3; ++a) o = std::max({o, g.box[a] - x[a], x[a] - g.box[3 + a]});
  return o;
}

// The grid outlives the soil pass because the gas pass searches the same buckets. It is usable
// only together with step_grid_valid(), which particle_domain_ss clears at its start and sets
// again after a successful build.
FaceGrid& step_grid() {
  static FaceGrid g;
  return g;
}
bool& step_grid_valid() {
  static bool v = false;
  return v;
}

// ---------------------------------------------------------------- soil contact

struct SoilContact {
  int32_t face = 0, type = 0, part = 0, n = 0;
  int32_t nodes[16] = {};
  // sf holds the shape function values at the contact point and w the nodal weights of the face
  // type. The first interpolates velocities, the second spreads forces over the nodes.
  double sf[16] = {}, w[16] = {};
  // g is zero or negative in a recorded contact, and un is negative while the particle closes in.
  // contact_normal directs the penalty force, normal serves friction and damping.
  double normal[3] = {}, contact_normal[3] = {}, g = 0.0, u[3] = {}, un = 0.0;
};

// Tests face f against particle j; records the first contact.
void contact_soil(Arrays& A, const Structure& S, int32_t f, int32_t j, const double* x, const double* v, double p,
                  double D, int32_t& found, SoilContact& c, double& w, double& m_out, double& g_out, double* n_out) {
  int32_t nodes[16], type = 0;
  const int32_t n = face_nodes(S, f, nodes, type);
  if (n < 3) return;
  FaceLocation loc;
  // The particle's last penetration is added to the reach, so a contact that was already deep is
  // still found.
  const double reach = p + D + A.eta[j - 1];
  particle_domain_face_parloc(S.xyz, x, S.nnorm, nodes, type, loc, 0, reach, reach, S.face_center + 3 * (int64_t{f} - 1), 0);
  const double gp = std::fabs(loc.factor) * loc.d;
  // w collects the distance to the nearest face, which later decides how long the particle can
  // skip its search. A gap of 3 with 4 outside the edge counts as 5.
  w = std::min({w, loc.size, std::sqrt(gp * gp + loc.outside * loc.outside)});
  // These values go out even without a contact, because the caller widens its search by them when
  // a tracked face is lost.
  m_out = loc.outside;
  g_out = gp;
  for (int a = 0; a < 3; ++a) n_out[a] = loc.normal[a];
  // Only the first hit is kept; later faces still lower w but leave the record alone.
  if (!(loc.contact == 1 && gp <= 0.0 && found == 0)) return;
  found = 1;
  c.face = f, c.type = type, c.n = n, c.part = face_part(S, f), c.g = gp;
  double vf[3] = {0, 0, 0}, nm[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    c.nodes[i] = nodes[i];
    c.sf[i] = loc.sf[i];
    double vi[3];
    node_velocity(S, nodes[i], vi);
    // Weighting by the shape functions gives the face velocity and the averaged nodal normal at
    // the contact point itself.
    for (int a = 0; a < 3; ++a) vf[a] += loc.sf[i] * vi[a], nm[a] += loc.sf[i] * S.nnorm[3 * (int64_t{nodes[i]} - 1) + a];
  }
  for (int a = 0; a < 3; ++a) c.u[a] = v[a] - vf[a], c.normal[a] = loc.normal[a];
  c.un = dot3(c.u, c.normal);
  // Beyond the face edge the averaged nodal normal is used, so the push turns gradually from one
  // face to the next. unit() both tests and normalises it; a zero average falls back to the face
  // normal.
  if (loc.outside > 0.0 && unit(nm) > 0.0)
    for (int a = 0; a < 3; ++a) c.contact_normal[a] = nm[a];
  else
    for (int a = 0; a < 3; ++a) c.contact_normal[a] = loc.normal[a];
  // The face is remembered so that the next step tests it before searching the buckets, and the
  // penetration so that it can extend the reach.
  A.cflg2[j - 1] = f;
  A.eta[j - 1] = static_cast<float>(std::fabs(gp));
  get_sf(type, c.w);
}

// Penalty force of a soil contact on particle j.
void soil_force(Arrays& A, Structure& S, int32_t j, const SoilContact& c, double dt, double dt_avg) {
  const int32_t f = c.face;
  const double M = A.mass[j - 1], r = A.rad[j - 1], Af = S.face_area[f - 1];
  // Fraction of the face the particle's circle covers, at most 1: radius 1 on an area of 31.4159
  // gives 0.1.
  const double share = std::min(1.0, 3.14159 * r * r / std::max(Af, 1e-300));
  double me;
  if (c.type == 1) me = share * S.nmass[c.nodes[0] - 1];
  else if (c.type == 4) me = share * 36.0 * S.nmass[c.nodes[8] - 1];
  else if (c.type == 6) me = share * 36.0 * S.nmass[c.nodes[15] - 1];
  else {
    me = 0.0;
    for (int32_t i = 0; i < c.n; ++i) me += c.w[i] * S.nmass[c.nodes[i] - 1];
  }
  // The contact mass may not exceed the particle's own, which keeps both the step limit and the
  // damping coefficient below what the particle alone would give.
  me = std::min(me, M);
  const double k = std::fabs(static_cast<double>(A.rdata[18])) * std::min(kPi * r * r, Af);
  // The contact lowers the shared step limit to half of sqrt(m/k): a mass of 4 and a stiffness of
  // 100 allow 0.1.
  if (k > 0.0 && me > 0.0) rglobal(w::dt_particle_contact) = std::min(rglobal(w::dt_particle_contact), 0.5 * std::sqrt(me / k));
  double Fn[3], Ff[3] = {0, 0, 0}, Fd[3];
  // As g is negative, this vector points against the normal. It is the force on the structure and
  // is subtracted from the particle below: k = 100 and g = -0.1 push the particle with 10 along
  // the normal.
  for (int a = 0; a < 3; ++a) Fn[a] = k * c.g * c.contact_normal[a];
  const double mu = A.rdata[17];
  if (mu > 0.0) {
    float* fd = A.fdisp + 3 * (int64_t{j} - 1);
    double t[3];
    // Friction is a spring on the tangential slip kept in fdisp from step to step. The normal part
    // is removed each time because the face may have turned.
    for (int a = 0; a < 3; ++a) t[a] = fd[a] + dt * c.u[a];
    const double tn = dot3(t, c.normal);
    for (int a = 0; a < 3; ++a) t[a] -= tn * c.normal[a];
    // Limiting the slip to mu * |g| limits the friction force to mu times the normal force. With
    // mu = 0.5 and g = -0.02 the cap is 0.01, so a slip of 0.03 is cut to a third and the excess
    // of 0.02 is booked as friction energy.
    const double L = std::sqrt(dot3(t, t)), cap = mu * std::fabs(c.g);
    if (L > cap) {
      rglobal(w::particle_friction_energy) += mu * k * std::fabs(c.g) * (L - cap);
      for (int a = 0; a < 3; ++a) t[a] *= L > 0.0 ? cap / L : 0.0;
    }
    for (int a = 0; a < 3; ++a) fd[a] = static_cast<float>(t[a]), Ff[a] = k * t[a];
  }
  const bool soil = j <= A.n_air + A.n_he + A.n_soil;
  // Only soil is damped here. For smoothed particles the coefficient is 0 and Fd vanishes, so
  // their energy terms below add nothing.
  const double cd = soil ? std::sqrt(k * me) : 0.0;
  for (int a = 0; a < 3; ++a) Fd[a] = cd * c.un * c.normal[a];
  float* fdp = A.cont_fdp + 3 * (int64_t{j} - 1);
  const float* v = A.velo + 4 * (int64_t{j} - 1);
  double I[3];
  for (int a = 0; a < 3; ++a) {
    fdp[a] = static_cast<float>(Fd[a]);
    const double F = Fn[a] + Ff[a] + Fd[a];
    A.force[4 * (int64_t{j} - 1) + a] = static_cast<float>(A.force[4 * (int64_t{j} - 1) + a] - F);
    // The reaction is booked over the mean of the old and new step, and structure_loading divides
    // by the same mean when it turns impulses into node forces.
    I[a] = dt_avg * F;
  }
  // Half of the damping work is booked with the present velocity. The other half follows in the
  // next step from the force kept in cont_fdp, when particle_domain_ss finds the tracked face
  // still exterior.
  rglobal(w::particle_contact_damping_energy) += 0.5 * dt * (Fd[0] * v[0] + Fd[1] * v[1] + Fd[2] * v[2]);
  if (c.part >= 1 && c.part <= S.parts) {
    double* rw = row(S, c.part);
    const int o = soil ? 6 : 9, q = soil ? 14 : 17;
    // Slots from 6 or 9 gather the impulse over the run, those from 14 or 17 the force of this
    // step, since particle_domain_ss clears the latter at its start.
    for (int a = 0; a < 3; ++a) rw[o + a] += I[a], rw[q + a] += dt > 0.0 ? I[a] / dt : 0.0;
    rw[12] += 1.0;
    rw[13] = std::max(rw[13], std::fabs(c.g));
  }
  // The nodal share of the damping force is kept for the next call of particle_domain_ss, which
  // books its work on the structure and clears it.
  if (S.cont_fdn)
    for (int32_t i = 0; i < c.n; ++i)
      for (int a = 0; a < 3; ++a) S.cont_fdn[3 * (int64_t{c.nodes[i]} - 1) + a] += static_cast<float>(c.w[i] * Fd[a]);
  double* fi = S.face_imp + 6 * (int64_t{f} - 1);
  for (int a = 0; a < 3; ++a) fi[2 * a] += I[a];
  // The export books the impulse along the face's own normal, the part a
  // pressure on the face delivers, with its sign (a particle on the inner
  // side pulls the face).
  if (S.exported.iface && S.exported.iface[f - 1] == 1)
    S.exported.rface[10 * (int64_t{f} - 1) + 1] -= dot3(I, S.face_norm + 3 * (int64_t{f} - 1));
  // Zero is below any reach, so a particle in contact is searched again in the next step.
  A.tsearch[j - 1] = 0.0f;
}

// ---------------------------------------------------------------- loading

void structure_loading(Arrays& A, Structure& S) {
  A.idata[30] += 1;
  const double dt = rglobal(w::dt), dt_avg = 0.5 * (rglobal(w::dt_old) + dt), tau = A.rdata[26];
  // The share of the stored impulse released this step. tau = 0 releases everything at once; dt
  // equal to tau releases about 63 percent and leaves the rest for later steps.
  const double alpha = tau == 0.0 ? 1.0 : 1.0 - std::exp(-dt / tau);
  const int32_t F = S.nf_model;
  double* imp = S.face_imp;
  const int32_t passes = static_cast<int32_t>(std::lround(A.rdata[27]));
  for (int32_t pass = 0; pass < passes && S.face_neigh; ++pass) {
    // A pass gathers its result in the odd slots while the transfers read the even ones, so the
    // outcome does not depend on the order of the faces.
    for (int32_t f = 0; f < F; ++f)
      for (int a = 0; a < 3; ++a) imp[6 * f + 2 * a + 1] = 0.0;
    for (int32_t f = 0; f < F; ++f) {
      double* sf = imp + 6 * f;
      for (int a = 0; a < 3; ++a) sf[2 * a + 1] += sf[2 * a];
      const double* nf = S.face_norm + 3 * f;
      const double s1n = sf[0] * nf[0] + sf[2] * nf[1] + sf[4] * nf[2];
      for (int k = 0; k < 4; ++k) {
        const int32_t g = S.face_neigh[4 * f + k];
        if (g == 0 || S.face_ext[g - 1] == 0) continue;
        const double* ng = S.face_norm + 3 * (int64_t{g} - 1);
        // Faces exchange impulse only when their normals are within about 26 degrees, so nothing
        // is smoothed round a sharp edge.
        if (dot3(nf, ng) < 0.9) continue;
        // A tenth of the normal impulse goes to each neighbour, scaled by the root of the area
        // ratio. For an impulse of 10, an equal neighbour gets 1 and one four times as large gets
        // 2.
        const double t = s1n * std::sqrt(S.face_area[g - 1] / std::max(S.face_area[f], 1e-300)) * 0.1;
        double* sg = imp + 6 * (int64_t{g} - 1);
        // The neighbour receives the amount along its own normal, the giver loses it along its
        // own, so the exchange stays normal to both faces.
        for (int a = 0; a < 3; ++a) sg[2 * a + 1] += t * ng[a], sf[2 * a + 1] -= t * nf[a];
      }
    }
    for (int32_t f = 0; f < F; ++f)
      for (int a = 0; a < 3; ++a) imp[6 * f + 2 * a] = imp[6 * f + 2 * a + 1];
  }
  const double uv = rglobal(10090);
  for (int32_t f = 0; f < F; ++f) {
    const double* sf = imp + 6 * f;
    const double J[3] = {sf[0], sf[2], sf[4]};
    if (J[0] == 0.0 && J[1] == 0.0 && J[2] == 0.0) continue;
    const double* nf = S.face_norm + 3 * f;
    // The second half of face_val gathers impulse per area, positive when the impulse presses
    // against the face normal.
    if (S.face_val && S.face_area[f] > 0.0) S.face_val[F + f] -= static_cast<float>(dot3(J, nf) / S.face_area[f]);
    double w[16];
    int32_t nodes[16], type = 0;
    get_sf(S.face_1[6 * f + 4], w);
    get_face_nodes(f + 1, nodes);
    type = S.face_1[6 * f + 4];
    const int32_t n = face_type_nodes(type);
    // The weights are adjusted by the node velocities only when smoothing is switched on.
    if (A.rdata[27] > 0.0f) adjust_sf2(w, nodes, n, nf, S.velo, uv);
    for (int32_t i = 0; i < n; ++i)
      if (nodes[i] >= 1)
        for (int a = 0; a < 3; ++a) S.impulse[3 * (int64_t{nodes[i]} - 1) + a] += static_cast<float>(w[i] * J[a]);
  }
  const double t = rglobal(w::time);
  for (int32_t k = 0; k < S.nn_model; ++k) {
    float* J = S.impulse + 3 * int64_t{k};
    // A node that is not exterior loses whatever impulse it still had stored, so it gets no load
    // later.
    if (S.node_ext[k] != 1) {
      J[0] = J[1] = J[2] = 0.0f;
      continue;
    }
    const double len = std::sqrt(static_cast<double>(J[0]) * J[0] + static_cast<double>(J[1]) * J[1] + static_cast<double>(J[2]) * J[2]);
    if (S.pburn) S.pburn[k] += static_cast<float>(len);
    if (len == 0.0) continue;
    const double dJ = alpha * len, dir[3] = {J[0] / len, J[1] / len, J[2] / len};
    // Dividing by the mean step turns the released impulse into a force: 2 over a step of 0.1
    // gives 20.
    for (int a = 0; a < 3; ++a) S.node_force[3 * int64_t{k} + a] += dJ * dir[a] / dt_avg;
    if (S.node_pforce) {
      double* pf = S.node_pforce + 3 * int64_t{k};
      // The released impulse counts positive when it points into the structure, against the nodal
      // normal, and negative when it pulls outwards.
      pf[0] += dot3(dir, S.nnorm + 3 * int64_t{k}) <= 0.0 ? dJ : -dJ;
      // A zero in the second slot means no arrival yet, so the time of the first load is kept and
      // later loads do not overwrite it.
      if (A.n_air >= 1 && pf[0] != 0.0 && pf[1] == 0.0) pf[1] = t;
    }
    // The unreleased remainder stays on the node and joins the next step's impulse.
    for (int a = 0; a < 3; ++a) J[a] = static_cast<float>(J[a] - dJ * dir[a]);
  }
  blast_export_function_update();
}

// ---------------------------------------------------------------- gas contact

struct GasContact {
  int32_t face = 0, type = 0, part = 0, n = 0;
  double normal[3] = {}, g = 0.0, un = 0.0;
};

// Faces near a gas particle, stored with a sign: positive when it is in front or the face has
// qualified as a contact candidate, negative when it is behind. particle_domain_gs keeps the list
// between steps in nearface.
struct FaceList {
  int32_t q = 0;
  int32_t e[20] = {};
  void add(int32_t v) {
    // When all 20 places are taken, a new face replaces the last entry, so the list cannot overrun
    // its array.
    q = std::min(q + 1, 20);
    e[q - 1] = v;
  }
  bool has(int32_t s) const {
    // The sign is ignored here: membership means the face was near, on whichever side the particle
    // was.
    for (int32_t k = 0; k < q; ++k)
      if (std::abs(e[k]) == s) return true;
    return false;
  }
};

void contact_gas(const Structure& S, int32_t f, const double* x, const double* v, double behind, double front,
                 const FaceList& old, FaceList& now, double& best, int32_t& found, GasContact& c, double& w) {
  if (S.face_ext[f - 1] == 0) return;
  int32_t nodes[16], type = 0, family = 0;
  const int32_t n = face_nodes(S, f, nodes, type);
  if (n < 3) return;
  const int32_t part = face_part(S, f, &family);
  const bool tri = type == 1 || type == 3 || type == 5;
  const int32_t corners = tri ? 3 : 4;
  // Position and velocity of the face centre come from the corners alone; they serve the crossing
  // and speed tests, while the contact velocity further down uses all nodes.
  double xc[3] = {0, 0, 0}, vc[3] = {0, 0, 0};
  for (int32_t i = 0; i < corners; ++i) {
    double vi[3];
    node_velocity(S, nodes[i], vi);
    for (int a = 0; a < 3; ++a) xc[a] += S.xyz[3 * (int64_t{nodes[i]} - 1) + a] / corners, vc[a] += vi[a] / corners;
  }
  if (family == 100) {
    const double* ns = S.face_norm + 3 * (int64_t{f} - 1);
    double dx[3], dv[3];
    for (int a = 0; a < 3; ++a) dx[a] = x[a] - xc[a], dv[a] = v[a] - vc[a];
    const double a1 = dot3(ns, dx), a2 = dot3(ns, dv);
    // The particle is on the normal's side, moves along the normal and was on the other side one
    // step ago. With distance 0.1, speed 2 and dt 0.1 it started at -0.1, so the face is turned
    // over and the particle counts as having passed through it.
    if (a1 > 0.0 && a2 > 0.0 && a1 - a2 * rglobal(w::dt) < 0.0) flip_face(nodes, type);
  }
  FaceLocation loc;
  const double As = S.face_area[f - 1];
  // The reach behind the face gets a tolerance of a thousandth of the root of its area: an area of
  // 4 adds 0.002.
  particle_domain_face_parloc(S.xyz, x, S.nnorm, nodes, type, loc, 0, std::sqrt(1e-6 * As) + behind, front,
                              S.face_center + 3 * (int64_t{f} - 1), 1);
  const double gp = std::fabs(loc.factor) * loc.d, dist = std::sqrt(gp * gp + loc.outside * loc.outside);
  w = std::min({w, dist, loc.size});
  if (loc.contact == 1 || std::min(dist, loc.size) < front) now.add(gp > 0.0 ? f : -f);
  // best starts at 0 and holds the deepest accepted gap, so a further face must lie deeper to
  // replace it.
  if (!(loc.contact == 1 && gp <= 0.0 && gp < best)) return;
  // A face that was not near in the step before is accepted only if the particle is within four
  // steps of relative travel. This keeps a particle from being caught by a face it did not pass.
  if (!old.has(f)) {
    double rel[3];
    for (int a = 0; a < 3; ++a) rel[a] = v[a] - vc[a];
    if (!(loc.size < 4.0 * rglobal(w::dt) * std::sqrt(dot3(rel, rel)))) return;
  }
  double vf[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    double vi[3];
    node_velocity(S, nodes[i], vi);
    for (int a = 0; a < 3; ++a) vf[a] += loc.sf[i] * vi[a];
  }
  double u[3];
  for (int a = 0; a < 3; ++a) u[a] = v[a] - vf[a];
  const double un = dot3(u, loc.normal);
  // Turning the entry positive takes this face out of the second search in particle_domain_gs,
  // which looks at negative entries.
  if (now.q > 0 && std::abs(now.e[now.q - 1]) == f) now.e[now.q - 1] = f;
  // Only an approaching particle is reflected. The test comes before best is updated, so a deeper
  // face it is leaving does not hide a shallower one it is hitting.
  if (!(un < 0.0)) return;
  best = gp;
  found = 1;
  c.face = f, c.type = type, c.part = part, c.n = n, c.g = gp, c.un = un;
  for (int a = 0; a < 3; ++a) c.normal[a] = loc.normal[a];
}

// Gas cell grid of the pass.
struct CellGrid {
  double lo[3] = {}, h[3] = {1, 1, 1};
  int32_t n[3] = {0, 0, 0};
};

// Counting sort of the gas particles into cells, with the counts and then the positions kept in
// the same array. Particles that have leaked or lie outside the grid are left out.
void sort_cells(Arrays& A, const Structure& S, CellGrid& g) {
  for (int a = 0; a < 3; ++a) g.n[a] = std::max(A.idata[9 + a], 1);
  const double ext = std::max({A.rdata[73] - A.rdata[70], A.rdata[74] - A.rdata[71], A.rdata[75] - A.rdata[72]});
  // The small margin keeps particles on the border of the box inside the grid.
  const double m = 0.001 * ext;
  for (int a = 0; a < 3; ++a) {
    g.lo[a] = A.rdata[70 + a] - m;
    g.h[a] = (A.rdata[73 + a] - A.rdata[70 + a] + 2.0 * m) / g.n[a];
    // A box without extent would give a cell size of 0 and a division by zero.
    if (!(g.h[a] > 0.0)) g.h[a] = 1.0;
  }
  const int64_t G = int64_t{g.n[0]} * g.n[1] * g.n[2];
  int32_t* ptr = S.ptr_cell;
  int32_t* list = S.cell;
  for (int64_t b = 0; b <= G; ++b) ptr[b] = 0;
  const int32_t ng = A.n_air + A.n_he;
  auto cell_of = [&](int32_t p) -> int64_t {
    const float* x = A.coord + 4 * (int64_t{p} - 1);
    int64_t c[3];
    for (int a = 0; a < 3; ++a) {
      c[a] = static_cast<int64_t>(std::floor(std::clamp((x[a] - g.lo[a]) / g.h[a], -2e9, 2e9))) + 1;
      if (c[a] < 1 || c[a] > g.n[a]) return 0;
    }
    // Cells are numbered from 1 with x running fastest: cell (2, 3, 1) in a grid of 4 by 3 by 2 is
    // number 10. Zero is free to mean outside.
    return c[0] + g.n[0] * ((c[1] - 1) + g.n[1] * (c[2] - 1));
  };
  for (int32_t p = 1; p <= ng; ++p)
    if (A.leak[p - 1] == 0)
      if (const int64_t c = cell_of(p)) ++ptr[c - 1];
  // The running sum makes each entry the end of its cell, and the fill below counts it down to the
  // start. Counts of 2 and 1 become ends 2 and 3, then starts 0 and 2, while the last entry keeps
  // the total of 3.
  for (int64_t b = 1; b <= G; ++b) ptr[b] += ptr[b - 1];
  for (int32_t p = 1; p <= ng; ++p)
    if (A.leak[p - 1] == 0)
      if (const int64_t c = cell_of(p)) list[--ptr[c - 1]] = p;
  // ptr(c) .. ptr(c + 1) - 1 (from 0) now hold cell c + 1, the highest
  // index first within a cell.
}

// Mean velocity of the gas on the particle's side of the face.
void flow_average(const Arrays& A, const Structure& S, const CellGrid& g, int32_t j, const double* x, const double* v,
                  const double* n, double* avg) {
  int64_t c[3];
  for (int a = 0; a < 3; ++a)
    c[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor(std::clamp((x[a] - g.lo[a]) / g.h[a], -2e9, 2e9))) + 1, 1, g.n[a]);
  // The averaging sphere has half the longest cell edge as radius. In a crowded cell it shrinks so
  // that about 200 particles remain: 1600 in the cell halve the radius.
  double rho = 0.5 * std::max({g.h[0], g.h[1], g.h[2]});
  const int64_t own = c[0] + g.n[0] * ((c[1] - 1) + g.n[1] * (c[2] - 1));
  const int32_t count = S.ptr_cell[own] - S.ptr_cell[own - 1];
  if (count >= 201) rho *= std::cbrt(200.0 / count);
  // The particle counts itself first, so the division by k is defined even without neighbours.
  int32_t k = 1;
  double sum[3] = {v[0], v[1], v[2]};
  int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor(std::clamp((x[a] - rho - g.lo[a]) / g.h[a], -2e9, 2e9))) + 1, 1, g.n[a]);
    hi[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor(std::clamp((x[a] + rho - g.lo[a]) / g.h[a], -2e9, 2e9))) + 1, 1, g.n[a]);
  }
  for (int64_t iz = lo[2]; iz <= hi[2] && k <= 200; ++iz)
    for (int64_t iy = lo[1]; iy <= hi[1] && k <= 200; ++iy)
      for (int64_t ix = lo[0]; ix <= hi[0] && k <= 200; ++ix) {
        const int64_t b = ix + g.n[0] * ((iy - 1) + g.n[1] * (iz - 1));
        for (int32_t e = S.ptr_cell[b - 1]; e < S.ptr_cell[b] && k <= 200; ++e) {
          const int32_t q = S.cell[e];
          if (q == j) continue;
          const float* xq = A.coord + 4 * (int64_t{q} - 1);
          double d[3] = {xq[0] - x[0], xq[1] - x[1], xq[2] - x[2]};
          // Neighbours behind the plane through the particle normal to the face are left out, as
          // they would mix in flow from the wrong side.
          if (dot3(d, d) > rho * rho || dot3(d, n) <= 0.0) continue;
          for (int a = 0; a < 3; ++a) sum[a] += A.velo[4 * (int64_t{q} - 1) + a];
          ++k;
        }
      }
  for (int a = 0; a < 3; ++a) avg[a] = sum[a] / k;
  // Before the particle's own time tdet the mean flow is taken as zero, which makes the reflection
  // a plain mirror.
  if (rglobal(w::time) < A.tdet[j - 1]) avg[0] = avg[1] = avg[2] = 0.0;
}

void reflect(Arrays& A, Structure& S, const CellGrid& g, int32_t j, double* x, double* v, const GasContact& c) {
  double avg[3];
  flow_average(A, S, g, j, x, v, c.normal, avg);
  const double m = A.mass[j - 1], un = c.un;
  // un is negative. Without mean flow beta equals un and the normal velocity is mirrored. When the
  // gas streams at the face with the same speed, un = -10 and a mean of -10, beta is -5 and the
  // normal motion relative to the face stops.
  const double beta = std::min(un - 0.5 * std::min(dot3(avg, c.normal), 0.0), 0.5 * un);
  double I[3];
  for (int a = 0; a < 3; ++a) {
    v[a] -= 2.0 * beta * c.normal[a];
    // The gap is zero or negative, so this moves the particle back onto the face.
    x[a] -= c.g * c.normal[a];
    I[a] = 2.0 * m * beta * c.normal[a];
  }
  // The kinetic energy lost in the face's frame goes into internal energy. The case with beta = -5
  // adds 50 times the mass, the whole of 0.5 * m * 10^2; the mirrored case adds nothing.
  A.eint[j - 1] = static_cast<float>(std::max(0.0, A.eint[j - 1] + 2.0 * m * beta * (un - beta)));
  // Results go to a second copy behind the first A.n entries. flow_average reads the first copy,
  // so the reflection of one particle does not change the mean flow seen by the next.
  const int64_t T = A.n;
  for (int a = 0; a < 3; ++a) {
    A.coord[4 * (T + j - 1) + a] = static_cast<float>(x[a]);
    A.velo[4 * (T + j - 1) + a] = static_cast<float>(v[a]);
    A.old_coord[4 * (int64_t{j} - 1) + a] = static_cast<float>(x[a]);
  }
  if (c.part >= 1 && c.part <= S.parts) {
    double* rw = row(S, c.part);
    const int o = j <= A.n_air ? 0 : 3;
    for (int a = 0; a < 3; ++a) rw[o + a] += I[a];
    rw[12] += 1.0;
  }
  double* fi = S.face_imp + 6 * (int64_t{c.face} - 1);
  for (int a = 0; a < 3; ++a) fi[2 * a] += I[a];
  if (S.exported.iface && S.exported.iface[c.face - 1] == 1)
    S.exported.rface[10 * (int64_t{c.face} - 1) + 1] -= dot3(I, S.face_norm + 3 * (int64_t{c.face} - 1));
  A.tsearch[j - 1] = 0.0f;
}

// ---------------------------------------------------------------- smoothed-particle contact

// One face a particle touches in a search.
struct SphTouch {
  int32_t face = 0, part = 0;
  // o is the overlap with the contact radius, and ve the face velocity relative to the particle
  // along the normal, positive while the two close in.
  double o = 0.0, n[3] = {}, ve = 0.0;
};

// Soil and smoothed particles against the structure faces with a contact
// radius of their own: every face a particle touches (up to 100) shares one
// penalty force of the deepest overlap, with damping on each face; the
// reaction is booked as face impulses and in the part rows.
void particle_sph_contact(Arrays& A) {
  double& limit = rglobal(w::dt_particle_contact);
  limit = 1e20;
  Structure S = fetch_structure();
  if (S.ascii)
    for (int32_t p = 0; p < S.parts; ++p) S.ascii[20 * int64_t{p} + 13] = 0.0;
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  const double dt = rglobal(w::dt), dt_old = rglobal(w::dt_old), dt_avg = 0.5 * (dt_old + dt);
  const int32_t s0 = A.n_air + A.n_he, s1 = s0 + A.n_soil, last = A.n;
  // This comes before the test for a usable structure, so the smoothed particles get their contact
  // radius of half their radius even in a domain without faces.
  if (t == t0)
    for (int32_t j = s1 + 1; j <= last; ++j) A.crad[j - 1] = 0.5f * A.rad[j - 1];
  if (!S.ok) return;
  std::fill(S.face_imp, S.face_imp + 6LL * S.nf_model, 0.0);
  std::fill(S.cflg, S.cflg + S.nf, 0);
  double vp = 0.0, vn = 0.0;
  for (int32_t p = s0 + 1; p <= last; ++p)
    if (A.leak[p - 1] != 1) vp = std::max(vp, std::sqrt(norm2f(A.velo + 4 * (int64_t{p} - 1))));
  for (int32_t k = 0; k < S.nn; ++k) {
    const int32_t node = S.dnode[S.n0 - 1 + k];
    if (S.node_ext[node - 1] != 1) continue;
    vn = std::max(vn, std::sqrt(dot3(S.velo + 3 * (int64_t{node} - 1), S.velo + 3 * (int64_t{node} - 1))));
  }
  FaceGrid& g = step_grid();
  if (!build_face_grid(A, S, vp + vn, dt_old, g)) return;
  // The grid counts as valid even when no particle follows, because particle_domain_gs then still
  // releases impulses stored on the nodes.
  step_grid_valid() = true;
  if (last <= s0) return;
  const double stiffness = std::fabs(static_cast<double>(A.rdata[18]));
  double& damping = rglobal(w::particle_contact_damping_energy);
  const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
  SphTouch touch[100];
  for (int32_t j = s0 + 1; j <= last; ++j) {
    float* xo = A.old_coord + 4 * (int64_t{j} - 1);
    const float* xs = A.coord + 4 * (int64_t{j} - 1);
    const float* vs = A.velo + 4 * (int64_t{j} - 1);
    const double x[3] = {xs[0], xs[1], xs[2]}, v[3] = {vs[0], vs[1], vs[2]};
    double delta = 0.0;
    if (t != t0) delta = std::sqrt((x[0] - xo[0]) * (x[0] - xo[0]) + (x[1] - xo[1]) * (x[1] - xo[1]) + (x[2] - xo[2]) * (x[2] - xo[2]));
    // The old position is updated before any particle is skipped, so delta measures the motion
    // since the last call for all of them.
    for (int a = 0; a < 3; ++a) xo[a] = xs[a];
    if (A.leak[j - 1] == 1 || A.active[j - 1] == 0) continue;
    float& budget = A.tsearch[j - 1];
    // tsearch is a distance the particle may still travel unsearched. The largest possible
    // approach of the step, with ten percent added, is taken off, and a search follows once
    // nothing is left.
    budget = static_cast<float>(budget - 1.1 * (std::max(vp * dt, delta) + vn * dt_old));
    if (budget > 0.0f) continue;
    const bool soil = j <= s1;
    const double r = A.rad[j - 1], M = A.mass[j - 1];
    double c = A.crad[j - 1], eps = 0.0;
    // A negative radius marks a particle whose contact radius has yet to be fitted to its
    // surroundings, as is done for all at the start time.
    const bool first = c < 0.0;
    if (first) {
      c = -c;
      A.crad[j - 1] = static_cast<float>(c);
    } else if (soil && c < 0.5 * r) {
      // A soil radius that was cut down grows back slowly towards half the particle radius: r = 1
      // and c = 0.2 add 0.00008 per search. The growth enters the overlap limit p below.
      eps = (r - c) * 1e-4;
      c += eps;
      A.crad[j - 1] = static_cast<float>(c);
    }
    const bool initial = first || t == t0;
    const double speed = std::sqrt(dot3(v, v)), rho = std::max(1.5 * speed * dt, 1.5 * delta);
    const double k = stiffness * kPi * r * r;
    // Any particle searched here lowers the step limit, in contact or not, so the step already
    // fits when a contact begins.
    if (k > 0.0) limit = std::min(limit, 0.5 * std::sqrt(M / k));
    const double b = std::max(0.0, outside_box(g, x) - c);
    if (b > 0.0) {
      budget = static_cast<float>(b);
      A.eta[j - 1] = 0.0f;
      continue;
    }
    int32_t ulo[3], uhi[3], lo[3], hi[3];
    bool empty = false;
    for (int a = 0; a < 3; ++a) {
      ulo[a] = static_cast<int32_t>(std::floor(std::clamp((x[a] + std::min(v[a], 0.0) * dt_old - c - g.box[a]) / g.size[a], -2e9, 2e9))) + 1;
      uhi[a] = static_cast<int32_t>(std::floor(std::clamp((x[a] + std::max(v[a], 0.0) * dt_old + c - g.box[a]) / g.size[a], -2e9, 2e9))) + 1;
      lo[a] = std::max(ulo[a], 1), hi[a] = std::min(uhi[a], g.n[a]);
      empty = empty || lo[a] > hi[a];
    }
    const double dblock = block_distance(x, ulo, uhi, g.box, g.size);
    if (empty) {
      budget = static_cast<float>(dblock);
      A.eta[j - 1] = 0.0f;
      continue;
    }
    // The largest overlap accepted as a contact: the last overlap plus what motion and radius
    // growth can have added. Anything deeper is taken for a face on the far side of something.
    const double p = 1.5 * vn * dt + A.eta[j - 1] + rho + eps + 0.001 * r;
    double w = 1e10;
    int32_t count = 0;
    for (int32_t ix = lo[0]; ix <= hi[0]; ++ix)
      for (int32_t iy = lo[1]; iy <= hi[1]; ++iy)
        for (int32_t iz = lo[2]; iz <= hi[2]; ++iz) {
          const int64_t bk = ix + (iy - 1) * nx + (iz - 1) * nxy;
          for (int32_t q = S.ptr_fbuk[bk - 1]; q < S.ptr_fbuk[bk]; ++q) {
            const int32_t entry = S.fbuk[q - 1];
            if (S.cflg[entry - 1] == j) continue;
            S.cflg[entry - 1] = j;
            const int32_t f = S.dface[S.f0 - 1 + entry - 1];
            int32_t nodes[16], type = 0;
            const int32_t n = face_nodes(S, f, nodes, type);
            if (n < 3) continue;
            SphFaceLocation loc;
            particle_sph_face_parloc(S.xyz, x, nodes, type, c, loc);
            double o = c - std::sqrt(loc.m * loc.m + loc.g * loc.g);
            // Behind the face the distance grows with depth, so the overlap is corrected. With c =
            // 1 a particle 0.2 in front overlaps by 0.8, and one 0.2 behind by 1.2 instead of 0.8.
            if (loc.g <= 0.0) o -= 2.0 * loc.g;
            bool contact = false;
            if (initial) {
              if (o > 0.0 && o < c) {
                // An overlap present from the start shrinks the radius to the actual distance
                // instead of making a force, so particles placed close to a face are not thrown
                // off it. With c = 1 and a distance of 0.8 the radius becomes 0.8.
                c -= o;
                w = 0.0;
              } else if (o >= c && o <= p && loc.m < c) {
                contact = true;
              } else {
                w = std::min(w, std::fabs(o));
              }
              A.crad[j - 1] = static_cast<float>(c);
            } else if (o > 0.0 && o <= p && loc.m < c) {
              contact = true;
            } else {
              w = std::min(w, std::fabs(o));
            }
            if (!contact) continue;
            double u[3] = {-v[0], -v[1], -v[2]};
            for (int32_t i = 0; i < n; ++i)
              for (int a = 0; a < 3; ++a) u[a] += loc.sf[i] * S.velo[3 * (int64_t{nodes[i]} - 1) + a];
            // Touches beyond the hundredth are dropped from the force, but w still becomes 0.
            if (count < 100) {
              SphTouch& e = touch[count++];
              e.face = f, e.part = face_part(S, f), e.o = o, e.ve = dot3(u, loc.normal);
              for (int a = 0; a < 3; ++a) e.n[a] = loc.normal[a];
            }
            w = 0.0;
            if (initial) A.crad[j - 1] = static_cast<float>(c);
          }
        }
    if (count == 0) {
      budget = static_cast<float>(std::min(dblock, w));
      A.eta[j - 1] = 0.0f;
      continue;
    }
    double o_max = 0.0, sum = 0.0;
    for (int32_t e = 0; e < count; ++e) o_max = std::max(o_max, touch[e].o), sum += touch[e].o;
    A.eta[j - 1] = static_cast<float>(o_max);
    // Scaling by the sum keeps the total at k times the deepest overlap however many faces share
    // it. Overlaps of 0.3 and 0.1 get 0.225 k and 0.075 k, together 0.3 k.
    const double ks = sum > 0.0 ? k * o_max / sum : 0.0, cd = 0.5 * std::sqrt(M * k);
    float* force = A.force + 4 * (int64_t{j} - 1);
    for (int32_t e = 0; e < count; ++e) {
      const SphTouch& h = touch[e];
      const double F = ks * h.o + cd * h.ve;
      double I[3];
      for (int a = 0; a < 3; ++a) {
        force[a] = static_cast<float>(force[a] + F * h.n[a]);
        I[a] = -dt_avg * F * h.n[a];
      }
      // The damping force works against the relative normal motion.
      damping += dt * cd * h.ve * h.ve;
      double* fi = S.face_imp + 6 * (int64_t{h.face} - 1);
      for (int a = 0; a < 3; ++a) fi[2 * a] += I[a];
      if (S.exported.iface && S.exported.iface[h.face - 1] == 1)
        S.exported.rface[10 * (int64_t{h.face} - 1) + 1] -= dot3(I, S.face_norm + 3 * (int64_t{h.face} - 1));
      if (h.part >= 1 && h.part <= S.parts) {
        double* rw = row(S, h.part);
        const int o = soil ? 6 : 9;
        for (int a = 0; a < 3; ++a) rw[o + a] += I[a];
        rw[12] += 1.0;
        rw[13] = std::max(rw[13], std::fabs(h.o));
      }
    }
    budget = 0.0f;
  }
}

}  // namespace

namespace {

// The model faces of the last face table made for the engine, in its order.
std::vector<int32_t>& table_faces() {
  // The engine returns its impulses in the order of the table it was given, so this list is what
  // leads from an entry back to the model face.
  static std::vector<int32_t> v;
  return v;
}

}  // namespace

// Builds the face table with nodes, types and parts counted from 0. An unusable structure gives
// empty lists and true; false means a face of a type outside 1 to 6, whose number is returned in
// face.
bool contact_face_table(std::vector<int32_t>& nodes, std::vector<int32_t>& type, std::vector<int32_t>& part,
                        int32_t& face) {
  nodes.clear(), type.clear(), part.clear();
  table_faces().clear();
  face = 0;
  const Structure S = fetch_structure();
  if (!S.ok) return true;
  // The faces of the particle coupling definition, exterior now.
  const bool coupled = particle_coupling_requested();
  const auto word = db_segment(ip_face_contact);
  for (int32_t k = 0; k < S.nf; ++k) {
    const int32_t f = S.dface[S.f0 - 1 + k];
    if (f < 1 || f > S.nf_model || S.face_ext[f - 1] == 0) continue;
    if (coupled && (word.count < f || (word(f) & 4) == 0)) continue;
    int32_t fn[16], t = 0;
    const int32_t n = face_nodes(S, f, fn, t);
    if (t < 1 || t > 6) {
      face = f;
      return false;
    }
    // Corner order turned so that its normal points along the face normal.
    const double* a = S.xyz + 3 * (int64_t{fn[0]} - 1);
    const double* b = S.xyz + 3 * (int64_t{fn[1]} - 1);
    const double* c = S.xyz + 3 * (int64_t{fn[2]} - 1);
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double cr[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (dot3(cr, S.face_norm + 3 * (int64_t{f} - 1)) < 0.0) flip_face(fn, t);
    // Each face takes 16 places whatever its type, with -1 in the unused ones.
    for (int32_t i = 0; i < 16; ++i) nodes.push_back(i < n ? fn[i] - 1 : -1);
    type.push_back(t - 1);
    part.push_back(face_part(S, f) - 1);
    table_faces().push_back(f);
  }
  return true;
}

void book_gpu_face_impulses_for_export() {
  const BlastExportFaces b = blast_export_faces();
  if (b.iface == nullptr) return;
  const std::vector<int32_t>& faces = table_faces();
  int32_t n = static_cast<int32_t>(faces.size());
  const double* norm = db_segment(ip_face_norm).ptr;
  if (n > 0 && norm != nullptr) {
    static std::vector<double> impulse;
    // One vector per table face, cleared first so that nothing from an earlier call is booked
    // again.
    impulse.assign(3 * faces.size(), 0.0);
    gpu_particles_contact_face_impulses_(impulse.data(), n);
    // As the host contacts: the impulse along the face's own normal, with
    // its sign.
    for (size_t k = 0; k < faces.size(); ++k) {
      const int32_t f = faces[k];
      if (b.iface[f - 1] != 1) continue;
      b.rface[10 * (int64_t{f} - 1) + 1] -= dot3(impulse.data() + 3 * k, norm + 3 * (int64_t{f} - 1));
    }
  }
  blast_export_function_update();
}

namespace {

// Contact triangles the engine cuts from a face of type t (1 to 6): k^2 from
// a triangle of order k, 2 k^2 from a quadrilateral; and their face-node
// entries.
int64_t face_triangles(int32_t t) {
  // Types 1 and 2 have order 1, types 3 and 4 order 2, types 5 and 6 order 3. A type 5 face gives
  // 9 triangles and a type 6 face 18.
  const int64_t k = (t - 1) / 2 + 1;
  return t % 2 == 1 ? k * k : 2 * k * k;
}
int64_t face_entries(int32_t t) { return face_triangles(t) * face_type_nodes(t); }

// The room the engine's face contact was given at the set-up.
struct FaceRoom {
  int32_t faces = 0, triangles = 0, nodes = 0;
  int64_t entries = 0;
};
// Filled by contact_face_capacity. Until that has run all limits are 0, so hand_faces_to_gpu
// refuses any table that is not empty.
FaceRoom& face_room() {
  static FaceRoom r;
  return r;
}

}  // namespace

bool hand_faces_to_gpu() {
  std::vector<int32_t> nodes, type, part;
  int32_t bad = 0;
  if (!contact_face_table(nodes, type, part, bad)) return false;
  const FaceRoom& room = face_room();
  int64_t triangles = 0, entries = 0;
  for (const int32_t t : type) triangles += face_triangles(t + 1), entries += face_entries(t + 1);
  // The new table must fit the room given at the set-up. All checks come before the hand-over, so
  // a refused table leaves the engine untouched.
  if (static_cast<int64_t>(type.size()) > room.faces || triangles > room.triangles || entries > room.entries) return false;
  for (const int32_t k : nodes)
    if (k >= room.nodes) return false;
  int32_t count = static_cast<int32_t>(type.size());
  gpu_particles_contact_faces_(count, nodes.data(), type.data(), part.data());
  return true;
}

void contact_face_capacity(int32_t& faces, int32_t& triangles, int64_t& entries) {
  faces = triangles = 0, entries = 0;
  const Structure S = fetch_structure();
  if (!S.ok) return;
  // Every face of the domain, exterior now or laid bare later.
  for (int32_t k = 0; k < S.nf; ++k) {
    const int32_t f = S.dface[S.f0 - 1 + k];
    if (f < 1 || f > S.nf_model) continue;
    const int32_t t = S.face_1[6 * (int64_t{f} - 1) + 4];
    if (t < 1 || t > 6) continue;
    ++faces;
    triangles += static_cast<int32_t>(face_triangles(t));
    entries += face_entries(t);
  }
  // The limits are kept so that later tables can be checked against them.
  face_room() = FaceRoom{faces, triangles, S.nn_model, entries};
}

void particle_domain_ss(Arrays& A) {
  // Cleared before any early return, so the gas pass cannot search a grid left from an earlier
  // step.
  step_grid_valid() = false;
  // With contact type 1 the GPU engine runs the particles' contact itself.
  if (iglobal(w::particle_contact_type) == 1) {
    if (iglobal(w::gpu_particles) < 1 && A.rdata[25] >= rglobal(w::time)) particle_sph_contact(A);
    return;
  }
  // The limit starts high and each contact lowers it. With powder burn on, the value already there
  // is kept.
  if (iglobal(w::powder_burn) != 1) rglobal(w::dt_particle_contact) = 1e20;
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  if (A.rdata[25] < t) return;
  Structure S = fetch_structure();
  if (S.ascii)
    for (int32_t p = 0; p < S.parts; ++p)
      for (int k = 13; k < 20; ++k) S.ascii[20 * int64_t{p} + k] = 0.0;
  const double dt = rglobal(w::dt), dt_old = rglobal(w::dt_old), dt_avg = 0.5 * (dt_old + dt);
  if (!S.ok) return;
  std::fill(S.face_imp, S.face_imp + 6LL * S.nf_model, 0.0);
  double& E = rglobal(w::particle_contact_damping_energy);
  if (S.cont_fdn)
    for (int64_t k = 0; k < S.nn_model; ++k) {
      float* c = S.cont_fdn + 3 * k;
      // The work of the last step's damping on the nodes is booked with the present velocities. It
      // must come before the new contacts, which add to the same array.
      E -= dt * (c[0] * S.velo[3 * k] + c[1] * S.velo[3 * k + 1] + c[2] * S.velo[3 * k + 2]);
      c[0] = c[1] = c[2] = 0.0f;
    }
  std::fill(S.cflg, S.cflg + S.nf, 0);
  const int32_t s0 = A.n_air + A.n_he, last = A.n;
  double vp = 0.0, vn = 0.0;
  for (int32_t p = s0 + 1; p <= last; ++p)
    if (A.leak[p - 1] != 1) {
      const float* v = A.velo + 4 * (int64_t{p} - 1);
      vp = std::max(vp, std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]));
    }
  for (int32_t k = 0; k < S.nn; ++k) {
    const int32_t node = S.dnode[S.n0 - 1 + k];
    if (S.node_ext[node - 1] == 0) continue;
    vn = std::max(vn, std::sqrt(dot3(S.velo + 3 * (int64_t{node} - 1), S.velo + 3 * (int64_t{node} - 1))));
  }
  FaceGrid& g = step_grid();
  if (!build_face_grid(A, S, vp + vn, dt_old, g)) return;
  step_grid_valid() = true;
  const bool filling = iglobal(w::erosion_to_particles) == 1;
  const bool filling_contact = filling && iglobal(w::contact_count) > 0;
  const double reach = (vp + vn) * dt_old;
  for (int32_t j = s0 + 1; j <= last; ++j) {
    if (A.leak[j - 1] == 1 || A.active[j - 1] == 0) continue;
    float* xo = A.old_coord + 4 * (int64_t{j} - 1);
    const float* xs = A.coord + 4 * (int64_t{j} - 1);
    const float* vs = A.velo + 4 * (int64_t{j} - 1);
    const double x[3] = {xs[0], xs[1], xs[2]}, v[3] = {vs[0], vs[1], vs[2]};
    double delta = 0.0;
    if (t > t0) delta = std::sqrt((x[0] - xo[0]) * (x[0] - xo[0]) + (x[1] - xo[1]) * (x[1] - xo[1]) + (x[2] - xo[2]) * (x[2] - xo[2]));
    for (int a = 0; a < 3; ++a) xo[a] = xs[a];
    // tsearch is the distance known to be free. While it exceeds the largest possible approach of
    // a step, the particle is skipped and the distance reduced by one and a half times that
    // approach.
    if (!(A.tsearch[j - 1] <= reach)) {
      A.tsearch[j - 1] = static_cast<float>(A.tsearch[j - 1] - 1.5 * reach);
      A.eta[j - 1] = 0.0f;
      continue;
    }
    const double speed = std::sqrt(dot3(v, v)), r = A.rad[j - 1];
    double w = 1e10, D = 0.0, e = 0.0, R[3] = {0, 0, 0};
    int32_t found = 0;
    SoilContact c;
    const int32_t f0 = A.cflg2[j - 1];
    const bool had = f0 != 0;
    // The face touched last is tried first, and a hit saves the bucket search. It must still be
    // exterior.
    if (f0 != 0 && S.face_ext[f0 - 1] != 0) {
      float* fdp = A.cont_fdp + 3 * (int64_t{j} - 1);
      E += 0.5 * dt * (fdp[0] * v[0] + fdp[1] * v[1] + fdp[2] * v[2]);
      fdp[0] = fdp[1] = fdp[2] = 0.0f;
      double m = 0.0, gg = 0.0, nn[3];
      contact_soil(A, S, f0, j, x, v, (speed + S.face_vmax[f0 - 1]) * 2.5 * dt_old, 0.0, found, c, w, m, gg, nn);
      if (!found) {
        A.cflg2[j - 1] = 0;
        // The particle has lost its face. The normal and the amount by which it missed guide the
        // search that follows: R sorts out faces turned the other way, D widens the reach towards
        // neighbours.
        for (int a = 0; a < 3; ++a) R[a] = S.face_norm[3 * (int64_t{f0} - 1) + a];
        D = 1.5 * m + 0.1 * std::max(0.0, -gg);
        if (filling_contact) {
          const float* npene = room(ip_csup_npene, 5LL * S.nn_model);
          int32_t nodes[16], type = 0;
          const int32_t n = face_nodes(S, f0, nodes, type);
          double big = 0.0;
          for (int32_t i = 0; i < n && npene; ++i) big = std::max(big, static_cast<double>(npene[5 * (int64_t{nodes[i]} - 1)]));
          e = 1.5 * big;
        }
      }
    }
    double dblock = 1e20;
    if (!found) {
      const double out = outside_box(g, x);
      if (out > 0.0) {
        dblock = out;
      } else {
        int32_t lo[3], hi[3];
        bucket_range(g, x, v, dt_old, lo, hi, dblock);
        const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
        for (int32_t ix = lo[0]; ix <= hi[0] && !found; ++ix)
          for (int32_t iy = lo[1]; iy <= hi[1] && !found; ++iy)
            for (int32_t iz = lo[2]; iz <= hi[2] && !found; ++iz) {
              const int64_t b = ix + (iy - 1) * nx + (iz - 1) * nxy;
              for (int32_t q = S.ptr_fbuk[b - 1]; q < S.ptr_fbuk[b] && !found; ++q) {
                const int32_t entry = S.fbuk[q - 1];
                if (S.cflg[entry - 1] == j) continue;
                S.cflg[entry - 1] = j;
                const int32_t f = S.dface[S.f0 - 1 + entry - 1];
                const double* nfv = S.face_norm + 3 * (int64_t{f} - 1);
                const double cosr = dot3(nfv, R);
                // After a lost contact, a face looking clearly the other way is passed over, so
                // the particle is not caught by the back of a thin wall. Without a lost face R is
                // zero, the cosine is 0 and no face drops out.
                if (cosr <= -0.2 && !filling) continue;
                double p = t == t0 ? (speed + S.face_vmax[f - 1]) * 1.1 * dt_old + 0.01 * r
                                   : delta + S.face_vmax[f - 1] * 1.1 * dt_old + 0.01 * r;
                double dd[3];
                for (int a = 0; a < 3; ++a) dd[a] = x[a] - S.face_center[3 * (int64_t{f} - 1) + a];
                // Positive when the particle is close enough to the face plane to touch; only then
                // is the full location test worth its cost.
                double sigma = S.face_padding[f - 1] + p + D - std::fabs(dot3(dd, nfv));
                if (cosr < -0.5 && filling) p += e + 0.05 * r, sigma += e + 0.05 * r;
                if (t == t0 || had) sigma += A.eta[j - 1] + 0.01 * r;
                if (sigma <= 0.0) {
                  w = std::min(w, sigma);
                  continue;
                }
                double m = 0.0, gg = 0.0, nn[3];
                contact_soil(A, S, f, j, x, v, p, D, found, c, w, m, gg, nn);
                w = std::min(w, sigma);
              }
            }
      }
    }
    if (found) {
      soil_force(A, S, j, c, dt, dt_avg);
    } else {
      // Without a contact the search is put off by the free distance, bounded by the nearest face
      // and by the sides of the searched block.
      A.tsearch[j - 1] = static_cast<float>(std::min(w, dblock) - 1.5 * reach);
      A.eta[j - 1] = 0.0f;
    }
  }
}

void particle_domain_gs(Arrays& A) {
  // Contact type 1 leaves the gas particles free; the impulses of the
  // smoothed-particle contact load the structure.
  if (iglobal(w::particle_contact_type) == 1) {
    if (iglobal(w::gpu_particles) >= 1 || !step_grid_valid()) return;
    Structure S = fetch_structure();
    if (S.ok) structure_loading(A, S);
    return;
  }
  const double t = rglobal(w::time);
  if (A.rdata[25] < t) return;
  const int32_t ng = A.n_air + A.n_he;
  double c2 = A.rdata[61];
  // Zero means no speed limit.
  if (c2 == 0.0) c2 = 1e20;
  double vg2 = 0.0;
  for (int32_t p = 1; p <= ng; ++p) {
    if (A.leak[p - 1] == 1) continue;
    float* v = A.velo + 4 * (int64_t{p} - 1);
    const double s2 = static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2];
    if (s2 > c2) {
      // Kinetic energy above the limit becomes internal energy. With a squared limit of 100, a
      // squared speed of 400 and mass 1, the particle keeps half its speed and gains 150.
      A.eint[p - 1] = static_cast<float>(A.eint[p - 1] + 0.5 * A.mass[p - 1] * (s2 - c2));
      const double f = std::sqrt(c2 / s2);
      for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] * f);
    }
    vg2 = std::max(vg2, std::min(s2, c2));
  }
  Structure S = fetch_structure();
  if (!S.ok) return;
  const double dt_old = rglobal(w::dt_old);
  const int64_t T = A.n;
  // The search needs the buckets that particle_domain_ss sorted in this step, so the soil pass has
  // to run first.
  if (ng >= 1 && step_grid_valid() && S.ptr_cell && S.cell) {
    for (int32_t j = 1; j <= ng; ++j)
      for (int a = 0; a < 4; ++a) {
        // The copy behind the first A.n entries takes the changes of this pass; the originals stay
        // as they were until the copy back after the loop.
        A.coord[4 * (T + j - 1) + a] = A.coord[4 * (int64_t{j} - 1) + a];
        A.velo[4 * (T + j - 1) + a] = A.velo[4 * (int64_t{j} - 1) + a];
      }
    CellGrid cg;
    sort_cells(A, S, cg);
    std::fill(S.cflg, S.cflg + S.nf, 0);
    double vn = 0.0;
    for (int32_t k = 0; k < S.nn; ++k) {
      const int32_t node = S.dnode[S.n0 - 1 + k];
      if (S.node_ext[node - 1] != 1 || S.node_free[node - 1] != 0) continue;
      vn = std::max(vn, std::sqrt(dot3(S.velo + 3 * (int64_t{node} - 1), S.velo + 3 * (int64_t{node} - 1))));
    }
    const bool filling = iglobal(w::erosion_to_particles) == 1;
    const double vg = std::sqrt(vg2), reach = (vg + vn) * dt_old;
    const double C = 1.1 * reach * (filling ? 2.0 : 1.0);
    const FaceGrid& g = step_grid();
    const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
    for (int32_t j = 1; j <= ng; ++j) {
      if (A.leak[j - 1] != 0) continue;
      double w = 1e10, best = 0.0;
      FaceList old, now;
      int32_t* stored = A.nearface + 20 * (int64_t{j} - 1);
      for (int k = 0; k < 20; ++k) {
        // The former near faces are packed into old and the stored list is cleared. A particle
        // skipped below therefore starts its next search with an empty list.
        if (stored[k] != 0) old.e[old.q++] = stored[k];
        stored[k] = 0;
      }
      double x[3], v[3];
      for (int a = 0; a < 3; ++a) x[a] = A.coord[4 * (T + j - 1) + a], v[a] = A.velo[4 * (T + j - 1) + a];
      float* xo = A.old_coord + 4 * (int64_t{j} - 1);
      // Distance used up in this step, from the fastest node and the particle's own motion with a
      // fifth added. It is taken off tsearch on each path that puts the search off.
      double Ab = vn * dt_old + 1.2 * std::sqrt((x[0] - xo[0]) * (x[0] - xo[0]) + (x[1] - xo[1]) * (x[1] - xo[1]) + (x[2] - xo[2]) * (x[2] - xo[2]));
      if (filling) Ab *= 1.5;
      for (int a = 0; a < 3; ++a) xo[a] = static_cast<float>(x[a]);
      if (reach < A.tsearch[j - 1]) {
        A.tsearch[j - 1] = static_cast<float>(A.tsearch[j - 1] - Ab);
        continue;
      }
      const double out = std::max(0.0, outside_box(g, x) - reach);
      if (out > 0.0) {
        A.tsearch[j - 1] = static_cast<float>(out - Ab);
        continue;
      }
      int32_t lo[3], hi[3];
      double dblock = 1e20;
      bucket_range(g, x, v, dt_old, lo, hi, dblock);
      int32_t found = 0;
      GasContact c;
      for (int32_t ix = lo[0]; ix <= hi[0]; ++ix)
        for (int32_t iy = lo[1]; iy <= hi[1]; ++iy)
          for (int32_t iz = lo[2]; iz <= hi[2]; ++iz) {
            const int64_t b = ix + (iy - 1) * nx + (iz - 1) * nxy;
            for (int32_t q = S.ptr_fbuk[b - 1]; q < S.ptr_fbuk[b]; ++q) {
              const int32_t entry = S.fbuk[q - 1];
              if (S.cflg[entry - 1] == j) continue;
              S.cflg[entry - 1] = j;
              const int32_t f = S.dface[S.f0 - 1 + entry - 1];
              double dd[3];
              for (int a = 0; a < 3; ++a) dd[a] = x[a] - S.face_center[3 * (int64_t{f} - 1) + a];
              const double d = std::fabs(dot3(dd, S.face_norm + 3 * (int64_t{f} - 1)));
              if (C + S.face_padding[f - 1] - d > 0.0)
                contact_gas(S, f, x, v, Ab, C, old, now, best, found, c, w);
              else
                w = std::min(w, d - S.face_padding[f - 1]);
            }
          }
      int reflections = 0;
      if (found) {
        reflect(A, S, cg, j, x, v, c);
        ++reflections;
        const double first[3] = {c.normal[0], c.normal[1], c.normal[2]};
        int32_t again = 0;
        GasContact c2nd;
        double best2 = 0.0, w2 = 1e10;
        FaceList scratch;
        // In a corner the first reflection can leave the particle behind another face. The faces
        // it was behind are tried with the new position and velocity, and now serves as the list
        // of known faces.
        for (int32_t k = 0; k < now.q; ++k) {
          if (now.e[k] >= 0) continue;
          int32_t f2 = 0;
          GasContact cand;
          contact_gas(S, -now.e[k], x, v, Ab, C, now, scratch, best2, f2, cand, w2);
          // A face nearly parallel to the first is not reflected from again, since it would
          // reverse the same motion twice.
          if (f2 && dot3(cand.normal, first) <= 0.9) {
            again = 1;
            c2nd = cand;
          }
        }
        if (again) {
          reflect(A, S, cg, j, x, v, c2nd);
          ++reflections;
        }
      }
      for (int k = 0; k < now.q; ++k) stored[k] = now.e[k];
      // After two reflections the particle sits in a corner and is searched again next step;
      // otherwise the free distance decides.
      if (reflections < 2) A.tsearch[j - 1] = static_cast<float>(std::min(w, dblock) - Ab);
      else A.tsearch[j - 1] = 0.0f;
    }
    for (int32_t j = 1; j <= ng; ++j)
      for (int a = 0; a < 3; ++a) {
        A.coord[4 * (int64_t{j} - 1) + a] = A.coord[4 * (T + j - 1) + a];
        A.velo[4 * (int64_t{j} - 1) + a] = A.velo[4 * (T + j - 1) + a];
        // The old position becomes the reflected one, so the correction does not count as motion
        // in the next step.
        A.old_coord[4 * (int64_t{j} - 1) + a] = A.coord[4 * (int64_t{j} - 1) + a];
      }
  }
  // Loading runs even without gas particles, as it also releases the impulses the soil contacts
  // booked in this step.
  structure_loading(A, S);
}

namespace {

// Rows of particle_contact.out: one per part of the domain's entity and the
// total.
void particle_domain_output_contact() {
  if (iglobal(w::pdomain_present) != 1) return;
  const int32_t parts = iglobal(w::part_count);
  const int32_t* plist = room(ip_pdomain_plist, parts);
  const double* ascii = room(ip_pdomain_ascii, 20LL * parts);
  if (!plist || !ascii) return;
  const double t = rglobal(w::time);
  double sums[12] = {}, P = 0.0, f[6] = {};
  // The 22 columns are three impulse sums, twelve impulses by particle kind, the deepest
  // penetration and six force components.
  std::vector<double> vals(22);
  for (int32_t i = 0; i < parts; ++i) {
    if (plist[i] == 0) continue;
    const double* d = ascii + 20 * int64_t{i};
    vals[0] = d[0] + d[3] + d[6] + d[9];
    vals[1] = d[1] + d[4] + d[7] + d[10];
    vals[2] = d[2] + d[5] + d[8] + d[11];
    for (int k = 0; k < 12; ++k) vals[3 + k] = d[k], sums[k] += d[k];
    for (int k = 0; k < 7; ++k) vals[15 + k] = d[13 + k];
    // The total row takes the largest penetration over the parts, while impulses and forces are
    // added up.
    P = std::max(P, d[13]);
    for (int k = 0; k < 6; ++k) f[k] += d[14 + k];
    korvane::ascii_write_line(kContactUnit, korvane::fortran_write("(e13.6,i10)", t, plist[i]) +
                                                korvane::fortran_list("(22e13.5)", vals));
  }
  vals[0] = sums[0] + sums[3] + sums[6] + sums[9];
  vals[1] = sums[1] + sums[4] + sums[7] + sums[10];
  vals[2] = sums[2] + sums[5] + sums[8] + sums[11];
  for (int k = 0; k < 12; ++k) vals[3 + k] = sums[k];
  vals[15] = P;
  for (int k = 0; k < 6; ++k) vals[16 + k] = f[k];
  // Part number 0 marks the total row.
  korvane::ascii_write_line(kContactUnit, korvane::fortran_write("(e13.6,i10)", t, int32_t{0}) +
                                              korvane::fortran_list("(22e13.5)", vals));
}

// The constant exists for its initialiser, which enters the row writer during static
// initialisation.
const bool g_contact_rows = [] {
  korvane::ascii_row_writers().particle_domain_output_contact = &particle_domain_output_contact;
  return true;
}();

}  // namespace

}  // namespace pdomain
