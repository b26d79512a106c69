// Results of the assessment: the frame result file va.out (header, one row
// per frame, or one block per vital volume) and the booking of a
// trajectory's result for a vital volume it reaches.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database_functions.h"
#include "solver/vaa/vaa_commands.h"
#include "solver/vaa/vaa_run_internal.h"

namespace vaa {

namespace {

// Writes the frame result file and books trajectory results per vital volume.
// vaa_store_vital_volume_result adds areas to the frame tables in multi and puts damage and layers
// into the store's segments. vaa_write_vital_volume_summaries later prints those tables through
// vaa_write_frame_summary, so booking has to be finished first. Both sides find a frame by a block
// of kFrameTable values per volume plus frame_entry.
constexpr int kFrameFileSlot = 76;

}  // namespace

std::FILE* open_frame_file() {
  std::FILE* f = korvane::create_result_file(korvane::file_name_path(kFrameFileSlot), "w");
  if (f == nullptr) korvane::error1(kKeyword, 1, 1, 1, 1152, 1, kFrameFileSlot, 0, 0);
  // The header lines follow the column order of vaa_write_frame_summary: id, two angles, area,
  // then twenty ratios.
  std::fputs("#.Frame ID\n#*psi\n#$theta\n#!Projected target area\n", f);
  for (int i = 1; i <= 20; ++i) std::fprintf(f, "#!D > %d%%\n", 10 * i);
  std::fflush(f);
  return f;
}

// Takes angles in radians and prints degrees. Areas 1 to 20 are printed as fractions of values[0]:
// 0.5 out of 2 gives 0.25, and a frame with no area prints zeros instead of dividing by it. A null
// file is ignored.
void vaa_write_frame_summary(std::FILE* f, int64_t frame, double psi, double theta, const double* values,
                             int angle_width) {
  if (f == nullptr) return;
  std::vector<korvane::FortranValue> v;
  v.reserve(24);
  v.emplace_back(frame);
  v.emplace_back(psi * kDeg);
  v.emplace_back(theta * kDeg);
  v.emplace_back(values[0]);
  for (int i = 1; i <= 20; ++i) v.emplace_back(values[0] > 0.0 ? values[i] / values[0] : 0.0);
  const char* format = angle_width == 7 ? "(i8,2f7.2,e10.3,20f6.3)" : "(i8,2f8.2,e10.3,20f6.3)";
  const std::string line = korvane::fortran_format(format, v);
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  // Flushed after each row, so finished frames can be read while the run goes on.
  std::fflush(f);
}

void vaa_write_vital_volume_summaries(std::FILE* f, int32_t nvv, int32_t nh, int32_t nv, const float* angles,
                                      const std::vector<double>& multi) {
  if (nvv < 1 || f == nullptr) return;
  for (int32_t v = 1; v <= nvv; ++v) {
    std::string title;
    int32_t coid = 0, type = 0, id = 0;
    float s = 0;
    vaa_get_vital_volume(v, title, coid, type, id, s);
    std::fputs("#\n", f);
    const std::string head = korvane::fortran_write("(a19,i10,2a)", "#% VITAL VOLUME ID ", coid, "  NAME ", title);
    std::fputs(head.c_str(), f);
    std::fputc('\n', f);
    const double* table = multi.data() + static_cast<size_t>(v - 1) * static_cast<size_t>(kFrameTable);
    for (int32_t ih = 1; ih <= nh; ++ih)
      for (int32_t iv = 1; iv <= nv; ++iv) {
        const int64_t m = int64_t{ih - 1} * nv + iv;
        // The stored angles are in degrees, but the row writer expects radians and converts them
        // back.
        const double psi = angles[2 * (m - 1)] * kRad, theta = angles[2 * (m - 1) + 1] * kRad;
        vaa_write_frame_summary(f, m, psi, theta, table + frame_entry(ih, iv));
      }
  }
  std::fflush(f);
}

// Builds one column of part marks per volume: with 9 parts a column has 10 entries, and part 3 of
// volume 2 is entry 13.
void vaa_build_vital_volume_parts(std::vector<int32_t>& volume_part) {
  const int32_t nvv = vaa_num_vital_volumes();
  const size_t rows = static_cast<size_t>(std::max(iglobal(w::part_count), 0)) + 1;
  volume_part.assign(rows * static_cast<size_t>(std::max(nvv, 0)), 0);
  for (int32_t k = 1; k <= nvv; ++k) {
    std::string title;
    int32_t coid = 0, type = 0, id = 0;
    float s = 0;
    vaa_get_vital_volume(k, title, coid, type, id, s);
    std::vector<int32_t> list;
    if (type == 7) {
      int32_t set = id;
      // Context 0 makes an unknown set give an empty list, so the volume simply marks no part and
      // the run continues.
      list = parts_of_set(set, 0);
    } else {
      list.push_back(id);
    }
    for (int32_t u : list) {
      const int32_t p = part_u2i(u, 0);
      if (p >= 1 && static_cast<size_t>(p) < rows) volume_part[static_cast<size_t>(p) + rows * static_cast<size_t>(k - 1)] = 1;
    }
  }
}

// The volume v counts from 0 here, while the trajectory t counts from 1.
void vaa_store_vital_volume_result(int32_t v, int64_t t, int64_t N, int ih, int iv, double P, double T, double L,
                                   double A, const double* hit, const LayerList& layers,
                                   std::vector<int32_t>& volume_layer_count, std::vector<double>& multi) {
  // Each volume owns N consecutive entries: v = 2, N = 1000 and t = 5 give entry 2005.
  const int64_t e = int64_t{v} * N + t;  // 1-based entry
  auto hits = db_segment(ip_va_hit_coord);
  for (int d = 0; d < 3; ++d) hits(3 * (e - 1) + d + 1) = static_cast<float>(hit[d]);
  // The floor on T prevents a division by zero, and the cap keeps the ratio at 1e6 or less.
  const double D = std::min(P / std::max(T, 1e-20), 1e6);
  db_segment(ip_va_damage)(e) = static_cast<float>(D);
  double* row = multi.data() + static_cast<size_t>(v) * static_cast<size_t>(kFrameTable) + frame_entry(ih, iv);
  row[0] += A;
  // The classes are cumulative: D = 0.35 adds the area to entries 1, 2 and 3.
  for (int i = 1; i <= 20; ++i)
    if (D >= 0.1 * i) row[i] += A;
  int32_t nv = volume_layer_count[static_cast<size_t>(v)];
  const int32_t c = layers.count;
  // A volume has room for 10 * N layer entries. If this trajectory's layers would pass the limit,
  // all of them are left out, while its damage and area stay booked.
  if (c >= 1 && int64_t{nv} + c <= 10 * N - 1) {
    auto mat = db_segment(ip_va_layer_mat);
    auto pid = db_segment(ip_va_layer_pid);
    auto thick = db_segment(ip_va_layer_thick);
    auto lof = db_segment(ip_va_layer_lof);
    auto ang = db_segment(ip_va_layer_ang);
    const int64_t base = int64_t{v} * 10 * N + nv;
    double prev_t = 0, prev_l = 0;
    for (int32_t k = 0; k < c; ++k) {
      // The list holds running totals, and the store takes the increments. The last layer ends at
      // T and L instead of its own totals: thicknesses 4 and 10 with T = 9 are stored as 4 and 5.
      const double tk = k == c - 1 ? T : layers.thick[k];
      const double lk = k == c - 1 ? L : layers.path[k];
      mat(base + k + 1) = layers.mat[k];
      pid(base + k + 1) = layers.pid[k];
      thick(base + k + 1) = static_cast<float>(tk - prev_t);
      lof(base + k + 1) = static_cast<float>(lk - prev_l);
      ang(base + k + 1) = static_cast<float>(layers.angle[k]);
      prev_t = tk, prev_l = lk;
    }
    nv += c;
  }
  volume_layer_count[static_cast<size_t>(v)] = nv;
  // Holds the volume's running layer count after this trajectory, relative to its own block; it is
  // unchanged if no layers were added.
  db_segment(ip_va_layer_ptr)(e) = nv;
}

}  // namespace vaa
