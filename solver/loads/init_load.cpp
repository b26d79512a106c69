// Set-up of the face loads (*LOAD_PRESSURE, *LOAD_SHEAR), node forces
// (*LOAD_FORCE), gravity (*LOAD_GRAVITY) and centrifugal loading
// (*LOAD_CENTRIFUGAL): checks, echo, title tables and the load records.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/loads/loads.h"
#include "solver/particles/particle_domain.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/geometry/set_definitions.h"
#include "solver/geometry/shadowing.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"

namespace {

using init_mesh::Records;

// Entity kinds of the load commands.
constexpr int32_t et_node = 0, et_node_set = 1, et_face_set = 3, et_part = 6, et_part_set = 7, et_geo_set = 8,
                  et_geometry = 9, et_logical = 10, et_all = 100, et_sph = -9;

// New messages of the loads.
constexpr int32_t msg_bad_direction = 450;
// Used by init_force when the nodes of a face set add up to no mass; the other node selections
// report 130 in the same case.
constexpr int32_t msg_zero_mass = 453;

// Callers do not return or test again after this call: a curve index of 0, for instance, would go
// straight on into the records. The code below a failed check is therefore written as if control
// does not come back.
void fail(int32_t kw, int32_t k, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kw, k, line, field, message, 1);
}

// The not-available stop (380) at a field, naming what is missing.
void refuse(int32_t kw, int32_t k, int32_t line, int32_t field, const std::string& what) {
  korvane::error2(kw, k, line, field, 380, 1, what, 1, static_cast<int32_t>(what.size()));
}

