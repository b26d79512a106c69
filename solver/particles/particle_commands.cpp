// Particle domain commands: *PARTICLE_DOMAIN, the sub-domain commands
// (*PARTICLE_AIR, *PARTICLE_HE, *PARTICLE_SOIL, *PARTICLE_SPH), the clean-up
// records, *PARTICLE_SPH_LIST and *E2S_CONTROL read, checked and counted in
// a sizing and a filling pass that see the same inputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/include/gpu/particle_models.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_fill.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/report/attention_log.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/m_attention.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_misc.h"

namespace pdomain {

namespace {

// Material types whose smoothed particles have a particle model.
bool sph_material(int32_t type) {
  switch (type) {
  case 2: case 3: case 8: case 20: case 21: case 27: case 41: case 50: case 53: case 55: case 61: case 73:
    return true;
  default: return false;
  }
}

// 200 words per material, both indices from 1, so word 1 of material 2 is element 201. An index
// outside the table reads as 0, which callers take as not set.
double mat_word(int32_t m, int32_t k) {
  const auto p = db_segment(ip_mat_parm);
  const int64_t at = 200LL * (m - 1) + k;
  return m >= 1 && at <= p.count ? p(at) : 0.0;
}

// Part words of ip_part_rdata (1000 doubles per part).
double part_word(int32_t part, int32_t k) {
  const auto p = db_segment(ip_part_rdata);
  const int64_t at = 1000LL * (part - 1) + k;
  return part >= 1 && at <= p.count ? p(at) : 0.0;
}

// Density factor of the model's unit system.
double density_factor() { return mass_factor() / std::pow(length_factor(), 3); }

// Preset densities (SI) of gas and soil presets, explosive presets.
double preset_density(int32_t kind, int32_t p) {
  // Gas presets 1 and 3 and soil preset 1 have no preset density; for preset 1 the weights below
  // take the density from the command instead.
  static const float kGasDensity[4] = {0.0f, 0.0f, 1.2f, 0.0f};
  static const float kSoilDensity[4] = {0.0f, 0.0f, 1620.0f, 2020.0f};
  if (kind == kGas) return p >= 1 && p <= 3 ? kGasDensity[p] : 0.0;
  if (kind == kSoil) return p >= 1 && p <= 3 ? kSoilDensity[p] : 0.0;
  return explosive_preset_density(p);
}

// Run in both passes over the same faces in the same order: pass 1 only counts, pass 2 also
// stores, so the indices of pass 2 fit the sizes of pass 1. It reads plist, which must already be
// filled.
void write_domain_lists(int32_t pass, int32_t& faces, int32_t& nodes) {
  const int32_t nf = iglobal(w::face_count), nn = iglobal(w::node_count), np = iglobal(w::part_count);
  const auto plist = db_segment(ip_pdomain_plist);
  auto in_domain = [&](int32_t part) { return part >= 1 && part <= np && part <= plist.count && plist(part) != 0; };
  std::vector<char> marks(static_cast<size_t>(std::max(nn, 0)) + 1, 0);
  faces = nodes = 0;
  const auto ptr = db_segment(ip_face_2);
  const auto owners = db_segment(ip_face_3);
  // The elements owning face f are the pairs ptr(f) to ptr(f + 1) - 1. One owner in a listed part
  // is enough, so a face shared with another part belongs to the domain too.
  for (int32_t f = 1; f <= nf && f + 1 <= ptr.count; ++f) {
    bool member = false;
    for (int32_t k = ptr(f); k < ptr(f + 1) && 2LL * k <= owners.count; ++k)
      if (in_domain(element_pid(owners(2LL * k - 1), owners(2LL * k)))) member = true;
    if (!member) continue;
    ++faces;
    // Two opposite maps: the domain's own face number to the global face, and the global face back
    // to the domain's number.
    if (pass == 2) {
      db_word(ip_pdomain_face, faces) = f;
      db_word(ip_pdomain_face_g2c, f) = faces;
    }
    int32_t fn[16];
    get_face_nodes(f, fn);
    for (int32_t v : fn)
      if (v >= 1 && v <= nn) marks[static_cast<size_t>(v)] = 1;
  }
  // Marking first and listing afterwards gives each node once, in ascending order, however many
  // faces share it.
  for (int32_t v = 1; v <= nn; ++v)
    if (marks[static_cast<size_t>(v)]) {
      ++nodes;
      if (pass == 2) db_word(ip_pdomain_node, nodes) = v;
    }
  // End pointers, one past the last entry; init_particle_domain_1 sets the matching start pointers
  // to 1.
  db_word(ip_pdomain_ptr_node, 2) = nodes + 1;
  db_word(ip_pdomain_ptr_face, 2) = faces + 1;
}

}  // namespace

// Value 5 is rounded before the test, so 0.4 counts as 0 and 0.6 as 1.
int32_t init_particle_domain_e2s_check() {
  const int32_t n = count(kSub);
  for (int32_t r = 1; r <= n; ++r)
    if (ival(kSub, 2, r) == kSph && std::lround(rval(kSub, 5, r)) > 0) return 1;
  return 0;
}

// Gives 0 without smoothed particles, 1 with them, and 2 when the domain command also names
// structure parts to interact with.
int32_t use_sph() {
  const int32_t n = count(kSub);
  bool sph = false;
  for (int32_t r = 1; r <= n; ++r) sph = sph || ival(kSub, 2, r) == kSph;
  if (!sph) return 0;
  return ival(kDomain, 1, 1) != 0 ? 2 : 1;
}

// Pass 1 must come first: it queries the restart files, computes the geometry volumes and leaves
// both in the shared tables, where pass 2 picks them up. Everything else is worked out again, so
// both passes reach the same counts as long as the input is the same. Only pass 2 writes the
// smoothed-particle records and the face and node lists, whose lengths pass 1 determined.
void init_particle_domain_1(int32_t pass) {
  Tables& t = tables();
  const int32_t S = count(kSub);
  if (S > kMaxCommands) stop_value(kSubContext + ival(kSub, 2, kMaxCommands + 1), kMaxCommands + 1, 1, 1, 970, S);
  // Files of the sub-domain table and the contact rows.
  if (pass == 1 && iglobal(w::run_report) == 1) {
    if (korvane::ascii_open(kSubUnit, korvane::file_name_path(47), korvane::AsciiStatus::unknown))
      korvane::write_unit_system_out(kSubUnit);
    if (korvane::ascii_open(kContactUnit, korvane::file_name_path(49), korvane::AsciiStatus::unknown))
      korvane::write_unit_system_out(kContactUnit);
  }
  // Duplicate sub-domain ids: of two commands, and of a command and a part
  // that turns into discrete particles.
  for (int32_t r = 1; r <= S; ++r) {
    const int32_t id = ival(kSub, 1, r), ctx = kSubContext + ival(kSub, 2, r);
    // q starts after r, so each pair is compared once and the error names the earlier of the two
    // commands.
    for (int32_t q = r + 1; q <= S; ++q)
      if (ival(kSub, 1, q) == id) stop_value(ctx, r, title_lines(kSub, r), 1, 227, id);
    for (int32_t p = 1; p <= iglobal(w::part_count); ++p)
      if (part_word(p, 121) > 0.0 && part_i2u(p) == id) stop_value(ctx, r, title_lines(kSub, r), 1, 227, id);
  }
  // Clean-up records.
  const int32_t C = count(kCleanup);
  iglobal(w::pdomain_cleanup_records) = C;
  for (int32_t c = 1; c <= C; ++c) {
    for (int k = 1; k <= 3; ++k) db_word(ip_pdomain_iclean, 10LL * (c - 1) + k) = ival(kCleanup, k, c);
    // Next clean-up time, period, the three minima, the direction.
    db_word(ip_pdomain_sclean, 10LL * (c - 1) + 1) = static_cast<float>(rval(kCleanup, 1, c));
    // Value 1, the period, is stored twice: as the first due time in word 1 and as the period in
    // word 2. The first clean-up therefore comes one period into the run. Values 2 to 7 follow in
    // words 3 to 8.
    for (int k = 1; k <= 7; ++k) db_word(ip_pdomain_sclean, 10LL * (c - 1) + 1 + k) = static_cast<float>(rval(kCleanup, k, c));
  }
  // Resets.
  iglobal(w::pdomain_present) = 1;
  iglobal(w::particle_count) = 0;
  db_word(ip_pdomain_ptr_node, 1) = 1;
  db_word(ip_pdomain_ptr_face, 1) = 1;
  rglobal(w::particle_contact_damping_energy) = 0.0;
  rglobal(w::particle_friction_energy) = 0.0;
  rglobal(w::dt_particle_contact) = 1e20;
  // Contact slots per particle. Later steps only raise it: to 30 for soil, 50 for contact faces,
  // 100 or more for smoothed particles.
  int32_t capacity = 10;
  // Domain box; a symmetry plane normal to an axis sets the low face there.
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    // The two corners may be given in either order on each axis.
    const double c0 = rval(kDomain, 7 + a, 1), c1 = rval(kDomain, 10 + a, 1);
    lo[a] = std::min(c0, c1);
    hi[a] = std::max(c0, c1);
    // The index 3a + a + 1 gives 1, 5 and 9, the diagonal entries of three vectors stored in a
    // row, which is the component of plane a along its own axis.
    const auto dir = db_segment(ip_symm_plane_dir);
    const auto at = db_segment(ip_symm_plane_coord);
    if (iglobal(165 + a) != 0 && 3 * a + a + 1 <= dir.count && dir(3 * a + a + 1) == 1.0)
      lo[a] = 3 * a + a + 1 <= at.count ? at(3 * a + a + 1) : 0.0;
    // An extent of zero is refused as well; the cell grid below divides by the product of the
    // extents.
    if (!(lo[a] < hi[a])) stop(kDomain, 1, 2, a + 1, 269);
  }
  // Domain values.
  const double M = mass_factor(), L = length_factor(), T = time_factor();
  double k = rval(kDomain, 3, 1);
  // The default is given in SI and converted to the model's units; k_si below is the inverse
  // conversion, so the default comes back as about 1e13 and raises no warning.
  if (k == 0.0) k = static_cast<double>(1e13f) * M / (T * T * L * L);
  const double k_si = k * L * L * T * T / M;
  if (pass == 1 && (std::fabs(k_si) < 1e9 || std::fabs(k_si) > static_cast<double>(1e17f))) {
    m_attention::attention_create_log(19);
    m_attention::attention_add_string("note", "Suspicious contact penalty stiffness in *PARTICLE_DOMAIN");
    m_attention::attention_push_log();
  }
  double t_end = rval(kDomain, 6, 1);
  if (t_end == 0.0) t_end = 1e20;
  // Include transform of the corners.
  const int32_t transform = ival(kDomain, 11, 1);
  {
    // Minimum and maximum are taken again because a transform can reverse the order of the corners
    // along an axis.
    double c0[3] = {lo[0], lo[1], lo[2]}, c1[3] = {hi[0], hi[1], hi[2]};
    keyword::include_transform_coordinate(c0, transform);
    keyword::include_transform_coordinate(c1, transform);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(c0[a], c1[a]), hi[a] = std::max(c0[a], c1[a]);
  }
  // Particle restart files.
  int32_t kind_count[4] = {};
  int32_t sph_records = 0;
  if (pass == 1) particle_restart_query(t);
  // Imported particles start the counts per kind; the particles of the commands are added to them
  // further down.
  if (t.restart_flag != -1 && (t.restart_counts[0] + t.restart_counts[1] + t.restart_counts[2] + t.restart_counts[3]) > 0) {
    for (int k4 = 0; k4 < 4; ++k4) kind_count[k4] = t.restart_counts[k4];
    sph_records = t.imported_records;
    if (kind_count[2] > 0) capacity = std::max(capacity, 30);
    if (kind_count[3] > 0) capacity = std::max(capacity, 100);
    rglobal(w::sph_smoothing_max) = 2.5;
  }
  const int32_t imported_subdomains = t.imported_subdomains;
  // Particle lists.
  int32_t listed = 0;
  // The list is read twice: the first call only returns its length, the second fills arrays of
  // that length.
  particle_sph_read_list(1, listed, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<int32_t> list_id(static_cast<size_t>(std::max(listed, 0)));
  if (listed >= 1) {
    std::vector<float> s(static_cast<size_t>(listed)), x(s), y(s), z(s);
    particle_sph_read_list(2, listed, list_id.data(), s.data(), x.data(), y.data(), z.data());
  }
  // Ordering by ascending sub-domain id (of equal ids the earlier record).
  std::vector<int32_t> order;
  {
    // Selection by smallest id: ids 30, 10, 20 give the record order 2, 3, 1. An id of 9999999 or
    // more is never selected, so best stays 0 and the run stops.
    std::vector<char> taken(static_cast<size_t>(S) + 1, 0);
    for (int32_t k2 = 1; k2 <= S; ++k2) {
      int32_t best = 0, best_id = 9999999;
      for (int32_t r = 1; r <= S; ++r)
        if (!taken[static_cast<size_t>(r)] && ival(kSub, 1, r) < best_id) best = r, best_id = ival(kSub, 1, r);
      if (best == 0) stop_value(kSubContext + ival(kSub, 2, k2), k2, title_lines(kSub, k2), 1, 971, ival(kSub, 1, k2));
      taken[static_cast<size_t>(best)] = 1;
      order.push_back(best);
      db_word(ip_pdomain_subid, k2) = best;
    }
  }
  std::vector<SubCommand> sub(static_cast<size_t>(S));
  int32_t no_geometry = 0;
  for (int32_t k2 = 1; k2 <= S; ++k2) {
    SubCommand& s = sub[static_cast<size_t>(k2 - 1)];
    const int32_t r = order[static_cast<size_t>(k2 - 1)];
    s.record = r;
    s.id = ival(kSub, 1, r);
    s.requested = static_cast<int32_t>(std::lround(rval(kSub, 1, r)));
    // type_code is the kind times 1000 plus the preset or the internal material number: gas preset
    // -2 becomes 1002, smoothed material 7 becomes 4007. The steps below split it again with
    // kind_of, % 1000 or - 4000.
    s.kind = ival(kSub, 2, r);
    s.include = ival(kSub, 3, r);
    s.material = ival(kSub, 4, r);
    s.gid = ival(kSub, 5, r);
    s.title = text(kSub, 1, 80, r);
    const int32_t ctx = kSubContext + s.kind;
    const int32_t line2 = title_lines(kSub, r) + 1;
    int32_t mid_off = 0, gid_off = 0;
    keyword::include_transform_id_off2(mid_off, gid_off, s.include);
    switch (s.kind) {
    case kGas:
      if (s.material < -3 || s.material > -1) stop(ctx, r, line2, 1, 4);
      s.type_code = 1000 - s.material;
      break;
    case kExplosive:
      if (s.material < -17 || s.material > -1) stop(ctx, r, line2, 1, 4);
      s.type_code = 2000 - s.material;
      break;
    case kSoil:
      if (s.material < -3 || s.material > -1) stop(ctx, r, line2, 1, 4);
      s.type_code = 3000 - s.material;
      capacity = std::max(capacity, 30);
      break;
    case kSph: {
      const int32_t uid = s.material + mid_off;
      const int32_t m = mat_u2i(uid);
      if (m < 1) stop_value(ctx, r, line2, 1, 3, uid);
      const double factor = rval(kSub, 3, r);
      capacity = std::max(capacity, 100);
      // The number of neighbours grows with the cube of the smoothing factor: 2.5 needs 100 slots,
      // 3.0 needs 173.
      if (factor > 2.5) capacity = std::max(capacity, static_cast<int32_t>(std::lround(std::pow(factor / 2.5, 3) * 100.0)));
      if (!sph_material(mat_type(m))) stop(ctx, r, line2, 1, 4);
      s.type_code = 4000 + m;
      break;
    }
    default: stop(kDomain, 1, 1, 1, 4);
    }
    // Geometry 0 is allowed here for every kind; only smoothed particles may still have particles
    // without a geometry when the counts are checked below.
    if (s.gid == 0) {
      ++no_geometry;
    } else {
      // The lookup gets a copy of the id, so that the error can still report the id as given.
      int gid = s.gid, kind = 0;
      double d[16];
      get_geo_data(gid, kind, d, 0);
      if (gid == -1 || kind == 0) stop_value(ctx, r, line2, 2, 5, s.gid);
      if (s.kind == kSph && std::lround(rval(kSub, 5, r)) > 0 && kind != 6) stop(ctx, r, line2, 6, 329);
      s.geo_kind = kind;
      std::copy(d, d + 16, s.geo);
    }
    // A run that steps the particles needs the material's particle model.
    if (s.kind == kSph && iglobal(w::gpu_particles) >= 1 && iglobal(w::model_check) < 1 &&
        !particles::sphMaterialBuilt(mat_type(s.type_code - 4000)))
      refuse(ctx, r, line2, 1,
             "the particle model of material type " + std::to_string(mat_type(s.type_code - 4000)) +
                 " for smoothed particles");
    // The MM concrete of smoothed particles has no strength scatter, bulk
    // viscosity, regularised softening or erosion.
    if (s.kind == kSph && iglobal(w::gpu_particles) >= 1 && iglobal(w::model_check) < 1 &&
        mat_type(s.type_code - 4000) == 61) {
      static constexpr struct {
        int32_t word;
        const char* what;
      } kElementOnly[] = {{28, "bulk viscosity c"}, {31, "strength scatter mu"}, {32, "fracture energy G_r0"},
                          {33, "reference length L_ref"}, {34, "erosion switch"}};
      for (const auto& e : kElementOnly)
        if (mat_word(s.type_code - 4000, e.word) != 0.0)
          refuse(ctx, r, line2, 1, std::string("the ") + e.what + " of material type 61 for smoothed particles");
    }
    // Nor has the Holmquist-Johnson-Cook concrete of smoothed particles the
    // element model's erosion, tabulated pressure or random start values.
    if (s.kind == kSph && iglobal(w::gpu_particles) >= 1 && iglobal(w::model_check) < 1 &&
        mat_type(s.type_code - 4000) == 21) {
      static constexpr struct {
        int32_t word;
        const char* what;
      } kElementOnly[] = {{25, "erosion option erode"}, {26, "pressure curve lcid"},
                          {33, "random start values (volume scale Vr)"}};
      for (const auto& e : kElementOnly)
        if (mat_word(s.type_code - 4000, e.word) != 0.0)
          refuse(ctx, r, line2, 1, std::string("the ") + e.what + " of material type 21 for smoothed particles");
    }
    // Shifted by one, because value 1 is the requested particle count already kept in requested.
    for (int j = 1; j <= 22; ++j) s.r[j] = rval(kSub, j + 1, r);
    // A function id replaces the constant as a negative number, so function 12 gives r[6] = -12
    // and the sign tells the two apart.
    if (fval(kSub, 8, r) != 0) s.r[6] = -fval(kSub, 8, r);
    if (fval(kSub, 13, r) != 0) s.r[11] = -fval(kSub, 13, r);
    s.r[17] = s.requested;
  }
  if (pass == 1) iglobal(w::pdomain_no_geometry) = no_geometry;
  // Domain cell grid of about a thousand particles per cell. A negative
  // total leaves no room for any share of it (the shares would shrink for
  // ever), and a total past what a particle count holds has no room either.
  const double N_tot = rval(kDomain, 1, 1);
  // The total is clamped before the cast because a value below the int32 range could not be
  // converted for the message.
  if (N_tot < 0.0) stop_value(kDomain, 1, 1, 3, 88, static_cast<int32_t>(std::max(N_tot, -2147483648.0)));
  // Written as a negated comparison so that a total that is not a number is refused too.
  if (!(N_tot <= 2.0e9)) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "total number of particles %g; at most 2e9", N_tot);
    korvane::error_detail(detail);
    stop(kDomain, 1, 1, 3, 280);
  }
  // Two percent of headroom and one extra particle: a total of 1000 gives 1021.
  const int64_t Np = static_cast<int64_t>(1.02 * N_tot) + 1;
  const double ext[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  {
    const double n = static_cast<double>(std::min<int64_t>(std::max<int64_t>(Np, 1), 10000000));
    // Cells per unit length for cubic cells: a million particles in a unit cube give 10, and the
    // added 1 makes 11 cells per axis. The particle number is capped at ten million for this
    // estimate.
    const double c = std::cbrt(n / (ext[0] * ext[1] * ext[2] * 1000.0));
    int64_t nc[3];
    for (int a = 0; a < 3; ++a) nc[a] = static_cast<int64_t>(ext[a] * c) + 1;
    // One scaling may not be enough, because an axis cannot drop below one cell and the others
    // must then shrink further. Subtracting 1 makes every round reduce the product, so the loop
    // ends.
    while (nc[0] * nc[1] * nc[2] > 1000000) {
      const double f = std::cbrt(1000000.0 / static_cast<double>(nc[0] * nc[1] * nc[2]));
      for (int a = 0; a < 3; ++a) nc[a] = std::max<int64_t>(static_cast<int64_t>(f * static_cast<double>(nc[a])) - 1, 1);
    }
    for (int a = 0; a < 3; ++a) t.cells[a] = static_cast<int32_t>(nc[a]);
  }
  const double box[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  if (pass == 1) {
    // The volumes are computed on the shared copy and only the volume is taken back. Pass 2
    // matches them by position, which works because both passes sort the commands by id in the
    // same way.
    t.sub = sub;
    init_particle_domain_volumes(t, box);
    for (size_t i = 0; i < sub.size(); ++i) sub[i].volume = t.sub[i].volume;
  } else {
    for (size_t i = 0; i < sub.size() && i < t.sub.size(); ++i) sub[i].volume = t.sub[i].volume;
  }
  // Weights and counts.
  const double D = density_factor();
  std::vector<double> W(static_cast<size_t>(S), 0.0);
  // Each weight is density times volume times a factor: 10 for gas and explosive, 1 for soil, 3
  // for smoothed particles, scaled by the command's own factor when that is not 0. Only the ratios
  // matter, since the total is divided in proportion to them.
  for (int32_t k2 = 0; k2 < S; ++k2) {
    SubCommand& s = sub[static_cast<size_t>(k2)];
    if (s.type_code == 0) continue;
    const int32_t p = s.type_code % 1000;
    double f = 0.0, w = 0.0;
    switch (s.kind) {
    case kGas:
      f = s.r[1] != 0.0 ? 10.0 * s.r[1] : 10.0;
      if (p == 1) {
        w = f * s.r[7];
        // A value of 0.058 halves the weight. A function reference in r[11] is negative, so the
        // test leaves the weight unscaled.
        if (s.r[11] > 0.0) w *= 0.029 / s.r[11];
      } else if (p == 2) {
        w = D * f * preset_density(kGas, 2);
      }
      break;
    case kExplosive:
      f = s.r[2] != 0.0 ? 10.0 * s.r[2] : 10.0;
      if (p == 1) {
        w = f * s.r[7];
        if (s.r[16] != 0.0) w *= 0.029 / s.r[16];
      } else {
        w = D * f * preset_density(kExplosive, p);
      }
      break;
    case kSoil:
      f = s.r[1] != 0.0 ? s.r[1] : 1.0;
      w = p == 1 ? f * s.r[7] : D * f * preset_density(kSoil, p);
      break;
    case kSph:
      f = s.r[3] != 0.0 ? 3.0 * s.r[3] : 3.0;
      w = f * mat_word(s.type_code - 4000, 1);
      break;
    default: break;
    }
    W[static_cast<size_t>(k2)] = w * s.volume;
    // Without volume a geometry would silently get no share of the particles, so the run stops
    // here.
    if (s.gid != 0 && s.volume == 0.0) stop(kSubContext + s.kind, s.record, title_lines(kSub, s.record), 1, 272);
  }
  // Commands with a requested count take no share, so their particles come on top of the domain's
  // total.
  double Wsum = 0.0;
  for (int32_t k2 = 0; k2 < S; ++k2)
    if (sub[static_cast<size_t>(k2)].requested == 0) Wsum += W[static_cast<size_t>(k2)];
  // Weight carried by one particle. With Np = 1021 and weights 3 and 1 the shares are 765.75 and
  // 255.25, rounded to 766 and 255.
  const double wunit = Wsum / static_cast<double>(std::max<int64_t>(Np, 1));
  if (wunit > 0.0) {
    int64_t u = 0;
    for (int32_t k2 = 0; k2 < S; ++k2) {
      SubCommand& s = sub[static_cast<size_t>(k2)];
      if (s.requested != 0 || s.type_code == 0) continue;
      s.count = static_cast<int32_t>(std::lround(W[static_cast<size_t>(k2)] / wunit));
      u += s.count;
    }
    // Rounding can overshoot: two equal shares of 510.5 both become 511, one too many for Np =
    // 1021. Scaling and taking one off gives 509 each. The extra 1 makes the sum fall in every
    // round.
    while (u > Np) {
      const float scale = static_cast<float>(Np) / static_cast<float>(u);
      u = 0;
      for (int32_t k2 = 0; k2 < S; ++k2) {
        SubCommand& s = sub[static_cast<size_t>(k2)];
        if (s.requested != 0 || s.type_code == 0) continue;
        s.count = std::max(static_cast<int32_t>(static_cast<float>(s.count) * scale) - 1, 0);
        u += s.count;
      }
    }
  }
  for (SubCommand& s : sub) {
    if (s.requested != 0) s.count = s.requested;
    s.r[17] = s.requested;
    // The void gas preset places no particles: it only keeps others out.
    if (s.type_code == 1003) s.count = 0;
  }
  // Listed particles join their sub-domains.
  const int32_t list_records = count(kSphList);
  // Done after the scaling, so listed particles are added to a share or a requested count and are
  // never scaled away.
  for (SubCommand& s : sub) {
    for (int32_t q = 1; q <= list_records; ++q)
      if (ival(kSphList, 1, q) == s.id) ++s.count;
    for (int32_t id : list_id)
      if (id == s.id) ++s.count;
  }
  // Gas, explosive and soil particles are placed in a geometry only.
  for (const SubCommand& s : sub)
    if (s.kind != kSph && s.gid == 0 && s.count > 0)
      stop_value(kSubContext + s.kind, s.record, title_lines(kSub, s.record) + 1, 2, 972, s.id);
  // Listed particles: the sixth value of a list record has no meaning: it
  // has no effect, named with a warning at its field (once, in the first pass).
  for (int32_t q = 1; q <= list_records && pass == 1; ++q)
    if (rval(kSphList, 6, q) != 0.0) korvane::warning_at_field(kSphList, q, 1, 7, 912);
  // Imported particles fill the domain alone.
  if (t.restart_flag > 0)
    for (const SubCommand& s : sub)
      if (s.count > 0) stop_value(kSubContext + s.kind, s.record, title_lines(kSub, s.record), 1, 968, s.id);
  // Kind counts; room for the prescribed states' gas particles.
  for (const SubCommand& s : sub)
    if (kind_of(s.type_code) >= 1) kind_count[kind_of(s.type_code) - 1] += s.count;
  // Each command can double the gas particles of the commands.
  kind_count[0] += kind_count[0] * count(kPrescribe);
  // Smoothed-particle material records.
  {
    // The number of records is needed in both passes, their content only in pass 2. The ranges
    // follow each other within the smoothed particles: counts of 500 and 300 give 1 to 500 and 501
    // to 800. Commands without particles get no record.
    int32_t written = 0, first = 1;
    for (const SubCommand& s : sub) {
      if (kind_of(s.type_code) != kSph || s.count <= 0) continue;
      ++written;
      if (pass == 2) {
        const int32_t m = s.type_code - 4000;
        const int64_t base = 100LL * (written - 1);
        for (int j = 1; j <= 100; ++j) db_word(ip_pdomain_isph, base + j) = 0;
        db_word(ip_pdomain_isph, base + 1) = m;
        db_word(ip_pdomain_isph, base + 2) = mat_type(m);
        db_word(ip_pdomain_isph, base + 3) = first;
        db_word(ip_pdomain_isph, base + 4) = first + s.count - 1;
        // Added up in pass 2 only, as both passes together would count it twice. The product is
        // formed in 64 bits because particles times state variables can exceed 32.
        t.state_variables += int64_t{s.count} * std::max(0, mat_type(m) >= 1 && mat_type(m) <= 100 ? number_of_state_variables(mat_type(m)) : 0);
      }
      first += s.count;
    }
    sph_records += written;
  }
  // Particle parts.
  {
    int32_t blocks[5] = {};
    init_pdomain_part_count(t, kind_count[2], kind_count[1], blocks, pass);
    if (kind_count[2] > 0) capacity = std::max(capacity, 30);
  }
  // Domain record.
  auto id = db_segment(ip_pdomain_idata);
  auto rd = db_segment(ip_pdomain_rdata);
  // Words 1 to 4 hold the particle counts in the order gas, explosive, soil, smoothed.
  for (int k4 = 0; k4 < 4; ++k4) id(k4 + 1) = kind_count[k4];
  id(16) = id(27) = id(32) = 1;
  for (int b = 0; b < 6; ++b) id(20 + b) = ival(kDomain, 3 + b, 1);
  id(30) = id(34) = 0;
  for (int w44 = 44; w44 <= 48; ++w44) id(w44) = 0;
  for (int a = 0; a < 3; ++a) id(35 + a) = t.cells[a];
  id(38) = ival(kDomain, 10, 1);
  id(40) = sph_records;
  for (int b = 0; b < 6; ++b) {
    rd(1 + b) = static_cast<float>(box[b]);
    rd(71 + b) = static_cast<float>(box[b]);
  }
  rd(14) = static_cast<float>(rval(kDomain, 13, 1));
  rd(18) = static_cast<float>(rval(kDomain, 2, 1));
  // Stored as a negative number whatever sign the command gave.
  rd(19) = static_cast<float>(-std::fabs(k));
  rd(26) = static_cast<float>(t_end);
  rd(27) = static_cast<float>(rval(kDomain, 4, 1));
  rd(28) = static_cast<float>(rval(kDomain, 5, 1));
  for (int w93 = 93; w93 <= 98; ++w93) rd(w93) = 0.0f;
  // E2S control.
  id(50) = 0;
  if (count(kE2S) > 1) stop(kE2S, 2, 1, 1, 237);
  if (count(kE2S) == 1) {
    id(50) = ival(kE2S, 1, 1);
    const double fallback[3] = {0.15, 2.5, 0.02};
    for (int j = 0; j < 3; ++j) {
      double v = rval(kE2S, j + 1, 1);
      // The fallbacks replace missing or non-positive values only when the option is on; otherwise
      // the values are stored as read.
      if (id(50) != 0 && !(v > 0.0)) v = fallback[j];
      rd(90 + j) = static_cast<float>(v);
    }
  }
  // Parts of the structure the particles touch.
  const int32_t np = iglobal(w::part_count);
  int32_t entity = ival(kDomain, 1, 1);
  const int32_t entity_id = ival(kDomain, 2, 1);
  // A model without parts has nothing to touch, so the entity is dropped instead of failing the
  // lookup below.
  if (np == 0) entity = 0;
  auto plist = db_segment(ip_pdomain_plist);
  // Cleared first, because the marks of pass 1 would otherwise still be there in pass 2.
  for (int32_t p = 1; p <= plist.count; ++p) plist(p) = 0;
  std::vector<int32_t> marked;
  // Entity 7 takes the part set entity_id, 100 the reserved set -100, 6 a single part, 0 none;
  // other values stop the run.
  if (entity == 100 || entity == 7) {
    std::vector<int> users(static_cast<size_t>(std::max(np, 1)) * 2 + 16, 0);
    int n = 0, sid = entity == 100 ? -100 : entity_id;
    mark_parts_in_set(users.data(), n, sid, 0);
    if (sid == -1) stop_value(kDomain, 1, 1, 2, 2, entity_id);
    for (int j = 0; j < n; ++j) {
      const int32_t p = part_u2i(users[static_cast<size_t>(j)], 0);
      if (p >= 1 && p <= plist.count && part_mid(p) <= iglobal(w::material_count)) {
        // A part named twice by the set is entered in marked once, so it gets one row in the
        // contact file. plist itself holds the user's part id, and a nonzero entry means the part
        // belongs to the domain.
        if (plist(p) == 0) marked.push_back(p);
        plist(p) = part_i2u(p);
      }
    }
  } else if (entity == 6) {
    const int32_t p = part_u2i(entity_id, 0);
    if (p < 1) stop_value(kDomain, 1, 1, 2, 1, entity_id);
    plist(p) = entity_id;
    marked.push_back(p);
  } else if (entity != 0) {
    stop(kDomain, 1, 1, 1, 11);
  }
  // Header of the contact rows.
  if (pass == 1 && iglobal(w::run_report) == 1 && korvane::ascii_unit(kContactUnit)) {
    const std::string rule =
        "#------------------------------------------------------------------------------------------------------|--------|";
    korvane::ascii_write_line(kContactUnit, rule);
    korvane::ascii_write_line(kContactUnit,
                              "#                                                title                                                 |   id   |");
    korvane::ascii_write_line(kContactUnit, rule);
    for (int32_t p : marked) {
      char title[161] = {};
      get_part_title(p, title);
      const std::string shown = title_adjust(std::string(title, 160), part_i2u(p), 160).substr(0, 100);
      korvane::ascii_write(kContactUnit, "(a2,a100,i10)", std::string("#%"), shown, part_i2u(p));
    }
    korvane::ascii_write(kContactUnit, "(a2,a100,i10)", std::string("#%"), keyword::pad("TOTAL", 100), int32_t{0});
    korvane::ascii_write_line(kContactUnit, "#");
  }
  // Faces and nodes of the domain.
  int32_t faces = 0, nodes = 0;
  // Must follow the filling of plist, which decides the faces that count.
  write_domain_lists(pass, faces, nodes);
  // Contact type 1 lists the particles' candidate faces in the same slots
  // (the GPU engine cuts its own triangles from the domain's faces).
  if (faces > 0 && iglobal(w::particle_contact_type) == 1 &&
      (iglobal(w::contact_triangles) > 0 || iglobal(w::gpu_particles) >= 1))
    capacity = std::max(capacity, 50);
  // Totals.
  int64_t total = 0;
  // Summed in 64 bits so that the limit is tested before the total is narrowed to the 32-bit
  // particle count.
  for (int k4 = 0; k4 < 4; ++k4) total += kind_count[k4];
  if (total > 2000000000LL) stop_value(kDomain, 1, 1, 3, 963, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
  iglobal(w::particle_count) = static_cast<int32_t>(total);
  iglobal(w::particle_capacity) = capacity;
  iglobal(w::pdomain_subdomains) = S + imported_subdomains;
  // Kept for pass 2, which reads the volumes from here.
  t.sub = sub;
  for (int k4 = 0; k4 < 4; ++k4) t.counts[k4] = kind_count[k4];
  t.faces = faces;
  t.nodes = nodes;
  t.sph_records = sph_records;
  t.sized = true;
}

}  // namespace pdomain
