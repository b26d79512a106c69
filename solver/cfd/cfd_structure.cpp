// The structure that meets the gas grid: the parts of the *CFD_DOMAIN entity
// or of the *CFD_STRUCTURE_INTERACTION commands, their solids (inside the
// grid box), shells and faces, the part table of cfd_contact.out, the
// summary words, the initial impermeability and the report section.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::entity_name;
using korvane::echo_fields::trimmed;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::records;

// Marks the parts of interaction k (from 1) in the part lists.
void interaction_parts(int32_t etype, int32_t eid, int32_t k, int32_t keyword, int32_t instance, int32_t line) {
  auto plist = db_segment(ip_cfd_cont_plist);
  auto pdata = db_segment(ip_cfd_sint_pdata);
  const int32_t parts = iglobal(w::part_count), materials = iglobal(w::material_count);
  auto take = [&](int32_t p) {
    if (p < 1 || p > parts) return;
    // A non-zero entry, the user's part id, marks the part as taken, and pdata holds the
    // interaction it belongs to. If two interactions name the same part, the later one wins.
    plist(p) = part_i2u(p);
    pdata(p) = k;
  };
  if (etype == 6) {
    const int32_t p = part_u2i(eid, 0);
    if (p == 0) korvane::error1(keyword, instance, line, 2, 1, 1, eid, 0, 0);
    take(p);
  } else if (etype == 7) {
    // Sized by the part count plus one, with a floor, so the list is never empty even in a model
    // without parts.
    std::vector<int> list(static_cast<size_t>(std::max(parts, 1)) + 1, 0);
    int count = 0, id = eid;
    mark_parts_in_set(list.data(), count, id, 0);
    if (id == -1) korvane::error1(keyword, instance, line, 2, 2, 1, eid, 0, 0);
    for (int q = 0; q < count; ++q) {
      const int32_t p = part_u2i(list[static_cast<size_t>(q)], 0);
      // Sets and the all-parts choice leave out parts whose material index lies above the material
      // count; a part named directly has no such test.
      if (p != 0 && part_mid(p) <= materials) take(p);
    }
  } else if (etype == 100) {
    for (int32_t p = 1; p <= parts; ++p)
      if (part_mid(p) <= materials) take(p);
  }
}

}  // namespace

// An entity given on the domain command takes precedence: it becomes interaction 1 and the
// function returns before reading any interaction command. Otherwise each command fills its own
// block and marks its parts.
void select_interaction_parts(const Domain& d) {
  const int32_t n = records(kInteractionKeyword);
  if (d.etype == 0 && n == 0) return;
  auto si = db_segment(ip_cfd_sint_idata);
  auto sr = db_segment(ip_cfd_sint_rdata);
  if (d.etype != 0) {
    interaction_parts(d.etype, d.eid, 1, kDomainKeyword, 1, d.line(2));
    // The domain entity acts as one interaction with id 1 and type 1, the blocked kind.
    si(1) = 1, si(2) = 1;
    return;
  }
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t kw = kInteractionKeyword;
    const std::string title = preprocess::record_text(kw, 1, 160, k);
    const int32_t h = title.find_first_not_of(' ') != std::string::npos ? 1 : 0;
    int32_t type = record_int(kw, 5, k);
    // Type 3 is accepted only when the domain's thick setting is 1.
    if (type == 3 && d.thick != 1) korvane::error0(kw, k, 2 + h, 3, 363, 1);
    int32_t heat = record_int(kw, 6, k);
    // A positive value is a user curve id and is turned into the internal index; zero or a
    // negative value is stored as given.
    if (heat > 0) {
      const int32_t u = heat;
      heat = curve_u2i(u, 0);
      if (heat == 0) korvane::error1(kw, k, 3 + h, 1, 10, 1, u, 0, 0);
    }
    // Type 0 is the deck's default for 1, so code reading the stored word does not have to know
    // about 0.
    if (type == 0) type = 1;
    // Each interaction owns 100 words. These pointers count from 0 while the segment accessors
    // count from 1, so I[1] of interaction 2 is word 102, the type that interaction_lists looks
    // up.
    int32_t* I = si.data() + 100 * int64_t{k - 1};
    float* R = sr.data() + 100 * int64_t{k - 1};
    I[0] = record_int(kw, 1, k), I[1] = type, I[2] = record_int(kw, 2, k), I[3] = heat;
    R[0] = static_cast<float>(record_real(kw, 2, k));
    R[1] = static_cast<float>(record_real(kw, 3, k));
    R[2] = static_cast<float>(record_real(kw, 4, k));
    R[3] = static_cast<float>(record_real(kw, 5, k));
    // The impermeability cap, read back as word 5 by initial_impermeability. The stored order
    // differs from the record order: the record's first real comes last.
    R[4] = static_cast<float>(record_real(kw, 6, k));
    R[5] = static_cast<float>(record_real(kw, 1, k));
    interaction_parts(record_int(kw, 3, k), record_int(kw, 4, k), k, kw, k, 2 + h);
  }
}

