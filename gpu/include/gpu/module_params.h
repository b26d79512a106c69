#pragma once

// Records the entry points hand, by value and unchanged, to the nodal,
// conjugate-gradient, contact, polygon, gas-grid, particle and
// vulnerable-area modules. Fields are in declaration order; pointer fields
// view data-store segments or caller arrays and are never owned.

#include <cstdint>

// ------------------------------------------------------------ nodal update
struct TimeIntegrationInitParam {
  const std::int32_t* split_ptr;
  const std::int32_t* split_list;
  const std::int32_t* jcon_free;
  const std::int32_t* jcon_node;
  const std::int32_t* node_rigid;
  const std::int32_t* icon1;
  const std::int32_t* icon2;
  const double* rcon2;
  const std::int32_t* jcon1;
  const std::int32_t* jcon2;
  const double* scon2;
  const std::int32_t* symm_plane_node;
  const double* symm_plane_dir;
  const double* symm_plane_coord;
  std::int32_t num_nodes;
  std::int32_t num_ties;
  std::int32_t num_levels;
  std::int32_t petrify_on;
  std::int32_t host_velocity;
  std::int32_t damping_on;
  std::int32_t damper_on;
  std::int32_t num_tied_entries;
  std::int32_t contact_layers;
  std::int32_t num_split_groups;
  std::int32_t sms_on;
  std::int32_t extra_mass_on;
  std::int32_t rebar_force_on;
  std::int32_t symm_plane_on[3];
  double v_max;
};

struct AccelerationSetupParam {
  const std::int32_t* node_free;
  const float* csup_force;
  const double* node_eforce;
  const double* node_dforce;
  const double* node_jforce;
  const double* node_mforce;
  const double* node_cforce;
};

struct AccelerationParam {
  const std::int32_t* jcon_ptr_free;
  const std::int32_t* jcon_ptr_node;
  const std::int32_t* split_list;
  const std::int32_t* split_idata;
  const std::int32_t* merge_n2f;
  double* merge_rfail;
  const double* node_mass;
  const double* node_addmass;
  const double* node_vecmass;
  const float* csup_addmass;
  double* node_acc;
  double* node_force;
  double* mass_out;
  std::int32_t split_changed;
  std::int32_t contact_mass_on;
};

struct TimeintParam {
  std::int32_t* limit_hit;
  const std::int32_t* jcon_ptr_free;
  const std::int32_t* jcon_ptr_node;
  const std::int32_t* node_bc;
  const std::int32_t* petrify_node;
  std::int32_t* merge_n2f;
  const double* node_acc;
  double* node_velo;
  double* node_coord;
  double* node_old_coord;
  const double* petrify_coord;
  double* node_eforce;
  double* node_dforce;
  double* node_mforce;
  double* external_work;
  double* damping_work;
  double* limit_energy;
  double* node_vabs;
  double v_max;
  double dt_prev;
  double dt;
  std::int32_t petrify_changed;
  std::int32_t coord_changed;
};

// ------------------------------------------------------------ selective mass scaling
struct ConjugateInitParam {
  const float* values;
  const std::int32_t* rowStart;
  const std::int32_t* columns;
  std::int32_t nonZeros;
  std::int32_t dofCount;
};

struct ConjugateRuntimeParam {
  double* solution;
  const double* rightHandSide;
  const std::int32_t* mask;
};

// ------------------------------------------------------------ contact and polygons
struct PolygonInitParam {
  std::int32_t global255;
  std::int32_t nodeCount;
  std::int32_t faceCount;
  std::int32_t polygonCount;
  std::int32_t global557;
  std::int32_t penetrationLength;
  std::int32_t global524;
  const std::int32_t* csup_conn;
  const std::int32_t* csup_edge;
  const std::int32_t* csup_gpu_part;
  const std::int32_t* csup_face;
  const std::int32_t* face_1;
  const std::int32_t* part_matid;
  const std::int32_t* mat_type;
  const float* csup_parloc;
  const float* csup_tthick;
};

struct ContactInitParam {
  std::int32_t global255;
  std::int32_t nodeCount;
  std::int32_t faceCount;
  std::int32_t polygonCount;
  std::int32_t global557;
  std::int32_t penetrationLength;
  std::int32_t global524;
  const std::int32_t* csup_conn;
  const std::int32_t* csup_edge;
  const std::int32_t* csup_gpu_part;
  const std::int32_t* csup_face;
  const std::int32_t* face_1;
  const std::int32_t* csup_ptr_pene;
  const float* csup_parloc;
  const double* csup_xi;
  const float* csup_pthick;
  // Two mesh edges per point; a negative second marks a point on a shell's
  // free edge. May be null.
  const std::int32_t* csup_p2e = nullptr;
};

struct PolygonSetupParam {
  const std::int32_t* csup_element;
  const std::int32_t* face_ext;
  const float* csup_gpu_pene;
};

struct ContactPreParam {
  float* csup_force;
  float* csup_gpu_dist;
  float* csup_norm;
  float* csup_slide;
  const std::int32_t* face_ext;
  double* pointCoord;
  double* pointCoordPrev;
  double* csup_rdat;
  double* travelDistance;
  std::int32_t forceSearch;
  std::int32_t* searchRequested;
  double maxVelocity;
  double timeStep;
};

