// The particle domain stages of the pre-processing driver: the segments of
// the domain grown from the counts of the sizing pass, the passes and the
// checks around them, and the hand-over to the GPU engine after the set-up.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "gpu/include/gpu/module_params.h"
#include "solver/particles/particle_cleanup.h"
#include "solver/particles/particle_contact.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_e2s.h"
#include "solver/particles/particle_motion.h"
#include "solver/particles/particle_prescribe.h"
#include "solver/particles/particle_sph_erosion.h"
#include "solver/particles/particle_water_tunnel.h"
#include "solver/particles/particle_internal.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_memory.h"
#include "solver/topology/init_misc.h"

namespace pdomain {

namespace {

void grow_all(const std::vector<db_expansion>& list) {
  std::vector<db_expansion> batch;
  for (const db_expansion& e : list)
    if (e.change > 0) batch.push_back(e);
  db_expand_batch(batch);
}

int64_t threads() { return std::max(1, preprocess::run_control().smp); }

bool cpu_particles() { return iglobal(w::gpu_particles) < 1; }

bool g_domain_left_out = false;

}  // namespace

bool particle_domain_left_out() { return g_domain_left_out; }

void particle_domain_switches() {
  g_domain_left_out = false;
  if (iglobal(w::model_check) < 1 || iglobal(w::model_check_bit3) == 1) {
    iglobal(w::pdomain_count) = count(kDomain);
  } else {
    // A model check without the particle output leaves the domain out.
    g_domain_left_out = count(kDomain) > 0;
    ip_pointer_count(kDomain) = 0;
    iglobal(w::pdomain_count) = 0;
  }
  if (count(47) > 0) iglobal(w::pdomain_impulse) = -1;
  else if (iglobal(w::pdomain_count) != 0 || iglobal(w::gas_grid) != 0) iglobal(w::pdomain_impulse) = 1;
  iglobal(w::pdomain_subdomains) = 0;
  iglobal(w::pdomain_no_geometry) = 0;
  iglobal(w::pdomain_extra_domains) = 0;
  if (iglobal(w::pdomain_count) == 0) iglobal(w::particle_count) = 0;
}

void stage_particle_domain() {
  // The commands below need the domain the deck gives; a model check that
  // leaves it out does not hold its absence against them.
  if (g_domain_left_out) return;
  // *INITIAL_STATE_PBLAST keeps the particles of a domain as placed (its
  // values, read by no step, must be 0: the deck routes see to it).
  if (iglobal(w::pdomain_count) < 1 && count(kPblast) > 0) stop(kPblast, 1, 1, 1, 16141);
  // Erosion driven by smoothed particles needs the part's particles.
  if (iglobal(w::pdomain_count) < 1 && count(234) > 0) stop(234, 1, title_lines(234, 1) + 1, 1, 330);
  // The water tunnel needs smoothed particles.
  if (iglobal(w::pdomain_count) < 1 && count(kWaterTunnel) > 0) stop(kWaterTunnel, 1, 1, 1, 207);
  if (iglobal(w::pdomain_count) < 1) return;
  const int64_t P = iglobal(w::pdomain_count), np = iglobal(w::part_count);
  const int64_t L = count(kCleanup);
  iglobal(w::pdomain_cleanup_records) = static_cast<int32_t>(L);
  grow_all({{"ip_pdomain_idata", 0, 100 * P, 'i'},
            {"ip_pdomain_rdata", 0, 100 * P, 's'},
            {"ip_pdomain_ptr_node", 0, P + 1, 'i'},
            {"ip_pdomain_ptr_face", 0, P + 1, 'i'},
            {"ip_pdomain_ascii", 0, 20 * threads() * np, 'r'},
            {"ip_pdomain_plist", 0, np, 'i'},
            {"ip_pdomain_subid", 0, 1000, 'i'},
            {"ip_pdomain_isub", 0, 20000, 'i'},
            {"ip_pdomain_rsub", 0, 20000, 's'},
            {"ip_pdomain_iclean", 0, 10 * L, 'i'},
            {"ip_pdomain_sclean", 0, 10 * L, 's'}});
  if (count(kDomain) >= 2) stop(kDomain, 2, 1, 1, 237);
  init_particle_domain_1(1);
  if (iglobal(w::particle_count) < 2) stop(kDomain, 1, 1, 3, 88);
  if (tables().faces == 0) iglobal(w::particle_contact_type) = 0;
  // On the CPU path contact type 1 touches the structure with the soil
  // particles only: gas and explosive particles would pass through it.
  // (Smoothed particles need the GPU path, which stops the run later.)
  const Tables& t = tables();
  if (iglobal(w::particle_contact_type) == 1 && cpu_particles() && iglobal(w::model_check) < 1 && t.counts[3] == 0 &&
      t.counts[0] + t.counts[1] > 0)
    stop(kDomain, 1, title_lines(kDomain, 1) + 3, 2, 15501);
}

void stage_particle_fill() {
  if (iglobal(w::pdomain_count) < 1) return;
  Tables& t = tables();
  const int64_t P = iglobal(w::pdomain_count), N = iglobal(w::particle_count), T = threads();
  const int64_t C = iglobal(w::particle_capacity), n = iglobal(w::node_count), f = iglobal(w::face_count);
  const int64_t m = t.faces, d = t.nodes, h = t.counts[3], o = t.counts[2], j = t.sph_records;
  const int64_t S = count(kSub), Q = iglobal(w::pdomain_extra_domains);
  if (h >= 1 && cpu_particles() && iglobal(w::model_check) < 1) stop(kDomain, 1, 1, 1, 306);
  alloc_memory_particles(static_cast<int32_t>(d), static_cast<int32_t>(m), static_cast<int32_t>(h), static_cast<int32_t>(o));
  std::vector<db_expansion> g = {
      {"ip_pdomain_isph", 0, 100 * j, 'i'},
      {"ip_pdomain_rsph", 0, 100 * j, 's'},
      {"ip_pdomain_ipart", 0, 10 * S + 10 * Q + 5000, 'i'},
      {"ip_pdomain_title", 0, 50000, 'c'},
      {"ip_scratch_1", 0, 6 * N, 'i'},
      {"ip_pdomain_node", 0, d, 'i'},
      {"ip_pdomain_face", 0, m, 'i'},
      {"ip_pdomain_face_g2c", 0, P * f, 'i'},
      {"ip_pdomain_leak", 0, N, 'i'},
      {"ip_pdomain_type", 0, N, 'i'},
      {"ip_pdomain_ptr_pbuk", 0, N + 1, 'i'},
      {"ip_pdomain_pbuk", 0, N, 'i'},
      {"ip_pdomain_ptr_fbuk", 0, m + 1, 'i'},
      {"ip_pdomain_fbuk", 0, 40 * m, 'i'},
      {"ip_pdomain_collide", 0, N, 'i'},
      {"ip_pdomain_clamp", 0, N, 'i'},
      {"ip_pdomain_id", 0, N, 'i'},
      {"ip_pdomain_cparm", 0, o + h + 1, 'i'},
      {"ip_pdomain_ptr_cell", 0, T * N, 'i'},
      {"ip_pdomain_cell", 0, T * N, 'i'},
      {"ip_pdomain_active", 0, N, 'i'},
      {"ip_pdomain_facebuk", 0, 6 * m, 'i'},
      {"ip_pdomain_nearface", 0, 20 * N, 'i'},
      {"ip_pdomain_cflg", 0, m * T, 'i'},
      {"ip_pdomain_cflg2", 0, T * N, 'i'},
      {"ip_pdomain_element", 0, 2 * N, 'i'},
      {"ip_pdomain_fdet", 0, N, 'i'},
      {"ip_pdomain_xdet", 0, 3 * N, 'i'},
      {"ip_pdomain_coord", 0, 8 * N, 's'},
      {"ip_pdomain_ini_coord", 0, 3 * N, 's'},
      {"ip_pdomain_old_coord", 0, 4 * N, 's'},
      {"ip_pdomain_disp", 0, 3 * N, 's'},
      {"ip_pdomain_velo", 0, 8 * N, 's'},
      {"ip_pdomain_vout", 0, 4 * N, 's'},
      {"ip_pdomain_bout", 0, N, 's'},
      {"ip_pdomain_force", 0, 4 * N, 's'},
      {"ip_pdomain_eforce", 0, 3 * N, 's'},
      {"ip_pdomain_fforce", 0, 4 * N, 's'},
      {"ip_pdomain_dforce", 0, 4 * N, 's'},
      {"ip_pdomain_energy", 0, N, 's'},
      {"ip_pdomain_rad", 0, N, 's'},
      {"ip_pdomain_tinit", 0, N, 's'},
      {"ip_pdomain_tdeath", 0, N, 's'},
      {"ip_pdomain_cinit", 0, 5 * N, 's'},
      {"ip_pdomain_mass", 0, N, 's'},
      {"ip_pdomain_bukpres", 0, N, 's'},
      {"ip_pdomain_bukvelo", 0, 4 * N, 's'},
      {"ip_pdomain_bukmass", 0, 2 * N, 's'},
      {"ip_pdomain_bukcvol", 0, N, 's'},
      {"ip_pdomain_bukrmax", 0, N, 's'},
      {"ip_pdomain_bukvmax", 0, N, 's'},
      {"ip_pdomain_xi", 0, N, 's'},
      {"ip_pdomain_eint", 0, N, 's'},
      {"ip_pdomain_tsearch", 0, N, 's'},
      {"ip_pdomain_impulse", 0, 3 * n * T, 's'},
      {"ip_pdomain_eta", 0, N, 's'},
      {"ip_pdomain_parloc", 0, 4 * N, 's'},
      {"ip_pdomain_reactant", 0, N, 's'},
      {"ip_pdomain_oxygen", 0, N, 's'},
      {"ip_pdomain_relrate", 0, N, 's'},
      {"ip_pdomain_threshold", 0, N, 's'},
      {"ip_pdomain_crad", 0, N, 's'},
      {"ip_pdomain_fdisp", 0, 3 * N, 's'},
      {"ip_pdomain_fvol", 0, m, 's'},
      {"ip_pdomain_edet", 0, 5 * N, 's'},
      {"ip_pdomain_tdet", 0, N, 's'},
      {"ip_pdomain_vdet", 0, N, 's'},
      {"ip_pdomain_temp", 0, N, 's'},
      {"ip_pdomain_surfpres", 0, N, 's'},
      {"ip_pdomain_pres", 0, N, 's'},
      {"ip_pdomain_cont_fdp", 0, 3 * N, 's'},
      {"ip_pdomain_cont_fdn", 0, 3 * n * T, 's'},
      {"ip_pdomain_face_imp", 0, 6 * f * T, 'r'},
      {"ip_pdomain_vthermal", 0, N, 's'},
  };
  if (!cpu_particles()) {
    g.push_back({"ip_pdomain_igpu", 0, 100 * P, 'i'});
    g.push_back({"ip_pdomain_rgpu", 0, 100 * P, 's'});
  } else {
    g.push_back({"ip_pdomain_clist", 0, N * C, 'i'});
    if ((iglobal(w::pdomain_present) == 1 && o > 0) || (iglobal(w::pdomain_present) == 0 && iglobal(767) == 0)) {
      g.push_back({"ip_pdomain_cdisp", 0, 3 * N * C, 's'});
      g.push_back({"ip_pdomain_mdisp", 0, 3 * N * C, 's'});
    }
  }
  if (h >= 1) {
    iglobal(w::sph_history_values) = kSphHistory;
    const std::vector<db_expansion> sph = {
        {"ip_pdomain_hist", 0, 23 * h, 's'},     {"ip_pdomain_pres0", 0, N, 's'},
        {"ip_pdomain_dens", 0, N, 's'},          {"ip_pdomain_dens0", 0, N, 's'},
        {"ip_pdomain_vgrad", 0, 9 * h, 's'},     {"ip_pdomain_stress", 0, 6 * h, 's'},
        {"ip_pdomain_cmat_sph", 0, 3 * h, 's'},  {"ip_pdomain_depsv", 0, h, 's'},
        {"ip_cfd_sph_block", 0, N, 'i'},         {"ip_cfd_sph_vec", 0, 4 * N, 's'},
        {"ip_cfd_sph_smooth", 0, 4 * N, 's'},
    };
    g.insert(g.end(), sph.begin(), sph.end());
  }
  if (o >= 1) g.push_back({"ip_pdomain_cmat_soil", 0, 4 * o, 's'});
  grow_all(g);
  init_particle_domain_1(2);
  if (iglobal(w::particle_count) < 2) stop(kDomain, 1, 1, 3, 88);
  if (t.faces == 0) iglobal(w::particle_contact_type) = 0;
  const int64_t Q2 = iglobal(w::pdomain_extra_domains);
  grow_all({{"ip_pdomain_astress", 0, 6 * N, 's'},
            {"ip_pdomain_norm", 0, 6 * N, 's'},
            {"ip_pdomain_ipart", 0, 10 * S + 10 * Q2 + 5000, 'i'},
            {"ip_pdomain_title", 0, 50000, 'c'}});
}

void stage_particle_locations() {
  if (iglobal(w::pdomain_count) < 1) return;
  init_particle_domain_2();
  init_erosion_criterion_sph_driven();
  // Stress functions and flow-stress variations of smoothed particles name
  // a smoothed-particle sub-domain that placed particles.
  auto sph_sub_domain = [](int32_t id) {
    for (const SubCommand& s : tables().sub)
      if (s.id == id && s.kind == kSph && s.count > 0) return true;
    return false;
  };
  for (int32_t r = 1; r <= count(kStressFunction); ++r) {
    const int32_t entity = ival(kStressFunction, 1, r), id = ival(kStressFunction, 2, r);
    if ((entity == -9 || entity == -7) && !sph_sub_domain(id)) stop_value(kStressFunction, r, 1, 2, 271, id);
  }
  for (int32_t r = 1; r <= count(kFlowVariation); ++r) {
    const int32_t id = ival(kFlowVariation, 3, r);
    if (ival(kFlowVariation, 2, r) == -9 && !sph_sub_domain(id)) stop_value(kFlowVariation, r, title_lines(kFlowVariation, r), 3, 271, id);
  }
  // Random initial damage of smoothed particles has no set-up here.
  if (block(4) > 0 && count(86) > 0) refuse(86, 1, 1, 1, "random initial damage of smoothed particles");
}

void stage_particle_velocities() {
  if (iglobal(w::pdomain_count) < 1) return;
  if (count(24) > 0) init_velocity(2);
}

void stage_particle_cleanup() {
  if (iglobal(w::pdomain_count) < 1) return;
  // With *INITIAL_STATE_PBLAST the particles stay as placed: none is taken
  // out of the structure's elements, no soil grain is shrunk off its
  // neighbours and no smoothed particle is moved off the faces. The clean-up
  // records act during the run in either case, so their check and echo stay.
  if (count(kPblast) == 0) {
    init_particle_domain_3();
    init_particle_domain_4();
    init_particle_sph_contact_offset();
  }
  init_particle_domain_cleanup();
  init_particle_energy();
  if (count(kWaterTunnel) > 0) {
    if (block(4) < 1) stop(kWaterTunnel, 1, 1, 1, 207);
    init_water_tunnel();
  }
  init_particle_domain_prescribe();
  // Nodes of elements replaced by particles.
  if (iglobal(w::erosion_to_particles) == 1 && db_segment(ip_perode_node).count < iglobal(w::node_count))
    grow_all({{"ip_perode_node", 0, iglobal(w::node_count) - db_segment(ip_perode_node).count, 'i'}});
  // The output velocities start from the set-up velocities.
  const int32_t N = particles();
  auto velo = db_segment(ip_pdomain_velo);
  auto vout = db_segment(ip_pdomain_vout);
  for (int64_t k = 1; k <= 4LL * N && k <= vout.count; ++k) vout(k) = velo(k);
  init_bc_motion_particle();
  release_tables();
}

void init_particles_gpu() {
  if (iglobal(w::gpu_particles) < 1 || iglobal(w::pdomain_present) != 1) return;
  const auto id = db_segment(ip_pdomain_idata);
  const auto rd = db_segment(ip_pdomain_rdata);
  float box[6], upper[3], friction[2] = {rd(18), rd(19)};
  int32_t codes[6], symmetry[3] = {iglobal(165), iglobal(166), iglobal(167)};
  for (int k = 0; k < 6; ++k) box[k] = rd(1 + k), codes[k] = id(20 + k);
  for (int k = 0; k < 3; ++k) upper[k] = rd(10 + k);
  const int32_t c123 = block(1) + block(2) + block(3);
  auto ptr_s = [](db_slot<'s'> s) { return db_segment(s).data(); };
  auto ptr_i = [](db_slot<'i'> s) { return db_segment(s).data(); };
  ParticlesInitParam p{};
  p.global2999 = iglobal(w::particle_contact_type);
  p.global151 = iglobal(w::particle_count);
  p.global163 = iglobal(w::particle_capacity);
  p.global19 = iglobal(w::curve_records);
  p.polygonCount = iglobal(w::contact_triangles);
  p.faceCount = iglobal(w::face_count);
  p.nodeCount = iglobal(w::node_count);
  p.partCount = iglobal(w::part_count);
  p.global3270 = iglobal(w::sph_history_values);
  p.global11530 = static_cast<float>(rglobal(w::sph_smoothing_max));
  p.pdomainWord38 = id(38);
  p.pdomainReals1to6 = box;
  p.pdomainReals10to12 = upper;
  p.pdomainInts20to25 = codes;
  p.globals165to167 = symmetry;
  p.global1085plus1078 = iglobal(w::pdomain_extra_domains) + iglobal(w::pdomain_subdomains);
  p.pdomain_ipart = ptr_i(ip_pdomain_ipart);
  p.pdomain_isph = ptr_i(ip_pdomain_isph);
  p.mat_parm = db_segment(ip_mat_parm).data();
  p.pdomain_leak = ptr_i(ip_pdomain_leak);
  p.pdomain_cparm = ptr_i(ip_pdomain_cparm);
  p.pdomain_coord = ptr_s(ip_pdomain_coord);
  p.pdomain_xi = ptr_s(ip_pdomain_xi);
  p.pdomainReals18to19 = friction;
  p.pdomain_cmat_soil = ptr_s(ip_pdomain_cmat_soil);
  p.pdomain_cmat_sph = ptr_s(ip_pdomain_cmat_sph);
  p.pdomain_reactant = ptr_s(ip_pdomain_reactant);
  p.pdomain_oxygen = ptr_s(ip_pdomain_oxygen);
  p.pdomain_relrate = ptr_s(ip_pdomain_relrate);
  p.pdomain_threshold = ptr_s(ip_pdomain_threshold);
  p.pdomain_pres = db_segment(ip_pdomain_pres).count > c123 ? ptr_s(ip_pdomain_pres) + c123 : nullptr;
  p.pdomain_dens =
      db_segment(ip_pdomain_dens).count >= int64_t{c123} + block(4) ? ptr_s(ip_pdomain_dens) + c123 : nullptr;
  p.pdomain_stress = ptr_s(ip_pdomain_stress);
  p.pdomain_hist = ptr_s(ip_pdomain_hist);
  p.lc_idat = ptr_i(ip_lc_idat);
  p.lc_val = db_segment(ip_lc_val).data();
  // The state a dump carried (particles_gpu_dump_data).
  p.pdomain_igpu = db_segment(ip_pdomain_igpu).count >= 100 ? ptr_i(ip_pdomain_igpu) : nullptr;
  const int64_t six = 6LL * iglobal(w::particle_count);
  p.pdomain_astress = db_segment(ip_pdomain_astress).count >= six ? ptr_s(ip_pdomain_astress) : nullptr;
  p.pdomain_norm = db_segment(ip_pdomain_norm).count >= six ? ptr_s(ip_pdomain_norm) : nullptr;
  // The face contact's state follows the domain records of the GPU words.
  const int64_t records = 100LL * iglobal(w::pdomain_count), words = db_segment(ip_pdomain_igpu).count;
  p.pdomain_cstate = words > records ? ptr_i(ip_pdomain_igpu) + records : nullptr;
  p.pdomain_cstate_words = words > records ? static_cast<uint64_t>(words - records) : 0;
  // Contact type 1: the engine touches the domain's faces itself.
  std::vector<int32_t> face_nodes, face_type, face_part;
  if (p.global2999 == 1) {
    int32_t bad = 0;
    if (!contact_face_table(face_nodes, face_type, face_part, bad))
      refuse(kDomain, 1, title_lines(kDomain, 1) + 3, 2, "particle contact type 1 on the GPU path with faces of an unknown type");
  }
  p.contactFaceCount = static_cast<int32_t>(face_type.size());
  p.contactFaceNodes = face_nodes.data();
  p.contactFaceType = face_type.data();
  p.contactFacePart = face_part.data();
  if (p.global2999 == 1) contact_face_capacity(p.contactFaceCapacity, p.contactTriangleCapacity, p.contactEntryCapacity);
  gpu_particles_create_(&p);
}

// The engine's particle state that no host array holds goes into the store
// before a dump: the control words into the domain's GPU record, the
// deviatoric stress of the smoothed particles into their stress, six floats
// per particle into each of the two per-particle work arrays.
void particles_gpu_dump_data() {
  if (iglobal(w::gpu_particles) < 1 || iglobal(w::pdomain_present) != 1) return;
  // Particles made from elements eroded since the last hand-over reach the
  // engine before its state is saved.
  if (e2s_on()) map_element_state_to_sph_set_data();
  if (db_segment(ip_pdomain_igpu).count < 100) return;
  // The face contact's state (contact type 1) goes behind the domain
  // records of the GPU words.
  int64_t contact = 0;
  gpu_particles_contact_state_size_(contact);
  const int64_t records = 100LL * iglobal(w::pdomain_count);
  const int64_t missing = records + contact - db_segment(ip_pdomain_igpu).count;
  if (contact > 0 && missing > 0) grow_all({{"ip_pdomain_igpu", 0, missing, 'i'}});
  const int64_t six = 6LL * iglobal(w::particle_count);
  auto big = [six](db_slot<'s'> s) { return db_segment(s).count >= six ? db_segment(s).data() : nullptr; };
  float* stress = db_segment(ip_pdomain_stress).count > 0 ? db_segment(ip_pdomain_stress).data() : nullptr;
  int32_t* words = db_segment(ip_pdomain_igpu).data();
  int32_t* state = contact > 0 && db_segment(ip_pdomain_igpu).count >= records + contact ? words + records : nullptr;
  gpu_particles_save_state_(words, stress, big(ip_pdomain_astress), big(ip_pdomain_norm), state, contact);
}

}  // namespace pdomain