// Gathers what the single interactions ask for into words for the whole grid. One command is
// enough to set a word, and none clears it here, so the order of the commands does not matter.
void store_interaction_words() {
  auto id = db_segment(ip_cfd_idata);
  const auto si = db_segment(ip_cfd_sint_idata);
  const int32_t n = records(kInteractionKeyword);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t type = si(100 * int64_t{k - 1} + 2), faces = si(100 * int64_t{k - 1} + 3);
    if (faces == 1) id(iw::face_data) = 1;
    if (type == 2) id(iw::porous) = 1;
    if (type == 3) id(iw::alternative) = 1;
  }
  iglobal(w::gas_porous) = id(iw::porous);
}

// Lists the parts marked by select_interaction_parts, which must therefore have run before. With
// no part marked nothing is written, not even the header.
void write_contact_part_table(int unit) {
  const auto plist = db_segment(ip_cfd_cont_plist);
  const int32_t parts = iglobal(w::part_count);
  bool any = false;
  for (int32_t p = 1; p <= parts; ++p) any = any || plist(p) != 0;
  if (!any) return;
  const char* rule = "#----------------------------------------------------------------------------------|--------|";
  korvane::ascii_write_line(unit, rule);
  korvane::ascii_write_line(unit, "#                                      title                                       |   id   |");
  korvane::ascii_write_line(unit, rule);
  for (int32_t p = 1; p <= parts; ++p) {
    if (plist(p) == 0) continue;
    char title[161] = {};
    get_part_title(p, title);
    korvane::write_entity_row(unit, title_adjust(std::string(title, 160), plist(p), 80), 80, plist(p));
  }
  korvane::ascii_write_line(unit, "#");
}

// Both passes walk the same elements and faces and return the same counts. Only pass 2 writes,
// copying into segments that must already have room for two integers per element and one per face
// in each face list.
InteractionLists interaction_lists(int pass) {
  InteractionLists out;
  const auto plist = db_segment(ip_cfd_cont_plist);
  const auto pdata = db_segment(ip_cfd_sint_pdata);
  const auto si = db_segment(ip_cfd_sint_idata);
  const int32_t parts = iglobal(w::part_count), faces = iglobal(w::face_count);
  // A part list shorter than the part count plus one cannot be indexed by part, so zero counts are
  // returned.
  if (plist.count < parts + 1) return out;
  bool any = false;
  for (int32_t p = 1; p <= parts; ++p) any = any || plist(p) != 0;
  if (!any) return out;
  const auto rd = db_segment(ip_cfd_rdata);
  const Domain d = domain();
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    // The two box corners may be given in either order.
    lo[a] = static_cast<float>(std::min(d.box[a], d.box[3 + a]));
    hi[a] = static_cast<float>(std::max(d.box[a], d.box[3 + a]));
  }
  (void)rd;
  // One entry per face: 0 means not in contact, otherwise the interaction type. A face shared by
  // two elements is thus listed once, with the type of the element visited last.
  std::vector<int32_t> mark(static_cast<size_t>(faces) + 1, 0);
  std::vector<int32_t> solids;
  auto type_of = [&](int32_t p) {
    const int32_t k = pdata(p);
    return k > 0 ? si(100 * int64_t{k - 1} + 2) : 1;
  };
  // Solid families 1 to 9, with the global word of the same number as the element count. An
  // element is identified by its number together with its family.
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t p = element_pid(e, f);
      if (p < 1 || p > parts || plist(p) == 0) continue;
      double box[6];
      element_bounding_box(e, f, box);
      bool outside = false;
      // The comparisons are strict, so a solid that only touches the box is kept: with hi at 1.0,
      // one that begins at 1.0 still counts.
      for (int a = 0; a < 3; ++a) outside = outside || box[a] > hi[a] || box[3 + a] < lo[a];
      if (outside) continue;
      ++out.elements;
      if (pass == 2) solids.push_back(e), solids.push_back(f);
      int32_t list[6] = {}, count = 0;
      element_face_list(e, f, list, count);
      for (int q = 0; q < count; ++q)
        if (list[q] >= 1 && list[q] <= faces) mark[static_cast<size_t>(list[q])] = type_of(p);
    }
  const int32_t nshell = iglobal(w::shell_count);
  // Shells are taken wherever they lie, without the box test. They come after the solids and mark
  // their faces with type 1, which replaces the type of a solid sharing the face.
  for (int32_t s = 1; s <= nshell; ++s) {
    const int32_t p = element_pid(s, 100);
    if (p < 1 || p > parts || plist(p) == 0) continue;
    ++out.elements;
    if (pass == 2) solids.push_back(s), solids.push_back(100);
    int32_t list[6] = {}, count = 0;
    element_face_list(s, 100, list, count);
    for (int q = 0; q < count; ++q)
      if (list[q] >= 1 && list[q] <= faces) mark[static_cast<size_t>(list[q])] = 1;
  }
  std::vector<int32_t> face_list, face_type;
  // Going through the faces in order gives a list sorted by face number, with the types in a
  // second list at the same positions.
  for (int32_t f = 1; f <= faces; ++f)
    if (mark[static_cast<size_t>(f)] != 0) {
      ++out.faces;
      face_list.push_back(f);
      face_type.push_back(mark[static_cast<size_t>(f)]);
    }
  if (pass == 2) {
    auto solid = db_segment(ip_cfd_solid);
    std::copy(solids.begin(), solids.end(), solid.data());
    auto cface = db_segment(ip_cfd_face), sface = db_segment(ip_cfd_sint_face);
    std::copy(face_list.begin(), face_list.end(), cface.data());
    std::copy(face_type.begin(), face_type.end(), sface.data());
  }
  return out;
}