struct ContactParam {
  std::int32_t* csup_gpu_coll;
  float* csup_gpu_gauss;
  std::int32_t* csup_active;
  const std::int32_t* csup_conn;
  std::int32_t* csup_gpu_nactive;
  const double* node_coord;
  float* csup_norm;
  const std::int32_t* csup_element;
  float searchDistance;
  std::int32_t* numCollisions;
  std::int32_t* flaggedTrianglesRef;
  std::int32_t forceSearch;
  double timeStep;
  double time;
  // Per contact point: the triangle it was last in contact with (0: none).
  const std::int32_t* csup_mtri = nullptr;
};

// ------------------------------------------------------------ gas grid
struct CfdInitParam {
  float* cfd_rdata;
  std::int32_t* cfd_idata;
  std::int32_t* cfd_block;
  float* cfd_densg;
  float* cfd_pres;
  float* cfd_enrg;
  float* cfd_prop;
  float* cfd_ohm;
  float* cfd_eoff;
  float* cfd_tdet;
  float* cfd_eta;
  float* cfd_velo;
  float* cfd_dbuf;
  float* cfd_ebuf;
  float* cfd_imperm;
  std::int32_t* cfd_pint_type;
  std::int32_t* pdomain_leak;
  float* pdomain_coord;
  std::int32_t zero;
  std::int32_t global145;
};

// One gas step (Part of the gas step driver): the host arrays exchanged on
// the step, the energy words and results it writes, and its values.
struct CfdParam {
  std::int32_t* cfd_block;
  float* cfd_ohm;
  float* cfd_eoff;
  float* cfd_tdet;
  float* cfd_densg;
  float* cfd_enrg;
  float* cfd_dbuf;
  float* cfd_ebuf;
  float* cfd_imperm;
  double* chemicalEnergy;  // decreased by the energy released in the step
  double* boundaryEnergy;  // increased by the energy that left the grid
  double* internalEnergy;  // set
  double* kineticEnergy;   // set
  double* stableStep;      // set to the new stable gas step
  float* maxSoundSpeed;
  float* maxSpeed;
  float dt;
  float time;
  float ambientDensity100;
  std::int32_t geometryCountdown;  // 0: the geometry was updated on this gas step
  float energyFactor;
  float ambientPressure;
};

struct CfdPressureParam {
  float* cfd_ebuf;
  float* pdomain_surfpres;
  float* pdomain_force;
  float timeStep;
  float value;
  double* handed;  // out: the energy the call put into the gas's energy buffer
};

struct CfdDataParam {
  float* density;
  float* pressure;
  float* velocity;
  float* eta;
  float* energy;
  float* gridSums;
  std::int32_t wait;
};

struct CfdDatabaseDataParam {
  float* cfd_prop;
};

// ------------------------------------------------------------ particles
struct ParticlesInitParam {
  std::int32_t global2999, global151, global163, global19;
  std::int32_t polygonCount, faceCount, nodeCount, partCount;
  std::int32_t global3270;
  float global11530;
  std::int32_t pdomainWord38;
  const float* pdomainReals1to6;
  const float* pdomainReals10to12;
  const std::int32_t* pdomainInts20to25;
  const std::int32_t* globals165to167;
  std::int32_t global1085plus1078;
  std::int32_t* pdomain_ipart;
  std::int32_t* pdomain_isph;
  double* mat_parm;
  std::int32_t* pdomain_leak;
  std::int32_t* pdomain_cparm;
  float* pdomain_coord;
  float* pdomain_xi;
  const float* pdomainReals18to19;
  float* pdomain_cmat_soil;
  float* pdomain_cmat_sph;
  float* pdomain_reactant;
  float* pdomain_oxygen;
  float* pdomain_relrate;
  float* pdomain_threshold;
  float* pdomain_pres;
  const float* pdomain_dens;  // kernel sums of the smoothed particles (from the first one)
  float* pdomain_stress;
  float* pdomain_hist;
  std::int32_t* lc_idat;
  double* lc_val;
  // The module state a dump carried over (see Particles::saveState); null
  // or unmarked for a run from the start.
  const std::int32_t* pdomain_igpu;
  const float* pdomain_astress;
  const float* pdomain_norm;
  // The face contact's state of the dump (Particles::contactStateWords
  // 32-bit words), null without one.
  const std::int32_t* pdomain_cstate;
  std::uint64_t pdomain_cstate_words;
  // Structure faces the particles touch (contact type 1): 16 nodes per face
  // counted from 0 (-1 beyond its node count), the face type (0 triangle,
  // 1 quadrilateral) and the part counted from 0.
  std::int32_t contactFaceCount;
  const std::int32_t* contactFaceNodes;
  const std::int32_t* contactFaceType;
  const std::int32_t* contactFacePart;
  // Room for the faces the particles may touch later in the run (faces
  // laid bare by erosion join, eroded ones drop out): faces and contact
  // triangles; below the set-up's own counts these count for nothing.
  std::int32_t contactFaceCapacity, contactTriangleCapacity;
  std::int64_t contactEntryCapacity;  // face-node entries of those triangles
};

// The per-step record of the particle step: words 0 to 49 are the host
// arrays and result words of the solver core (see Particles).
struct ParticlesPpCollisionParam {
  void* arrays[50];
  double dt;
  double dtPrevious;
  double time;
  std::int32_t stepFlag, hostAdded, surfaceChanged;
  double impulseSmoothing;
  std::int32_t powderBurn;
  float speedCapContinuum;
  float speedCapGas;
};


