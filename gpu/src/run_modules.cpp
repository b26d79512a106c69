// Entry points of the nodal update, the selective-mass-scaling solver and
// the module creation of contact, polygons, particles, gas grid and
// vulnerable area. Each packs its arguments into the module's record and
// does nothing while no engine exists.
#include <cstdio>
#include <string>

#include "gpu/gpu_entry.h"
#include "gpu/gpu_error.h"
#include "gpu/korvane_solver.h"
#include "gpu/time_integration.h"

extern "C" void gpu_time_integration_create_(
    int32_t* split_ptr, int32_t* split_list, int32_t* jcon_free, int32_t* jcon_node, int32_t* node_rigid,
    int32_t* icon1, int32_t* icon2, double* rcon2, int32_t* jcon1, int32_t* jcon2, double* scon2,
    int32_t* symm_plane_node, double* symm_plane_dir, double* symm_plane_coord, int32_t& nodes, int32_t& ties,
    int32_t& levels, int32_t& petrify, int32_t& rebars, int32_t& damping, int32_t& dampers, int32_t& tiedEntries,
    int32_t& contacts, int32_t& splitGroups, int32_t& sms, int32_t& extraMass, int32_t& rebarContact,
    int32_t& plane1, int32_t& plane2, int32_t& plane3, double& velocityCap) {
  if (!korvane_solver) return;
  const TimeIntegrationInitParam p{split_ptr,  split_list, jcon_free, jcon_node, node_rigid,   icon1,
                                   icon2,      rcon2,      jcon1,     jcon2,     scon2,        symm_plane_node,
                                   symm_plane_dir, symm_plane_coord, nodes, ties, levels, petrify, rebars, damping,
                                   dampers,    tiedEntries, contacts, splitGroups, sms,        extraMass,
                                   rebarContact, {plane1, plane2, plane3}, velocityCap};
  korvane_solver->createTimeIntegration(p);
}

extern "C" void gpu_acceleration_setup_(int32_t* node_free, float* csup_force, double* eforce, double* dforce,
                                        double* jforce, double* mforce, double* cforce) {
  if (!korvane_solver) return;
  korvane_solver->runAccelerationSetup(AccelerationSetupParam{node_free, csup_force, eforce, dforce, jforce, mforce,
      cforce});
}

extern "C" void gpu_acceleration_run_(int32_t* jcon_ptr_free, int32_t* jcon_ptr_node, int32_t* split_list,
                                      int32_t* split_idata, int32_t* merge_n2f, double* merge_rfail, double* mass,
                                      double* addmass, double* vecmass, float* csup_addmass, double* acc,
                                      double* force, double* eff_mass, int32_t& splitChanged, int32_t& contactMass) {
  if (!korvane_solver) return;
  korvane_solver->runAcceleration(AccelerationParam{jcon_ptr_free, jcon_ptr_node, split_list, split_idata, merge_n2f,
                                                    merge_rfail, mass, addmass, vecmass, csup_addmass, acc, force,
                                                    eff_mass, splitChanged, contactMass});
}

extern "C" void gpu_time_integration_run_(int32_t& flag, int32_t* jcon_ptr_free, int32_t* jcon_ptr_node,
                                          int32_t* node_bc, int32_t* petrify_node, int32_t* merge_n2f, double* acc,
                                          double* velo, double* coord, double* old_coord, double* petrify_coord,
                                          double* eforce, double* dforce, double* mforce, double& externalWork,
                                          double& dampingEnergy, double& capEnergy, double* vabs, double& cap,
                                          double& dtOld, double& dt, int32_t& petrifyChanged, int32_t& coordChanged) {
  if (!korvane_solver) return;
  korvane_solver->runTimeIntegration(TimeintParam{&flag, jcon_ptr_free, jcon_ptr_node, node_bc, petrify_node,
                                                  merge_n2f, acc, velo, coord, old_coord, petrify_coord, eforce,
                                                  dforce, mforce, &externalWork, &dampingEnergy, &capEnergy, vabs, cap,
                                                  dtOld, dt, petrifyChanged, coordChanged});
}

