// Material update of the solid families and the material set-up before the
// first step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"

#include "solver/bc/activate.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/materials/eos.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/globals.h"
#include "solver/elements/shellt.h"
#include "solver/materials/mat_available.h"
#include "solver/materials/mat_input.h"
#include "solver/materials/mat_main.h"
#include "solver/particles/particle_e2s.h"
#include "solver/particles/particle_sph_erosion.h"

#include "solver/cfd/cfd.h"
#include "solver/step/smooth_pressure.h"
#include "solver/materials/lanes_work.h"
#include "solver/materials/mat_main_internal.h"
#include "solver/materials/mat_models.h"
#include "solver/step/compute.h"
#include "solver/materials/damage_map.h"
#include "solver/util/math.h"
#include "solver/util/math_inline.h"
#include "solver/util/lane_transpose.h"
#include "solver/run/timer.h"

namespace {

// Null until set_gpu_stress_update registers a function. mat_main and mat_main_2 both test it
// together with the gpu_elements and gpu_materials words; the two tests must stay alike, or the
// pressure would be smoothed by one engine and the stress updated by the other.
gpu_stress_update_fn gpu_stress_update = nullptr;

// Indexed directly by the family number 1 to 9; entry 0 is filler. Family 2 must stay at 8 points,
// because mat_main_hexl_batches fixes n = 8 and sizes its zero stress for it.
constexpr int32_t points_per_element[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

// Start-up function of a user material type (10..19).
std::string user_init_name(int32_t t) {
    // Types 18 and 19 have names of their own and must be caught first: the general rule below
    // would turn 18 into "init_mat_user_9". It serves 10 to 17, so type 12 gives
    // "init_mat_user_3".
    if (t == 18) return "init_mat_user_ptx";
    if (t == 19) return "init_mat_object_ptx";
    return "init_mat_user_" + std::to_string(t - 9);
}

// Segments of one solid family, fetched afresh where a call may have moved them.
struct FamilyData {
    // These are pointers with counts into the store, not copies. After a call that can move
    // segments, such as erode_element, the whole struct is fetched again with family_data; a
    // pointer kept from before such a call may be stale. Strain, deps and stress hold six values
    // per point, stiffness six per element, and eosdata two blocks of one value per point.
    db_view<int32_t> pid, fail;
    db_view<double> strain, deps, stress, history, volume, inivol, esize, eosdata, stiffness, field;
    db_view<int64_t> lochis;
    db_view<float> eint;
};

// The slot tables for pid and fail stand outside family_data because the GPU branch of mat_main_2
// and solid_group need these two segments alone, through the small accessors below.
constexpr db_slot<'i'> family_pids[10] = DB_FAMILY_SLOTS('i', pid);
db_slot<'i'> family_pid_slot(int32_t f) { return family_pids[f]; }
constexpr db_slot<'i'> family_fails[10] = DB_FAMILY_SLOTS('i', fail);
db_slot<'i'> family_data_fail_slot(int32_t f) { return family_fails[f]; }

FamilyData family_data(int32_t f) {
    const auto& fail = family_fails;
    const auto& pid = family_pids;
    static constexpr db_slot<'r'> strain[10] = DB_FAMILY_SLOTS('r', strain), deps[10] = DB_FAMILY_SLOTS('r', deps),
                                  stress[10] = DB_FAMILY_SLOTS('r', stress),
                                  history[10] = DB_FAMILY_SLOTS('r', history),
                                  volume[10] = DB_FAMILY_SLOTS('r', volume),
                                  inivol[10] = DB_FAMILY_SLOTS('r', inivol), esize[10] = DB_FAMILY_SLOTS('r', esize),
                                  eosdata[10] = DB_FAMILY_SLOTS('r', eosdata),
                                  stiffness[10] = DB_FAMILY_SLOTS('r', stiffness),
                                  field[10] = DB_FAMILY_SLOTS('r', field);
    static constexpr db_slot<'l'> lochis[10] = DB_FAMILY_SLOTS('l', lochis);
    static constexpr db_slot<'s'> eint[10] = DB_FAMILY_SLOTS('s', eint);
    FamilyData d;
    d.pid = db_segment(pid[f]);
    d.fail = db_segment(fail[f]);
    d.strain = db_segment(strain[f]);
    d.deps = db_segment(deps[f]);
    d.stress = db_segment(stress[f]);
    d.history = db_segment(history[f]);
    d.volume = db_segment(volume[f]);
    d.inivol = db_segment(inivol[f]);
    d.esize = db_segment(esize[f]);
    d.eosdata = db_segment(eosdata[f]);
    d.stiffness = db_segment(stiffness[f]);
    d.field = db_segment(field[f]);
    d.lochis = db_segment(lochis[f]);
    d.eint = db_segment(eint[f]);
    return d;
}

// Group g of family f: its element range, and the part, material and type
// of its first element.
struct SolidGroup {
    // The defaults describe an empty group: a loop from 0 to -1 runs no pass. Callers recognise a
    // group to skip by first < 1.
    int32_t first = 0, last = -1, part = 0, material = 0, type = 0;
};

SolidGroup solid_group(int32_t f, int32_t g, int32_t count) {
    SolidGroup r;
    // The group table has ten words per row and row g holds the first element of group g, so a
    // group ends just before the next row's start. For f = 2 and g = 1 the words are 2 and 12; the
    // values 1 and 101 give elements 1 to 100. The table therefore needs one row more than there
    // are groups.
    r.first = db_word(ip_solid_group, 10 * int64_t{g - 1} + f);
    r.last = std::min(db_word(ip_solid_group, 10 * int64_t{g} + f) - 1, count);
    // A start outside 1 to count is turned into first = 0 and returned before the part lookup,
    // which would otherwise index the pid segment out of range. Part, material and type come from
    // the first element, so a group must hold elements of one part.
    if (r.first < 1 || r.first > count) {
        r.first = 0;
        return r;
    }
    r.part = db_word(family_pid_slot(f), r.first);
    r.material = db_word(ip_part_matid, r.part);
    r.type = db_word(ip_mat_type, r.material);
    return r;
}

// The per-point and per-element segments the update reads must hold the
// family; a short one is a store fault, not something to read past.
void check_family_rooms(const FamilyData& d, int32_t count, int32_t n) {
    // The product is formed in 64 bits, since elements times points times six can pass the 32-bit
    // range on large models.
    const int64_t pts = int64_t{count} * n;
    // Field and equation-of-state segments are demanded just when the model uses them. History
    // blocks and the deformation and stretch segments are not covered here: history_of and the
    // cases of update_element test those for each element.
    const bool ok = d.pid.count >= count && d.fail.count >= count && d.lochis.count >= count &&
                    d.strain.count >= 6 * pts && d.deps.count >= 6 * pts && d.stress.count >= 6 * pts &&
                    d.volume.count >= pts && d.inivol.count >= pts && d.eint.count >= pts &&
                    d.stiffness.count >= 6 * int64_t{count} && d.esize.count >= count &&
                    (iglobal(w::field_count) <= 0 || d.field.count >= pts * iglobal(w::field_count)) &&
                    (iglobal(w::eos_in_use) == 0 || d.eosdata.count >= 2 * pts);
    if (!ok) db_fatal("Error: exceeding pointer array size");
}

// Field values of point k (from 0); none when the model has no fields.
const double* point_fields(const FamilyData& d, int64_t k, int32_t nfield) {
    // k counts from 0, so with three fields per point, k = 4 starts at offset 12 and needs a count
    // of at least 15. Callers pass nfield of at least 1, which is why the presence of fields is
    // read from field_count and not from nfield.
    return iglobal(w::field_count) > 0 && (k + 1) * nfield <= d.field.count ? d.field.ptr + k * nfield : nullptr;
}

// An orthotropic point without material axes (all three components zero)
// cannot run: the caller refuses its material at the card.
bool has_material_axes(const double* q) { return q[0] != 0.0 || q[1] != 0.0 || q[2] != 0.0; }

// First state variable of point i of element e, or nullptr when the block
// does not lie inside the history segment.
double* history_of(const FamilyData& d, int32_t e, int32_t i, int32_t nsv, int32_t n) {
    // lochis gives a 1-based start; a value below 1 means that the element has no block. The test
    // covers the block of all n points, not just point i, so one successful call for point 1
    // vouches for the rest of the element. With start 101, n = 8 and nsv = 5 the history must hold
    // 140 values, and point 3 begins at offset 110.
    const int64_t start = d.lochis(e);
    if (start < 1 || start - 1 + int64_t{n} * nsv > d.history.count) return nullptr;
    return d.history.ptr + (start - 1) + int64_t{i - 1} * nsv;
}

// Per-type update of one intact element. Returns true when the element fails.
bool update_element(FamilyData& d, int32_t f, int32_t e, int32_t n, int32_t t, double* rec, const double* eos,
                    int32_t nfield, int64_t npts) {
    const int32_t nsv = number_of_state_variables(t);
    // An element whose state block is missing keeps its stress and is not reported as failed.
    // After this test the calls of history_of below cannot return null for a type that has state
    // variables.
    if (nsv > 0 && history_of(d, e, 1, nsv, n) == nullptr) return false;
    // Zero-based index of the element's first point in the family: element 3 with 8 points starts
    // at 16, so its stress begins at offset 96.
    const int64_t k0 = int64_t{e - 1} * n;
    // One counter goes through the calls of all points, so failures add up over the element. It
    // decides the result only where the case also sets counts; cases with their own failure flag,
    // or with none, leave counts false.
    int32_t nf = 0;
    // Receivers for the stiffness values a model hands back. They start at zero for each element
    // and most cases copy them to the slot of the same number, but not all do, so check the slot
    // when changing a case.
    double s1 = 0.0, s2 = 0.0, s4 = 0.0;
    bool counts = false;
    switch (t) {
    case 1:
        counts = true;
        mat_elastic_points(d.strain.ptr + 6 * k0, d.deps.ptr + 6 * k0, d.stress.ptr + 6 * k0, nf,
                           history_of(d, e, 1, nsv, n), nsv, n, rec, s1, s2, s4);
        // Each element has six stiffness words. The elastic case fills slot 1 with the shear
        // value, slot 2 with the bulk value and slot 4 with the decay value; slot 3 keeps what the
        // start-up put there. elastic_element_points writes the same slots and must be changed
        // along with this case.
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 2:
        counts = true;
        mat_jc_points(d.strain.ptr + 6 * k0, d.deps.ptr + 6 * k0, d.stress.ptr + 6 * k0, nf,
                      history_of(d, e, 1, nsv, n), nsv, n, rec);
        break;
    case 3:
        counts = true;
        // Without fields the points go to the model in one call. With fields each point needs its
        // own field values, so the loop below calls the model point by point.
        if (iglobal(w::field_count) <= 0) {
            mat_metal_points(d.strain.ptr + 6 * k0, d.deps.ptr + 6 * k0, d.stress.ptr + 6 * k0, nf,
                             history_of(d, e, 1, nsv, n), nsv, n, rec, d.volume.ptr + k0, e);
            break;
        }
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_metal(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf, history_of(d, e, i, nsv, n),
                      rec, d.volume.ptr[k], point_fields(d, k, nfield), e);
        }
        break;
    case 29:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_jc_field(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf,
                         history_of(d, e, i, nsv, n), rec);
        }
        break;
    case 8:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_fluid(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec);
        }
        break;
    case 24:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_creep(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                      s1, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 32:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_visco_plastic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf,
                              history_of(d, e, i, nsv, n), rec, s4, s1, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        // The value in s2 belongs in slot 3 for this type, not slot 2, which keeps the modulus
        // stored by the start-up. Type 50 below also sends s2 to slot 3.
        d.stiffness(6 * int64_t{e - 1} + 3) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 41:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_za(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                   nf);
        }
        break;
    case 57:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_steinberg_guinan(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                                 history_of(d, e, i, nsv, n), rec, d.volume.ptr[k], d.inivol.ptr[k], s1, nf);
        }
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        break;
    case 60:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_concrete_2021(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                              history_of(d, e, i, nsv, n), rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        // Slot 4 is set to zero whatever the model left in s4. Types 61 and 69 do the same.
        d.stiffness(6 * int64_t{e - 1} + 4) = 0.0;
        break;
    case 6:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_forming(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf,
                        history_of(d, e, i, nsv, n), rec);
        }
        break;
    case 33:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_forming_r(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf,
                          history_of(d, e, i, nsv, n), rec);
        }
        break;
    case 20:
    case 21:
    case 59: {
        // A separate flag from nf: a single point that raises it fails the element, without the
        // quarter rule at the end. Type 59 has no such argument, so its elements do not fail here.
        int direct = 0;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            double* h = history_of(d, e, i, nsv, n);
            if (t == 20)
                mat_jhc(d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, direct, h, rec, d.volume.ptr[k], d.inivol.ptr[k],
                        s2);
            else if (t == 21)
                mat_jhc_concrete(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, direct, h, rec, s2);
            else
                mat_mhjc_concrete(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, h, rec, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        // The stiffness is stored before this return, so a failing element leaves a complete
        // record as well. Nothing is lost by leaving early, as none of these three types takes the
        // equation-of-state step.
        if (direct > 0) return true;
        break;
    }
    case 7:
    case 27:
    case 42:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            double* h = history_of(d, e, i, nsv, n);
            if (t == 7) mat_soil(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, h, rec);
            else if (t == 27) mat_granular_cap(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, h, rec);
            else mat_hoek_brown(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, h, rec);
        }
        break;
    case 49:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_modified_cam_clay(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                                  history_of(d, e, i, nsv, n), rec, s1, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 53:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_mm_ceramic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n),
                           rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 55:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_mm_ost_ceramic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                               history_of(d, e, i, nsv, n), rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 73:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            // The compression of the volume change the element works with
            // (the total volumetric strain), not of the point's own volume.
            const double* eps = d.strain.ptr + 6 * k;
            // The trace of the strain is taken as logarithmic volume strain: a trace of -0.01
            // gives 0.99005 times the initial volume. The equation-of-state step below forms its
            // volume in the same way.
            const double v = d.inivol.ptr[k] * std::exp(eps[0] + eps[1] + eps[2]);
            mat_ceramic_icoce(d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, s2, history_of(d, e, i, nsv, n), rec, v,
                              d.inivol.ptr[k]);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 61: {
        // As with types 20 and 21, one flagged point is enough to fail the element; nf plays no
        // part.
        int32_t failed = 0;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_mm_concrete(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, failed,
                            history_of(d, e, i, nsv, n), rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = 0.0;
        if (failed != 0) return true;
        break;
    }
    case 69:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_concrete_internal(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                                  history_of(d, e, i, nsv, n), rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = 0.0;
        break;
    case 31:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_ceramic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                        s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 39:
    case 70:
        // Both models take the same arguments, so the function itself is chosen per type inside
        // the loop.
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            (t == 39 ? mat_powder_burn : mat_powder_burn_porous)(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k,
                                                                  d.stress.ptr + 6 * k, nf,
                                                                  history_of(d, e, i, nsv, n), rec);
        }
        break;
    case 46:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_lee_tarver(d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec, s2, e, i, f);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 71:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_explosive_jwl(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                              history_of(d, e, i, nsv, n), rec, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 34:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_concrete(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n),
                         rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 51:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_concrete_2018(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                              history_of(d, e, i, nsv, n), rec, s2, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 56:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_hot_forming(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                            history_of(d, e, i, nsv, n), rec, nf);
        }
        break;
    case 54:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_hot_forming_legacy(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                                   history_of(d, e, i, nsv, n), rec, nf);
        }
        break;
    case 50:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_hss(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                    d.volume.ptr[k], s4, s2, nf);
        }
        d.stiffness(6 * int64_t{e - 1} + 3) = s2;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 48:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_trip(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                     s1, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 52:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_vendrup(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n),
                        rec, nf);
        }
        break;
    case 9: {
        int32_t failed = 0;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_orthotropic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, failed,
                            history_of(d, e, i, nsv, n), rec, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        // A fibre tension failure with failure mode 1 fails the element.
        counts = true;
        // Setting nf to n meets the closing test for every point count, since n is at least max(1,
        // n / 4). One flagged point thus fails the element through the common exit.
        if (failed != 0) nf = n;
        break;
    }
    case 25: {
        static constexpr db_slot<'r'> umat[10] = DB_FAMILY_SLOTS('r', umat);
        const auto um = db_segment(umat[f]);
        // The stretch segment is not among those check_family_rooms tests, so its length is
        // checked here up to the element's last point. When it is short the element keeps its
        // stress and state and does not fail. The cases that read deformation gradients do the
        // same with nine values per point.
        if (um.count < 6 * (k0 + n)) return false;
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_orthotropic_2(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                              history_of(d, e, i, nsv, n), um.ptr + 6 * k, nf, rec);
        }
        break;
    }
    case 26:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_ml_orthotropic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf,
                               history_of(d, e, i, nsv, n), rec);
        }
        break;
    case 28: {
        // The deformation gradients of the strain pass, nine per point.
        static constexpr db_slot<'r'> fmat[10] = DB_FAMILY_SLOTS('r', fmat);
        const auto fm = db_segment(fmat[f]);
        if (fm.count < 9 * (k0 + n)) return false;
        // s4 starts at 1 here, and for type 47 below, in place of the usual zero. It passes
        // through the calls of all points before it is stored, so the starting value is part of
        // what the model sees.
        s4 = 1.0;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_mooney_rivlin(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, fm.ptr + 9 * k,
                              history_of(d, e, i, nsv, n), rec, s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    }
    case 64:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_function(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n),
                         rec, nf, s2);
        }
        d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    case 65: {
        static constexpr db_slot<'r'> fmat[10] = DB_FAMILY_SLOTS('r', fmat);
        const auto fm = db_segment(fmat[f]);
        if (fm.count < 9 * (k0 + n)) return false;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            // The model works on this local gradient, formed from the stored one and the strain,
            // and not on the segment directly. It receives neither state variables nor strain
            // increments, so this case needs no history and counts no failures.
            double fv[9];
            function_hyper_volume_f(fm.ptr + 9 * k, d.strain.ptr + 6 * k, fv);
            mat_function_hyper(fv, d.stress.ptr + 6 * k, rec);
        }
        break;
    }
    case 62: {
        static constexpr db_slot<'r'> fmat[10] = DB_FAMILY_SLOTS('r', fmat);
        const auto fm = db_segment(fmat[f]);
        if (fm.count < 9 * (k0 + n)) return false;
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_yeoh(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, fm.ptr + 9 * k,
                     history_of(d, e, i, nsv, n), rec, s1, s4, nf);
        }
        d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    }
    case 22:
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_foam(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, d.esize(e),
                     history_of(d, e, i, nsv, n), rec, nf);
        }
        break;
    case 45:
    case 44:
    case 67:
    case 35: {
        // The right stretch tensors of the strain pass, six per point.
        static constexpr db_slot<'r'> umat[10] = DB_FAMILY_SLOTS('r', umat);
        const auto um = db_segment(umat[f]);
        if (um.count < 6 * (k0 + n)) return false;
        // Only the models of types 44 and 35 receive nf; 45 and 67 have no failure count to judge.
        counts = t == 44 || t == 35;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            double* h = history_of(d, e, i, nsv, n);
            const double* u = um.ptr + 6 * k;
            if (t == 45)
                mat_viscous_foam(d.deps.ptr + 6 * k, u, d.stress.ptr + 6 * k, h, rec, d.volume.ptr[k], s4);
            else if (t == 44)
                mat_fabric(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, h, d.volume.ptr[k], rec, u,
                           nf);
            else if (t == 67)
                mat_fabric_isotropic(d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, h, rec, u, d.volume.ptr[k], s4);
            else
                mat_cable(d.strain.ptr + 6 * k, u, d.stress.ptr + 6 * k, nf, h, rec, s1, s2);
        }
        // Each type stores just what its model handed back. Type 44 hands back no stiffness, so
        // its element keeps the values init_mat_fabric gave it; storing s1, s2 or s4 for it would
        // overwrite them with zeros.
        if (t == 35) {
            d.stiffness(6 * int64_t{e - 1} + 1) = s1;
            d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        }
        if (t == 45 || t == 67) d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    }
    case 43:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_hybrix(d.strain.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), d.volume.ptr[k], rec);
        }
        break;
    case 47:
        s4 = 1.0;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_glass(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                      s4);
        }
        d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    case 66:
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_battery(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, history_of(d, e, i, nsv, n),
                        rec, d.volume.ptr[k]);
        }
        break;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: {
        // User material of the library: type 9 + n runs "mat_user_" + n.
        static constexpr db_slot<'r'> fmat[10] = DB_FAMILY_SLOTS('r', fmat);
        const auto fm = db_segment(fmat[f]);
        counts = true;
        // Shared by the element's points and zeroed for each element, so that a slot the library
        // does not fill can be told from one it does.
        double st[4] = {0.0, 0.0, 0.0, 0.0};
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            // The library is addressed by 1 to 10 for types 10 to 19. The gradient is optional
            // here: a segment too short for this point gives the library a null pointer and the
            // update still runs, unlike the built-in models, which skip the element.
            mat_user_calc_(t - 9, &nf, nullptr, nullptr, nullptr, d.strain.ptr + 6 * k, d.deps.ptr + 6 * k,
                           d.stress.ptr + 6 * k, fm.count >= 9 * (k + 1) ? fm.ptr + 9 * k : nullptr, nullptr,
                           history_of(d, e, i, nsv, n), nsv, rec, st, e, i, f, 0);
        }
        // A zero means "not given" and leaves the start-up's value in place. If the part has an
        // equation of state, slots 2 and 3 are overwritten again by the step at the end of this
        // function.
        for (int j = 0; j < 4; ++j)
            if (st[j] != 0.0) d.stiffness(6 * int64_t{e - 1} + 1 + j) = st[j];
        break;
    }
    case 30: {
        static constexpr db_slot<'r'> fmat[10] = DB_FAMILY_SLOTS('r', fmat), umat[10] = DB_FAMILY_SLOTS('r', umat);
        const auto fm = db_segment(fmat[f]);
        const auto um = db_segment(umat[f]);
        if (fm.count < 9 * (k0 + n) || um.count < 6 * (k0 + n)) return false;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            mat_tissue_dispersed(d.stress.ptr + 6 * k, fm.ptr + 9 * k, um.ptr + 6 * k, history_of(d, e, i, nsv, n), rec,
                                 s1, s2);
        }
        // As for the user materials, a zero does not replace the moduli stored at start-up.
        if (s1 != 0.0) d.stiffness(6 * int64_t{e - 1} + 1) = s1;
        if (s2 != 0.0) d.stiffness(6 * int64_t{e - 1} + 2) = s2;
        break;
    }
    case 40:
    case 63: {
        static constexpr db_slot<'r'> fmat[10] = DB_FAMILY_SLOTS('r', fmat);
        const auto fm = db_segment(fmat[f]);
        if (fm.count < 9 * (k0 + n)) return false;
        counts = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            double* h = history_of(d, e, i, nsv, n);
            // The networks' energy density is per unit undeformed volume.
            if (t == 40)
                mat_bergstrom_boyce(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, fm.ptr + 9 * k, h,
                                    rec, d.inivol.ptr[k], s4, nf);
            else
                mat_bergstrom_boyce_classic(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k,
                                            fm.ptr + 9 * k, h, rec, d.inivol.ptr[k], nf);
        }
        if (t == 40) d.stiffness(6 * int64_t{e - 1} + 4) = s4;
        break;
    }
    // Leaving here also bypasses the equation-of-state step below. Type 68, though listed in
    // has_eos_step, therefore gets no pressure update from this function.
    default:
        // Types without a CPU model here keep their stress and state.
        return false;
    }
    // The pressure step follows the model because it works on the stress the model has just
    // written. eos is null when the part names no equation of state.
    if (eos != nullptr && has_eos_step(t)) {
        double bulk = 0.0;
        // For these four types the viscous value starts from slot 3, which this block itself
        // writes back at the end of each step; the others start from zero. Clearing slot 3 between
        // steps would change what the four types pass on.
        double visc = (t == 8 || t == 57 || t == 62 || t == 63) ? d.stiffness(6 * int64_t{e - 1} + 3) : 0.0;
        // A local copy: whatever eos_update does with its last argument, the stored element size
        // stays as it is.
        double h = d.esize(e);
        for (int32_t i = 1; i <= n; ++i) {
            const int64_t k = k0 + i - 1;
            // The compression the pressure reads is that of the point's
            // volumetric strain, whose increments the pressure work of the
            // point integrates: the point's own volume can swell while its
            // strain compresses, which made the stored energy negative and
            // the impact create energy.
            const double* ek = d.strain.ptr + 6 * k;
            const double v = d.inivol.ptr[k] * std::exp(ek[0] + ek[1] + ek[2]);
            // The equation-of-state data is two blocks over the whole family: the point's pressure
            // at k and its energy at npts + k. The offset is the family's point count, not the
            // element's. bulk, visc and h are carried from point to point.
            eos_update(d.stress.ptr + 6 * k, d.deps.ptr + 6 * k, v, d.inivol.ptr[k], eos, rec,
                       d.eosdata.ptr[k], d.eosdata.ptr[npts + k], bulk, visc, h);
        }
        // The bulk value replaces whatever the model stored in slot 2 earlier in this call, so for
        // these types the equation of state has the last word.
        d.stiffness(6 * int64_t{e - 1} + 2) = bulk;
        d.stiffness(6 * int64_t{e - 1} + 3) = visc;
    }
    // An element fails when a quarter of its points have failed, rounded down but at least one: 2
    // of 8, 6 of 27, 16 of 64, and the single point of a one-point element. Types that do not
    // count can never fail through this line.
    return counts && nf >= std::max(1, n / 4);
}

