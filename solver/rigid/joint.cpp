// Rigid body joints: the joint records built from the *RIGID_BODY_JOINT
// commands, and the per-pass penalty forces and moments between the two
// bodies of every joint, which the rigid body step applies.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/rigid/rigid.h"
#include "solver/run/timer.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

constexpr int kKwJoint = 49;
constexpr int kJointUnit = 117;  // rigid_body_joint.out
constexpr int kJointFile = 23;
constexpr int kMatRigid = 4;
constexpr double kPi = 3.14159265358979323846;
// In degrees, and converted with the other limits to about 1.7e18 rad, so the comparisons in
// joint_1 never trip on an axis without a limit.
constexpr double kNoLimit = 1.0e20;

// Per constraint code and axis: 1 free, 0 fixed.
constexpr double kMask[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0},
                                {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
// Same order as kMask: code 4 prints "XY" and its mask row {0, 0, 1} leaves z free.
const char* const kCodeName[8] = {"none", "X", "Y", "Z", "XY", "YZ", "ZX", "XYZ"};

// Global words read by the deck functions around the curve evaluations.
constexpr int kRotationOfCurve = 11403;
// Three consecutive words per quantity, x to z: rotations in degrees, rates in radians per time,
// and the gap in frame 1. They must be set before a curve is evaluated, since a function curve may
// refer to them.
constexpr int kRotations = 11407;
constexpr int kRates = 11410;
constexpr int kLocalGap = 11415;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// c must not overlap a or b, because c[0] is written before a[0] and b[0] are read for the other
// components.
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Requests just the shortfall and never shrinks: with 200 entries present and 300 needed, it asks
// for 100 more.
void grow_to(const char* name, const char* heap, int64_t n, int64_t have) {
  if (n > have) db_expand_long(name, 0, n - have, heap);
}

// Curve value at abscissa x with the model time set to t for functions.
double curve_at(int32_t id, double x, double t) {
  // Both time words are saved and put back, so a curve can be evaluated at the previous time t -
  // dt without disturbing the code that runs afterwards.
  const double t1 = rglobal(w::time), t2 = rglobal(w::function_time);
  rglobal(w::time) = rglobal(w::function_time) = t;
  double y = 0.0;
  load_curve(id, x, y);
  rglobal(w::time) = t1;
  rglobal(w::function_time) = t2;
  return y;
}

}  // namespace

// Rotates the three axis vectors of a frame (nine reals) about spin w by |w| dt.
void joint_update_r(double* axes, const double* w, double dt) {
  // Each axis is split into a part along the spin, which stays, and a perpendicular part, which
  // turns by q. With w = (0, 0, 2) and dt = 0.25, q is 0.5 and the axis (1, 0, 0) becomes (0.878,
  // 0.479, 0). Zero spin returns early because the unit direction would divide by zero.
  const double wn = std::sqrt(dot3(w, w));
  if (wn == 0.0) return;
  const double a[3] = {w[0] / wn, w[1] / wn, w[2] / wn};
  const double q = wn * dt, c = std::cos(q), s = std::sin(q);
  for (int k = 0; k < 3; ++k) {
    double* e = axes + 3 * k;
    const double ea = dot3(e, a);
    // An axis parallel to the spin does not move; >= also catches a unit vector whose product
    // rounds slightly above 1.
    if (std::fabs(ea) >= 1.0) continue;
    double perp[3], ax[3];
    for (int d = 0; d < 3; ++d) perp[d] = e[d] - ea * a[d];
    const double pl = std::sqrt(dot3(perp, perp));
    // The direction a x perp is normalised by its own length and then scaled by that of perp, so
    // the turned part keeps its length apart from rounding. A zero length drops the sine term
    // instead of dividing by it.
    cross3(a, perp, ax);
    const double al = std::sqrt(dot3(ax, ax));
    for (int d = 0; d < 3; ++d) e[d] = ea * a[d] + c * perp[d] + (al > 0.0 ? s * ax[d] / al * pl : 0.0);
  }
}

