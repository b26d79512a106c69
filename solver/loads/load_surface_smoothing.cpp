// Surface smoothing loads (*LOAD_SURFACE_SMOOTHING): in a time window the
// normal velocities of the nodes of each selected exterior face are drawn
// towards the face's mean, and corner nodes whose normal offset from the
// local surface grew more than the face's average are pushed back.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/loads/loads.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

// Set-up turns the smoothing commands into records, pointers and a face list, and the step routine
// turns those into nodal forces. Pass 1 counts the exterior faces, settles the defaults, stores
// and echoes the records; pass 2 repeats the same selection and fills the list, which needs its
// room by then. The step routine walks the slice of the list that belongs to each command, adds to
// the external nodal forces and keeps two results in the command's record for the text series.
constexpr int32_t kw_surfsmooth = 218;
constexpr int surfsmooth_unit = 165;
// Both tables are indexed by the face kind 1 to 6; slot 0 is a filler that the clamped look-ups
// never reach. Kind 4, for example, has 9 nodes of which 4 are corners.
constexpr int kFaceNodes[7] = {0, 3, 4, 6, 9, 10, 16};
constexpr int kFaceCorners[7] = {0, 3, 4, 3, 4, 3, 4};

std::string label(std::string_view name) {
  std::string s = "  ";
  // Two leading blanks and padding to 30 characters, the width that the echo calls below are
  // given.
  s += name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

// Conversion factor of quantity q (2 length, 10 force) of the model's unit system.
double unit_factor(int q) { return rglobal(10083 + q); }

// 1e13 in force per length cubed of the model's unit system (SI without one).
double stiffness_cap() {
  // A force factor of 1 and a length factor of 1000 give 1e13 / 1e9 = 1e4. If either factor is
  // missing or not positive, the plain 1e13 is used.
  const double force = unit_factor(10), length = unit_factor(2);
  if (force > 0.0 && length > 0.0) return 1e13 * force / (length * length * length);
  return 1e13;
}

}  // namespace

// A field no model reads.
constexpr int32_t kFieldNotRead = 912;