// Indents the name by two blanks and pads it to the width; a longer name is kept whole, not cut.
// "TITLE" becomes 7 characters and is filled up to 30.
std::string label(std::string_view name, size_t width = 30) {
  std::string s = "  ";
  s += name;
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

// The same width goes to the label and to the writer, so that both agree on where the value
// starts.
void echo_int(std::string_view name, int32_t v, size_t width = 30) {
  korvane::write_iinfo(label(name, width), v, static_cast<int32_t>(width), 1);
}
void echo_real(std::string_view name, double v) { korvane::write_rinfo(label(name), v, 30); }
void echo_text(std::string_view name, std::string_view t, size_t width = 30) {
  korvane::write_cinfo(label(name, width), t, static_cast<int32_t>(width), static_cast<int32_t>(t.size()));
}
void echo_section(std::string_view title) {
  korvane::write_iinfo(title, 0, static_cast<int32_t>(title.size()), 0);
  korvane::write_blank();
}
// The title line: its first 31 characters, or "not defined" for a blank first character.
void echo_title(std::string_view title) {
  // Callers pad titles to 80 blanks, so a title that was not given arrives as blanks, not as an
  // empty string. A title that merely starts with a blank is also shown as not defined.
  if (title.empty() || title[0] == ' ') {
    echo_text("TITLE", "not defined");
    return;
  }
  std::string t(title.substr(0, std::min<size_t>(31, title.size())));
  // The first character is known to be non-blank here, so the search finds a position and the
  // erase drops just the trailing padding.
  t.erase(t.find_last_not_of(' ') + 1);
  echo_text("TITLE", t);
}

// An empty string counts as blank too, because the search then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Logs an attention when the curve's last point lies before the time up to which the load uses it;
// a curve ending exactly at that time is enough. It takes the user id of the curve, not the
// internal index. The entry is built between the create and push calls, so the fields have to be
// added in between.
void curve_attention(int32_t tag, std::string_view keyword, int32_t curve_user, double until) {
  if (curve_end(curve_user) >= until) return;
  m_attention::attention_create_log(tag);
  m_attention::attention_add_string("note", "Curve is being used beyond its last data point in *" + std::string(keyword));
  m_attention::attention_add_int("curve_id", curve_user);
  m_attention::attention_push_log();
}

// Internal index of a coordinate system by user id; the last match wins; 0 for none.
int32_t csys_search(int32_t user) {
  // Each system takes 20 words with its user id in the first, so system 2 is tested at word 21.
  // The loop runs on after a match, which is what makes the last one win.
  const auto v = db_segment(ip_csys_idat);
  int32_t found = 0;
  for (int64_t s = 1; 20 * s <= v.count; ++s)
    if (v(20 * (s - 1) + 1) == user) found = static_cast<int32_t>(s);
  return found;
}

// Owner element (index, family) of a face.
void face_owner(int32_t f, int32_t& element, int32_t& family) {
  // ip_face_2 gives the number of the face's first owner pair and ip_face_3 holds the pairs of
  // element and family. Pair 5, for example, is read from words 9 and 10. Further owners of a
  // shared face are not looked at.
  const int32_t pair = db_word(ip_face_2, f);
  const int32_t* p = db_span(ip_face_3, 2 * (int64_t{pair} - 1) + 1, 2);
  element = p[0];
  family = p[1];
}

// Neighbouring entries of ip_face_2 bound a face's owner pairs, so their difference is the number
// of owners. A difference of 1 means a face on the outside of the mesh; 2 means a face between two
// elements. The entry after the last face must exist for this.
bool single_element_face(int32_t f) { return db_word(ip_face_2, int64_t{f} + 1) - db_word(ip_face_2, f) == 1; }

// Converts an internal part index to the user id; an index outside the table gives 0 instead of a
// read out of range.
int32_t part_user_id(int32_t part) {
  const auto v = db_segment(ip_part_i2u);
  return part >= 1 && part <= v.count ? v(part) : 0;
}

void write_title_table_head(int unit) {
  static const char* const rule =
      "#----------------------------------------------------------------------------------|--------|";
  korvane::ascii_write_line(unit, rule);
  korvane::ascii_write_line(unit,
                            "#                                      title                                       |   id   |");
  korvane::ascii_write_line(unit, rule);
}

// ---- Face loads ------------------------------------------------------------------

// Faces selected by an entity reference of a face load; empty on failure
// reported through the returned message number.
int32_t select_faces(int32_t type, int32_t& id, int32_t kw, std::vector<int32_t>& faces, int32_t set_context) {
  // Callers reuse one vector for all their records, so the faces of the previous record have to go
  // before any early return.
  faces.clear();
  const int32_t nfaces = iglobal(w::face_count);
  // At least one entry is kept so that the marking calls get a valid pointer even in a mesh
  // without faces.
  std::vector<int32_t> marks(static_cast<size_t>(std::max(nfaces, 1)), 0);
  switch (type) {
    case et_face_set: {
      // The marking calls take the id by reference and set it to -1 on failure. This is why
      // callers keep a separate copy of the id for the echo.
      mark_set(id, kw_set_face, marks.data(), 0);
      if (id == -1) return 8;
      for (int32_t f = 1; f <= nfaces; ++f)
        if (marks[static_cast<size_t>(f - 1)] == 1) faces.push_back(f);
      return 0;
    }
    case et_part:
    case et_part_set: {
      std::vector<int32_t> parts;
      if (type == et_part) {
        // The part list holds user ids in both branches. A single part is checked for existence
        // here, while a part set reports failure through its id.
        if (part_u2i(id, 0) == 0) return 1;
        parts.push_back(id);
      } else {
        std::vector<int32_t> list(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
        int32_t count = 0;
        mark_parts_in_set(list.data(), count, id, set_context);
        if (id == -1) return 2;
        parts.assign(list.begin(), list.begin() + count);
      }
      for (int32_t f = 1; f <= nfaces; ++f) {
        // Faces between two elements are skipped, so a part load acts on the outer surface, and a
        // face shared by two parts gets none. The face set branch above has no such test and takes
        // every marked face.
        if (!single_element_face(f)) continue;
        int32_t e = 0, fam = 0;
        face_owner(f, e, fam);
        // The element gives an internal part index, which is turned into a user id before the
        // comparison because the list holds user ids.
        const int32_t u = part_user_id(element_pid(e, fam));
        if (std::find(parts.begin(), parts.end(), u) != parts.end()) faces.push_back(f);
      }
      return 0;
    }
    case et_geo_set:
    case et_geometry:
    case et_logical: {
      mark_faces_in_entity(marks.data(), type, id, 0);
      // The failure number depends on the kind of entity: 89 for a geometry set, 5 for a geometry
      // and 47 for the logical kind.
      if (id == -1) return type == et_geo_set ? 89 : type == et_geometry ? 5 : 47;
      for (int32_t f = 1; f <= nfaces; ++f)
        if (marks[static_cast<size_t>(f - 1)] == 1 && single_element_face(f)) faces.push_back(f);
      return 0;
    }
    default:
      break;
  }
  (void)kw;
  // An entity type without a branch of its own ends here. Callers report 11 at the type field and
  // the other numbers at the entity id field.
  return 11;
}

}  // namespace

// Runs twice over the same records. Pass 1 checks them, counts the loaded faces and writes the
// title table; pass 2 echoes them and fills the load records. Both passes select faces in the same
// way, so the count of pass 1 matches what pass 2 writes.
void init_load_face(int32_t pass) {
  const Records rec(kw_load_pressure);
  const int32_t n = iglobal(w::load_pressure_records);
  // This counter is the total in pass 1 and the write position in pass 2, so it starts from zero
  // each time. init_load_shear appends behind it without a reset; running this function after it
  // in pass 2 would overwrite the shear records.
  iglobal(w::face_load_records) = 0;
  iglobal(w::sph_pressure_loads) = 0;
  iglobal(w::face_load_setup_a) = 1;
  iglobal(w::face_load_setup_b) = 1;
  bool table = false;
  std::vector<int32_t> faces;
  const auto area = db_segment(ip_face_area);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t id = rec.i(i, 1);
    int32_t type = rec.i(i, 2);
    int32_t entity = rec.i(i, 3);
    const int32_t entity_given = entity;
    const int32_t curve_user = rec.i(i, 4);
    const int32_t shadow = rec.i(i, 5);
    const int32_t geometry = rec.i(i, 6);
    const int32_t tied = rec.i(i, 7);
    double scale = rec.r(i, 1);
    const double start = rec.r(i, 2);
    double end = rec.r(i, 3);
    const double relax = rec.r(i, 4);
    const int32_t scale_function_user = static_cast<int32_t>(rec.fcn(i, 1));
    const bool id_given = id != 0;
    // A record without a command id is known by its deck position, both in the output and in the
    // echo.
    if (id == 0) id = i;
    if (scale == 0.0) scale = 1.0;
    // An end time of zero means that none was given, so the load stays on for practically the
    // whole run.
    if (end == 0.0) end = 1e20;
    if (relax != 0.0) ++iglobal(w::contact_activity_loads);
    // The output rows of the pressure loads follow those of the node forces, which init_force
    // numbers from 1. With 4 force records, pressure record 2 gets row 6 and its id goes to word
    // 51.
    const int64_t row = int64_t{iglobal(w::load_force_records)} + i;
    db_word(ip_load_ioutput, 10 * (row - 1) + 1) = id;
    const std::string_view raw_title = rec.text(i, 80);
    std::string title(raw_title);
    title.resize(80, ' ');
    // Optional id and title lines push the data line down, and error messages have to point at the
    // right one. With both given the data line is 3, with neither it is 1.
    const int32_t line = 1 + (id_given ? 1 : 0) + (blank(title) ? 0 : 1);
    if (pass == 1) {
      // An unknown curve is passed over here because it has no end to compare; the check below
      // reports it.
      const int32_t c = curve_u2i(curve_user, 0);
      if (c != 0) curve_attention(11, "LOAD_PRESSURE", curve_user, std::min(end, rglobal(w::end_time)));
    }
    // All parts are expressed as the part set -100, so that select_faces needs no branch for them.
    // The given id stays in entity_given.
    if (type == et_all) {
      type = et_part_set;
      entity = -100;
    }
    const int32_t curve = curve_u2i(curve_user, 0);
    if (curve == 0) fail(kw_load_pressure, i, line, 3, 10);
    mark_time_curve(curve);
    int32_t scale_function = 0;
    if (scale_function_user != 0) {
      scale_function = curve_u2i(scale_function_user, 0);
      if (scale_function == 0) fail(kw_load_pressure, i, line, 4, 10);
    }
    if (type == et_sph) {
      // A load on the free surface of a smoothed-particle sub-domain: one
      // record of its own, no faces.
      if (shadow != 0) refuse(kw_load_pressure, i, line, 7, "shadowing of a load on smoothed particles");
      if (tied != 0) refuse(kw_load_pressure, i, line + 1, 1, "the tied-node option of a load on smoothed particles");
      if (relax != 0.0) refuse(kw_load_pressure, i, line + 1, 2, "the contact activity of a load on smoothed particles");
      // A model check that leaves the particle domain out leaves its loads out.
      if (pdomain::particle_domain_left_out()) continue;
      // Counts in both passes, as the face counter does, and gives the position of the record in
      // pass 2. Loads that are left out have already been skipped and leave no gap.
      const int32_t m = ++iglobal(w::sph_pressure_loads);
      if (pass == 1) continue;
      if (i == 1) echo_section("[ LOAD PRESSURE ]");
      echo_int("DEFINITION", i);
      echo_int("COMMAND ID", id, 31);
      echo_title(title);
      echo_int("SPH sub-domain ID", entity_given);
      echo_int("Number of element faces", 0);
      echo_int("Pressure function ID", curve_user);
      if (scale_function != 0)
        echo_int("Pressure scaling function", scale_function_user);
      else
        echo_real("Pressure scale factor", scale);
      echo_real("Start time", start);
      echo_real("End time", end);
      echo_real("Initial area", 0.0);
      echo_text("Shadowing ID", "not active");
      korvane::write_blank();
      // Each particle load has a block of 100 integers and 100 reals; the second load starts at
      // word 101. Both blocks are cleared first, so entries that are not set read as zero.
      int32_t* iw = db_span(ip_sph_load_iface, 100LL * (m - 1) + 1, 100);
      double* rw = db_span(ip_sph_load_rface, 100LL * (m - 1) + 1, 100);
      std::fill(iw, iw + 100, 0);
      std::fill(rw, rw + 100, 0.0);
      iw[0] = i, iw[1] = entity_given, iw[2] = id, iw[3] = curve, iw[4] = geometry, iw[5] = scale_function;
      iw[11] = line;
      rw[0] = scale, rw[1] = start, rw[2] = end;
      continue;
    }
    int32_t system = 0;
    if (shadow != 0) {
      system = csys_search(shadow);
      if (system == 0) fail(kw_load_pressure, i, line, 7, 13);
    }
    // The entity is passed by reference and may come back as -1, so the code below prints
    // entity_given instead.
    const int32_t message = select_faces(type, entity, kw_load_pressure, faces, 0);
    if (message == 11) fail(kw_load_pressure, i, line, 1, 11);
    if (message != 0) fail(kw_load_pressure, i, line, 2, message);
    // A pressure load that selects no faces is an error, whereas init_load_shear accepts an empty
    // selection.
    if (faces.empty()) fail(kw_load_pressure, i, line, 2, 112);
    double nearest = 0.0;
    // Shadowing works on the face list in place. From here on an entry that is not positive
    // carries no load, which is why the loops below test the sign. The distance in nearest goes
    // into each record and stays 0 without shadowing.
    if (system != 0) {
      double source[3] = {}, axis[3] = {}, direction[3] = {};
      const double plane[3] = {};
      shadowing(system, source, faces.data(), static_cast<int>(faces.size()), nearest, 0, plane, axis, 0.0, 0, 0.0,
                1.0, direction, 0, 0.0);
    }
    int32_t shown = 0;
    for (int32_t f : faces)
      if (f > 0) ++shown;
    // Adds the faces left after shadowing, not the size of the list, since pass 2 writes one
    // record for each of those.
    if (pass == 1) {
      iglobal(w::face_load_records) += shown;
      if (iglobal(w::run_report) == 1) {
        // The file is opened at the first record that gets this far, so a deck with just particle
        // loads opens no table here.
        if (!table) {
          table = true;
          korvane::ascii_open(load_pressure_unit, korvane::file_name_path(53), korvane::AsciiStatus::unknown);
          korvane::write_unit_system_out(load_pressure_unit);
          write_title_table_head(load_pressure_unit);
        }
        korvane::write_entity_row(load_pressure_unit, title_adjust(title, id, 80), 80, id);
      }
      continue;
    }
    if (i == 1) echo_section("[ LOAD PRESSURE ]");
    echo_int("DEFINITION", i);
    echo_int("COMMAND ID", id, 31);
    echo_title(title);
    if (type == et_face_set) echo_int("Face set ID", entity_given);
    if (type == et_geo_set) echo_int("Geometry set ID", entity_given);
    if (type == et_geometry) echo_int("Geometry ID", entity_given);
    echo_int("Number of element faces", shown);
    echo_int("Pressure function ID", curve_user);
    if (scale_function != 0)
      echo_int("Pressure scaling function", scale_function_user);
    else
      echo_real("Pressure scale factor", scale);
    echo_real("Start time", start);
    echo_real("End time", end);
    // Sums the same positive faces that get a load; a face beyond the end of the area table adds
    // nothing.
    double total = 0.0;
    for (int32_t f : faces) total += f > 0 && f <= area.count ? area(f) : 0.0;
    echo_real("Initial area", total);
    if (system != 0)
      echo_int("Shadowing ID", shadow);
    else
      echo_text("Shadowing ID", "not active");
    korvane::write_blank();
    for (int32_t f : faces) {
      if (f <= 0) continue;
      // The counter before the increment is the zero-based position: with 3 records present the
      // next one fills words 31 to 40.
      const int64_t k = iglobal(w::face_load_records);
      int32_t* iw = db_span(ip_load_iface, 10 * k + 1, 10);
      double* rw = db_span(ip_load_rface, 10 * k + 1, 10);
      std::fill(iw, iw + 10, 0);
      std::fill(rw, rw + 10, 0.0);
      iw[0] = f;
      iw[1] = curve;
      iw[3] = tied;
      // Links the face record to its command's output row, so that many faces can share the row of
      // one command.
      iw[7] = static_cast<int32_t>(row);
      iw[9] = scale_function;
      rw[0] = scale;
      rw[1] = start;
      rw[2] = end;
      rw[4] = nearest;
      rw[5] = relax;
      ++iglobal(w::face_load_records);
    }
  }
}