extern "C" void gpu_conjugate_create_(float* values, int32_t* rows, int32_t* columns, int32_t& nonZeros,
                                      int32_t& dofCount) {
  if (!korvane_solver) return;
  korvane_solver->createConjugateGradient(ConjugateInitParam{values, rows, columns, nonZeros, dofCount});
}

extern "C" void gpu_conjugate_run_(double* solution, double* rightHandSide, int32_t* mask) {
  if (!korvane_solver) return;
  korvane_solver->runConjugateGradient(ConjugateRuntimeParam{solution, rightHandSide, mask});
}

extern "C" void gpu_set_mass_matrix_val_(float* values) {
  if (!korvane_solver) return;
  korvane_solver->setMassMatrixVal(values);
}

extern "C" void gpu_polygon_create_(int32_t& global255, int32_t& nodes, int32_t& faces, int32_t& polygons,
                                    int32_t& global557, int32_t* ptr_pene, int32_t& global524, int32_t* conn,
                                    int32_t* edge, int32_t* gpu_part, int32_t* face, int32_t* face_1,
                                    int32_t* part_matid, int32_t* mat_type, float* parloc, float* tthick) {
  if (!korvane_solver) return;
  const int32_t pene = ptr_pene ? ptr_pene[polygons] - 1 : 0;
  korvane_solver->createPolygon(PolygonInitParam{global255, nodes, faces, polygons, global557, pene, global524, conn,
                                                 edge, gpu_part, face, face_1, part_matid, mat_type, parloc, tthick});
}

extern "C" void gpu_contact_create_(int32_t& global255, int32_t& nodes, int32_t& faces, int32_t& polygons,
                                    int32_t& global557, int32_t* ptr_pene, int32_t& global524, int32_t* conn,
                                    int32_t* edge, int32_t* gpu_part, int32_t* face, int32_t* face_1, float* parloc,
                                    double* xi, float* pthick, int32_t* p2e) {
  if (!korvane_solver) return;
  const int32_t pene = ptr_pene ? ptr_pene[polygons] - 1 : 0;
  korvane_solver->createContact(ContactInitParam{global255, nodes, faces, polygons, global557, pene, global524, conn,
                                                 edge, gpu_part, face, face_1, ptr_pene, parloc, xi, pthick, p2e});
}

extern "C" void gpu_particles_create_(const ParticlesInitParam* record) {
  if (!korvane_solver || !record) return;
  korvane_solver->createParticles(*record);
}

extern "C" void gpu_cfd_create_(const CfdInitParam* record) {
  if (!korvane_solver || !record) return;
  korvane_solver->createCfd(*record);
}

extern "C" bool gpu_vaa_create_(const VaaInitParam* record) {
  if (!korvane_solver || !record) return false;
  korvane_solver->createVaa(*record);
  return true;
}

extern "C" int gpu_vaa_run_(const VaaParam* record) {
  if (!korvane_solver || !record) return -1;
  return korvane_solver->runVaa(*record);
}

bool gpu_conjugate_ready() {
  return korvane_solver != nullptr && korvane_solver->conjugateGradientModule() != nullptr &&
         korvane_solver->conjugateGradientDeviceId() >= 0;
}

bool gpu_time_integration_ready() {
  return korvane_solver != nullptr && korvane_solver->timeIntegrationModule() != nullptr &&
         korvane_solver->timeIntegrationDeviceId() >= 0;
}

void gpu_set_force_reset_hook(void (*hook)()) { TimeIntegration::setForceResetHook(hook); }
void gpu_set_model_error_hook(void (*hook)(int, int)) { gpu::setModelErrorHook(hook); }
void gpu_set_contact_node_hook(void (*hook)(int)) { gpu::setContactNodeHook(hook); }

// ---------------------------------------------------------------------------
// Per-step operations of the contact, polygon, gas-grid, particle and
// vulnerable-area modules (the engine holds none of them in this build, so
// these return after the engine's checks).

extern "C" void gpu_contact_pre_(float* force, float* distance, float* normal, float* slide, int32_t* face_ext,
                                 double* coord, double* coordPrev, double* rdat, double& travelDistance,
                                 int32_t& forceSearch, int32_t& searchRequested, double& maxVelocity,
                                 double& timeStep) {
  if (!korvane_solver) return;
  korvane_solver->runContactPre(ContactPreParam{force, distance, normal, slide, face_ext, coord, coordPrev, rdat,
                                                &travelDistance, forceSearch, &searchRequested, maxVelocity,
                                                timeStep});
}

