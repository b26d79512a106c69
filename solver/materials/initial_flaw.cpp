// Random surface flaws of glass (*INITIAL_FLAW_SURFACE_RANDOM): each corner
// integration point next to a marked exterior face draws the largest flaw on
// the share of the face it stands for, with a random orientation in the
// plane of the face normal, into the flaw state of *MAT_GLASS.
#include "solver/materials/initial_flaw.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/damage_initial.h"
#include "solver/materials/init_state_marks.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/report/echo_fields.h"

namespace {
using namespace korvane::echo_fields;

using preprocess::record_int;
using preprocess::record_real;
using preprocess::record_text;
using preprocess::records;

constexpr int32_t kFlaw = 152;
constexpr int32_t kGlass = 47;
// Corner integration points of the solid families 1 to 9.
constexpr int32_t kCornerPoints[10] = {0, 1, 8, 4, 8, 4, 8, 6, 6, 6};


// A title that is blank over its 160 characters counts as none.
bool titled(int32_t r) { return record_text(kFlaw, 1, 160, r).find_first_not_of(' ') != std::string::npos; }

}  // namespace

// Inverts the distribution of the largest flaw: u = (1 - share/a_j)^((rho a_j)^(1 - a/a_max)),
// solved for a. With rho a_j = 100, share/a_j = 0.1 and u = 0.5, the ratio of logarithms is 6.58,
// d is 0.409 a_max and the sample 0.591 a_max.
void random_surface_flaw(double rho, double a_j, double a_max, double share, const double* normal, double& a,
                         double* orientation) {
  const float u = initial_damage::draw(initial_damage::Law::surface);
  const double l = std::log(rho * a_j);
  const double lu = static_cast<double>(std::log(u));
  double d = (a_max / l) * std::log(lu / std::log(1.0 - share / a_j));
  // A share above a_j makes the logarithm's argument negative and d NaN; zero then gives the full
  // a_max.
  if (std::isnan(d)) d = 0.0;
  // A negative d would put the sample above a_max, so it is cut at zero.
  const double sample = a_max - std::max(d, 0.0);
  // The caller starts with a = 0, so samples of zero or less are dropped here too. The angle is
  // drawn only after this test, so the count of random numbers used depends on the samples.
  if (!(sample > a)) return;
  a = sample;
  const double phi = 3.141592653589793 * next_random_uniform_double();
  const double ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
  double t[3];
  // Swapping two components, one negated, gives a vector normal to the face normal. Using the
  // largest component keeps its length from vanishing: (0, 0, 1) gives (-1, 0, 0).
  if (ax >= ay && ax >= az) t[0] = normal[1], t[1] = -normal[0], t[2] = 0.0;
  else if (ay >= az) t[0] = 0.0, t[1] = normal[2], t[2] = -normal[1];
  else t[0] = -normal[2], t[1] = 0.0, t[2] = normal[0];
  const double n = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (int k = 0; k < 3; ++k) {
    // A zero normal yields a zero orientation instead of a division by zero.
    const double tk = n > 0.0 ? t[k] / n : 0.0;
    orientation[k] = std::cos(phi) * normal[k] + std::sin(phi) * tk;
  }
}

