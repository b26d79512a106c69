// Contact force output of chosen faces (contact_force.out) and contact wear:
// the wear per part and the wear deck written at the end of the run.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"

namespace {

// Contact forces of chosen faces are written as a time series, and contact wear is summed per part
// and turned into a deck of nodal displacements. init_contact_force_output_stage allocates the
// arrays and runs init_output_contact_force twice, first to count the faces and then to store
// them; output_contact_force later walks that stored list. The two wear functions are independent
// of it and share the eighth block of ip_face_val, which holds one wear value per face.
constexpr int32_t kw_output_contact_force = 186;
constexpr int contact_force_unit = 152;

// Strips blanks only, not tabs. A string of blanks gives an empty one; for "  abc " the first kept
// position is 2, the last 4, and the length 3.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

// Pass 1 opens the output file, writes its title table and returns the face total; pass 2 fills
// the list and the pointers and writes the log entries. The list must be allocated between the
// two, at the size pass 1 returned.
void init_output_contact_force(int64_t& faces, int32_t pass) {
  const init_mesh::Records rec(kw_output_contact_force);
  const int32_t n = rec.count;
  const int32_t nf = iglobal(w::face_count), nn = iglobal(w::node_count);
  std::vector<int> marks(std::max<size_t>(1, 2 * static_cast<size_t>(nf + nn)));
  const bool text = iglobal(w::run_report) == 1;
  if (pass == 1) {
    if (text && korvane::ascii_open(contact_force_unit, korvane::file_name_path(75), korvane::AsciiStatus::unknown, true))
      korvane::write_unit_system_out(contact_force_unit);
    korvane::write_iinfo("[ CONTACT FORCE OUTPUT ]", 0, 24, 0);
    korvane::write_blank();
  } else {
    db_segment(ip_cforce_ptr)(1) = 1;
  }
  // Restarted in each pass, so that pass 2 numbers the list from 1 again and does not continue
  // from the total of pass 1.
  faces = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t id = rec.i(i, 1);
    int kind = rec.i(i, 2), entity = rec.i(i, 3);
    db_segment(ip_cforce_idata)(10 * int64_t{i - 1} + 1) = id;
    std::string title;
    int32_t nonblank = 0;
    korvane::set_title(contact_detail::command_title(kw_output_contact_force, i), title, nonblank, 160);
    if (pass == 1 && text && korvane::ascii_unit(contact_force_unit) != nullptr) {
      if (i == 1) {
        static const char* const rule = "#--------------------------------------------------------------|--------|";
        korvane::ascii_write_line(contact_force_unit, rule);
        korvane::ascii_write_line(contact_force_unit,
                                  "#                            title                             |   id   |");
        korvane::ascii_write_line(contact_force_unit, rule);
      }
      korvane::write_entity_row(contact_force_unit, title_adjust(title, id, 80).substr(0, 60), 60, id);
      if (i == n) korvane::ascii_write_line(contact_force_unit, "#");
    }
    // The marks are shared by all commands; left uncleared, the faces of one command would also be
    // counted for the next.
    std::fill(marks.begin(), marks.end(), 0);
    mark_faces_in_entity(marks.data(), kind, entity, kw_output_contact_force);
    int32_t own = 0;
    for (int32_t f = 1; f <= nf; ++f) {
      if (marks[static_cast<size_t>(f - 1)] != 1) continue;
      // A face chosen by two commands is counted and listed once for each of them.
      ++faces;
      ++own;
      if (pass == 2) db_segment(ip_cforce_list)(faces) = f;
    }
    if (pass == 2) {
      // One past this command's last face. Commands with 3 and 2 faces give pointers 1, 4, 6, and
      // an empty command repeats the previous value.
      db_segment(ip_cforce_ptr)(i + 1) = static_cast<int32_t>(faces + 1);
      korvane::write_iinfo("  COMMAND ID                  ", id, 30, 1);
      korvane::write_cinfo("  TITLE                       ", trimmed(title), 30, 160);
      korvane::write_iinfo("  Number of faces             ", own, 30, 1);
      korvane::write_blank();
    }
  }
}

