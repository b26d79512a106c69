// Data of the contact pass: element 1 of every segment the pass reads or
// writes, fetched once per step on the main thread before the pass runs.
#pragma once

#include <cstdint>
#include <vector>

namespace contact_detail {

// What a contact point carries from step to step beside its penetration,
// offset, stick vector and masters (segments of their own): words of the store
// segment ip_csup_pstate, kPointStateWords reals per point, sized and cleared
// with the points at set-up. Living in the store, they go into every store
// dump with the heaps and come back whole in a continued run. Per-point state
// of the pass is added as a word of this table and nowhere else: the pass
// keeps none in variables of its own, which a continued run would start
// afresh.
enum PointStateWord : int {
  // A face corner: what it pushed by at its last evaluation, the energy it
  // handed over to its face's points and holds for taking back, its contact.
  ps_corner_push,
  ps_corner_held,
  ps_corner_contact,
  // The energy the point's normal spring held at its last evaluation in
  // contact, and its contact. Whether the face it was in contact with has let
  // it go this step still compressed, the point behind it but out of contact
  // (beside the body at a convex edge, as the plate's points a block's edge
  // passes over; past the face's band; deeper than the face takes it): 0, or
  // the energy the spring holds against that face now, no more than it held
  // (a least positive value where that is none). Such a spring gives back
  // nothing: dropped, what it held is dissipated; caught by another face of
  // the contact in the same step, what it holds there less is.
  ps_spring_energy,
  ps_spring_contact,
  ps_spring_let_go,
  // The force per unit depth the point's spring was caught with (0: the
  // point holds no spring): a spring held from one step to the next keeps
  // it, so that what it stores is the work of its own force.
  ps_spring_stiffness,
  kPointStateWords
};

struct PassData {
  double *xf = nullptr, *xf0 = nullptr, *xc = nullptr, *xc0 = nullptr;
  const int32_t* xf_slot = nullptr;  // ip_csup_xf_ptr: the faces' rows in xf, xf0
  const double* x = nullptr;
  const double* x_initial = nullptr;
  const double* face_temperature = nullptr;
  const double *xi = nullptr, *qw = nullptr;
  int32_t *conn = nullptr, *face = nullptr, *part = nullptr, *active = nullptr, *ptr = nullptr, *element = nullptr,
          *edge = nullptr, *master = nullptr, *mark = nullptr, *coll = nullptr, *p2e = nullptr, *p2p = nullptr,
          *exclude = nullptr, *face_ext = nullptr, *face_1 = nullptr, *idat = nullptr;
  double* rdat = nullptr;
  float *norm = nullptr, *h[3] = {}, *parloc = nullptr, *wtri = nullptr, *tthick = nullptr, *pthick = nullptr,
        *dens = nullptr, *crv = nullptr, *dt = nullptr, *tdisp = nullptr, *dmin = nullptr, *dist = nullptr,
        *pene = nullptr, *offset = nullptr, *fvec = nullptr, *force = nullptr, *npene = nullptr, *ndisp = nullptr,
        *mscale = nullptr, *addmass = nullptr, *pstiff = nullptr, *face_cforce = nullptr, *face_val = nullptr;
  int64_t face_val_count = 0;
  double *face_area = nullptr, *part_rdata = nullptr, *node_mass = nullptr;
  const int32_t *node_merge = nullptr, *merge_n2f = nullptr;
  // Material index of each part and type of each material.
  const int32_t *part_matid = nullptr, *mat_type = nullptr;
  int32_t nmat = 0;
  const int32_t* edge_1 = nullptr;
  // Exterior neighbour face across each face edge (four per face).
  const int32_t* face_neigh = nullptr;
  const double *edge_sharp = nullptr, *node_norm = nullptr;
  // Symmetry planes: the code of each node (null without planes) and the
  // planes' normals.
  const int32_t* symm_code = nullptr;
  const double* symm_dir = nullptr;
  // GPU path: heights, teleport marks, sticking masters with their records,
  // last masters, the search records, the previous node coordinates.
  const double* x_old = nullptr;
  // Node velocities (the first step's travel of the reach).
  const double* v = nullptr;
  float *slide = nullptr, *sclad = nullptr, *gauss = nullptr;
  int32_t *teleport = nullptr, *iclad = nullptr, *mtri = nullptr;
  // kPointStateWords words per point (null when the segment is not sized).
  double* pstate = nullptr;
  int64_t nn = 0, nf = 0, npoints = 0;
  int32_t np = 0, nc = 0, ntri = 0, slots = 0;
  double time = 0, dt_step = 0, target_dt = 0;
  bool first_step = false;
  // A relaxation run (*CONTACT_PENETRATION_RELAXATION): its points that
  // start behind their partner are pushed out.
  bool relaxing = false;
  // The model's surfaces changed since the pass before (elements eroded or
  // split): faces may have left the contact surface.
  bool surfaces_changed = false;
};

// Results of a pass kept apart from the shared data until the join.
struct ContactScratch {
  std::vector<double> heat;  // dissipated energy per face
  bool mass_scaling_requested = false;
};

PassData pass_data();
// Whether point xp, behind master triangle r (of face fr, outward normal nm),
// lies beyond one of r's edges that is an edge of its face, where the
// exterior face across it folds away from r by more than the edge angle
// (edge_sin: its sine), and in front of that neighbour face: beside the body
// at a convex edge (a block's rim with the partner bulging up along its
// side), not in it. Across a flat or hollow edge a point behind r stays
// behind the neighbour too, and a point in the body near a convex edge
// projects onto one of the two faces. The neighbour's plane is taken through
// the edge, square to it; coordinates are the current ones.
// edge (when given) receives the corner of r opposite that edge.
bool beside_convex_edge(const PassData& d, int32_t r, int32_t fr, double edge_sin, const double* nm,
                        const double* xp, int* edge = nullptr);
// Whether point xp, beside the body at a convex edge of master triangle r
// (see beside_convex_edge), lies within reach (the contact's thickness) of
// that edge and on the outer side of r: a shell's contact surface rounds the
// edge there. n receives the unit direction from the edge to the point, gap
// the penetration (reach less the distance; also, negative, for a point
// beside the edge out of reach) and l r's coordinates of the
// edge point nearest the point.
bool on_rounded_edge(const PassData& d, int32_t r, int32_t fr, double edge_sin, const double* nm, const double* xp,
                     double reach, double* n, double& gap, double* l);
// Whether part p (internal index) is of the rigid material.
inline bool part_is_rigid(const PassData& d, int32_t p) {
  const int32_t m = d.part_matid[p - 1];
  return m >= 1 && m <= d.nmat && d.mat_type[m - 1] == 4;
}
void csup_cpu_pass(const PassData& d, ContactScratch& s);
// The pass of the GPU contact path over the ranked GPU results.
void csup_gpu_pass(const PassData& d, ContactScratch& s);

}  // namespace contact_detail

double part_density_of(int32_t part);