// An elastic element's points updated together, with the work of the step
// before and after it carried on from the elements before, and the step
// stiffness the update gives.
void elastic_element_points(const FamilyData& d, int32_t e, int32_t n, double* h, int32_t nsv, double* rec,
                            double& work_before, double& work_after) {
    const int64_t k = int64_t{e - 1} * n;
    // Filled by the call and then dropped. That holds only because callers come here after
    // mat_elastic_points_take_work has accepted the material, which it does for elastic points
    // that cannot fail.
    int32_t nf = 0;
    double shear = 0.0, bulk = 0.0, decay = 0.0;
    // The running sums go in and come back out, so each point's work is added to the sum in the
    // same order as a plain loop over the elements would do it. Summing per element first would
    // change the rounding of the part energy.
    double work[2] = {work_before, work_after};
    mat_elastic_points(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf, h, nsv, n, rec, shear,
                       bulk, decay, d.volume.ptr + k, d.eint.ptr + k, work);
    work_before = work[0];
    work_after = work[1];
    // Indices 0, 1 and 3 are slots 1, 2 and 4 of the record, as in the elastic case of
    // update_element. Index 2 is left alone on purpose of the slot layout: it holds the start-up's
    // value.
    double* const stiffness = d.stiffness.ptr + 6 * int64_t{e - 1};
    stiffness[0] = shear;
    stiffness[1] = bulk;
    stiffness[3] = decay;
}

