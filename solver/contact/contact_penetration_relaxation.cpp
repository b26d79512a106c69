// *CONTACT_PENETRATION_RELAXATION: a run that pushes initially penetrating
// nodes out along the contact's push direction while the rest of the model
// stays put, then writes their corrected positions as *RELOCATE_NODE decks.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kw_relaxation = 214;

// Only blanks are stripped, and an all-blank string comes back empty before the substring is
// taken. For "  12" the first non-blank is at 2 and the last at 3, so 3 - 2 + 1 = 2 characters are
// kept.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

void init_contact_penetration_relaxation() {
  const init_mesh::Records rec(kw_relaxation);
  const int32_t n = rec.count;
  // The count is stored even when it is zero, because the other two entry points test it to decide
  // whether there is anything to do.
  iglobal(w::relaxation_commands) = n;
  if (n <= 0) return;
  const int64_t nn = iglobal(w::node_count);
  db_expand_long("ip_cpene_idata", 0, 10LL * n, "i");
  db_expand_long("ip_cpene_rdata", 0, 10LL * n, "r");
  db_expand_long("ip_cpene_relax", 0, nn, "i");
  std::vector<int> marks(2 * static_cast<size_t>(nn) + 2);
  for (int32_t i = 1; i <= n; ++i) {
    db_segment(ip_cpene_idata)(10 * int64_t{i - 1} + 1) = rec.i(i, 1);
    int kind = rec.i(i, 2), id = rec.i(i, 3);
    // The marks are shared by all commands, so they are cleared each time; otherwise the nodes of
    // command 1 would also be taken over by command 2.
    std::fill(marks.begin(), marks.end(), 0);
    // An undefined entity is named at its id (field 2 of the data line after
    // the title and the command id).
    korvane::error_code(kw_relaxation, i, 1, 2);
    mark_nodes_in_entity(marks.data(), kind, id, kw_relaxation);
    auto relax = db_segment(ip_cpene_relax);
    // Each node holds one command index, so a later command wins: a node named by commands 1 and 2
    // ends up with 2 and is written to the second file only.
    for (int64_t k = 1; k <= nn; ++k)
      if (marks[static_cast<size_t>(k - 1)] != 0) relax(k) = i;
  }
}

void contact_penetration_relaxation() {
  if (iglobal(w::relaxation_commands) <= 0) return;
  const int64_t nn = iglobal(w::node_count);
  auto relax = db_segment(ip_cpene_relax);
  auto x = db_segment(ip_node_coord);
  auto v = db_segment(ip_node_velo);
  const auto x0 = db_segment(ip_node_ini_coord);
  const auto ext = db_segment(ip_node_ext);
  const auto type = db_segment(ip_node_type);
  const auto norm = db_segment(ip_node_norm);
  const auto pene = db_segment(ip_csup_npene);
  if (relax.count < nn || x0.count < 3 * nn) return;
  const bool have_pene = pene.count >= 5 * nn;
  const bool start = rglobal(w::time) == rglobal(w::start_time);
  for (int64_t n = 1; n <= nn; ++n) {
    const bool exterior = ext.count >= n && ext(n) == 1;
    // At the start time, a marked exterior node whose first two penetration words are both zero
    // loses its mark for good. The mark is read again just below, so the node is treated as
    // unmarked already in this call.
    if (start && relax(n) != 0 && exterior && (!have_pene || (pene(5 * n - 4) == 0.0f && pene(5 * n - 3) == 0.0f)))
      relax(n) = 0;
    double* vn = &v(3 * n - 2);
    if (relax(n) != 0) {
      if (!exterior || !have_pene) continue;
      const double m[3] = {pene(5 * n - 2), pene(5 * n - 1), pene(5 * n)};
      // Only the motion along the push direction is kept, which takes m to be of unit length: v =
      // (3, 4, 0) with m = (0, 1, 0) becomes (0, 4, 0).
      const double d = vn[0] * m[0] + vn[1] * m[1] + vn[2] * m[2];
      for (int k = 0; k < 3; ++k) vn[k] = d * m[k];
    } else if (type.count >= n && type(n) == 1) {
      // Clearing the velocity alone would leave any displacement already made, so the coordinates
      // are put back to the initial ones too.
      for (int k = 0; k < 3; ++k) {
        vn[k] = 0.0;
        x(3 * n - 2 + k) = x0(3 * n - 2 + k);
      }
    } else if (exterior && norm.count >= 3 * n) {
      const double* c = &norm(3 * n - 2);
      // The opposite of the projection above: the normal part is removed and the tangential part
      // stays, so (3, 4, 0) with normal (0, 1, 0) becomes (3, 0, 0).
      const double d = vn[0] * c[0] + vn[1] * c[1] + vn[2] * c[2];
      for (int k = 0; k < 3; ++k) vn[k] -= d * c[k];
    }
  }
}

void contact_penetration_relaxation_output() {
  const int32_t n = iglobal(w::relaxation_commands);
  if (n <= 0) return;
  const int64_t nn = iglobal(w::node_count);
  const auto relax = db_segment(ip_cpene_relax);
  const auto x = db_segment(ip_node_coord);
  const auto x0 = db_segment(ip_node_ini_coord);
  for (int32_t i = 1; i <= n; ++i) {
    // Reads back the id that the set-up stored in the first of the command's ten words; it names
    // the file.
    const int32_t coid = db_segment(ip_cpene_idata)(10 * int64_t{i - 1} + 1);
    // The full path: never cut short, so never outside the output folder.
    const std::string path = korvane::file_name_path(95) + trimmed(korvane::fortran_write("(i8)", coid)) + ".k";
    std::FILE* out = korvane::create_result_file(path.c_str(), "w");
    // A file that cannot be created is reported, and the remaining commands still get theirs.
    if (out == nullptr) {
      korvane::error0(kw_relaxation, i, 1, 1, 449, 1);
      continue;
    }
    std::fputs("*RELOCATE_NODE\n", out);
    for (int64_t k = 1; k <= nn; ++k) {
      if (relax(k) != i) continue;
      // The rows carry displacements from the initial coordinates, not positions; nodes that have
      // not moved at all are left out.
      const double d[3] = {x(3 * k - 2) - x0(3 * k - 2), x(3 * k - 1) - x0(3 * k - 1), x(3 * k) - x0(3 * k)};
      if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
      const std::string row =
          korvane::deck_write("(i10,a2,e10.3,a2,e10.3,a2,e10.3)", node_i2u(static_cast<int32_t>(k)), std::string(", "),
                              d[0], std::string(", "), d[1], std::string(", "), d[2]);
      std::fputs((row + "\n").c_str(), out);
    }
    std::fputs("*END\n", out);
    std::fclose(out);
  }
}