// Pass 1 checks the records and counts the faces; pass 2 echoes them and appends to the face load
// records that init_load_face has begun. The count is rebuilt in both passes and handed back
// through the argument.
void init_load_shear(int32_t& count, int32_t pass) {
  const Records rec(kw_load_shear);
  std::vector<int32_t> faces;
  count = 0;
  for (int32_t i = 1; i <= rec.count; ++i) {
    // The keyword route keeps no command id for this command.
    const int32_t id = rec.iw >= 7 ? rec.i(i, 7) : 0;
    int32_t type = rec.i(i, 1);
    int32_t entity = rec.i(i, 2);
    const int32_t entity_given = entity;
    int32_t users[4] = {rec.i(i, 3), rec.i(i, 4), rec.i(i, 5), rec.i(i, 6)};
    const double start = rec.r(i, 1);
    double end = rec.r(i, 2);
    if (end == 0.0) end = 1e20;
    std::string title(rec.text(i, 80));
    title.resize(80, ' ');
    const int32_t line = blank(title) ? 0 : 1;
    if (pass == 1)
      for (int32_t u : users)
        if (u != 0 && curve_u2i(u, 0) != 0) curve_attention(12, "LOAD_SHEAR", u, std::min(end, rglobal(w::end_time)));
    int32_t curves[4] = {};
    // The first curve, the traction, is required, while the three velocity curves may be left out
    // and then keep index 0. With ids 7, 0, 0 and 9, a missing curve 9 is reported at field 6.
    for (int j = 0; j < 4; ++j) {
      if (users[j] == 0 && j > 0) continue;
      curves[j] = curve_u2i(users[j], 0);
      if (curves[j] == 0) fail(kw_load_shear, i, line, 3 + j, 10);
      mark_time_curve(curves[j]);
    }
    if (type == et_all) {
      type = et_part_set;
      entity = -100;
    }
    const int32_t message = select_faces(type, entity, kw_load_shear, faces, kw_load_shear);
    if (message == 11) fail(kw_load_shear, i, line, 1, 11);
    if (message != 0) fail(kw_load_shear, i, line, 2, message);
    // Adds to the total before the pass test, so both passes return the same number; an empty
    // selection adds nothing.
    count += static_cast<int32_t>(faces.size());
    if (pass == 1) continue;
    if (i == 1) echo_section("[ LOAD SHEAR ]");
    echo_int("DEFINITION", i);
    if (id != 0)
      echo_int("COMMAND ID", id);
    else
      echo_text("COMMAND ID", "not defined");
    echo_title(title);
    if (type == et_face_set) echo_int("Face set ID", entity_given);
    if (type == et_geo_set) echo_int("Geometry set ID", entity_given);
    if (type == et_geometry) echo_int("Geometry ID", entity_given);
    echo_int("Number of faces", static_cast<int32_t>(faces.size()));
    echo_int("Traction curve ID", users[0]);
    echo_int("x-velocity curve ID", users[1]);
    echo_int("y-velocity curve ID", users[2]);
    echo_int("z-velocity curve ID", users[3]);
    echo_real("Start time", start);
    echo_real("End time", end);
    korvane::write_blank();
    for (int32_t f : faces) {
      const int64_t k = iglobal(w::face_load_records);
      int32_t* iw = db_span(ip_load_iface, 10 * k + 1, 10);
      double* rw = db_span(ip_load_rface, 10 * k + 1, 10);
      std::fill(iw, iw + 10, 0);
      std::fill(rw, rw + 10, 0.0);
      iw[0] = f;
      iw[1] = curves[0];
      // Tells a shear record from a pressure record in the shared table, where init_load_face
      // leaves this word at 0.
      iw[2] = -1;
      iw[4] = curves[1];
      iw[5] = curves[2];
      iw[6] = curves[3];
      // The shear command has no scale field, so the factor is fixed at one.
      rw[0] = 1.0;
      rw[1] = start;
      rw[2] = end;
      ++iglobal(w::face_load_records);
    }
  }
}