// Turns the deck records into 100 integers, 100 reals and an 80 character title per joint. joint_1
// reads these by fixed word number, so a word moved here must move there too. Curves, coordinate
// systems, parts and rigid bodies are looked up by user ID, so their tables must already be
// filled.
void init_joint() {
  const init_mesh::Records jr(kKwJoint);
  // Stored even when it is zero, because joint() uses this word to decide whether there is any
  // work.
  iglobal(w::joint_count) = jr.count;
  if (jr.count < 1) return;
  const int64_t n = jr.count;
  // The segments are fetched after this growth, so that the views taken below cover the new
  // records.
  grow_to("ip_joint_idata", "i", 100 * n, db_segment(ip_joint_idata).count);
  grow_to("ip_joint_rdata", "r", 100 * n, db_segment(ip_joint_rdata).count);
  grow_to("ip_joint_title", "c", 80 * n, db_segment(ip_joint_title).count);
  auto idata = db_segment(ip_joint_idata);
  auto rdata = db_segment(ip_joint_rdata);
  auto titles = db_segment(ip_joint_title);
  const auto csys = db_segment(ip_csys_rdat);
  const int32_t bodies = iglobal(w::rigid_body_count);
  auto ridata = db_segment(ip_rigid_idata);
  const auto rrdata = db_segment(ip_rigid_rdata);
  const auto rpid = db_segment(ip_rigid_pid);
  const int32_t parts = iglobal(w::part_count);
  const double* prd = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  auto label = [](const char* t) { return korvane::report_label(t); };

  korvane::write_iinfo("[ RIGID BODY JOINTS ]", 0, 21, 0);
  korvane::write_blank();
  bool text = false;
  for (int32_t r = 1; r <= jr.count; ++r) {
    // 1. Title.
    std::string title;
    int32_t titled = 0;
    korvane::set_title(jr.text(r, 160), title, titled, 160);
    const int32_t l0 = titled != 0 ? 1 : 0;
    const std::string_view raw = jr.text(r, 160);
    // The title is stored from the raw text at a fixed width of 80, padded with blanks, so joint r
    // occupies characters 80(r-1)+1 to 80r.
    for (int64_t c = 0; c < 80; ++c)
      titles(80 * int64_t{r - 1} + c + 1) = c < static_cast<int64_t>(raw.size()) ? raw[static_cast<size_t>(c)] : ' ';
    std::string short_title = title.substr(0, std::min<size_t>(title.size(), 80));
    const int32_t jid = jr.i(r, 1);
    // Constraint codes index the mask table.
    const int32_t tcode = jr.i(r, 6), rcode = jr.i(r, 7);
    // Both codes select one of eight rows in kMask and kCodeName; a value outside 0 to 7 would
    // read past these tables.
    if (tcode < 0 || tcode > 7) korvane::error1(kKwJoint, r, 2 + l0, 5, 812, 1, tcode, 0, 0);
    if (rcode < 0 || rcode > 7) korvane::error1(kKwJoint, r, 2 + l0, 6, 812, 1, rcode, 0, 0);
    // Zero is accepted and makes joint_1 derive the penalty stiffness from mass and time step. A
    // damping of zero is replaced by 0.01.
    const double stiffness = jr.r(r, 9);
    if (stiffness < 0.0) korvane::error0(kKwJoint, r, 3 + l0, 9, 813, 1);
    // 2. Damping.
    const double damping = jr.r(r, 8) == 0.0 ? 0.01 : jr.r(r, 8);
    // 3. Curves: torque curves on line 4 fields 1-3, stiffness curves fields 7-9.
    int32_t torque[3], stiff[3];
    // User curve IDs become internal numbers, with 0 kept for "no curve", which joint_1 tests. A
    // nonzero ID that maps to 0 is reported as an error.
    for (int k = 0; k < 3; ++k) {
      const int32_t tu = jr.i(r, 10 + k), su = jr.i(r, 13 + k);
      torque[k] = tu != 0 ? curve_u2i(tu, 0) : 0;
      if (tu != 0 && torque[k] == 0) korvane::error1(kKwJoint, r, 4 + l0, 1 + k, 10, 1, tu, 0, 0);
      stiff[k] = su != 0 ? curve_u2i(su, 0) : 0;
      if (su != 0 && stiff[k] == 0) korvane::error1(kKwJoint, r, 4 + l0, 7 + k, 10, 1, su, 0, 0);
    }
    // 4. Joint file.
    if (r == 1 && iglobal(w::run_report) == 1)
      text = korvane::ascii_open(kJointUnit, korvane::file_name_path(kJointFile), korvane::AsciiStatus::unknown, true);
    // The header is written once, on the pass for the first joint; text stays set so that the
    // later joints add their own rows.
    if (r == 1 && text) {
      static const char* const rule =
          "#----------------------------------------------------------------------------------|--------|";
      korvane::write_unit_system_out(kJointUnit);
      korvane::ascii_write_line(kJointUnit, rule);
      korvane::ascii_write_line(kJointUnit,
                                "#                                      title                                       |   id   |");
      korvane::ascii_write_line(kJointUnit, rule);
    }
    if (text) korvane::write_entity_row(kJointUnit, title_adjust(short_title, jid, 80), 80, jid);
    // 5. Rotation limits (degrees as given).
    double lim[6];
    // Zero input means no limit, and the sign of the input is ignored: 30 and -30 both give a
    // lower limit of -30. On a fixed axis the mask makes both limits 0, so any rotation there
    // counts as beyond a limit. Adding 0.0 turns the -0.0 left by the masking into a plain 0.0.
    for (int a = 0; a < 3; ++a) {
      const double neg = jr.r(r, 1 + 2 * a), pos = jr.r(r, 2 + 2 * a);
      lim[2 * a] = (neg == 0.0 ? -kNoLimit : -std::fabs(neg)) * kMask[rcode][a] + 0.0;
      lim[2 * a + 1] = (pos == 0.0 ? kNoLimit : std::fabs(pos)) * kMask[rcode][a] + 0.0;
    }
    // 6. Entities.
    const int32_t et[2] = {jr.i(r, 2), jr.i(r, 4)}, eid[2] = {jr.i(r, 3), jr.i(r, 5)};
    for (int k = 0; k < 2; ++k)
      if (et[k] != 6 && et[k] != 41) korvane::error1(kKwJoint, r, 2 + l0, 1 + 2 * k, 11, 1, et[k], 0, 0);
    // 7. Coordinate systems.
    const int32_t cu1 = jr.i(r, 8), cu2 = jr.i(r, 9);
    // The first system is required, as it gives the joint origin and frame. The second may be left
    // at 0, and then the axes of the first serve both bodies.
    const int32_t c1 = cu1 != 0 ? csys_u2i(cu1, 0) : 0;
    if (c1 == 0) korvane::error1(kKwJoint, r, 2 + l0, 7, 13, 1, cu1, 0, 0);
    const int32_t c2 = cu2 != 0 ? csys_u2i(cu2, 0) : 0;
    if (cu2 != 0 && c2 == 0) korvane::error1(kKwJoint, r, 2 + l0, 8, 13, 1, cu2, 0, 0);
    // 8. Echo.
    korvane::write_iinfo(label("  JOINT ID"), jid, 30, 1);
    korvane::write_cinfo(label("  TITLE"), short_title, 30, 80);
    korvane::write_iinfo(label(et[0] == 6 ? "  First part" : "  First connector"), eid[0], 30, 1);
    korvane::write_iinfo(label(et[1] == 6 ? "  Second part" : "  Second connector"), eid[1], 30, 1);
    korvane::write_cinfo(label("  Translational constraints"), kCodeName[tcode], 30, 4);
    korvane::write_cinfo(label("  Rotational constraints"), kCodeName[rcode], 30, 4);
    korvane::write_iinfo(label("  First coordinate system"), cu1, 30, 1);
    korvane::write_iinfo(label("  Second coordinate system"), cu2, 30, 1);
    static const char* const lim_labels[6] = {"  Max rotation x-negative", "  Max rotation x-positive",
                                              "  Max rotation y-negative", "  Max rotation y-positive",
                                              "  Max rotation z-negative", "  Max rotation z-positive"};
    for (int k = 0; k < 6; ++k) korvane::write_rinfo(label(lim_labels[k]), lim[k], 30);
    korvane::write_rinfo(label("  Joint clearance"), jr.r(r, 7), 30);
    korvane::write_rinfo(label("  Damping"), damping, 30);
    korvane::write_rinfo(label("  Stiffness"), stiffness, 30);
    static const char* const tq_labels[3] = {"  Torque curve ID x-axis", "  Torque curve ID y-axis",
                                             "  Torque curve ID z-axis"};
    static const char* const fr_labels[3] = {"  Frictional torque x-axis", "  Frictional torque y-axis",
                                             "  Frictional torque z-axis"};
    static const char* const st_labels[3] = {"  Stiffness curve x-direction", "  Stiffness curve y-direction",
                                             "  Stiffness curve z-direction"};
    for (int k = 0; k < 3; ++k) korvane::write_iinfo(label(tq_labels[k]), jr.i(r, 10 + k), 30, 1);
    for (int k = 0; k < 3; ++k) korvane::write_rinfo(label(fr_labels[k]), jr.r(r, 10 + k), 30);
    for (int k = 0; k < 3; ++k) korvane::write_iinfo(label(st_labels[k]), jr.i(r, 13 + k), 30, 1);
    korvane::write_blank();
    // 9. Bodies.
    int32_t body[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      if (et[k] == 6) {
        const int32_t p = part_u2i(eid[k], 0);
        // The part record holds the number of its master part as a real, hence the rounding below;
        // a value under 1 means there is none. The material check and the body lookup both use the
        // master, so a merged part resolves to the body that carries it.
        const double m = (p >= 1 && prd != nullptr) ? prd[1000 * int64_t{p - 1} + 60] : 0.0;
        if (p == 0 || m < 1.0) korvane::error1(kKwJoint, r, 2 + l0, 2 + 2 * k, 1, 1, eid[k], 0, 3);
        const int32_t master = static_cast<int32_t>(std::lround(m));
        if (part_mtype(master) != kMatRigid) korvane::error1(kKwJoint, r, 2 + l0, 2 + 2 * k, 17, 1, eid[k], 0, 3);
        body[k] = part2rigid(master);
      } else {
        // A connector's body is found by its negated ID in the body's part word; the search ends
        // at the first match.
        for (int32_t b = 1; b <= bodies && body[k] == 0; ++b)
          if (rpid(b) == -eid[k]) body[k] = b;
      }
      if (body[k] == 0) korvane::error1(kKwJoint, r, 2 + l0, 2 + 2 * k, 1, 1, eid[k], 0, 0);
    }
    // 10. Effective mass and rotational inertia.
    const double* o = &csys(100 * int64_t{c1 - 1} + 1);
    // The effective mass is the smallest, over both bodies, of the mass and the least principal
    // inertia over the squared distance to the joint. With mass 2 and inertia 0.5, a distance of 1
    // gives 0.5, while 0.25 gives min(2, 8) = 2. This keeps the penalty stiffness low enough for a
    // body that would rather spin than translate.
    double meff = 0.0, leff = 0.0;
    for (int k = 0; k < 2; ++k) {
      const int64_t base = 100 * int64_t{body[k] - 1};
      const double m = rrdata(base + 1);
      if (m == 0.0) korvane::error1(kKwJoint, r, 2 + l0, 2 + 2 * k, 97, 1, eid[k], 0, 0);
      double dv[3], I[9], ev[3];
      for (int d = 0; d < 3; ++d) dv[d] = rrdata(base + 2 + d) - o[d];
      for (int q = 0; q < 9; ++q) I[q] = rrdata(base + 41 + q);
      // The floor avoids a division by zero when the joint lies at the centre of mass; the
      // quotient then becomes huge and the mass decides.
      const double dist = std::max(std::sqrt(dot3(dv, dv)), 1.0e-20);
      // Order xx, yy, zz, xy, yz, xz, picked from the nine stored components.
      const double voigt[6] = {I[0], I[4], I[8], I[1], I[5], I[2]};
      eigval_3x3_symm(voigt, ev);
      const double imin = std::min({ev[0], ev[1], ev[2]});
      const double mk = std::min(m, imin / (dist * dist));
      meff = k == 0 ? mk : std::min(meff, mk);
      leff = k == 0 ? imin : std::min(leff, imin);
    }
    // 11. Records.
    int32_t* J = &idata(100 * int64_t{r - 1} + 1) - 1;
    // Both pointers are shifted back by one so that words count from 1, as in joint_1.
    double* R = &rdata(100 * int64_t{r - 1} + 1) - 1;
    // The clearing matters: the energies, friction anchors, previous gap, previous rotation, turn
    // angle and largest step in these words are carried from pass to pass and must start from
    // zero.
    for (int k = 1; k <= 100; ++k) J[k] = 0, R[k] = 0.0;
    J[1] = J[2] = 6;
    J[3] = body[0];
    J[4] = body[1];
    J[5] = tcode;
    J[6] = rcode;
    J[7] = jid;
    bool limited = rcode != 0;
    for (int k = 1; k <= 6; ++k) limited = limited || jr.r(r, k) != 0.0;
    J[8] = limited ? 1 : 0;
    J[9] = et[0];
    J[10] = eid[0];
    J[11] = et[1];
    J[12] = eid[1];
    for (int k = 0; k < 3; ++k) J[13 + k] = torque[k], J[18 + k] = stiff[k];
    J[16] = cu1;
    J[17] = cu2;
    // Both joint points start at the origin of the first system, so the initial gap is zero.
    for (int d = 0; d < 3; ++d) R[1 + d] = R[4 + d] = o[d];
    R[7] = stiffness;
    R[10] = meff;
    R[11] = leff;
    R[15] = jr.r(r, 7);
    R[16] = damping;
    for (int k = 0; k < 3; ++k) R[32 + k] = jr.r(r, 10 + k);
    // Limits are kept in radians, since joint_1 compares them with rotations in radians; 90
    // becomes 1.5708.
    for (int k = 0; k < 6; ++k) R[41 + k] = lim[k] * kPi / 180.0;
    const double* a1 = &csys(100 * int64_t{c1 - 1} + 4);
    const double* a2 = c2 != 0 ? &csys(100 * int64_t{c2 - 1} + 4) : a1;
    for (int q = 0; q < 9; ++q) R[51 + q] = a1[q], R[61 + q] = a2[q];
    for (int k = 0; k < 2; ++k) ridata(10 * int64_t{body[k] - 1} + 2) = 1;
  }
  if (text) korvane::ascii_write_line(kJointUnit, "#");
}

