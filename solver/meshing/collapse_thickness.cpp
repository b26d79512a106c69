// The face pairing across the selected parts and the deck of the joining
// elements.
#include "solver/meshing/collapse_thickness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/screen.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math_inline.h"

namespace {

constexpr int32_t kCommand = 210;
// The deck cannot be written.
constexpr int32_t kDeckNotWritten = 1085;

// One joining element: a and b are internal face numbers, part and id are user numbers, and id is
// that of the element owning face a. rotation is the 1-based edge of face b that runs most against
// the first edge of face a.
struct Joined {
  int32_t a = 0, b = 0, part = 0, rotation = 1, id = 0;
};

}  // namespace

void init_collapse_thickness() {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1) return;
  const int64_t faces = iglobal(w::face_count), nodes = iglobal(w::node_count);
  const int32_t parts = iglobal(w::part_count);
  const auto f1 = db_segment(ip_face_1);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const auto ext = db_segment(ip_face_ext);
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  const auto coord = db_segment(ip_node_coord);
  // Face tables that are absent or too short end the routine with no deck and no message.
  if (faces < 1 || f1.count < 6 * faces || ext.count < faces || centre.count < 3 * faces || normal.count < 3 * faces)
    return;
  auto owner = [&](int64_t f, int32_t& e, int32_t& fam) {
    // f2 gives the position of a face's first owner in f3, which holds element and family in
    // pairs: position 5 reads f3(9) and f3(10).
    const int32_t j = f2(f);
    e = f3(2 * int64_t{j} - 1);
    fam = f3(2 * int64_t{j});
  };
  // Part (internal index) of every exterior face.
  std::vector<int32_t> face_part(static_cast<size_t>(faces) + 1, 0);
  for (int64_t f = 1; f <= faces; ++f) {
    // Interior faces keep part 0, which matches no selected part as those count from 1.
    if (ext(f) == 0) continue;
    int32_t e = 0, fam = 0;
    owner(f, e, fam);
    face_part[static_cast<size_t>(f)] = element_pid(e, fam);
  }
  std::vector<char> used(static_cast<size_t>(faces) + 1, 0);
  std::vector<Joined> joined;
  const double* c = centre.data();
  const double* n = normal.data();
  auto corner = [&](int32_t f, int k) { return f1(6 * (int64_t{f} - 1) + 1 + k); };
  for (int32_t r = 1; r <= commands; ++r) {
    const int32_t kind = preprocess::record_int(kCommand, 2, r), id = preprocess::record_int(kCommand, 3, r);
    // The entity stands on the line after the command id (after the title
    // too when there is one): a part or a part set that exists.
    const int32_t line = korvane::echo_fields::trimmed(preprocess::record_text(kCommand, 1, 160, r)).empty() ? 2 : 3;
    std::vector<char> selected(static_cast<size_t>(parts) + 1, 0);
    if (kind == 6) {
      const int32_t p = id >= 1 ? part_u2i(id, 0) : 0;
      if (p < 1) korvane::error1(kCommand, r, line, 2, 1, 1, id, 0, 0);
      selected[static_cast<size_t>(p)] = 1;
    } else if (kind == 7) {
      std::vector<int> list(static_cast<size_t>(std::max(parts, 1)) + 1);
      int count = 0, set = id;
      mark_parts_in_set(list.data(), count, set, 0);
      if (set == -1) korvane::error1(kCommand, r, line, 2, 2, 1, id, 0, 0);
      // The set lists user part ids; those the model does not hold are passed over.
      for (int q = 0; q < count; ++q)
        if (const int32_t p = part_u2i(list[static_cast<size_t>(q)], 0); p >= 1) selected[static_cast<size_t>(p)] = 1;
    } else {
      korvane::error1(kCommand, r, line, 1, 11, 1, kind, 0, 0);
    }
    for (int32_t p = 1; p <= parts; ++p) {
      if (!selected[static_cast<size_t>(p)]) continue;
      screen_and_report(" Processing part ID: " + std::to_string(part_i2u(p)));
      std::vector<int32_t> list;
      for (int64_t f = 1; f <= faces; ++f)
        if (face_part[static_cast<size_t>(f)] == p) list.push_back(static_cast<int32_t>(f));
      if (list.empty()) continue;
      const size_t m = list.size();
      std::vector<int64_t> partner(m, -1);
      std::vector<double> distance(m, 0.0);
      for (size_t i = 0; i < m; ++i) {
        if (partner[i] >= 0) continue;
        const double* ci = c + 3 * (list[i] - 1);
        const double* ni = n + 3 * (list[i] - 1);
        double best = 1e20;
        int64_t candidate = -1;
        // A face j that already has a partner is still a candidate. If face 0 took face 5 and face
        // 1 then takes it too, face 5 points to face 1, and face 0 fails the mutual test further
        // down.
        for (size_t j = i + 1; j < m; ++j) {
          const double* cj = c + 3 * (list[j] - 1);
          const double* nj = n + 3 * (list[j] - 1);
          // The normals must be at least about 154 degrees apart. The negated comparison also
          // turns away a value that is not a number.
          if (!(mathk::dot(ni, nj) <= -0.9)) continue;
          double d[3] = {cj[0] - ci[0], cj[1] - ci[1], cj[2] - ci[2]}, L = 0.0;
          mathk::normalize(d, L);
          // An equal distance passes, so the later of two equally near faces wins.
          if (L > best) continue;
          // The way from i to j must run along the normal of j, within about 26 degrees. With
          // outward normals this picks faces with material between them: from a plate's bottom to
          // its top the product is 1, while across a gap it is -1.
          if (!(mathk::dot(d, nj) >= 0.9)) continue;
          best = L;
          candidate = static_cast<int64_t>(j);
        }
        if (candidate < 0) continue;
        partner[i] = candidate;
        partner[static_cast<size_t>(candidate)] = static_cast<int64_t>(i);
        // Only the searching face gets the distance; its partner keeps 0 unless its own search set
        // one, and 0 is read below as unset.
        distance[i] = best;
      }
      double thinnest = 1e20;
      for (double d : distance)
        if (d != 0.0) thinnest = std::min(thinnest, d);
      for (size_t l = 0; l < m; ++l) {
        const int64_t q = partner[l];
        // A pair is kept when both faces name each other and its distance is within 1.5 times the
        // smallest in the part. With a thinnest pair at 2.0, one at 3.0 stays and one at 3.1 is
        // dropped, which leaves out pairs that span the length or width of a thin part.
        if (q < 0 || partner[static_cast<size_t>(q)] != static_cast<int64_t>(l) || distance[l] == 0.0 ||
            distance[l] > 1.5 * thinnest)
          continue;
        partner[static_cast<size_t>(q)] = -1;
        const int32_t fa = list[l], fb = list[static_cast<size_t>(q)];
        used[static_cast<size_t>(fa)] = used[static_cast<size_t>(fb)] = 1;
        // Rotation: the edge of face b that runs most against a0 to a1.
        const bool tri = corner(fb, 3) == 0;
        const int32_t b[4] = {corner(fb, 0), corner(fb, 1), corner(fb, 2), tri ? 0 : corner(fb, 3)};
        auto x = [&](int32_t node) { return coord.data() + 3 * (int64_t{node} - 1); };
        double u[3], len = 0.0;
        for (int d = 0; d < 3; ++d) u[d] = x(corner(fa, 1))[d] - x(corner(fa, 0))[d];
        mathk::normalize(u, len);
        int rotation = 1;
        // A cosine cannot reach 2, so the first edge replaces this start value.
        double lowest = 2.0;
        // For a triangle the fourth entry repeats the third edge, from corner 2 to corner 0. The
        // strict comparison then keeps the earlier one, so rotation stays within 1 to 3 and the
        // empty fourth corner is not looked up.
        const int from[4] = {0, 1, 2, tri ? 2 : 3}, to[4] = {1, 2, tri ? 0 : 3, 0};
        for (int k = 0; k < 4; ++k) {
          double e[3];
          for (int d = 0; d < 3; ++d) e[d] = x(b[to[k]])[d] - x(b[from[k]])[d];
          mathk::normalize(e, len);
          const double dt = mathk::dot(e, u);
          if (dt < lowest) {
            lowest = dt;
            rotation = k + 1;
          }
        }
        int32_t e = 0, fam = 0;
        owner(fa, e, fam);
        joined.push_back({fa, fb, part_i2u(p), rotation, element_i2u(e, fam)});
      }
    }
  }
  // Nodes of the joined faces, then the elements.
  std::vector<char> flag(static_cast<size_t>(nodes) + 1, 0);
  for (int64_t f = 1; f <= faces; ++f)
    if (used[static_cast<size_t>(f)])
      for (int k = 0; k < 4; ++k)
        if (const int32_t q = corner(static_cast<int32_t>(f), k); q >= 1 && q <= nodes) flag[static_cast<size_t>(q)] = 1;
  std::string text = korvane::fortran_write("(a5)", "*NODE") + "\n";
  // Going through the nodes by number writes a node shared by several joined faces just once.
  for (int64_t q = 1; q <= nodes; ++q)
    if (flag[static_cast<size_t>(q)])
      text += korvane::deck_write("(i8,3e16.9)", node_i2u(static_cast<int32_t>(q)), coord(3 * q - 2), coord(3 * q - 1),
                                  coord(3 * q)) +
              "\n";
  text += korvane::fortran_write("(a14)", "*ELEMENT_SOLID") + "\n";
  auto user = [](int32_t q) { return q > 0 ? node_i2u(q) : 0; };
  for (const Joined& j : joined) {
    const bool tri = corner(j.a, 3) == 0;
    const int count = tri ? 3 : 4;
    int32_t a[4], b[4];
    for (int k = 0; k < 4; ++k) {
      a[k] = corner(j.a, k);
      b[k] = corner(j.b, k);
    }
    // Corner of face b opposite corner i of face a. The two faces are numbered in opposite senses,
    // so the index falls as i rises: rotation 1 on a quad gives b[1], b[0], b[3], b[2] for i = 0
    // to 3. Adding count before the second remainder keeps negative differences in range.
    auto opp = [&](int i) { return b[((j.rotation - i) % count + count) % count]; };
    int32_t row[8];
    if (!tri) {
      for (int i = 0; i < 4; ++i) {
        row[i] = opp(i);
        row[4 + i] = a[i];
      }
    } else {
      // The wedge is written as an eight-node solid with the third corner of each triangle
      // doubled; the first four slots form the side between edge a0 to a1 and its opposite edge.
      const int32_t r8[8] = {a[0], a[1], opp(1), opp(0), a[2], a[2], opp(2), opp(2)};
      std::copy(r8, r8 + 8, row);
    }
    text += korvane::fortran_write("(10i8)", j.id, j.part, user(row[0]), user(row[1]), user(row[2]), user(row[3]),
                                   user(row[4]), user(row[5]), user(row[6]), user(row[7])) +
            "\n";
  }
  // When no pair was found the deck still holds its three keyword lines.
  text += korvane::fortran_write("(a4)", "*END") + "\n";
  // The deck is written once every command has been read, so that a command
  // that stops the run leaves no deck behind.
  const std::string path = korvane::output_path("test_mesh.k");
  // A path that is itself an input deck is not opened, since mode "w" would empty it; it ends in
  // the same error as a file that cannot be created.
  std::FILE* out = korvane::is_input_deck(path) ? nullptr : korvane::create_result_file(path, "w");
  if (out == nullptr) korvane::error0(kCommand, 1, 1, 0, kDeckNotWritten, 1);
  std::fputs(text.c_str(), out);
  std::fclose(out);
}