// ---- Node forces -------------------------------------------------------------------

namespace {

// Node-type weights of the node-set shares: corner, edge, face and volume nodes.
constexpr double sf_type[4] = {0.0046296, 0.027778, 0.16667, 1.0};

// Writes at the current end of the node entries but does not advance the counter. The caller does
// that in both passes, so that pass 1 can count without writing. Raising the counter before this
// call would leave a gap.
void put_node_entry(int32_t node, int32_t curve, int32_t dir, int32_t system, int32_t id, int32_t k, double factor,
                    double start, double end) {
  const int64_t e = iglobal(w::node_load_entries);
  int32_t* iw = db_span(ip_node_iload, 10 * e + 1, 10);
  double* rw = db_span(ip_node_rload, 10 * e + 1, 10);
  std::fill(iw, iw + 10, 0);
  std::fill(rw, rw + 10, 0.0);
  iw[0] = node;
  iw[1] = curve;
  iw[2] = dir;
  iw[3] = system;
  iw[4] = id;
  iw[5] = k;
  rw[0] = factor;
  rw[1] = start;
  rw[2] = end;
}

}  // namespace

// Node entries are counted in pass 1 and written in pass 2, but loads on parts go into the rigid
// body slots in pass 1 alone. Each pass repeats the checks on curve, system and direction.
void init_force(int32_t pass) {
  const Records rec(kw_load_force);
  const int32_t n = iglobal(w::load_force_records);
  const int32_t nodes = iglobal(w::node_count);
  // Reset in both passes, because pass 2 uses the counter as its write position.
  iglobal(w::node_load_entries) = 0;
  if (pass == 1 && iglobal(w::run_report) == 1) {
    korvane::ascii_open(load_force_unit, korvane::file_name_path(52), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(load_force_unit);
  }
  const auto mass = db_segment(ip_node_mass);
  const auto node_type = db_segment(ip_node_type);
  std::vector<int32_t> marks;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t id = rec.i(i, 1);
    const bool id_given = id != 0;
    if (id == 0) id = i;
    const int32_t type = rec.i(i, 2);
    int32_t entity = rec.i(i, 3);
    const int32_t entity_given = entity;
    const int32_t dir = rec.i(i, 4);
    const int32_t curve_user = rec.i(i, 5);
    const int32_t system_user = rec.i(i, 6);
    double scale = rec.r(i, 1);
    const double start = rec.r(i, 2);
    double end = rec.r(i, 3);
    if (end == 0.0) end = 1.0e10;
    if (scale == 0.0) scale = 1.0;
    std::string title(rec.text(i, 80));
    title.resize(80, ' ');
    const int32_t line = 1 + (id_given ? 1 : 0) + (blank(title) ? 0 : 1);
    if (pass == 1 && curve_u2i(curve_user, 0) != 0) curve_attention(9, "LOAD_FORCE", curve_user, std::min(end, rglobal(w::end_time)));
    if (pass == 1 && iglobal(w::run_report) == 1) {
      if (i == 1) write_title_table_head(load_force_unit);
      korvane::write_entity_row(load_force_unit, title_adjust(title, id, 80), 80, id);
      // Closes the title table after the last record.
      if (i == n) korvane::ascii_write_line(load_force_unit, "#");
    }
    // The entity id holds the offset of the include transform around the
    // command already (the deck reading adds it by the entity type).
    const int32_t curve = curve_u2i(curve_user, 0);
    if (curve == 0) fail(kw_load_force, i, line, 4, 10);
    mark_time_curve(curve);
    int32_t system = 0;
    if (system_user != 0) {
      system = csys_search(system_user);
      if (system == 0) fail(kw_load_force, i, line, 6, 13);
    }
    db_word(ip_load_ioutput, 10 * (int64_t{i} - 1) + 1) = id;
    // The direction picks one axis (a force or, on rigid parts, a moment).
    const int32_t dir_max = type == et_part ? 6 : 3;
    if (dir < 1 || dir > dir_max) fail(kw_load_force, i, line, 3, msg_bad_direction);
    switch (type) {
      case et_node: {
        const int32_t u = entity;
        // An id outside the range of known node ids is turned into 0 without a lookup and reported
        // like a missing node.
        const int32_t node = (u >= 1 && u <= iglobal(w::largest_node_id)) ? node_u2i(u, 0) : 0;
        if (node == 0) fail(kw_load_force, i, line, 2, 16);
        if (pass == 2) put_node_entry(node, curve, dir, system, id, i, scale, start, end);
        ++iglobal(w::node_load_entries);
        break;
      }
      case et_node_set:
      case et_geo_set:
      case et_geometry:
      case et_logical:
      case et_face_set: {
        // Nodes are marked, not listed, so a node shared by several faces of the set is counted
        // once in the sum and gets one entry.
        marks.assign(static_cast<size_t>(std::max(nodes, 1)), 0);
        if (type == et_face_set) {
          std::vector<int32_t> face_marks(static_cast<size_t>(std::max(iglobal(w::face_count), 1)), 0);
          mark_set(entity, kw_set_face, face_marks.data(), 0);
          if (entity == -1) fail(kw_load_force, i, line, 2, 8);
          const auto f4 = db_segment(ip_face_4);
          const auto f5 = db_segment(ip_face_5);
          for (int32_t f = 1; f <= iglobal(w::face_count); ++f) {
            if (face_marks[static_cast<size_t>(f - 1)] != 1) continue;
            const int32_t* c = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
            for (int q = 0; q < 4; ++q)
              if (c[q] >= 1 && c[q] <= nodes) marks[static_cast<size_t>(c[q] - 1)] = 1;
            // Beyond the four nodes in ip_face_1, a face can have more nodes in ip_face_5, bounded
            // by its entry in ip_face_4 and the next one. The count test makes sure that the next
            // entry exists.
            if (f4.count > f)
              for (int32_t p = f4(f); p < f4(f + 1); ++p)
                if (p >= 1 && p <= f5.count && f5(p) >= 1 && f5(p) <= nodes) marks[static_cast<size_t>(f5(p) - 1)] = 1;
          }
        } else {
          int32_t kind = type;
          // Failure can come back through the entity or through the kind, so a copy of the type is
          // passed and both are tested. The type itself is still needed for the message number and
          // the weights.
          mark_nodes_in_entity(marks.data(), kind, entity, 0);
          if (entity == -1 || kind == -1) fail(kw_load_force, i, line, 2, type == et_node_set ? 7 : type == et_geo_set ? 89 : type == et_geometry ? 5 : 47);
          unmark_dummy_nodes(marks.data());
        }
        // Face sets share the force by mass alone. The other selections also weigh by node type,
        // with factors of about 1/216, 1/36, 1/6 and 1 for types 1 to 4. A node beyond the type
        // table counts as type 1, and values outside 1 to 4 are clamped.
        auto weight = [&](int32_t node) {
          if (type == et_face_set) return 1.0;
          const int32_t t = node <= node_type.count ? node_type(node) : 1;
          return sf_type[std::clamp(t, 1, 4) - 1];
        };
        // First sum of the shares, over the marked nodes. It has to be complete before any entry
        // is written, since each share is divided by it.
        double w = 0.0;
        int32_t marked = 0;
        for (int32_t k = 1; k <= nodes; ++k)
          if (marks[static_cast<size_t>(k - 1)] == 1) {
            w += weight(k) * mass(k);
            ++marked;
          }
        // A face set without marked nodes adds no entries and is no error; the break leaves the
        // switch, so the echo of pass 2 still follows.
        if (marked == 0 && type == et_face_set) break;
        // Written as a negated comparison so that a sum that is not a number is caught along with
        // zero, before it is used as a divisor.
        if (marked == 0 || !(w > 0.0)) fail(kw_load_force, i, line, 2, type == et_face_set ? msg_zero_mass : 130);
        for (int32_t k = 1; k <= nodes; ++k) {
          if (marks[static_cast<size_t>(k - 1)] != 1) continue;
          // The shares add up to the full scale factor. With a scale of 100 and two nodes of equal
          // weight with masses 1 and 3, the entries get 25 and 75.
          if (pass == 2) put_node_entry(k, curve, dir, system, id, i, scale * weight(k) * mass(k) / w, start, end);
          ++iglobal(w::node_load_entries);
        }
        break;
      }
      case et_part: {
        // The slot search below takes the first free slot, so running it again in pass 2 would
        // enter the same load twice.
        if (pass == 2) break;
        const int32_t part = part_u2i(entity, 0);
        if (part == 0) fail(kw_load_force, i, line, 2, 1);
        const auto matid = db_segment(ip_part_matid);
        const auto mtype = db_segment(ip_mat_type);
        const int32_t mat = part <= matid.count ? matid(part) : 0;
        // The load is stored with a rigid body, so a part whose material is not of type 4 is
        // turned down.
        if (mat < 1 || mat > mtype.count || mtype(mat) != 4) fail(kw_load_force, i, line, 2, 17);
        // The load goes to the body that holds the part (the body of its
        // merge master): the first free of ten slots of its direction.
        const auto prd = db_segment(ip_part_rdata);
        // The merge master is read from word 61 of the part's 1000 reals, word 2061 for part 3. It
        // is a whole number kept as a real, hence the rounding; 0 means that the part stands for
        // itself.
        const int64_t w61 = 1000 * (int64_t{part} - 1) + 61;
        const int32_t merged = w61 <= prd.count ? static_cast<int32_t>(std::lround(prd(w61))) : 0;
        const int32_t key = merged != 0 ? merged : part;
        int32_t body = 0;
        const auto rpid = db_segment(ip_rigid_pid);
        for (int32_t b = 1; b <= iglobal(w::rigid_body_count) && b <= rpid.count; ++b)
          if (rpid(b) == key) body = b;
        if (body == 0) fail(kw_load_force, i, line, 2, 811);
        auto li = db_segment(ip_rigid_iload);
        auto lr = db_segment(ip_rigid_rload);
        int64_t slot = 0;
        for (int32_t r = 1; r <= 10 && slot == 0; ++r) {
          // Each body has 600 words: six directions of ten slots of ten words. Body 2, direction
          // 3, slot 2 starts at word 811. A slot is free while its first word is 0, and the curve
          // index stored there is never 0 because the curve has been checked. The reals use the
          // same position.
          const int64_t at = 600 * (int64_t{body} - 1) + 100 * (dir - 1) + 10 * (r - 1) + 1;
          if (at + 9 <= li.count && li(at) == 0) slot = at;
        }
        // All ten slots of this direction are taken, or the table has no room for the body.
        if (slot == 0) fail(kw_load_force, i, line, 3, 810);
        li(slot) = curve;
        li(slot + 1) = system;
        li(slot + 2) = i;
        lr(slot) = scale;
        lr(slot + 1) = start;
        lr(slot + 2) = end;
        break;
      }
      default:
        // Pass 1 already reports an unknown type, so pass 2 does not repeat it.
        if (pass == 1) fail(kw_load_force, i, line, 1, 11);
        break;
    }
    if (pass == 2) {
      if (i == 1) echo_section("[ LOAD FORCE ]");
      echo_int("DEFINITION", i);
      echo_title(title);
      const char* entity_label = type == et_node       ? "Node ID"
                                 : type == et_node_set ? "Node set ID"
                                 : type == et_face_set ? "Face set ID"
                                 : type == et_part     ? "Part ID"
                                 : type == et_geo_set  ? "Geometry set ID"
                                 : type == et_geometry ? "Geometry ID"
                                                       : nullptr;
      if (entity_label != nullptr) echo_int(entity_label, entity_given);
      // Directions 4 to 6 are moments about the same three axes: direction 5 gives 4 % 3 = 1 and
      // prints as Y under the moment label.
      echo_text(dir > 3 ? "Moment direction" : "Force direction", (dir - 1) % 3 == 0 ? "X" : (dir - 1) % 3 == 1 ? "Y" : "Z");
      echo_int("Force curve ID", curve_user);
      echo_real("Force curve scale factor", scale);
      echo_int("Local coordinate system ID", system_user);
      echo_real("Start time", start);
      echo_real("End time", end);
      korvane::write_blank();
    }
  }
}