// The Johnson-Cook points of elements e to end, whose state blocks follow
// one another, updated side by side with their work (never failing: no
// damage).
void jc_run_points(const FamilyData& d, int32_t e, int32_t end, int32_t n, double* h, int32_t nsv, double* rec,
                   double& work_before, double& work_after) {
    // The run is passed as one array of (end - e + 1) * n points: elements 5 to 8 with 8 points
    // are 32 points from index 32. Strain, stress and volume are contiguous by layout, but the
    // state blocks are so only because update_taking_work has checked it.
    const int64_t k = int64_t{e - 1} * n;
    int32_t nf = 0;
    double work[2] = {work_before, work_after};
    // No stiffness is stored, just as in the Johnson-Cook case of update_element; the moduli
    // written by init_mat_main_2 remain valid for the whole run of steps.
    mat_jc_points(d.strain.ptr + 6 * k, d.deps.ptr + 6 * k, d.stress.ptr + 6 * k, nf, h, nsv, (end - e + 1) * n, rec,
                  d.volume.ptr + k, d.eint.ptr + k, work);
    work_before = work[0];
    work_after = work[1];
}

// The elements whose update takes the step's work itself, from e on: an
// elastic element alone, or a run of Johnson-Cook elements up to `last`
// whose state blocks follow one another (never failing: no damage), each
// one that `joins` takes. Returns the last element updated, or e - 1 where
// e takes its update another way.
template <class Joins>
int32_t update_taking_work(const FamilyData& d, int32_t e, int32_t last, bool elastic_work, bool update_work,
                           int32_t n, int32_t nsv, double* rec, double& work_before, double& work_after,
                           Joins joins) {
    double* const h = history_of(d, e, 1, nsv, n);
    // A missing block sends the element down the ordinary route, where the caller adds its work
    // and update_element decides what to do with it.
    if (h == nullptr) return e - 1;
    if (elastic_work) {
        elastic_element_points(d, e, n, h, nsv, rec, work_before, work_after);
        return e;
    }
    if (!update_work) return e - 1;
    // The order of the tests matters: end < last comes first, because joins may index an array
    // that covers no element beyond last. With n = 8 and nsv = 5 the next block must start exactly
    // 40 values after the previous one. An element that is not intact ends the run, and the
    // caller's loop then treats it by itself.
    int32_t end = e;
    while (end < last && joins(end + 1) && d.fail(end + 1) == 0 &&
           history_of(d, end + 1, 1, nsv, n) == h + int64_t{end + 1 - e} * n * nsv)
        ++end;
    jc_run_points(d, e, end, n, h, nsv, rec, work_before, work_after);
    // The caller sets its loop variable to this value and continues, so the loop's own increment
    // moves on to the first element not yet updated.
    return end;
}

} // namespace