// The count restarts at zero in both passes and runs on over all commands, so it doubles as the
// write position in the list. Pass 2 has to meet the faces in the same order as pass 1, or the
// pointers stored in pass 1 no longer fit the list.
void init_surfsmooth(int32_t& face_count, int32_t pass) {
  face_count = 0;
  const init_mesh::Records rec(kw_surfsmooth);
  const int32_t n = iglobal(w::surface_smoothing_records);
  const int32_t nfaces = iglobal(w::face_count), nodes = iglobal(w::node_count);
  db_word(ip_surfsmooth_ptr, 1) = 1;
  if (pass == 1) {
    korvane::write_iinfo("[ SURFACE SMOOTHING ]", 0, 21, 0);
    korvane::write_blank();
    if (iglobal(w::run_report) == 1) {
      korvane::ascii_open(surfsmooth_unit, korvane::file_name_path(99), korvane::AsciiStatus::unknown);
      korvane::write_unit_system_out(surfsmooth_unit);
    }
    // Six words per node; the fifth starts at 1e20, a value that stands for "no reference offset
    // taken yet".
    float* ncrv = seg::need(ip_surfsmooth_ncrv, 6 * int64_t{nodes});
    for (int32_t k = 0; k < nodes; ++k) ncrv[6 * k + 4] = 1e20f;
  }
  // At least one entry, so the marking call gets a valid pointer even in a model without faces.
  std::vector<int32_t> marks(static_cast<size_t>(std::max(nfaces, 1)));
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto parm = db_segment(ip_mat_parm);
  for (int32_t I = 1; I <= n; ++I) {
    const int32_t id = rec.i(I, 1);
    int32_t type = rec.i(I, 3), entity = rec.i(I, 4);
    const double t_dec = rec.r(I, 1);
    double pfac = rec.r(I, 2), xi = rec.r(I, 3);
    const double t_beg = rec.r(I, 4);
    double t_end = rec.r(I, 5);
    const double vdiff = rec.r(I, 6);
    // An end time left at zero means the window never closes.
    if (t_end == 0.0) t_end = 1e20;
    // Type 100 is turned into a part set with the number -100, and the echo below shows that
    // number as 0.
    if (type == 100) {
      type = 7;
      entity = -100;
    }
    if (xi == 0.0) xi = 1.0;
    std::fill(marks.begin(), marks.end(), 0);
    // The marking call works on a copy, so entity still holds the number needed for the echo.
    int32_t marked_id = entity;
    mark_faces_in_entity(marks.data(), type, marked_id, kw_surfsmooth);
    int32_t count = 0;
    double A = 0.0, c = 1e20;
    for (int32_t f = 1; f <= nfaces; ++f) {
      // Selection is made once, on the faces that are exterior at set-up. The step routine later
      // drops those that have lost that state.
      if (ext(f) != 1 || marks[static_cast<size_t>(f - 1)] != 1) continue;
      ++face_count;
      ++count;
      A += area(f);
      // The face points to its element entry, and the entry gives the element number and its
      // family.
      const int32_t pair = db_word(ip_face_2, f);
      const int32_t* ef = db_span(ip_face_3, 2 * (int64_t{pair} - 1) + 1, 2);
      const int32_t mtype = element_mat_type(ef[0], ef[1]);
      const int32_t mat = element_mat_id(ef[0], ef[1]);
      // Three material types take the general cap as their stiffness. The others read word 198 of
      // their 200 material words, so material 3 reads word 598; an element without a valid
      // material gives 1e20 and thus does not lower the minimum.
      double value = stiffness_cap();
      if (mtype != 68 && mtype != 71 && mtype != 72)
        value = mat >= 1 && 200 * int64_t{mat} <= parm.count ? parm(200 * (int64_t{mat} - 1) + 198) : 1e20;
      c = std::min(c, value);
      // Three words per entry: face, element, element family. The fifth entry of the list fills
      // words 13 to 15.
      if (pass == 2) {
        int32_t* e = db_span(ip_surfsmooth_list, 3 * (int64_t{face_count} - 1) + 1, 3);
        e[0] = f;
        e[1] = ef[0];
        e[2] = ef[1];
      }
    }
    // Records, pointers and echo were completed in pass 1, so pass 2 ends here for each command.
    if (pass != 1) continue;
    // The shape smoothing is not applied (load_surfsmooth): a penalty factor
    // given is read by no model.
    if (pfac != 0.0) korvane::warning_at_field(kw_surfsmooth, I, 2, 4, kFieldNotRead);
    if (pfac == 0.0) {
      // The default is the smallest stiffness divided by the root of the mean face area, held
      // below the cap: a stiffness of 1e9 and a mean area of 4 give 5e8. Without faces the mean is
      // 0 and the cap itself is taken; the floor of 1 on the count prevents a division by zero.
      const double mean = A / std::max(static_cast<double>(static_cast<float>(count)), 1.0);
      pfac = mean > 0.0 ? std::min(stiffness_cap(), c / std::sqrt(mean)) : stiffness_cap();
    }
    // Each command owns 100 reals, of which set-up writes the first six. Entries 10 and 11,
    // counted from 0, belong to the step routine, which stores its impulse sum and velocity spread
    // there.
    double* R = db_span(ip_surfsmooth_rdata, 100 * (int64_t{I} - 1) + 1, 100);
    R[0] = t_dec;
    R[1] = pfac;
    R[2] = vdiff;
    R[3] = t_beg;
    R[4] = t_end;
    R[5] = xi;
    int32_t* Iw = db_span(ip_surfsmooth_idata, 100 * (int64_t{I} - 1) + 1, 100);
    Iw[0] = id;
    Iw[1] = count;
    // One past the last entry of this command, which is also the first of the next. Commands with
    // 4 and 3 faces give the pointers 1, 5 and 8; a command without faces repeats its pointer and
    // so has an empty range.
    db_word(ip_surfsmooth_ptr, int64_t{I} + 1) = face_count + 1;
    std::string title(rec.text(I, 160)), shown;
    title.resize(160, ' ');
    int32_t titled = 0;
    korvane::set_title(title, shown, titled, 160);
    // Trailing blanks go. For a title of blanks alone the search returns npos, adding 1 wraps to
    // 0, and the whole string is erased.
    shown.erase(shown.find_last_not_of(' ') + 1);
    static const char* const kinds[] = {"Node", "Node set", "Material", "Face set", "Element", "Element set",
                                        "Part", "Part set", "Geometry set", "Geometry", "Logical expression"};
    const std::string kind = type >= 0 && type <= 10 ? kinds[type] : "unknown";
    korvane::write_iinfo(label("COMMAND ID"), id, 30, 1);
    korvane::write_cinfo(label("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    korvane::write_cinfo(label("Entity type"), kind, 30, static_cast<int32_t>(kind.size()));
    korvane::write_iinfo(label("Entity ID"), entity == -100 ? 0 : entity, 30, 1);
    korvane::write_rinfo(label("t_dec"), t_dec, 30);
    korvane::write_rinfo(label("pfac"), pfac, 30);
    korvane::write_rinfo(label("xi"), xi, 30);
    korvane::write_rinfo(label("t_beg"), t_beg, 30);
    korvane::write_rinfo(label("t_end"), t_end, 30);
    korvane::write_rinfo(label("vdiff_min"), vdiff, 30);
    korvane::write_iinfo(label("Number of faces"), count, 30, 1);
    korvane::write_blank();
  }
}

// Node velocities are read and never changed here; the smoothing acts through the external force
// alone. Faces that share a node therefore all see the same velocities, whatever their order in
// the list.
void load_surfsmooth() {
  const int32_t n = iglobal(w::surface_smoothing_records);
  if (n == 0) return;
  const int64_t nodes = iglobal(w::node_count), nfaces = iglobal(w::face_count);
  const int32_t* idata = seg::need(ip_surfsmooth_idata, 100 * int64_t{n});
  double* rdata = seg::need(ip_surfsmooth_rdata, 100 * int64_t{n});
  const int32_t* ptr = seg::need(ip_surfsmooth_ptr, int64_t{n} + 1);
  // Taken without a size demand, because the list is empty when no command selected a face.
  const int32_t* list = db_segment(ip_surfsmooth_list).ptr;
  float* ncrv = seg::need(ip_surfsmooth_ncrv, 6 * nodes);
  const int32_t* ext = seg::need(ip_face_ext, nfaces);
  const double* fnorm = seg::need(ip_face_norm, 3 * nfaces);
  const double* fcen = seg::need(ip_face_center, 3 * nfaces);
  const double* farea = seg::need(ip_face_area, nfaces);
  const double* farea0 = seg::optional(ip_face_ini_area, nfaces);
  // The shape penalty stays off: with the faces' areas it would take, its
  // default is as stiff as the elements themselves (the run blows up within
  // a few steps), and it pushes a block in rigid translation out of shape.
  // Only the velocity smoothing acts.
  constexpr bool kShapePenalty = false;
  const double* v = seg::need(ip_node_velo, 3 * nodes);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* mass = seg::need(ip_node_mass, nodes);
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  const double* nnorm = seg::optional(ip_node_norm, 3 * nodes);
  const int32_t* code = seg::optional(ip_symm_plane_node, nodes);
  const bool planes = iglobal(w::symmetry_plane_x) == 1 || iglobal(w::symmetry_plane_y) == 1 ||
                      iglobal(w::symmetry_plane_z) == 1;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  // A line is due when the series interval has passed or the end time is reached, provided the run
  // report is on.
  const bool due = iglobal(w::run_report) == 1 &&
                   (rglobal(w::since_series) >= rglobal(w::series_interval) || t >= rglobal(w::end_time));
  int32_t fn[16];
  for (int32_t I = 0; I < n; ++I) {
    double* R = rdata + 100 * I;
    // Both ends are exclusive, so a window that begins at 0 is still closed at time 0.
    const bool active = R[3] < t && t < R[4];
    // The pointers count from 1 and the loops below use them as such, hence the e - 1 at each
    // access to the list.
    const int32_t first = ptr[I], last = ptr[I + 1] - 1;
    const double pfac = R[1], xi = R[5];
    if (kShapePenalty && active && pfac != 0.0 && nnorm != nullptr) {
      for (int64_t k = 0; k < nodes; ++k)
        for (int w4 = 0; w4 < 4; ++w4) ncrv[6 * k + w4] = 0.0f;
      for (int32_t e = first; e <= last; ++e) {
        const int32_t f = list[3 * (e - 1)];
        if (ext[f - 1] == 0) continue;
        const int kind = face_type(f);
        const int nc = kFaceCorners[std::clamp(kind, 1, 6)];
        get_face_nodes(f, fn);
        const double a = farea[f - 1] / nc;
        for (int q = 0; q < nc; ++q) {
          const int64_t k = fn[q] - 1;
          for (int d = 0; d < 3; ++d)
            ncrv[6 * k + d] = static_cast<float>(ncrv[6 * k + d] + a * fcen[3 * (f - 1) + d]);
          ncrv[6 * k + 3] = static_cast<float>(ncrv[6 * k + 3] + a);
        }
      }
      for (int64_t k = 0; k < nodes; ++k) {
        if (!(ncrv[6 * k + 3] > 0.0f)) continue;
        double nk[3] = {nnorm[3 * k], nnorm[3 * k + 1], nnorm[3 * k + 2]};
        if (planes && code != nullptr && code[k] >= 1 && code[k] <= 7) {
          for (int d = 0; d < 3; ++d) nk[d] *= 1 - active_symm_plane[code[k]][d];
          const double l = std::sqrt(nk[0] * nk[0] + nk[1] * nk[1] + nk[2] * nk[2]);
          if (l > 0.0)
            for (double& c : nk) c /= l;
        }
        double o = 0.0;
        for (int d = 0; d < 3; ++d) o += (x[3 * k + d] - ncrv[6 * k + d] / ncrv[6 * k + 3]) * nk[d];
        ncrv[6 * k + 5] = static_cast<float>(o);
        if (ncrv[6 * k + 4] > 1e10f) ncrv[6 * k + 4] = static_cast<float>(o);
      }
      for (int32_t e = first; e <= last; ++e) {
        const int32_t f = list[3 * (e - 1)];
        if (ext[f - 1] == 0) continue;
        const int kind = std::clamp(face_type(f), 1, 6);
        const int nc = kFaceCorners[kind];
        get_face_nodes(f, fn);
        const double K = pfac * xi * std::min(farea[f - 1], farea0 ? farea0[f - 1] : farea[f - 1]);
        float g[4];
        float gbar = 0.0f;
        for (int q = 0; q < nc; ++q) {
          g[q] = ncrv[6 * (fn[q] - 1) + 5] - ncrv[6 * (fn[q] - 1) + 4];
          gbar += g[q] / nc;
        }
        for (int q = 0; q < nc; ++q) {
          const int64_t k = fn[q] - 1;
          for (int d = 0; d < 3; ++d) ef[3 * k + d] -= (g[q] - gbar) * K * nnorm[3 * k + d];
        }
        if (kind != 3 && kind != 4) continue;
        // Quadratic faces: mid-side and centre nodes drawn back to the straight edges.
        auto pull = [&](int m, const int* corners, int count) {
          const int64_t km = fn[m] - 1;
          double delta[3];
          for (int d = 0; d < 3; ++d) {
            double mean = 0.0;
            for (int c = 0; c < count; ++c) mean += x[3 * (fn[corners[c]] - 1) + d] / count;
            delta[d] = x[3 * km + d] - mean;
          }
          const double L = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
          if (ncrv[6 * km + 4] >= 1e10f) {
            ncrv[6 * km + 4] = static_cast<float>(L);
            return;
          }
          const double L0 = ncrv[6 * km + 4];
          if (!(L > L0) || !(L > 0.0)) return;
          const double s = K * (L - L0) / L;
          for (int d = 0; d < 3; ++d) {
            ef[3 * km + d] -= s * delta[d];
            for (int c = 0; c < count; ++c) ef[3 * (fn[corners[c]] - 1) + d] += s * delta[d] / count;
          }
        };
        if (kind == 4) {
          static const int edges[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
          for (int m = 0; m < 4; ++m) pull(4 + m, edges[m], 2);
          static const int all[4] = {0, 1, 2, 3};
          pull(8, all, 4);
        } else {
          static const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
          for (int m = 0; m < 3; ++m) pull(3 + m, edges[m], 2);
        }
      }
    }
    if (active) {
      double S1 = 0.0, S2 = 0.0;
      for (int32_t e = first; e <= last; ++e) {
        const int32_t f = list[3 * (e - 1)];
        if (ext[f - 1] == 0) continue;
        const double* nf = fnorm + 3 * (f - 1);
        double wgt = xi / 2;
        // The decay time is the larger of five time steps of the element behind the face and the
        // command's t_dec.
        const double tau = std::max(5.0 * element_dt(list[3 * (e - 1) + 1], list[3 * (e - 1) + 2]), R[0]);
        // The weight approaches xi / 2 for steps that are long against the decay time. With dt /
        // tau = 0.2 and xi = 1 it is 0.5 * (1 - exp(-0.2)), about 0.09. A decay time of zero keeps
        // the full xi / 2.
        if (tau > 0.0) wgt = (xi / 2) * (1.0 - std::exp(-dt / tau));
        get_face_nodes(f, fn);
        const int count = kFaceNodes[std::clamp(face_type(f), 1, 6)];
        double vn[16], msum = 0.0, mv = 0.0, vmax = -1e300, vmin = 1e300;
        for (int q = 0; q < count; ++q) {
          const int64_t k = fn[q] - 1;
          vn[q] = nf[0] * v[3 * k] + nf[1] * v[3 * k + 1] + nf[2] * v[3 * k + 2];
          msum += mass[k];
          mv += mass[k] * vn[q];
          vmax = std::max(vmax, vn[q]);
          vmin = std::min(vmin, vn[q]);
        }
        const double spread = vmax - vmin;
        // The spread is recorded before the threshold test, so the series also shows faces too
        // even to be smoothed.
        S2 = std::max(S2, spread);
        if (R[2] > spread || !(msum > 0.0) || !(dt > 0.0)) continue;
        // The mean is weighted by mass, which makes the corrections of one face add up to zero:
        // the smoothing changes no total momentum.
        const double vbar = mv / msum;
        for (int q = 0; q < count; ++q) {
          const int64_t k = fn[q] - 1;
          // D is an impulse, and dividing it by dt gives the force that delivers it in this step.
          // Two nodes of mass 1 with normal velocities 1 and 3 have the mean 2; a weight of 0.1
          // gives them +0.1 and -0.1.
          const double D = (vbar - vn[q]) * wgt * mass[k];
          for (int d = 0; d < 3; ++d) ef[3 * k + d] += D / dt * nf[d];
          S1 += std::fabs(D);
        }
      }
      // The impulse adds up over the run, while the spread is that of the latest step inside the
      // window.
      R[10] += S1;
      R[11] = S2;
    }
    // Written outside the window as well, with the values last stored.
    if (due) korvane::ascii_write(surfsmooth_unit, "(e13.6,i10,2e13.5)", t, idata[100 * I], R[10], R[11]);
  }
}