// ---- Gravity and centrifugal loading ------------------------------------------------

void init_gravity() {
  const Records rec(kw_load_gravity);
  // More than three commands: refused before any slot is written.
  if (rec.count > 3) korvane::error0(kw_load_gravity, 4, 0, 0, 20, 1);
  for (int32_t i = 1; i <= rec.count; ++i) {
    const int32_t dir = rec.i(i, 1);
    const int32_t curve_user = rec.i(i, 2);
    const int32_t exclude = rec.i(i, 3);
    const int32_t system_user = rec.i(i, 4);
    double scale = rec.r(i, 1);
    if (scale == 0.0) scale = 1.0;
    std::string title(rec.text(i, 80));
    title.resize(80, ' ');
    const int32_t line = blank(title) ? 1 : 2;
    if (dir < 1 || dir > 3) fail(kw_load_gravity, i, line, 1, msg_bad_direction);
    const int32_t curve = curve_u2i(curve_user, 0);
    if (curve == 0) fail(kw_load_gravity, i, line, 2, 10);
    mark_time_curve(curve);
    int32_t system = 0;
    if (system_user != 0) {
      system = csys_u2i(system_user, 0);
      if (system == 0) fail(kw_load_gravity, i, line, 4, 90);
    }
    // Command i takes the i-th place in each group of three slots; command 2 uses 154, 157, 474,
    // 532 and, for the scale, 11639. A fourth direction would land in 156, the first curve slot,
    // which is why the count is limited above.
    iglobal(152 + i) = dir;
    iglobal(155 + i) = curve;
    // The deck flag excludes and the stored flag includes, so an input of 0 is kept as 1 and
    // echoed as "yes".
    iglobal(472 + i) = 1 - exclude;
    iglobal(530 + i) = system;
    rglobal(11637 + i) = scale;
    if (i == 1) echo_section("[ GRAVITY LOADING ]");
    echo_title(blank(title) ? std::string_view("-no title-") : std::string_view(title));
    echo_text("Direction", dir == 1 ? "X" : dir == 2 ? "Y" : "Z");
    echo_int("Curve ID", curve_user);
    echo_text("Gravity load on added mass", iglobal(472 + i) != 0 ? "yes" : "no");
    echo_int("Local coordinate system ID", system_user);
    echo_real("Scale factor", scale);
    korvane::write_blank();
    // Stores the curve's value at the current time as a starting value. The scale factor is not
    // multiplied in here; it stays in its own slot.
    double g = 0.0;
    load_curve(curve, rglobal(w::time), g);
    rglobal(24 + i) = g;
    // This command has no end time, so the curve has to reach the end of the run.
    curve_attention(10, "LOAD_GRAVITY", curve_user, rglobal(w::end_time));
  }
}