// Types whose pressure update_element takes from the part's equation of state. For a type not
// listed, an equation of state on the part has no effect in that function, so a new model that
// leaves its pressure to the equation of state has to be added here too.
bool has_eos_step(int32_t t) {
    return t == 2 || t == 3 || t == 8 || (t >= 10 && t <= 19) || t == 41 || t == 50 || t == 54 || t == 57 ||
           t == 62 || t == 63 || t == 68;
}

// Returns 0 for a family outside 1 to 9, so callers need not check the number before asking.
int32_t solid_points_per_element(int32_t family) {
    return family >= 1 && family <= 9 ? points_per_element[family] : 0;
}

// Registering null returns later steps to the processor path, since both places that use the
// pointer test it first.
void set_gpu_stress_update(gpu_stress_update_fn fn) { gpu_stress_update = fn; }

namespace {

// An explosive part with points that no detonation reached: named once.
void warn_unlit_explosive_part(int32_t part) {
    // One mark per part, kept for the life of the program, so that many unlit elements of one part
    // give a single warning. Parts are numbered from 1 and the marks from 0.
    static std::vector<char> warned;
    const int32_t parts = iglobal(w::part_count);
    if (part < 1 || part > parts) return;
    // Growing keeps the marks already set and starts new ones at zero.
    if (warned.size() < static_cast<size_t>(parts)) warned.resize(static_cast<size_t>(parts), 0);
    if (warned[static_cast<size_t>(part - 1)] != 0) return;
    warned[static_cast<size_t>(part - 1)] = 1;
    const int32_t id = part_i2u(part);
    korvane::warning1(10, part_u2k(id), 1, 0, 893, id);
}

// True when every |x[k]| <= limit (false for a NaN value or limit).
__attribute__((target_clones("avx2", "default"))) bool all_within(const double* x, int32_t n, double limit) {
    using v4 = double __attribute__((vector_size(32)));
    using m4 = long long __attribute__((vector_size(32)));
    // All bits but the sign bit: the AND below gives the absolute value of four doubles at once
    // without a branch.
    const m4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    const v4 lim = {limit, limit, limit, limit};
    // Starts with all bits set, and each comparison can only clear lanes. A comparison with NaN is
    // false and clears its lane, so a NaN value or limit gives false in the end. An element with 8
    // points has 48 values, which is 12 loads and no remainder; a one-point element has one load
    // and two values left over.
    m4 in = ~m4{};
    int32_t k = 0;
#pragma GCC unroll 4
    for (; k + 4 <= n; k += 4) {
        v4 v;
        // The copy is an unaligned load: x points into a store segment at any element, so 32-byte
        // alignment cannot be assumed.
        __builtin_memcpy(&v, x + k, sizeof v);
        in &= reinterpret_cast<v4>(reinterpret_cast<m4>(v) & magnitude) <= lim;
    }
    int32_t rest = 0;
    // Written as "not within" and not as "greater than", because a NaN is not greater than the
    // limit and would otherwise pass.
    for (; k < n; ++k) rest += !(std::abs(x[k]) <= limit);
    // A lane of -1 has all bits set, meaning that every comparison in it held. All four lanes and
    // the remainder must agree.
    return (in[0] & in[1] & in[2] & in[3]) == -1 && rest == 0;
}

// Work 1/2 a.b v of n points into their energies and onto a running sum; v
// their volumes v[k] as given (shells), or at the middle of the step (solids,
// mid).
inline void add_point_work(const double* a, const double* b, const double* v, float* eint, int64_t n, double& sum,
                           bool mid) {
    // Each call adds half of stress times increment, and the callers make two calls per step, with
    // the old and then the new stress. A stress of 100 before and 120 after, an increment of 0.001
    // and a volume of 2 give 0.1 + 0.12 = 0.22, the work of the mean stress 110.
    for (int64_t k = 0; k < n; ++k) {
        const double* x = a + 6 * k;
        const double* y = b + 6 * k;
        // A point whose first stress or first increment is NaN adds nothing, neither to its own
        // energy nor to the sum. Otherwise one such point would spoil the energy of the whole
        // part.
        if (mathk::is_nan(x[0]) || mathk::is_nan(y[0])) continue;
        const double vk = mid ? mat_lanes::mid_step_volume(v[k], y[0], y[1], y[2]) : v[k];
        // Each shear product is counted once, which is the full work only if the shear strains are
        // the engineering ones, twice the tensor components.
        const double de = 0.5 * (x[0] * y[0] + x[1] * y[1] + x[2] * y[2] + x[3] * y[3] + x[4] * y[4] + x[5] * y[5]) *
                          vk;
        // The point energy is single precision while the sum is double, so the total is not the
        // exact sum of the stored energies. The total must be built from de and not read back from
        // eint.
        eint[k] = static_cast<float>(eint[k] + de);
        sum += de;
    }
}

// add_point_work of eight solid points: the 48 products formed in place,
// then each point's sum in order side by side. A point whose first stress or
// increment is not a number has a NaN term; then the eight go one by one.
__attribute__((target_clones("avx2", "default"))) void add_point_work8(const double* a, const double* b,
                                                                        const double* v, float* eint, double& sum) {
    // Fixed to eight points, that is 48 values for each of a and b. The caller has to make sure
    // that the element has exactly eight.
    double prod[48], x[6][8], de[8];
    for (int k = 0; k < 48; ++k) prod[k] = a[k] * b[k];
    // Turns the products from six per point into one row of eight points per component, so that
    // the additions below run over the points side by side.
    soa::load_lanes8(prod, x);
    for (int k = 0; k < 8; ++k)
        de[k] = 0.5 * (x[0][k] + x[1][k] + x[2][k] + x[3][k] + x[4][k] + x[5][k]) *
                mat_lanes::mid_step_volume(v[k], b[6 * k], b[6 * k + 1], b[6 * k + 2]);
    // NaN is the one value that differs from itself. The test comes before eint or sum is touched,
    // so the fallback starts from unchanged values and no point is counted twice.
    int nan = 0;
    for (int k = 0; k < 8; ++k) nan |= de[k] != de[k];
    if (nan != 0) {
        add_point_work(a, b, v, eint, 8, sum, true);
        return;
    }
    for (int k = 0; k < 8; ++k) eint[k] = static_cast<float>(eint[k] + de[k]);
    // Added one at a time in point order, not as a vector sum, so that the rounding matches
    // add_point_work and both routes give the same total.
    for (int k = 0; k < 8; ++k) sum += de[k];
}

}  // namespace

// The work is summed from zero and added to total once, which keeps small contributions from being
// rounded away one by one against a large total. Callers make one call with the stress before the
// update and one with the stress after it.
double update_internal_energy(const double* a, const double* b, const double* v, float* eint, double total,
                              int64_t n) {
    double sum = 0.0;
    add_point_work(a, b, v, eint, n, sum, false);
    return total + sum;
}

// Differs from update_internal_energy only in the volume: v is the volume at the end of the step,
// and the increments are used to bring it back to the middle.
double update_solid_internal_energy(const double* a, const double* b, const double* v, float* eint, double total,
                                    int64_t n) {
    double sum = 0.0;
    add_point_work(a, b, v, eint, n, sum, true);
    return total + sum;
}

double update_internal_energy_shellt(const double* a, const double* b, const double* v, float* eint,
                                     double total) {
    // The mean increment of the seventh to ninth of the 15 points stands for the membrane part;
    // what a point's increment has beyond it is bending.
    double mid[6];
    for (int j = 0; j < 6; ++j) mid[j] = (b[6 * 6 + j] + b[6 * 7 + j] + b[6 * 8 + j]) / 3.0;
    double sum = 0.0;
    for (int k = 0; k < 15; ++k) {
        const double* x = a + 6 * k;
        const double* y = b + 6 * k;
        if (mathk::is_nan(x[0]) || mathk::is_nan(y[0])) continue;
        // The two sums split the full product: since y equals (y - mid) + mid, bend plus membrane
        // is stress times increment. They are kept apart because the next step weights them
        // differently.
        double bend = 0.0, membrane = 0.0;
        for (int j = 0; j < 6; ++j) {
            bend += (y[j] - mid[j]) * x[j];
            membrane += mid[j] * x[j];
        }
        const double de = 0.5 * v[k] * (shellt_bending_energy_weight * bend + 0.5 * membrane);
        eint[k] = static_cast<float>(eint[k] + de);
        sum += de;
    }
    return total + sum;
}

// Half a step of pressure work: the first n values are pressures, the next n energies. mat_main_2
// calls it before the update with the old pressure and after it with the new one. A pressure of
// 50, a volume strain increment of -0.002 and a volume of 3 add 0.15, so compression raises the
// energy.
void update_eos_data(const double* deps, const double* v, double* eosdata, int64_t n) {
    // With no equation of state in the model the segment may be empty, so it must not be read.
    if (iglobal(w::eos_in_use) == 0 || n <= 0) return;
    for (int64_t i = 0; i < n; ++i)
        eosdata[n + i] -= 0.5 * (deps[6 * i] + deps[6 * i + 1] + deps[6 * i + 2]) * eosdata[i] * v[i];
}