// Records are applied in order, and each starts its points afresh: where a later one draws a flaw,
// it overwrites the earlier flaw even if that was larger.
void initial_flaw_distribution_surface() {
  const int32_t count = records(kFlaw);
  if (count < 1) return;
  const int32_t nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto norm = db_segment(ip_face_norm);
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t type = record_int(kFlaw, 2, r), id = record_int(kFlaw, 3, r);
    const double rho = record_real(kFlaw, 1, r), a_j = record_real(kFlaw, 2, r);
    const double a_max = record_real(kFlaw, 3, r), c_r = record_real(kFlaw, 4, r);
    const int32_t line = titled(r) ? 3 : 2;
    // Node marks of the entity; an entity that does not exist stops here.
    std::vector<int> marks(static_cast<size_t>(std::max(nodes, 1)) + static_cast<size_t>(std::max(faces, 0)) + 1, 0);
    // The call reports failure by setting these copies to -1; type and id stay intact for the
    // message and the echo.
    int kind = type, entity = id;
    mark_nodes_in_entity(marks.data(), kind, entity, 0);
    if (entity == -1 || kind == -1) {
      const int32_t message = type == 6 ? 1 : type == 7 ? 2 : type == 8 ? 89 : type == 9 ? 5 : 0;
      if (message != 0) korvane::error1(kFlaw, r, line, 2, message, 1, id, 0, 0);
    }
    // Must come before the face test below, which looks up marks by the face's own nodes, possibly
    // copies.
    init_state::spread_over_split_groups(marks);
    // Exterior faces whose corner nodes are all marked; faces between split
    // node copies that have not cracked open are no surface.
    std::vector<char> surface(static_cast<size_t>(std::max(faces, 0)) + 1, 0);
    const bool split = iglobal(w::split_group_count) > 0;
    for (int32_t F = 1; F <= faces && F <= ext.count; ++F) {
      if (ext(F) != 1) continue;
      if (split && db_word(ip_split_face_neigh, F) >= 1) continue;
      int32_t list[16];
      get_face_nodes(F, list);
      // Odd face types are triangles, even ones quadrilaterals; further nodes of the face are not
      // tested.
      const int corners = face_type(F) % 2 == 1 ? 3 : 4;
      bool all = true;
      for (int k = 0; k < corners && all; ++k) all = list[k] >= 1 && marks[static_cast<size_t>(list[k] - 1)] != 0;
      surface[static_cast<size_t>(F)] = all ? 1 : 0;
    }
    double total = 0.0;
    int32_t flaws = 0;
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        // Elements may carry fewer points than corners, so the smaller number limits the loop.
        const int32_t corners = std::min(kCornerPoints[f], iglobal(259 + f));
        for (int32_t i = 1; i <= corners; ++i) {
          int32_t face[3];
          double shares[3];
          ip_external_face(e, f, i, face, shares);
          double a = 0.0, orientation[3] = {0.0, 0.0, 0.0};
          for (int k = 0; k < 3; ++k) {
            const int32_t F = face[k];
            if (F < 1 || !surface[static_cast<size_t>(F)]) continue;
            // Checked only where a marked face is met, so an entity may also hold nodes of other
            // materials away from its surface.
            if (element_mat_type(e, f) != kGlass) korvane::error1(kFlaw, r, line, 2, 4, 1, element_mat_type(e, f), 0, 0);
            // One third of a triangle or one quarter of a quadrilateral: an area of 12 gives 4 or
            // 3.
            const double share = area(F) / (4 - face_type(F) % 2);
            // Counts the share even when its sample gives no flaw.
            total += share;
            const double n[3] = {norm(3 * (F - 1) + 1), norm(3 * (F - 1) + 2), norm(3 * (F - 1) + 3)};
            // A point at an edge or corner of the body samples up to three faces, and a carries
            // the largest flaw from one to the next.
            random_surface_flaw(rho, a_j, a_max, share, n, a, orientation);
          }
          // Without a flaw the point's state variables stay as they were.
          if (!(a > 0.0)) continue;
          ++flaws;
          store_history_variable(e, f, i, 8, a);
          for (int k = 0; k < 3; ++k) store_history_variable(e, f, i, 9 + k, orientation[k]);
          store_history_variable(e, f, i, 12, c_r);
        }
      }
    if (r == 1) {
      korvane::write_iinfo("[ RANDOM SURFACE FLAWS ]", 0, 24, 0);
      korvane::write_blank();
    }
    echo_i("  COMMAND ID", r);
    echo_c("  Entity type", entity_name(type));
    echo_i("  Entity ID", id);
    echo_r("  Total area", total);
    echo_i("  Number of flaws", flaws);
    echo_r("  rho", rho);
    echo_r("  A_jumbo", a_j);
    echo_r("  a_max", a_max);
    echo_r("  ac_ratio", c_r);
    korvane::write_blank();
  }
}