// Pass 1 checks and echoes the commands and counts the loaded elements; pass 2 fills the command
// records, the element list and the pointers into it. The selection is repeated in both passes, so
// the total returned in elements is the same.
void init_centrifugal(int32_t& elements, int32_t pass) {
  // Indexed by element family 1 to 9; entry 0 is a filler. Higher-order families are judged by
  // their corner nodes, so their mid nodes do not decide whether an element is loaded.
  static constexpr int corner_count[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
  static constexpr int node_count[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
  const Records rec(kw_load_centrifugal);
  const int32_t n = iglobal(w::centrifugal_commands);
  const int32_t nodes = iglobal(w::node_count);
  elements = 0;
  std::vector<int32_t> marks;
  int32_t element_nodes_buf[64];
  auto ptr = db_segment(ip_cent_ptr);
  // Starts the pointer chain that the end of the loop continues: the elements of command c are
  // entries ptr(c) to ptr(c + 1) - 1. With 3 and 5 elements the pointers are 1, 4 and 9, so
  // commands + 1 entries are needed.
  if (pass == 2 && ptr.count >= 1) ptr(1) = 1;
  for (int32_t c = 1; c <= n; ++c) {
    int32_t type = rec.i(c, 1);
    int32_t entity = rec.i(c, 2);
    const int32_t entity_given = entity;
    const int32_t curve_user = rec.i(c, 3);
    const int32_t system_user = rec.i(c, 4);
    const int32_t reverse = rec.i(c, 5);
    const double start = rec.r(c, 1);
    double end = rec.r(c, 2);
    if (end == 0.0) end = 1e20;
    std::string title(rec.text(c, 80));
    title.resize(80, ' ');
    const int32_t line = blank(title) ? 1 : 2;
    const int32_t system = system_user != 0 ? csys_search(system_user) : 0;
    // The coordinate system is required here: an id of 0 gives index 0 and is reported just like
    // an unknown one.
    if (system == 0) fail(kw_load_centrifugal, c, line, 4, 13);
    const int32_t curve = curve_u2i(curve_user, 0);
    if (curve == 0) fail(kw_load_centrifugal, c, line, 3, 10);
    mark_time_curve(curve);
    // Besides turning down other types, this keeps the index into the kinds table below within its
    // eight names; et_all is handled apart from the table.
    if (type != et_node && type != et_node_set && type != et_part && type != et_part_set && type != et_all)
      fail(kw_load_centrifugal, c, line, 1, 11);
    if (pass == 1) {
      curve_attention(8, "LOAD_CENTRIFUGAL", curve_user, std::min(end, rglobal(w::end_time)));
      if (c == 1) echo_section("[ CENTRIFUGAL LOADING ]");
      echo_title(blank(title) ? std::string_view("-no title-") : std::string_view(title));
      static const char* const kinds[] = {"Node", "Node set", "Material", "Face set", "Element", "Element set",
                                          "Part", "Part set"};
      echo_text("Entity type", type == et_all ? "ALL" : kinds[type]);
      echo_int("Entity ID", entity_given);
      echo_int("Curve ID", curve_user);
      echo_int("Coordinate system ID", system_user);
      echo_real("Start time", start);
      echo_real("End time", end);
      echo_text("Reversed force direction", reverse != 0 ? "yes" : "no");
      korvane::write_blank();
    } else {
      int32_t* iw = db_span(ip_cent_idata, 10 * (int64_t{c} - 1) + 1, 10);
      double* rw = db_span(ip_cent_rdata, 10 * (int64_t{c} - 1) + 1, 10);
      iw[0] = system;
      iw[1] = curve;
      iw[2] = reverse;
      rw[0] = start;
      rw[1] = end;
    }
    // The marks are cleared for each command, so a node selected by one does not count for the
    // next.
    marks.assign(static_cast<size_t>(std::max(nodes, 1)), 0);
    int32_t kind = type;
    mark_nodes_in_entity(marks.data(), kind, entity, 0);
    if (entity == -1 || kind == -1) {
      // Picks the message by type: 16 for a node, 7 for a node set, 1 for a part, and 2 for a part
      // set or all parts.
      const int32_t m = type == et_node ? 16 : type == et_node_set ? 7 : type == et_part ? 1 : 2;
      fail(kw_load_centrifugal, c, line, 2, m);
    }
    add_higher_order_nodes(marks.data());
    int32_t count = 0;
    // The first nine integer globals hold the number of elements of each family, so this visits
    // every element of the mesh.
    for (int f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        element_nodes(e, f, element_nodes_buf);
        // An element is loaded when all its corner nodes are marked; one unmarked or invalid
        // corner leaves it out. A single marked node therefore selects no element.
        bool all = true;
        for (int q = 0; q < corner_count[f] && all; ++q) {
          const int32_t nd = element_nodes_buf[q];
          all = nd >= 1 && nd <= nodes && marks[static_cast<size_t>(nd - 1)] == 1;
        }
        if (!all) continue;
        if (pass == 2) {
          // Each entry is a pair of element and family. With ptr(c) = 4, the command's first
          // element goes to words 7 and 8.
          int32_t* entry = db_span(ip_cent_node, 2 * (int64_t{ptr(c)} + count - 1) + 1, 2);
          entry[0] = e;
          entry[1] = f;
        }
        ++count;
      }
    (void)node_count;
    // Has to follow the element loops, since the next command reads its start position from here.
    if (pass == 2) ptr(c + 1) = ptr(c) + count;
    elements += count;
  }
}

// Gives other code the face selection of the face loads. The id is changed for the caller: it
// becomes -100 for all parts and -1 when the entity is not found. Nothing is reported here; the
// returned message number, 0 for success, is left to the caller, and an empty list can come with
// 0.
int32_t load_faces_of_entity(int32_t type, int32_t& id, int32_t kw, std::vector<int32_t>& faces) {
  if (type == et_all) {
    type = et_part_set;
    id = -100;
  }
  return select_faces(type, id, kw, faces, 0);
}