// Turns the covered fraction of each cell into an impermeability and removes that share of the
// gas. Density and energy are scaled in place, so a second call would reduce them again.
void initial_impermeability() {
  const Grid g = grid();
  auto frac = db_segment(ip_cfd_fracblock), imperm = db_segment(ip_cfd_imperm), poro = db_segment(ip_cfd_porosity);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg);
  const auto eid = db_segment(ip_cfd_sint_eid), pdata = db_segment(ip_cfd_sint_pdata);
  const auto sr = db_segment(ip_cfd_sint_rdata);
  for (int64_t c = 1; c <= g.cells; ++c) {
    const float phi = frac(c);
    if (phi == 0.0f) {
      imperm(c) = 0.0f;
      continue;
    }
    // Element number and family are stored as a pair for each cell. If either is 0 the cap stays
    // 0, and the gas of the cell is left as it is.
    const int32_t e = eid(2 * c - 1), f = eid(2 * c);
    double cap = 0.0;
    if (e != 0 && f != 0) {
      const int32_t p = element_pid(e, f);
      // A part without an interaction gets a cap of 0 and so blocks nothing.
      const int32_t k = p >= 1 ? pdata(p) : 0;
      cap = k > 0 ? sr(100 * int64_t{k - 1} + 5) : 0.0;
      poro(c) = 0.0f;
      // For this material the history value psi becomes the cell's porosity and lowers the cap, so
      // the gas keeps the pore space.
      if (element_mat_type(e, f) == 70) {
        double psi = 0.0;
        get_history_variable(e, f, 1, 2, psi);
        poro(c) = static_cast<float>(psi);
        cap *= 1.0 - psi;
      }
    }
    const float I = static_cast<float>(phi * cap);
    imperm(c) = I;
    dens(c) *= 1.0f - I;
    enrg(c) *= 1.0f - I;
  }
}

}  // namespace gasgrid

// Echoes the deck records rather than the stored blocks, so the heat transfer function appears
// under its user id and not its internal index.
void init_cfd_structure_interaction_info() {
  using namespace gasgrid;
  const int32_t n = records(kInteractionKeyword);
  if (n == 0) return;
  korvane::write_iinfo("[ CFD STRUCTURE INTERACTION ]", 0, 29, 0);
  korvane::write_blank();
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t kw = kInteractionKeyword;
    std::string title;
    int32_t nb = 0;
    korvane::set_title(preprocess::record_text(kw, 1, 160, k), title, nb, 160);
    echo_i("  COMMAND ID", record_int(kw, 1, k));
    echo_c("  TITLE", trimmed(title));
    echo_c("  Write face date file", record_int(kw, 2, k) == 1 ? "yes" : "no");
    echo_c("  Entity type", entity_name(record_int(kw, 3, k)));
    const int32_t eid = record_int(kw, 4, k);
    // An entity id of -100 is shown as 0.
    echo_i("  Entity ID", eid == -100 ? 0 : eid);
    const int32_t type = record_int(kw, 5, k);
    // The record still holds 0 when no type was given, so 0 and 1 print the same text.
    if (type == 0 || type == 1) echo_c("  Interaction type", "blocked");
    if (type == 2) echo_c("  Interaction type", "porous");
    if (type == 3) echo_c("  Interaction type", "blocked (alternative)");
    echo_r("  offset", record_real(kw, 1, k));
    echo_r("  C1", record_real(kw, 2, k));
    echo_r("  C2", record_real(kw, 3, k));
    echo_r("  Impermeability cap", record_real(kw, 6, k));
    // Integer field 6; the cap above is real field 6. Integers and reals of a record are numbered
    // separately.
    echo_i("  Heat transfer function", record_int(kw, 6, k));
    korvane::write_blank();
  }
}