// One material step for the whole model. The two activate_element_scale calls bracket everything
// that reads or writes solid stress, and timer 3 is closed at the end; a return added in between
// would leave soft elements unscaled and the timer running. The transfers to the gas grid and to
// the smoothed particles come last, so that they see the erosions of this step.
void mat_main() {
    timer_start_(3);
    // Soft elements that are off hold xi times their material stress; the
    // update goes on from the material stress itself.
    activate_element_scale(2);
    // Smoothing comes before the update, so the models start from the smoothed pressure. The
    // engine is chosen by the same three conditions as the stress update in mat_main_2.
    if (iglobal(w::pressure_smoothing) > 0) {
        if (gpu_stress_update != nullptr && iglobal(w::gpu_elements) >= 1 && iglobal(w::gpu_materials) == 1)
            smooth_pressure_gpu();
        else
            smooth_pressure_dmg();
    }
    // The first nine global words are the element counts of the families, so a family without
    // elements is passed over.
    for (int32_t f = 1; f <= 9; ++f)
        if (iglobal(f) > 0) {
            // Only the linear hexahedra have a batch pass, which also computes their kinematics
            // and forces. The other route does the stress update alone and expects the strain
            // increments to be there already.
            if (f == 2 && hexl_step_in_batches()) mat_main_hexl_batches();
            else mat_main_2(f, points_per_element[f]);
        }
    // Elements whose smoothed particles reached their trigger erode.
    pdomain::erosion_criterion_sph_driven();
    activate_element_scale(1);
    // Products of eroded explosive elements go back to the gas grid.
    if (iglobal(w::gas_grid) != 0) map_element_state_to_cfd_set_data();
    // Smoothed particles made from eroded elements go over to the engine.
    if (pdomain::e2s_on()) pdomain::map_element_state_to_sph_set_data();
    timer_stop_(3);
}

// Whether the linear hexahedra's groups can take their step batch by batch:
// groups one after another from the first element to the last, each of an
// elastic or Johnson-Cook part (whose update reads and writes only the
// element's own points) with no erosion criterion but the increments' limit.
bool hexl_groups_take_batches() {
    const int32_t f = 2, count = iglobal(f);
    // Damage mapping rules out the batch pass for the whole family, as does a family without
    // elements.
    if (count <= 0 || damage_mapping_count() > 0) return false;
    const int32_t groups = iglobal(129 + f);
    // The element number the next group has to start with. Groups 1 to 100 and 101 to 250 move it
    // from 1 to 101 to 251, and with 250 elements the family qualifies. A gap, an overlap or a
    // different order makes a comparison fail.
    int32_t next = 1;
    for (int32_t g = 1; g <= groups; ++g) {
        const SolidGroup grp = solid_group(f, g, count);
        if (grp.first < 1) continue;
        if (grp.first != next || (grp.type != 1 && grp.type != 2)) return false;
        next = grp.last + 1;
        const int32_t p = grp.part;
        auto part = [p](int32_t k) { return db_word(ip_part_rdata, 1000 * int64_t{p - 1} + k); };
        // These are the limits for which mat_main_2 runs its strain, plastic strain, temperature
        // and damage criteria, tested with the same signs. The batch pass does not run them, so a
        // criterion added there must also be refused here. Word 91, the increments' limit, is
        // missing because the batch pass checks it itself.
        if (part(7) != 0.0 || part(8) != 0.0 || part(9) != 0.0 || part(90) > 0.0 || part(92) > 0.0) return false;
    }
    // Each element must belong to a group: an element left out would get neither kinematics nor
    // forces from the batches.
    return next == count + 1;
}

namespace {

// An erosion the batch pass found, made after the pass in the order the
// model-wide passes make them: the Jacobians' first, then each group's.
struct PendingErosion {
    // The code is what erode_element receives: 8 for an increment out of range, 4 for a failed
    // update, or the code that another module left in the fail word.
    int32_t element, code;
    // The element's stress is cleared once it is eroded.
    bool clear;
};

} // namespace

void mat_main_hexl_batches() {
    // The point count is fixed at 8, which add_point_work8 and the 48 zeros below depend on.
    const int32_t f = 2, n = 8, count = iglobal(f);
    const int64_t npts = int64_t{count} * n;
    {
        FamilyData d = family_data(f);
        check_family_rooms(d, count, n);
    }
    const int32_t groups = iglobal(129 + f);
    const int32_t nfield = std::max(1, iglobal(w::field_count));
    // Read in place of an element's stored stress once the element has failed within the pass. 48
    // is six components for eight points.
    constexpr double zero_stress[48] = {};
    // Erosions found in the material update wait for the end of the pass
    // (the element takes no update and no force from then on, as an eroded
    // one), so that the Jacobians' erosions of later batches come first.
    static std::vector<PendingErosion> pending, checks, loop;
    // These lists are static to keep their memory from step to step. They are emptied before use,
    // but the function must not run twice at the same time.
    static std::vector<char> out;
    pending.clear();
    hexl_step_begin();
    for (int32_t g = 1; g <= groups; ++g) {
        const SolidGroup grp = solid_group(f, g, count);
        if (grp.first < 1) continue;
        const int32_t first = grp.first, last = grp.last, p = grp.part, m = grp.material, t = grp.type;
        // The views are fetched once per group and stay in use through its batches. That works
        // because erosions are only noted during the pass; eroding an element here would require a
        // new fetch.
        FamilyData d = family_data(f);
        const int32_t q = db_word(ip_part_eosid, p);
        auto part = [p](int32_t k) { return db_word(ip_part_rdata, 1000 * int64_t{p - 1} + k); };
        const double limit = part(91);
        double* rec = &db_word(ip_mat_parm, 200 * int64_t{m - 1} + 1);
        const int32_t nsv = number_of_state_variables(t);
        const bool elastic_work = t == 1 && mat_elastic_points_take_work(rec, nsv);
        // When no element of the group carries a code from elsewhere, each elastic element can be
        // checked just before its update. mat_main_2 uses the same rule, except that it also asks
        // for no damage limit.
        const bool check_in_update =
            elastic_work && std::none_of(d.fail.ptr + (first - 1), d.fail.ptr + last, [](int32_t st) { return st >= 2; });
        const double* eos = q > 0 ? &db_word(ip_eos_parm, 50 * int64_t{q - 1} + 1) : nullptr;
        const bool update_work = t == 2 && eos == nullptr && mat_jc_points_take_work(rec, nsv);
        // Work with the old and the new stress is kept apart for the whole group and added to the
        // part's energy after its last batch.
        double work_before = 0.0, work_after = 0.0;
        // Two lists reproduce the order of mat_main_2, which first checks the increments of a
        // whole group and then updates it: the erosions of the checks go ahead of those of the
        // update loop, whatever batch they came from.
        checks.clear();
        loop.clear();
        for (int32_t b0 = first; b0 <= last; b0 += kHexlBatch) {
            const int32_t b1 = std::min(last, b0 + kHexlBatch - 1);
            // Kinematics takes a zero-based start and an end that is not included: elements 1 to
            // 64 are passed as 0 and 64. It must run before the checks and the update, which read
            // the strains and increments of this batch.
            hexl_step_kinematics(b0 - 1, b1);
            // Elements of the batch to be eroded after the pass: 1 with their
            // stress cleared then, 2 keeping it.
            out.assign(static_cast<size_t>(b1 - b0 + 1), 0);
            // An element counts as gone when it was eroded in an earlier step or marked in this
            // batch. The fail word alone is not enough, since it is not changed until the pass is
            // over.
            auto gone = [&](int32_t e) { return d.fail(e) == 1 || out[static_cast<size_t>(e - b0)] != 0; };
            // When checks and updates alternate, both kinds of erosion go into one list and keep
            // the order of the elements.
            auto& later = check_in_update ? checks : loop;
            auto check_increments = [&](int32_t e) {
                // The fast test clears nearly every element in one sweep; the loop after it runs
                // when a value is too large or NaN, and stops at the first such point because gone
                // then turns true.
                if (all_within(d.deps.ptr + 6 * int64_t{e - 1} * n, 6 * n, limit)) return;
                for (int32_t i = 1; i <= n && !gone(e); ++i) {
                    const double* de = d.deps.ptr + 6 * (int64_t{e - 1} * n + i - 1);
                    for (int c = 0; c < 6; ++c) {
                        if (mathk::is_nan(de[c]) || std::abs(de[c]) > limit) {
                            checks.push_back({e, 8, true});
                            out[static_cast<size_t>(e - b0)] = 1;
                            break;
                        }
                    }
                }
            };
            // The stress an element's work and force see: none once failed.
            auto stress_of = [&](int32_t e) {
                // An element marked 2 still shows its own stress, because its stress is kept until
                // the next step. One marked 1 shows zeros although its stored stress is not
                // cleared until after the pass.
                return d.fail(e) == 1 || out[static_cast<size_t>(e - b0)] == 1 ? zero_stress
                                                                                : d.stress.ptr + 6 * int64_t{e - 1} * n;
            };
            // Here the whole batch is checked before its first update, so that a run of
            // Johnson-Cook elements cannot take in one whose increments are out of range.
            if (t != 4 && !check_in_update)
                for (int32_t e = b0; e <= b1; ++e) check_increments(e);
            if (!check_in_update)
                for (int32_t e = b0; e <= b1; ++e)
                    if (d.fail(e) == 1) std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);
            auto element_work = [&](int32_t e, double& sum) {
                const int64_t k = int64_t{e - 1} * n;
                add_point_work8(stress_of(e), d.deps.ptr + 6 * k, d.volume.ptr + k, d.eint.ptr + k, sum);
            };
            for (int32_t e = b0; e <= b1; ++e) {
                if (check_in_update) {
                    check_increments(e);
                    if (d.fail(e) == 1) std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);
                }
                // An element marked in this batch is treated as already eroded, even though its
                // fail word still says intact.
                const int32_t st = gone(e) ? 1 : d.fail(e);
                if (st == 0) {
                    // A run may reach b1 at most: the elements beyond it have no kinematics yet.
                    // The test passed in also keeps out elements marked by the checks.
                    const int32_t end = update_taking_work(d, e, b1, elastic_work, update_work, n, nsv, rec,
                                                           work_before, work_after,
                                                           [&](int32_t x) { return !gone(x); });
                    if (end >= e) {
                        // The elements up to end have their work counted inside the update, so the
                        // element_work calls below must be skipped for them.
                        e = end;
                        continue;
                    }
                }
                element_work(e, work_before);
                if (st >= 2) {
                    later.push_back({e, st, false});
                    // Mark 2 takes the element out of the batch but keeps its stress in the work
                    // sums, like mat_main_2, which clears such stress from the next step on.
                    out[static_cast<size_t>(e - b0)] = 2;
                } else if (st == 0) {
                    if (update_element(d, f, e, n, t, rec, eos, nfield, npts)) {
                        later.push_back({e, 4, true});
                        out[static_cast<size_t>(e - b0)] = 1;
                    }
                } else if (d.fail(e) == 1) {
                    std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);
                }
                // For an element that has just failed this adds zero, because stress_of now
                // returns the zero stress.
                element_work(e, work_after);
            }
            // The forces of a batch follow its stress update directly. The marks are handed over
            // so that elements failing in this step can be left out before they are eroded.
            hexl_step_forces(b0 - 1, b1, out.data());
        }
        // Word 12 of the part's record of 1000 words is its internal energy. The two sums are
        // added one after the other, as the two passes of mat_main_2 do, because (a + b) + c and a
        // + (b + c) can round differently.
        double& energy = db_word(ip_part_rdata, 1000 * int64_t{p - 1} + 12);
        energy = energy + work_before;
        energy = energy + work_after;
        pending.insert(pending.end(), checks.begin(), checks.end());
        pending.insert(pending.end(), loop.begin(), loop.end());
    }
    // Runs after the last batch, in the order the lists were built. The stress is looked up anew
    // for each element because the erosion before it may have moved the segment.
    for (const PendingErosion& r : pending) {
        erode_element(r.element, f, r.code);
        if (r.clear) std::fill_n(family_data(f).stress.ptr + 6 * int64_t{r.element - 1} * n, 6 * n, 0.0);
    }
}