void init_contact_force_output_stage() {
  const int32_t n = ip_pointer_count(kw_output_contact_force);
  iglobal(w::contact_force_outputs) = n;
  if (n <= 0) return;
  const int64_t nf = iglobal(w::face_count);
  // Six values per face; the segment grows just by what it lacks, so one that is already long
  // enough stays as it is.
  if (db_segment(ip_face_cforce).count < 6 * nf) db_expand_long("ip_face_cforce", 0, 6 * nf - db_segment(ip_face_cforce).count, "s");
  db_expand_long("ip_cforce_ptr", 0, n + 1, "i");
  db_expand_long("ip_cforce_idata", 0, 10LL * n, "i");
  db_expand_long("ip_cforce_rdata", 0, 10LL * n, "r");
  int64_t faces = 0;
  init_output_contact_force(faces, 1);
  // With no face chosen the list stays unallocated. Pass 2 then stores no face but still sets the
  // pointers, which output_contact_force reads.
  if (faces > 0) db_expand_long("ip_cforce_list", 0, faces, "i");
  init_output_contact_force(faces, 2);
}

void output_contact_force() {
  const int32_t n = iglobal(w::contact_force_outputs);
  if (n <= 0) return;
  // Rows are due once the series interval has elapsed, and also at the end time, so the final
  // state is written even between two intervals.
  if (!(rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time))) return;
  const auto ptr = db_segment(ip_cforce_ptr);
  const auto list = db_segment(ip_cforce_list);
  const auto id = db_segment(ip_cforce_idata);
  const auto cf = db_segment(ip_face_cforce);
  const auto area = db_segment(ip_face_area);
  for (int32_t i = 1; i <= n; ++i) {
    double s[6] = {}, a = 0.0, pmax = 0.0;
    for (int32_t k = ptr(i); k < ptr(i + 1); ++k) {
      const int32_t f = list(k);
      // A face without a stored area counts as zero: its force still enters the sums, but it takes
      // no part in the peak pressure.
      const double af = area.count >= f ? area(f) : 0.0;
      for (int j = 0; j < 6; ++j) s[j] += cf(6 * int64_t{f - 1} + 1 + j);
      a += af;
      // Converted to double before multiplying, so that squaring a large single-precision force
      // does not overflow.
      const double fn = std::sqrt(double{cf(6 * int64_t{f - 1} + 1)} * cf(6 * int64_t{f - 1} + 1) +
                                  double{cf(6 * int64_t{f - 1} + 2)} * cf(6 * int64_t{f - 1} + 2) +
                                  double{cf(6 * int64_t{f - 1} + 3)} * cf(6 * int64_t{f - 1} + 3));
      if (af > 0.0) pmax = std::max(pmax, fn / af);
    }
    // Taken from the resultant, so opposing forces cancel: two faces of area 1 loaded with +3 and
    // -3 along one axis give an average of 0 while the peak is 3.
    const double pavg = a > 0.0 ? std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / a : 0.0;
    korvane::ascii_write(contact_force_unit, "(e13.6,i10,9e13.5)", rglobal(w::time), id(10 * int64_t{i - 1} + 1), s[0],
                         s[1], s[2], s[3], s[4], s[5], pavg, pmax, a);
  }
}

void csup_collect_wear() {
  if (iglobal(w::contact_wear) == 0) return;
  const int32_t nf = iglobal(w::face_count), np = iglobal(w::part_count);
  const auto val = db_segment(ip_face_val);
  const auto area = db_segment(ip_face_area);
  auto pr = db_segment(ip_part_rdata);
  if (val.count < 15 * int64_t{nf} || pr.count < 1000 * int64_t{np}) return;
  // Cleared first, because the loop below adds to it; a repeated call then replaces the part's sum
  // instead of doubling it.
  for (int32_t p = 1; p <= np; ++p) pr(1000 * int64_t{p - 1} + 62) = 0.0;
  for (int32_t f = 1; f <= nf; ++f) {
    int32_t part = 0;
    get_face_part(f, part);
    if (part < 1 || part > np) continue;
    // Wear value times face area, so on a moving mesh the sum follows the current areas.
    pr(1000 * int64_t{part - 1} + 62) += double{val(7 * int64_t{nf} + f)} * (area.count >= f ? area(f) : 0.0);
  }
}