namespace {

// For each joint, moves the two joint points, measures gap and relative rotation in the frame of
// body 1, turns them into penalty, curve, friction and damping loads, and adds these with opposite
// signs to the two bodies. rd supplies velocity (words 5-7), centre (8-10) and spin (17-19). The
// joint record holds the history, so calling this twice in a step would advance it twice.
void joint_1(const int32_t* idata, double* rdata, const double* rd, double* force) {
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  // Nothing is done before a full step has elapsed, which also keeps t - dt, used for the curves,
  // from going negative. Forces, records and energy words are then left as they were.
  if (dt > t) return;
  // These totals are rebuilt on each pass from the running sums kept per joint; the step limit
  // starts large and is lowered by min.
  rglobal(w::joint_elastic_energy) = 0.0;
  rglobal(w::joint_dissipated_energy) = 0.0;
  rglobal(w::dt_joints) = 1.0e20;
  const bool row = rglobal(w::time) == rglobal(w::start_time) || rglobal(w::since_series) >= rglobal(w::series_interval);
  const bool text = row && korvane::ascii_unit(kJointUnit) != nullptr;
  const int32_t n = iglobal(w::joint_count);
  for (int32_t j = 0; j < n; ++j) {
    const int32_t* J = idata + 100 * int64_t{j} - 1;
    double* R = rdata + 100 * int64_t{j} - 1;
    const int32_t b1 = J[3], b2 = J[4], tc = J[5], rc = J[6];
    const double* B1 = rd + 100 * int64_t{b1 - 1} - 1;
    const double* B2 = rd + 100 * int64_t{b2 - 1} - 1;
    const double k = R[7], m = R[10], L = R[11], z = R[16];
    // 1. Largest step.
    const double T = std::max(R[71], dt);
    // Keeping the largest step so far means that a shrinking step does not stiffen the joint.
    // After 1e-3, a step of 5e-4 still uses T = 1e-3.
    R[71] = T;
    // 2. Predicted joint points and gap.
    double d1[3], d2[3], w1x[3], w2x[3], p1[3], p2[3], g[3];
    // The arms run from the body centres to the joint points. Each point then moves with its body,
    // at the centre velocity plus spin x arm.
    for (int d = 0; d < 3; ++d) d1[d] = R[1 + d] - B1[8 + d], d2[d] = R[4 + d] - B2[8 + d];
    cross3(B1 + 17, d1, w1x);
    cross3(B2 + 17, d2, w2x);
    for (int d = 0; d < 3; ++d) {
      p1[d] = R[1 + d] + (B1[5 + d] + w1x[d]) * dt;
      p2[d] = R[4 + d] + (B2[5 + d] + w2x[d]) * dt;
      g[d] = p2[d] - p1[d];
    }
    // 3. Stiffness and damping.
    double ct, kt, kr, cr;
    if (k == 0.0) {
      // Without a given stiffness the penalty scales with mass over step squared: m = 2 and T =
      // 1e-3 give kt = 2e5.
      ct = m * z / T;
      kt = 0.1 * m / (T * T);
      kr = 0.1 * L / (T * T);
      cr = 0.1 * L / T;
    } else {
      // Damping is the fraction z of the critical value. The rotational stiffness keeps the ratio
      // L / m to the translational one, as in the other branch. The step limit is the step at
      // which 0.1 m / dt^2 equals k: m = 2 and k = 2e5 give 1e-3.
      ct = 2.0 * z * std::sqrt(k * m);
      kt = k;
      kr = m > 0.0 ? k * L / m : 0.0;
      cr = 2.0 * z * std::sqrt(L * kr);
      rglobal(w::dt_joints) = std::min(rglobal(w::dt_joints), std::sqrt(0.1 * m / k));
    }
    const double gl2 = dot3(g, g);
    // Caps kt so that kt times the squared gap does not exceed kr: with kr = 100 and a gap of 0.1,
    // kt is at most 1e4. A zero gap skips the division.
    if (gl2 > 0.0) kt = std::min(kt, kr / gl2);
    // 4. Local gaps in frame 1 before this step.
    double* e1 = R + 51;
    double* e2 = R + 61;
    double gl[3], go[3];
    // The new and the previous global gap are projected on the same axes, before these turn, so
    // their difference does not count frame rotation as gap speed.
    for (int i = 0; i < 3; ++i) gl[i] = dot3(g, e1 + 3 * i), go[i] = dot3(R + 19, e1 + 3 * i);
    // 5. Frames.
    joint_update_r(e2, B2 + 17, dt);
    joint_update_r(e1, B1 + 17, dt);
    // 6. Misalignment for the codes with one free rotation.
    double s = 0.0, nv[3] = {0, 0, 0};
    // These codes leave one rotation free: z for 4, x for 5, y for 6. The cross product of the two
    // free axes has the sine of their angle as length and the tilt axis as direction; when they
    // are aligned, nv stays zero.
    if (rc >= 4 && rc <= 6) {
      const int ax = rc == 4 ? 2 : rc == 5 ? 0 : 1;
      double a[3];
      cross3(e1 + 3 * ax, e2 + 3 * ax, a);
      s = std::sqrt(dot3(a, a));
      if (s > 0.0)
        for (int d = 0; d < 3; ++d) nv[d] = a[d] / s;
    }
    // 7. Translational forces.
    double Fl[3] = {0, 0, 0}, diss = 0.0;
    for (int i = 0; i < 3; ++i) {
      // On a fixed axis the spring work is summed by the trapezoidal rule: kt = 100 and a gap
      // going from 0 to 0.02 add 0.02.
      const double dg = gl[i] - go[i];
      const double fd = ct * dg / dt;
      if (kMask[tc][i] == 0.0) {
        Fl[i] = kt * gl[i] + fd;
        R[35] += kt * 0.5 * (go[i] + gl[i]) * dg;
        diss += fd * dg;
      } else if (J[18 + i] != 0) {
        // A stiffness curve acts on a free axis only. The gap words are set before each
        // evaluation, so the old force sees the old gap and time and the new force the new ones;
        // their mean gives the work. Damping is cut to one hundredth here.
        for (int q = 0; q < 3; ++q) rglobal(kLocalGap + q) = go[q];
        const double f0 = curve_at(J[18 + i], go[i], t - dt);
        for (int q = 0; q < 3; ++q) rglobal(kLocalGap + q) = gl[q];
        const double f1 = curve_at(J[18 + i], gl[i], t);
        Fl[i] = f1 + 0.01 * fd;
        R[35] += 0.5 * (f0 + f1) * dg;
        diss += 0.01 * fd * dg;
      }
    }
    R[18] += diss;
    // 8. Translational penetration.
    double fixed2 = 0.0;
    for (int i = 0; i < 3; ++i)
      if (kMask[tc][i] == 0.0) fixed2 += gl[i] * gl[i];
    // Gaps of 0.003 and 0.004 on two fixed axes with a clearance of 0.002 report 0.003. The value
    // goes to the output row and does not alter the force.
    const double tr_pene = std::max(0.0, std::sqrt(fixed2) - R[15]);
    // 9. Relative rotation, continuous in time.
    double Rm[9], u[3], q = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) Rm[3 * c + i] = dot3(e1 + 3 * i, e2 + 3 * c);
    r_to_vector_and_angle(Rm, u, q);
    // Axis u with angle q and axis -u with -q are the same rotation; the pair closer to the last
    // axis is taken so that the angle does not change sign suddenly. On the first pass the stored
    // axis is zero and nothing flips.
    if (dot3(u, R + 75) < -0.5) {
      for (double& c : u) c = -c;
      q = -q;
    }
    {
      // Adds the number of full turns that brings the angle nearest to the previous one. With a
      // previous 6.2 and a new 0.1, the candidates are -6.18, 0.1 and 6.38, and 6.38 wins, so a
      // joint can turn past a full revolution.
      const double qp = R[70];
      const double nw = std::trunc(qp / (2.0 * kPi));
      double best = q, bd = 10.0;
      for (int c = -1; c <= 1; ++c) {
        const double cand = q + 2.0 * kPi * (nw + c);
        if (std::fabs(cand - qp) < bd) best = cand, bd = std::fabs(cand - qp);
      }
      q = best;
    }
    // 10. Rotations and rates.
    double rot[3];
    // With one free rotation, the two fixed axes take the tilt sine split along frame 1, and the
    // free axis takes its part of the rotation vector. The other codes use the whole vector.
    if (rc == 4) rot[0] = s * dot3(nv, e1), rot[1] = s * dot3(nv, e1 + 3), rot[2] = u[2] * q;
    else if (rc == 5) rot[0] = u[0] * q, rot[1] = s * dot3(nv, e1 + 3), rot[2] = s * dot3(nv, e1 + 6);
    else if (rc == 6) rot[0] = s * dot3(nv, e1), rot[1] = u[1] * q, rot[2] = s * dot3(nv, e1 + 6);
    else rot[0] = q * u[0], rot[1] = q * u[1], rot[2] = q * u[2];
    double rate[3];
    // Backward difference against the rotation stored at the end of the previous pass.
    for (int i = 0; i < 3; ++i) rate[i] = (rot[i] - R[28 + i]) / dt;
    for (int i = 0; i < 3; ++i) rglobal(kRotations + i) = rot[i] * 180.0 / kPi, rglobal(kRates + i) = rate[i];
    // 11. Rotation limits.
    double ML[3] = {0, 0, 0}, pen2 = 0.0;
    bool outside[3] = {false, false, false};
    // The moment grows with the excess alone: a lower limit of -0.5, a rotation of -0.6 and kr =
    // 100 give -10. Fixed axes have both limits at 0, so this same step holds them in place.
    for (int i = 0; i < 3; ++i) {
      const double lo = R[41 + 2 * i], hi = R[42 + 2 * i];
      if (rot[i] < lo) ML[i] = kr * (rot[i] - lo), pen2 += (rot[i] - lo) * (rot[i] - lo), outside[i] = true;
      else if (rot[i] > hi) ML[i] = kr * (rot[i] - hi), pen2 += (rot[i] - hi) * (rot[i] - hi), outside[i] = true;
    }
    const double rot_pene = std::sqrt(pen2);
    // 12. Torque curves.
    double Tq[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      if (J[13 + i] != 0) {
        // Torque curves take degrees as abscissa, while the joint state is in radians.
        const double deg = rot[i] * 180.0 / kPi;
        rglobal(kRotationOfCurve) = deg;
        load_curve(J[13 + i], deg, Tq[i]);
      }
    // Work of the curve torques: the mean of the previous and the present torque times the
    // rotation of this step.
    R[31] += 0.5 * dt * dot3(Tq, rate) + 0.5 * dt * dot3(R + 72, rate);
    // 13. Damping moment beyond a limit.
    double MD[3];
    for (int i = 0; i < 3; ++i) MD[i] = outside[i] ? cr * rate[i] : 0.0;
    // 14. Friction inside the limits.
    double MF[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      // Friction is a spring to an anchor that slips once the moment exceeds f. With kr = 100, f =
      // 5 and the anchor at 0, a rotation of 0.08 would give 8, so the moment is held at 5 and the
      // anchor moves to 0.03, dissipating 0.15. A rotation of 0.02 gives 2 without slip. Beyond a
      // limit the anchor stays where it was.
      const double f = R[32 + i];
      if (outside[i] || f == 0.0 || kr <= 0.0) continue;
      double& anchor = R[38 + i];
      const double before = anchor;
      MF[i] = kr * (rot[i] - anchor);
      if (MF[i] > f) anchor = rot[i] - f / kr, MF[i] = f;
      else if (MF[i] < -f) anchor = rot[i] + f / kr, MF[i] = -f;
      R[18] += f * std::fabs(anchor - before);
    }
    // 15. Damping about the misalignment axis only.
    if (rc >= 4 && rc <= 6 && s != 0.0) {
      // The moment is taken to global axes, projected on nv and taken back. nv is perpendicular to
      // the free axis of frame 1, so no damping remains about that axis.
      double Dg[3];
      for (int d = 0; d < 3; ++d) Dg[d] = MD[0] * e1[d] + MD[1] * e1[3 + d] + MD[2] * e1[6 + d];
      const double along = dot3(Dg, nv);
      for (int d = 0; d < 3; ++d) Dg[d] = along * nv[d];
      for (int i = 0; i < 3; ++i) MD[i] = dot3(Dg, e1 + 3 * i);
    }
    // The damping moment beyond a limit dissipates energy; book it so that
    // the energy balance holds while a limit is hit.
    for (int i = 0; i < 3; ++i) R[18] += MD[i] * rate[i] * dt;
    // 16. Global force and moment.
    double Ml[3], F[3], M[3];
    for (int i = 0; i < 3; ++i) Ml[i] = MD[i] + Tq[i] + ML[i] + MF[i];
    for (int d = 0; d < 3; ++d) {
      F[d] = Fl[0] * e1[d] + Fl[1] * e1[3 + d] + Fl[2] * e1[6 + d];
      M[d] = Ml[0] * e1[d] + Ml[1] * e1[3 + d] + Ml[2] * e1[6 + d];
    }
    // 17. Accumulators.
    double m1[3], m2[3], r2[3];
    cross3(d1, F, m1);
    // The arm of body 2 also ends at the point of body 1. Using p2 would add a couple of gap x
    // force whenever the gap is open.
    for (int d = 0; d < 3; ++d) r2[d] = p1[d] - B2[8 + d];
    cross3(r2, F, m2);
    double* f1 = force + 6 * int64_t{b1 - 1};
    double* f2 = force + 6 * int64_t{b2 - 1};
    // Loads are added, not assigned, because several joints can act on the same body.
    for (int d = 0; d < 3; ++d) {
      f1[d] += F[d];
      f1[3 + d] += m1[d] + M[d];
      f2[d] -= F[d];
      f2[3 + d] -= m2[d] + M[d];
    }
    // 18. Energies.
    const double E = (kr > 0.0 ? 0.5 * dot3(ML, ML) / kr : 0.0) + R[35];
    // The total includes the work of the torque curves, whereas the output row writes E without
    // it.
    rglobal(w::joint_elastic_energy) += E + R[31];
    rglobal(w::joint_dissipated_energy) += R[18];
    // 19. State.
    for (int d = 0; d < 3; ++d) {
      // State is written last, since the steps above read the gap, rotation, torque and axis of
      // the previous pass from these words.
      R[1 + d] = p1[d];
      R[4 + d] = p2[d];
      R[19 + d] = g[d];
      R[25 + d] += (B2[17 + d] - B1[17 + d]) * dt;
      R[28 + d] = R[87 + d] = rot[d];
      R[72 + d] = Tq[d];
      R[75 + d] = u[d];
      R[81 + d] = Fl[d];
      R[84 + d] = Ml[d];
      R[90 + d] = rate[d];
    }
    // Stored with its full turns, as the next pass counts turns from it.
    R[70] = q;
    // 20. Output row.
    if (text) {
      const std::array<double, 19> vals{0.5 * (p1[0] + p2[0]), 0.5 * (p1[1] + p2[1]), 0.5 * (p1[2] + p2[2]),
                                        gl[0], gl[1], gl[2], rot[0], rot[1], rot[2], Fl[0], Fl[1], Fl[2],
                                        Ml[0], Ml[1], Ml[2], R[18], E, tr_pene, rot_pene};
      korvane::ascii_write_line(kJointUnit, korvane::fortran_write("(e13.6,i10)", t, J[7]) +
                                                korvane::fortran_list("(19e13.5)", vals));
    }
  }
}

}  // namespace

void joint() {
  // init_joint must have run, as it sets the count and the records. The return comes before the
  // timer starts, so start and stop stay paired.
  const int32_t n = iglobal(w::joint_count);
  if (n == 0) return;
  timer_start_(9);
  const int32_t bodies = iglobal(w::rigid_body_count);
  const int32_t* idata = seg::need(ip_joint_idata, 100 * int64_t{n});
  double* rdata = seg::need(ip_joint_rdata, 100 * int64_t{n});
  const double* rd = seg::need(ip_rigid_rdata, 100 * int64_t{bodies});
  double* force = seg::need(ip_rigid_force, 6 * int64_t{bodies});
  joint_1(idata, rdata, rd, force);
  timer_stop_(9);
}