void mat_main_2(int32_t f, int32_t n) {
    const int32_t count = iglobal(f);
    if (count <= 0 || n <= 0) return;
    const int64_t npts = int64_t{count} * n;

    if (gpu_stress_update != nullptr && iglobal(w::gpu_elements) >= 1 && iglobal(w::gpu_materials) == 1) {
        // The engine also integrates the equation-of-state energies and
        // hands them back with the step's results.
        gpu_stress_update(f);
        // Fetched after the engine's call, so it sees the codes that call has left: 0 is intact, 1
        // eroded, and 2 or more asks for an erosion that has to be carried out here.
        db_view<int32_t> fail = db_segment(family_data_fail_slot(f));
        for (int32_t e = 1; e <= count; ++e) {
            const int32_t st = fail(e);
            if (st < 2) continue;
            const int32_t p = db_word(family_pid_slot(f), e);
            auto mtype = db_segment(ip_mat_type);
            auto matid = db_segment(ip_part_matid);
            // A part or material number outside its table gives type 0, so the lookup does not
            // read beyond the table and the element is eroded like any other.
            const int32_t t = p >= 1 && p <= matid.count && matid(p) >= 1 ? mtype(matid(p)) : 0;
            // An element of type 39 with code 8, the increment limit, is set back to intact and
            // not eroded. Any other code on it erodes it.
            if (t == 39 && st == 8) {
                fail(e) = 0;
            } else {
                erode_element(e, f, st);
                fail = db_segment(family_data_fail_slot(f));
            }
        }
        return;
    }

    {
        FamilyData d = family_data(f);
        check_family_rooms(d, count, n);
        // First half of the step's pressure work, with the pressures of the step before. The
        // second half is added after the last group; both must run once per step.
        update_eos_data(d.deps.ptr, d.volume.ptr, d.eosdata.ptr, npts);
    }
    const int32_t groups = iglobal(129 + f);
    const int32_t nfield = std::max(1, iglobal(w::field_count));
    for (int32_t g = 1; g <= groups; ++g) {
        const SolidGroup grp = solid_group(f, g, count);
        if (grp.first < 1) continue;
        const int32_t first = grp.first, last = grp.last, p = grp.part, m = grp.material, t = grp.type;
        FamilyData d = family_data(f);
        const int32_t q = db_word(ip_part_eosid, p);
        auto part = [p](int32_t k) { return db_word(ip_part_rdata, 1000 * int64_t{p - 1} + k); };

        // The criteria run in a fixed order, each with its own code as last argument, so an
        // element meeting several is handled by the first. Words 7 to 9 act when they are not
        // zero, words 90 and 92 only when positive.
        if (part(7) != 0.0) geometric_strain_erosion(d.strain.ptr, d.fail.ptr, part(7), n, first, last, f, 2);
        if (part(8) != 0.0) volumetric_strain_erosion(d.strain.ptr, d.fail.ptr, part(8), n, first, last, f, 3);
        if (part(9) != 0.0) effective_plastic_strain_erosion(d.fail.ptr, t, part(9), n, first, last, f, 9);
        if (part(90) > 0.0) temperature_erosion(d.fail.ptr, t, part(90), n, first, last, f, 11);
        d = family_data(f);
        const double limit = part(91);
        // An increment beyond the part's limit or not a number erodes the element.
        auto check_increments = [&](int32_t e) {
            // The whole element first; the point loop only where one may be out.
            if (all_within(d.deps.ptr + 6 * int64_t{e - 1} * n, 6 * n, limit)) return;
            // The loop ends once the element is marked as eroded, so it is eroded once however
            // many of its points are out of range.
            for (int32_t i = 1; i <= n && d.fail(e) != 1; ++i) {
                const double* de = d.deps.ptr + 6 * (int64_t{e - 1} * n + i - 1);
                for (int c = 0; c < 6; ++c) {
                    // The NaN test is needed beside the comparison, because a NaN is not greater
                    // than the limit.
                    if (mathk::is_nan(de[c]) || std::abs(de[c]) > limit) {
                        erode_element(e, f, 8);
                        // The lambda captures d by reference, so this new fetch also renews the
                        // views the code around it goes on using.
                        d = family_data(f);
                        break;
                    }
                }
            }
        };
        // Records have 200 words per material and rec counts from 0, so slot 197 of the record is
        // rec[196].
        double* rec = &db_word(ip_mat_parm, 200 * int64_t{m - 1} + 1);
        const int32_t nsv = number_of_state_variables(t);
        // Elastic points take their work in the update too (no equation of
        // state step, never failing without damage).
        const bool elastic_work = t == 1 && mat_elastic_points_take_work(rec, nsv);
        // Such a group, when no element carries another module's code, checks
        // each element just before its update (its increments then at hand):
        // its only erosions are these, in the same order.
        const bool check_in_update = elastic_work && !(part(92) > 0.0) &&
                                     std::none_of(d.fail.ptr + (first - 1), d.fail.ptr + last,
                                                  [](int32_t st) { return st >= 2; });
        if (t != 4 && !check_in_update)
            for (int32_t e = first; e <= last; ++e) check_increments(e);
        // Runs after the increments have been checked and before the stress is cleared, so
        // elements eroded by either have zero stress when the work of the step is taken.
        if (part(92) > 0.0) damage_erosion(d.fail.ptr, t, part(92), n, first, last, f, 12);
        d = family_data(f);
        if (!check_in_update)
            for (int32_t e = first; e <= last; ++e)
                if (d.fail(e) == 1) std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);

        const int64_t k0 = int64_t{first - 1} * n;
        // Guards against a group whose last element lies before its first, which would give a
        // negative point count. Elements 101 to 200 with 8 points start at point 800 and cover 800
        // points.
        const int64_t kn = last >= first ? int64_t{last - first + 1} * n : 0;
        auto stress_work = [&] {
            // The reference is looked up at every call, because erosions between the call before
            // the update and the one after it may have moved the segment.
            double& energy = db_word(ip_part_rdata, 1000 * int64_t{p - 1} + 12);
            energy = update_solid_internal_energy(d.stress.ptr + 6 * k0, d.deps.ptr + 6 * k0, d.volume.ptr + k0,
                                                  d.eint.ptr + k0, energy, kn);
        };
        // Models whose update reads and writes only the element's own points
        // take the work of the step before and after it element by element,
        // each sum in the order of the points as the group passes give it.
        const bool own_points = t == 1 || t == 2;
        double work_before = 0.0, work_after = 0.0;
        auto element_work = [&](int32_t e, double& sum) {
            const int64_t k = int64_t{e - 1} * n;
            // The eight-point version gives the same sums as the general one, so the choice
            // affects speed and not the result.
            if (n == 8) add_point_work8(d.stress.ptr + 6 * k, d.deps.ptr + 6 * k, d.volume.ptr + k, d.eint.ptr + k, sum);
            else add_point_work(d.stress.ptr + 6 * k, d.deps.ptr + 6 * k, d.volume.ptr + k, d.eint.ptr + k, n, sum, true);
        };
        // First of two passes over the group: it must see the stress before any element is
        // updated. Type 4 takes no work at all in this function.
        if (t != 4 && !own_points) stress_work();

        const double* eos = q > 0 ? &db_word(ip_eos_parm, 50 * int64_t{q - 1} + 1) : nullptr;
        // Johnson-Cook points updated side by side take their work in the
        // update, unless an equation of state changes the stress after it.
        const bool update_work = t == 2 && eos == nullptr && mat_jc_points_take_work(rec, nsv);
        for (int32_t e = first; e <= last; ++e) {
            if (check_in_update) {
                check_increments(e);
                if (d.fail(e) == 1) std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);
            }
            const int32_t st = d.fail(e);
            if (st == 0) {
                // A run of elements whose state blocks follow one another
                // takes their points side by side in one call.
                const int32_t end = update_taking_work(d, e, last, elastic_work, update_work, n, nsv, rec, work_before,
                                                       work_after, [](int32_t) { return true; });
                if (end >= e) {
                    // Skips the work calls below, as the update has already counted the work of
                    // these elements.
                    e = end;
                    continue;
                }
            }
            if (own_points) element_work(e, work_before);
            if (st >= 2) {
                // A code left by another module: eroded, not updated; its stress
                // is cleared from the next pass on like that of every failed element.
                erode_element(e, f, st);
                d = family_data(f);
            } else if (st == 0) {
                if (update_element(d, f, e, n, t, rec, eos, nfield, npts)) {
                    erode_element(e, f, 4);
                    d = family_data(f);
                    // An element that fails takes no stress into the work of
                    // the step: no force of it acts any more, as on the GPU
                    // path, whatever stress its points that have not failed
                    // (or a user library) left.
                    std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);
                }
            } else {
                // Reached by elements that were eroded earlier, so their stress stays zero even if
                // something wrote to it since.
                std::fill_n(d.stress.ptr + 6 * int64_t{e - 1} * n, 6 * n, 0.0);
            }
            if (own_points) element_work(e, work_after);
        }
        if (own_points) {
            // Added separately so that the rounding equals that of two stress_work calls on the
            // same group.
            double& energy = db_word(ip_part_rdata, 1000 * int64_t{p - 1} + 12);
            energy = energy + work_before;
            energy = energy + work_after;
        } else if (t != 4) {
            stress_work();
        }
    }
    FamilyData d = family_data(f);
    // Second half of the pressure work, with the pressures that the equation-of-state step has
    // just stored. The views are fetched anew because the last group may have eroded elements.
    update_eos_data(d.deps.ptr, d.volume.ptr, d.eosdata.ptr, npts);
}