// Gives each node one displacement per smooth patch of exterior faces around it. On a flat patch
// the wear is averaged; at a sharp edge the contributions of the patches add up, so both sides
// recede.
void output_contact_wear_displacements() {
  if (iglobal(w::contact_wear) != 1) return;
  const int32_t nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  const auto val = db_segment(ip_face_val);
  const auto norm = db_segment(ip_face_norm);
  const auto ext = db_segment(ip_face_ext);
  if (val.count < 15 * int64_t{nf}) return;
  std::vector<float> disp(3 * static_cast<size_t>(nn), 0.0f);
  std::vector<int32_t> faces;
  for (int32_t n = 1; n <= nn; ++n) {
    int32_t count = 0;
    std::vector<int32_t> all;
    get_faces_using_node(n, all, count);
    if (count < 2) continue;
    faces.clear();
    // At most 20 exterior faces are kept per node, which bounds the grouping loops below.
    for (int32_t k = 0; k < count && faces.size() < 20; ++k)
      if (ext(all[static_cast<size_t>(k)]) != 0) faces.push_back(all[static_cast<size_t>(k)]);
    if (faces.empty()) continue;
    std::vector<int> group(faces.size(), 0);
    int g = 0;
    for (size_t start = 0; start < faces.size(); ++start) {
      if (group[start] != 0) continue;
      group[start] = ++g;
      // Repeats until a sweep adds nothing, since a face that has just joined can bring in others.
      // For unit normals 0.5 means 60 degrees: faces at 0, 50 and 100 degrees form one group
      // through the middle one, though the outer two differ by 100.
      for (bool added = true; added;) {
        added = false;
        for (size_t a = 0; a < faces.size(); ++a) {
          if (group[a] != 0) continue;
          for (size_t b = 0; b < faces.size(); ++b) {
            if (group[b] != g) continue;
            const int32_t fa = faces[a], fb = faces[b];
            const double d = norm(3 * fa - 2) * norm(3 * fb - 2) + norm(3 * fa - 1) * norm(3 * fb - 1) +
                             norm(3 * fa) * norm(3 * fb);
            if (d > 0.5) {
              group[a] = g;
              added = true;
              break;
            }
          }
        }
      }
    }
    for (int k = 1; k <= g; ++k) {
      double dir[3] = {}, amount = 0.0;
      int members = 0;
      for (size_t a = 0; a < faces.size(); ++a) {
        if (group[a] != k) continue;
        for (int d = 0; d < 3; ++d) dir[d] -= norm(3 * faces[a] - 2 + d);
        amount += val(7 * int64_t{nf} + faces[a]);
        ++members;
      }
      const double l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      // Normals that cancel exactly leave no direction to move in, and dividing by their length
      // would give NaN.
      if (l == 0.0 || members == 0) continue;
      // The mean and not the sum: four coplanar faces with wear 0.1 move the node by 0.1, not 0.4.
      // At a cube corner three groups of one face each move it by 0.1 along each axis.
      amount /= members;
      for (int d = 0; d < 3; ++d) disp[3 * static_cast<size_t>(n - 1) + d] += static_cast<float>(amount * dir[d] / l);
    }
  }
  const std::string path = korvane::file_name_path(91);
  std::FILE* out = korvane::create_result_file(path.c_str(), "w");
  if (out == nullptr) return;
  // Every displacement is written as a product with wear_sf, so editing this single line rescales
  // the wear of the whole deck.
  std::fputs("*PARAMETER\n%wear_sf = 1.0\n*INITIAL_DISPLACEMENT\n", out);
  auto field = [](const std::string& s) { return trimmed(s); };
  for (int32_t n = 1; n <= nn; ++n) {
    const float* u = &disp[3 * static_cast<size_t>(n - 1)];
    // NaN is let through, so a node with a broken value appears in the deck instead of being left
    // out as unworn.
    const bool nonzero = u[0] != 0.0f || u[1] != 0.0f || u[2] != 0.0f || std::isnan(u[0]) || std::isnan(u[1]) ||
                         std::isnan(u[2]);
    if (!nonzero) continue;
    // The user's node number is written, as the internal one has no meaning in a deck.
    std::string line = "N, " + field(korvane::fortran_write("(i11)", node_i2u(n)));
    for (int d = 0; d < 3; ++d)
      line += ", [" + field(korvane::deck_write("(e11.3)", static_cast<double>(u[d]))) + "*%wear_sf]";
    std::fputs((line + "\n").c_str(), out);
  }
  std::fputs("*END\n", out);
  std::fclose(out);
}