extern "C" void gpu_polygon_setup_(int32_t* csup_element, int32_t* face_ext, float* penetration) {
  if (!korvane_solver) return;
  korvane_solver->runPolygonSetup(PolygonSetupParam{csup_element, face_ext, penetration});
}

extern "C" void gpu_contact_run_(int32_t* coll, float* gauss, int32_t* active, int32_t* conn, int32_t* nactive,
                                 double* coord, float* normal, int32_t* element, double& searchDistance,
                                 int32_t& slots, int32_t& flaggedTriangles, int32_t& forceSearch, double& timeStep,
                                 double& time, const int32_t* lastMaster) {
  if (!korvane_solver) return;
  korvane_solver->runContact(ContactParam{coll, gauss, active, conn, nactive, coord, normal, element,
                                          static_cast<float>(searchDistance), &slots, &flaggedTriangles, forceSearch,
                                          timeStep, time, lastMaster});
}

extern "C" void gpu_contact_sync_() {
  if (korvane_solver) korvane_solver->runContactSync();
}

extern "C" void gpu_set_contact_active_list_(int32_t* active, int32_t* faces, int32_t* faceData, float* faceValues) {
  if (korvane_solver) korvane_solver->setContactActiveList(active, faces, faceData, faceValues);
}

extern "C" void gpu_contact_search_state_(int32_t& mode, double* words) {
  if (!korvane_solver) return;
  if (mode == 1) korvane_solver->saveContactSearchState(words);
  if (mode == 2) korvane_solver->restoreContactSearchState(words);
}

extern "C" void gpu_contact_search_block_(int32_t& mode, int32_t* words, int64_t& count, char* fault,
                                          int32_t faultSize) {
  if (fault && faultSize > 0) fault[0] = '\0';
  if (!korvane_solver) {
    if (mode == 1) count = 0;
    return;
  }
  if (mode == 1) count = korvane_solver->formContactSearchBlock();
  if (mode == 2 && words) korvane_solver->copyContactSearchBlock(words, count);
  if (mode == 3 && words) {
    const std::string why = korvane_solver->restoreContactSearchBlock(words, count);
    if (fault && faultSize > 0) std::snprintf(fault, static_cast<std::size_t>(faultSize), "%s", why.c_str());
  }
}

extern "C" void gpu_set_contact_prev_coord_(double* coords) {
  if (korvane_solver) korvane_solver->setContactUpdatePrevCoord(coords);
}

extern "C" void gpu_cfd_run_(int32_t* block, float* ohm, float* eoff, float* tdet, float* densg, float* enrg,
                             float* dbuf, float* ebuf, float* imperm, double* chemical, double* boundary,
                             double* internal, double* kinetic, double* stableStep, float* maxSound, float* maxSpeed,
                             double& dt, double& time, double& ambientDensity100, int32_t& geometryCountdown,
                             double& energyFactor, double& ambientPressure) {
  if (!korvane_solver) return;
  korvane_solver->runCfd(CfdParam{block, ohm, eoff, tdet, densg, enrg, dbuf, ebuf, imperm, chemical, boundary,
                                  internal, kinetic, stableStep, maxSound, maxSpeed, static_cast<float>(dt),
                                  static_cast<float>(time), static_cast<float>(ambientDensity100),
                                  geometryCountdown, static_cast<float>(energyFactor),
                                  static_cast<float>(ambientPressure)});
}

extern "C" void gpu_cfd_pressure_run_(float* ebuf, float* surfacePressure, float* force, double& timeStep,
                                      double& value, double& handed) {
  handed = 0.0;
  if (!korvane_solver) return;
  korvane_solver->runCfdPressure(CfdPressureParam{ebuf, surfacePressure, force, static_cast<float>(timeStep),
                                                  static_cast<float>(value), &handed});
}

extern "C" void gpu_cfd_get_data_(float* density, float* pressure, float* velocity, float* eta, float* energy,
                                  float* gridSums, int32_t& wait) {
  if (!korvane_solver) return;
  korvane_solver->getCfdData(CfdDataParam{density, pressure, velocity, eta, energy, gridSums, wait});
}