// ------------------------------------------------------------ set-up

void init_mat_main() {
    // These ten words are cleared before the start-up and read after it. If none has been set by
    // then, user_materials is switched off for the run, so the clearing must come first and the
    // test last.
    for (int k = 3038; k <= 3047; ++k) iglobal(k) = 0;
    for (int32_t f = 1; f <= 9; ++f) init_mat_main_2(f, points_per_element[f]);
    set_up_thermal_runaway();
    bool used = false;
    for (int k = 3038; k <= 3047; ++k) used = used || iglobal(k) != 0;
    if (!used) iglobal(w::user_materials) = 0;
}

void init_mat_main_2(int32_t f, int32_t n) {
    const int32_t groups = iglobal(129 + f);
    if (groups < 1) return;
    const int32_t count = iglobal(f);
    const int32_t nfield = std::max(1, iglobal(w::field_count));
    for (int32_t g = 1; g <= groups; ++g) {
        const SolidGroup grp = solid_group(f, g, count);
        if (grp.first < 1) continue;
        const int32_t first = grp.first, last = grp.last, m = grp.material, t = grp.type;
        FamilyData d = family_data(f);
        double* rec = &db_word(ip_mat_parm, 200 * int64_t{m - 1} + 1);
        // Type 0 is looked up as type 1, so the number of state variables is asked for a real
        // type.
        const int32_t nsv = number_of_state_variables(std::max(t, 1));
        if (t >= 10 && t <= 19) {
            // A user material needs its library, even when all its elements
            // have failed.
            int32_t flags[8] = {};
            // Called once per group and before the element loop, so it also runs for a group whose
            // elements have all been eroded. The flags it fills are not used here.
            mat_user_check_(flags);
        }
        for (int32_t e = first; e <= last; ++e) {
            if (d.fail(e) == 1 || t < 0 || t > 73) continue;
            // k is the element's stiffness record counted from 0: k[0] to k[3] are slots 1 to 4.
            // It points into a segment, so after d is fetched again k has to be set again before
            // it is written.
            double* k = d.stiffness.ptr + 6 * int64_t{e - 1};
            const int64_t k0 = int64_t{e - 1} * n;
            // For the types named in this and the next two tests, an element without a valid state
            // block is skipped whole: its start-up does not run and its stiffness stays as it was.
            // Without the tests those start-up routines could be handed a null pointer.
            if (nsv > 0 && (t == 1 || t == 2 || t == 3 || t == 34 || t == 29 || t == 41 || t == 57 || t == 8 || t == 32 || t == 24 || t == 28 || t == 62 || t == 60 || t == 6 || t == 33 || t == 51 || t == 54 || t == 56 || t == 20 || t == 21 || t == 59 || t == 50 || t == 48 || t == 52 || t == 9 || t == 26 || t == 22 || t == 45 || t == 44 || t == 67 || t == 35 || t == 43 || t == 47 || t == 66 || t == 40 || t == 63 || t == 30) && history_of(d, e, 1, nsv, n) == nullptr) continue;
            // Models whose start-up reads the state block.
            if (nsv > 0 && (t == 7 || t == 27 || t == 42 || t == 49 || t == 53 || t == 73 || t == 55 || t == 64) && history_of(d, e, 1, nsv, n) == nullptr) continue;
            if (nsv > 0 && (t == 31 || t == 46 || t == 61 || t == 68 || t == 69 || t == 70 || t == 71 || t == 72) && history_of(d, e, 1, nsv, n) == nullptr) continue;
            if (t >= 10 && t <= 19) {
                // The library's start-up of each point; the element's
                // stiffness takes the non-zero values it leaves.
                if (nsv > 0 && history_of(d, e, 1, nsv, n) == nullptr) continue;
                const std::string name = user_init_name(t);
                double st[4] = {0.0, 0.0, 0.0, 0.0};
                for (int32_t i = 1; i <= n; ++i) {
                    const int64_t kp = k0 + i - 1;
                    mat_user_init_(name.c_str(), nullptr, nullptr, d.strain.ptr + 6 * kp, d.stress.ptr + 6 * kp,
                                   history_of(d, e, i, nsv, n), nsv, rec, st, e, i, f, 0);
                    // Fetched after every point and not just once at the end, because the library
                    // may cause the store to move and the next point's pointers are taken from d.
                    d = family_data(f);
                }
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                for (int j = 0; j < 4; ++j)
                    if (st[j] != 0.0) k[j] = st[j];
                // User types leave before the switch, so the moduli of the material record are not
                // filled in for them: a stiffness value the library leaves at zero is not set
                // here.
                continue;
            }
            switch (t) {
            case 1: {
                double o = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_elastic(rec, d.stress.ptr + 6 * (k0 + i - 1), d.strain.ptr + 6 * (k0 + i - 1),
                                     history_of(d, e, i, nsv, n), o, e, f);
                // Slots 197 and 198 of the record hold the moduli that most types hand to the wave
                // speed and the time step. They are read after the start-up routine, which
                // receives the record and may still complete it.
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = o;
                break;
            }
            case 2:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_jc(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 3:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_metal(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n),
                                   point_fields(d, k0 + i - 1, nfield), e, f);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 29: {
                const int32_t* fcn = &db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 2);
                // Cleared first, because the routine receives both by reference and would
                // otherwise start from values left in the record.
                k[0] = k[1] = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_jc_field(rec, fcn, history_of(d, e, i, nsv, n), k[0], k[1], e, i, f);
                d = family_data(f);
                break;
            }
            case 8:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_fluid(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n), e, f);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 24:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_creep(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 32:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_visco_plastic(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n), k[2]);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 41:
                for (int32_t i = 1; i <= n; ++i) init_mat_za(rec, history_of(d, e, i, nsv, n), k[0], k[1]);
                break;
            case 57:
                for (int32_t i = 1; i <= n; ++i) init_mat_steinberg_guinan(rec, history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 60: {
                // Collected in a local and stored after the loop, so the viscous value does not
                // depend on a pointer into the stiffness segment while the points are set up.
                double viscous = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_concrete_2021(rec, history_of(d, e, i, nsv, n), viscous, e, n, f);
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = viscous;
                break;
            }
            case 53:
                for (int32_t i = 1; i <= n; ++i) init_mat_mm_ceramic(rec, history_of(d, e, i, nsv, n), k[2]);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 55:
                // Called once per element, as this start-up takes the record alone and has no
                // state to prepare for each point.
                init_mat_mm_ost_ceramic(rec, k[2]);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 73:
                for (int32_t i = 1; i <= n; ++i)
                    if (init_mat_ceramic_icoce(rec, history_of(d, e, i, nsv, n), ip_volume(e, f, i)) != 0)
                        stop_icoce_point_above_cap(m, rec);
                d = family_data(f);
                // ip_volume and the start-up can reach the store, so both the views and this
                // pointer are renewed before the moduli are written.
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 61: {
                double viscous = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_mm_concrete(rec, history_of(d, e, i, nsv, n), viscous, e, i, f);
                d = family_data(f);
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = viscous;
                break;
            }
            case 69: {
                double viscous = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_concrete_internal(rec, history_of(d, e, i, nsv, n), viscous, e, i, f);
                d = family_data(f);
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = viscous;
                break;
            }
            case 31:
                init_mat_ceramic(rec);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 39:
                // No start-up of its own; the moduli still bound the step.
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = 0.0;
                break;
            case 70:
                for (int32_t i = 1; i <= n; ++i) init_mat_powder_burn_porous(rec, history_of(d, e, i, nsv, n), e, i, f);
                d = family_data(f);
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = 0.0;
                break;
            case 46:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_lee_tarver(rec, history_of(d, e, i, nsv, n), ip_volume(e, f, i), k[0], k[1], e, f);
                d = family_data(f);
                break;
            case 71:
                // A point that no detonation reached keeps 1e8 and stays
                // unreacted; its part is named once.
                for (int32_t i = 1; i <= n; ++i)
                    if (history_of(d, e, i, nsv, n)[4] == 0.0) {
                        // One unlit point is enough to name the part. The scan runs before the
                        // start-up loop because that loop is given the same state blocks and could
                        // change the value tested here.
                        warn_unlit_explosive_part(element_pid(e, f));
                        break;
                    }
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_explosive_jwl(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n), e, i, f);
                d = family_data(f);
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = 0.0;
                break;
            case 68: {
                double damping = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_explosive_initiation(rec, history_of(d, e, i, nsv, n), d.stress.ptr + 6 * (k0 + i - 1),
                                                  damping, e, i, f);
                d = family_data(f);
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = damping;
                break;
            }
            case 72: {
                for (int32_t i = 1; i <= n; ++i) init_mat_explosive_hvrb(rec, history_of(d, e, i, nsv, n), e, i, f);
                d = family_data(f);
                k = d.stiffness.ptr + 6 * int64_t{e - 1};
                k[0] = rec[196];
                k[1] = rec[197];
                // The engine's bulk viscosity has a linear term of 0.5 (times
                // the card's factor): the step must allow for it.
                const double factor = rec[21] != 0.0 ? rec[21] : 1.0;
                // The length is the cube root of the volume, and a negative volume counts as zero.
                // A factor of 0 on the card stands for 1. With factor 1 and a volume of 8 the
                // value is 0.5 * 2 / 1.41421 = 0.70711.
                k[2] = 0.5 * std::abs(factor) * std::cbrt(std::max(element_volume(e, f), 0.0)) / std::sqrt(2.0);
                break;
            }
            case 7:
                for (int32_t i = 1; i <= n; ++i) init_mat_soil(history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 27: {
                // The stiffness record takes E/2 and K of the largest moduli.
                double s1 = 0.0, s2 = 0.0;
                for (int32_t i = 1; i <= n; ++i) init_mat_granular_cap(rec, history_of(d, e, i, nsv, n), s1, s2);
                k[0] = s1;
                k[1] = s2;
                break;
            }
            case 42:
                init_mat_hoek_brown(rec);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 49:
                // Both values are passed by reference through all points of the element, so they
                // have to start from zero here. Type 48 does the same.
                k[0] = k[1] = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_modified_cam_clay(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n), k[0],
                                               k[1]);
                break;
            case 20:
                for (int32_t i = 1; i <= n; ++i) init_mat_jhc(rec, history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 21:
                // A non-zero result means that the slope K0 = pc / uc is steeper than K1. With pc
                // = 16e6 and uc = 0.001 the slope is 16e9, which a K1 of 12e9 does not allow.
                // Title lines move the data down, so they are added to the line number in the
                // message.
                for (int32_t i = 1; i <= n; ++i)
                    if (init_mat_jhc_concrete(rec, history_of(d, e, i, nsv, n), e, f, i) != 0) {
                        // The crushing line's slope pc / uc (line 3 fields 2
                        // and 3) above the compacted bulk modulus K1: the
                        // crushing pressure's field is named.
                        const MaterialCardPlace at = material_card_place(m);
                        korvane::error_detail("field 2 (pc) = " + korvane::info_real_text(rec[15]) + ", uc = " +
                                              korvane::info_real_text(rec[16]) + ": K0 = pc / uc = " +
                                              korvane::info_real_text(rec[15] / rec[16]) + " is above K1 = " +
                                              korvane::info_real_text(rec[21]));
                        korvane::error0(1021, at.record, 3 + at.title_lines, 2, 250, 1);
                    }
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 34: {
                double viscous = 0.0;
                for (int32_t i = 1; i <= n; ++i) init_mat_concrete(rec, history_of(d, e, i, nsv, n), viscous, e, i, f);
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = viscous;
                break;
            }
            case 51: {
                double viscous = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_concrete_2018(rec, history_of(d, e, i, nsv, n), viscous, e, i, f);
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = viscous;
                break;
            }
            case 28:
                // The current volume is used once it is positive and the initial volume until
                // then, so the routine is not given an unset zero volume.
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_mooney_rivlin(rec, history_of(d, e, i, nsv, n),
                                           d.volume(k0 + i) > 0.0 ? d.volume(k0 + i) : d.inivol(k0 + i), k[2]);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 6:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_forming(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 50: {
                double mean = 0.0;
                for (int32_t i = 1; i <= n; ++i) mean += d.volume(k0 + i) > 0.0 ? d.volume(k0 + i) : d.inivol(k0 + i);
                // Every point is given the same mean point volume, so a distorted element does not
                // start with different values from point to point.
                mean /= n;
                for (int32_t i = 1; i <= n; ++i) init_mat_hss(rec, history_of(d, e, i, nsv, n), mean);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            }
            case 9:
                k[0] = rec[196];
                for (int32_t i = 1; i <= n; ++i) {
                    // The axes start at the eleventh state variable for this type and at the
                    // second for type 26. Both are checked before the start-up, because they must
                    // already be there when it runs.
                    if (!has_material_axes(history_of(d, e, i, nsv, n) + 10)) refuse_material(m, 152);
                    init_mat_orthotropic(rec, history_of(d, e, i, nsv, n), k[1], k[2]);
                }
                break;
            case 25:
                for (int32_t i = 1; i <= n; ++i) {
                    init_mat_orthotropic_2(rec, history_of(d, e, i, nsv, n), k, e, f);
                    // Here the test follows the start-up, which is the routine that works out the
                    // axes from the card's reference direction. A direction along the face normal
                    // leaves all three components at zero.
                    if (!has_material_axes(history_of(d, e, i, nsv, n) + 3)) {
                        // The reference direction (line 2 fields 4 to 6) along
                        // the normal of the element's largest face.
                        const MaterialCardPlace at = material_card_place(m);
                        korvane::error_detail("field 4 (xn) = " + korvane::info_real_text(rec[9]) + ", yn = " +
                                              korvane::info_real_text(rec[10]) + ", zn = " +
                                              korvane::info_real_text(rec[11]) + ": along the face normal of element " +
                                              std::to_string(element_i2u(e, f)) + ", no fibre direction");
                        korvane::error0(1025, at.record, 2 + at.title_lines, 4, 152, 1);
                    }
                }
                break;
            case 26:
                k[0] = rec[196];
                k[1] = rec[197];
                for (int32_t i = 1; i <= n; ++i) {
                    if (!has_material_axes(history_of(d, e, i, nsv, n) + 1)) refuse_material(m, 152);
                    init_mat_ml_orthotropic(rec, history_of(d, e, i, nsv, n), k[2]);
                }
                break;
            case 52:
                for (int32_t i = 1; i <= n; ++i) init_mat_vendrup(rec, history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 48:
                k[0] = k[1] = 0.0;
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_trip(rec, d.stress.ptr + 6 * (k0 + i - 1), history_of(d, e, i, nsv, n), k[0], k[1]);
                break;
            case 56:
                for (int32_t i = 1; i <= n; ++i) init_mat_hot_forming(rec, history_of(d, e, i, nsv, n), k[0], k[1]);
                break;
            case 54:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_hot_forming_legacy(rec, history_of(d, e, i, nsv, n), k[0], k[1]);
                break;
            case 33:
                for (int32_t i = 1; i <= n; ++i) init_mat_forming_r(rec, history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 64:
                for (int32_t i = 1; i <= n; ++i) init_mat_function(rec, history_of(d, e, i, nsv, n), k[0], k[1], e, i, f);
                break;
            case 65:
                init_mat_function_hyper(rec, k[0], k[1]);
                break;
            case 62:
                init_mat_yeoh(rec, k[2]);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 22:
                for (int32_t i = 1; i <= n; ++i) init_mat_foam(history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 45:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_viscous_foam(rec, history_of(d, e, i, nsv, n), k[0], k[1], k[2]);
                // Slot 4 starts at zero, and each update then replaces it with the value of the
                // model. Type 67 is treated alike.
                k[3] = 0.0;
                break;
            case 44:
                for (int32_t i = 1; i <= n; ++i) init_mat_fabric(rec, history_of(d, e, i, nsv, n), k[0], k[1], k[2]);
                break;
            case 67:
                for (int32_t i = 1; i <= n; ++i) init_mat_fabric_isotropic(rec, k[0], k[1], k[2]);
                k[3] = 0.0;
                break;
            case 35:
                init_mat_cable(rec, k[0], k[1]);
                break;
            case 43:
                for (int32_t i = 1; i <= n; ++i) init_mat_hybrix(rec, history_of(d, e, i, nsv, n), k[0], k[1]);
                break;
            case 47:
                for (int32_t i = 1; i <= n; ++i) init_mat_glass(rec, history_of(d, e, i, nsv, n), k[0], k[1], k[2]);
                // Starts at 1 to match the value with which the update of this type begins before
                // its first point.
                k[3] = 1.0;
                break;
            case 66:
                for (int32_t i = 1; i <= n; ++i) init_mat_battery(history_of(d, e, i, nsv, n));
                k[0] = rec[196];
                k[1] = rec[197];
                k[2] = 0.0;
                break;
            case 30:
                for (int32_t i = 1; i <= n; ++i) init_mat_tissue_dispersed(history_of(d, e, i, nsv, n), rec);
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            case 40:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_bergstrom_boyce(rec, history_of(d, e, i, nsv, n), k[0], k[1], k[2]);
                break;
            case 63:
                for (int32_t i = 1; i <= n; ++i)
                    init_mat_bergstrom_boyce_classic(rec, history_of(d, e, i, nsv, n), k[0], k[1]);
                break;
            // These types have nothing to set up here, and their stiffness record is left
            // untouched. They are listed so that they do not fall into the default below, which
            // would write moduli for them.
            case 0: case 4: case 23: case 36: case 37: case 38: case 58:
                break;
            default:
                // Types whose start-up routine is not part of this build still
                // hand their moduli to the wave speed and time step.
                k[0] = rec[196];
                k[1] = rec[197];
                break;
            }
        }
    }
}