extern "C" void gpu_cfd_set_data_(float* density, float* pressure, float* velocity, float* eta, float* energy) {
  if (!korvane_solver) return;
  korvane_solver->setCfdData(CfdDataParam{density, pressure, velocity, eta, energy, nullptr, 0});
}

extern "C" void gpu_cfd_set_buffers_(float* massBuffer, float* energyBuffer) {
  if (korvane_solver) korvane_solver->setCfdBuffers(massBuffer, energyBuffer);
}

extern "C" void gpu_cfd_get_database_data_(float* properties) {
  if (korvane_solver) korvane_solver->getCfdDatabaseData(CfdDatabaseDataParam{properties});
}

extern "C" void gpu_cfd_set_database_data_(float* properties) {
  if (korvane_solver) korvane_solver->setCfdDatabaseData(CfdDatabaseDataParam{properties});
}

extern "C" void gpu_set_particles_memory_(int32_t& kind, int32_t& block, float* array) {
  if (korvane_solver) korvane_solver->setParticlesArray(kind, block, array);
}

extern "C" void gpu_particles_surface_calculation_(float* flags) {
  if (korvane_solver) korvane_solver->runParticlesSurfaceCalculation(flags);
}

extern "C" void gpu_particles_set_auto_surface_calculation_(int32_t& on, int32_t& interval) {
  if (korvane_solver) korvane_solver->setParticlesAutoSurface(on, interval);
}

extern "C" void gpu_particles_save_state_(int32_t* words, float* stress, float* perParticleA, float* perParticleB,
                                          int32_t* contactState, int64_t& contactWords) {
  if (korvane_solver)
    korvane_solver->saveParticlesState(words, stress, perParticleA, perParticleB, contactState, contactWords);
}

extern "C" void gpu_particles_contact_state_size_(int64_t& words) {
  words = korvane_solver ? korvane_solver->particlesContactStateWords() : 0;
}

extern "C" void gpu_particles_contact_faces_(int32_t& count, const int32_t* nodes, const int32_t* type,
                                             const int32_t* part) {
  if (korvane_solver) korvane_solver->setParticlesContactFaces(count, nodes, type, part);
}

extern "C" void gpu_particles_contact_face_impulses_(double* out, int32_t& faces) {
  if (korvane_solver) korvane_solver->addParticlesContactFaceImpulses(out, faces);
}

extern "C" void gpu_particles_gas_flow_(const float* flow) {
  if (korvane_solver) korvane_solver->setParticlesGasFlow(flow);
}

extern "C" void gpu_particles_free_memory_() {
  if (korvane_solver) korvane_solver->runParticlesFreeMemory();
}



// ---------------------------------------------------------------------------
// Records with long argument lists, packed by position.

extern "C" void gpu_particles_collision_run_(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7,
    void* a8, void* a9, void* a10, void* a11, void* a12, void* a13, void* a14, void* a15, void* a16, void* a17,
    void* a18, void* a19, void* a20, void* a21, void* a22, void* a23, void* a24, void* a25, void* a26, void* a27,
    void* a28, void* a29, void* a30, void* a31, void* a32, void* a33, void* a34, void* a35, void* a36, void* a37,
    void* a38, void* a39, void* a40, void* a41, void* a42, void* a43, void* a44, void* a45, void* a46, void* a47,
    void* a48, void* a49, void* a50, double& a51, double& a52, double* a53, int32_t& a54,
    int32_t& a55, int32_t& a56, double& a57, int32_t& a58, double& a59, double& a60) {
  if (!korvane_solver) return;
  ParticlesPpCollisionParam p{};
  void* const a[50] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21,
      a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39, a40, a41, a42, a43,
      a44, a45, a46, a47, a48, a49, a50};
  for (int k = 0; k < 50; ++k) p.arrays[k] = a[k];
  p.dt = a51;
  p.dtPrevious = a52;
  p.time = a53 ? *a53 : 0.0;
  p.stepFlag = a54, p.hostAdded = a55, p.surfaceChanged = a56;
  p.impulseSmoothing = a57;
  p.powderBurn = a58;
  p.speedCapContinuum = static_cast<float>(a59);
  p.speedCapGas = static_cast<float>(a60);
  korvane_solver->runParticles(p);
}
