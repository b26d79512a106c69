// *ADD_MASS: a lumped mass spread over the nodes of an entity by their mass
// or area, a mass per unit area, or a mass per unit area acting only along
// the node normal. The mass is added just before the acceleration of a step
// and taken away just after it; the totals feed the energy balance and the
// rows of add_mass.out.
#include "solver/bc/added_mass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"

namespace {

// Reads the commands into fixed-size records and one shared node list, then walks each command's
// stretch of that list to work out the mass at every node. One routine serves adding, removing,
// summing and the kinetic energy; what differs is the sign and which results are kept. Removal
// works the mass out again rather than restoring a copy, so it must follow its addition with the
// same function inputs, weights and time. Adding also applies gravity to the added mass, fills the
// energy-balance totals and writes the output rows.
constexpr int32_t kw = add_mass_keyword;
constexpr int32_t et_part_set = 7, et_all = 100;

std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

void write_table_head() {
  static const char* const rule =
      "#----------------------------------------------------------------------------------|--------|";
  korvane::ascii_write_line(add_mass_unit, rule);
  korvane::ascii_write_line(add_mass_unit,
                            "#                                      title                                       |   id   |");
  korvane::ascii_write_line(add_mass_unit, rule);
}

// Time of the last rows of add_mass.out.
double last_row_time = -1e300;

// Sums of one command over a pass.
struct Sums {
  // Mass, mass times position, momentum and kinetic energy.
  double m = 0.0, mx[3] = {0, 0, 0}, mv[3] = {0, 0, 0}, ke = 0.0;
};

}  // namespace

// Pass 1 counts the nodes, opens the output file and echoes the commands; pass 2 also stores the
// node numbers in the list, which must be sized by then. The command records are filled in both
// passes.
void init_added_mass(int32_t& count, int32_t pass) {
  count = 0;
  const init_mesh::Records rec(kw);
  const int32_t commands = std::min(iglobal(w::add_mass_records), rec.count);
  if (commands < 1) return;
  const bool text = iglobal(w::run_report) == 1;
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  if (pass == 1) {
    write_iinfo("[ ADD MASS ]", 0, 12, 0);
    write_blank();
    if (text && korvane::ascii_open(add_mass_unit, korvane::file_name_path(45), korvane::AsciiStatus::unknown, true))
      korvane::write_unit_system_out(add_mass_unit);
  }
  // The data line follows the title line when the command has one.
  auto data_line = [&](int32_t k) {
    std::string t;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), t, titled, 160);
    return titled != 0 ? 2 : 1;
  };
  // A command id given twice stops the run, named at the later command.
  for (int32_t j = 2; j <= commands; ++j)
    for (int32_t i = 1; i < j; ++i)
      if (rec.i(i, 1) == rec.i(j, 1)) korvane::error0(kw, j, data_line(j), 1, 208, 1);

  auto idata = db_segment(ip_addmass_idata);
  auto rdata = db_segment(ip_addmass_rdata);
  // The accessors are indexed from 1 with ten words per command, so the records must exist before
  // either pass writes to them.
  if (idata.count < 10 * int64_t{commands} || rdata.count < 10 * int64_t{commands})
    db_fatal("init_added_mass: command records not sized");
  const int32_t nodes = iglobal(w::node_count);
  const int64_t mark_size = 2 * int64_t{std::max({nodes, iglobal(w::face_count), 1})};
  std::vector<int> marks(static_cast<size_t>(mark_size), 0);
  for (int32_t k = 1; k <= commands; ++k) {
    const int32_t line = data_line(k);
    korvane::error_code(kw, k, line, 0);
    const int32_t cid = rec.i(k, 1), type = rec.i(k, 2), dist = rec.i(k, 4);
    int32_t entity = rec.i(k, 3);
    const double m = rec.r(k, 1);
    const int32_t fn_user = static_cast<int32_t>(std::lround(rec.fcn(k, 1)));
    // Type 3 needs a mass per direction; this switch makes the later passes ask for the
    // three-component mass array.
    if (dist == 3) iglobal(w::vector_mass) = 1;
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    if (pass == 1 && text) {
      if (k == 1) write_table_head();
      korvane::write_entity_row(add_mass_unit, title_adjust(titled != 0 ? title : "", cid, 160), 80, cid);
      if (k == commands) korvane::ascii_write_line(add_mass_unit, "#");
    }
    char name[21] = {};
    get_entity_type(type, name);
    const std::string entity_name(name, strnlen(name, 20));
    // The value -100 stands for the whole model and is dropped when it comes with any other entity
    // type.
    if (entity == -100 && type != et_all) entity = 0;
    int32_t fn = 0;
    if (fn_user != 0) {
      fn = curve_u2i(fn_user, 0);
      if (fn == 0) korvane::error1(kw, k, line, 4, 10, 1, fn_user, 0, 0);
    }
    const int64_t b = 10 * int64_t{k - 1};
    for (int64_t j = 1; j <= 10; ++j) idata(b + j) = 0, rdata(b + j) = 0.0;
    idata(b + 1) = cid;
    idata(b + 2) = fn;
    idata(b + 3) = dist;
    // Start and end of the command's stretch of the list, counted from 1 with both ends included.
    // If the first command has 4 nodes and the second 3, the second holds 5 and 7.
    idata(b + 4) = count + 1;
    rdata(b + 1) = m;

    int kind = type == et_all ? et_part_set : type;
    int id = type == et_all ? -100 : entity;
    std::fill(marks.begin(), marks.end(), 0);
    mark_nodes_in_entity(marks.data(), kind, id, 0);
    // A failed lookup comes back as -1 in the copies, so the type and number the user gave are
    // still there for the message.
    if (kind == -1 || id == -1) {
      // The message names what the entity id failed to find.
      int32_t message = 11;
      switch (type) {
        case 0: message = 16; break;
        case 1: message = 7; break;
        case 3: message = 8; break;
        case 6: message = 1; break;
        case 7: message = 2; break;
        case 8: message = 89; break;
        case 9: message = 5; break;
        default: break;
      }
      korvane::error1(kw, k, line, 3, message, 1, entity, 0, 0);
    }
    const int32_t first = count;
    int32_t* list = nullptr;
    int64_t list_size = 0;
    if (pass == 2) {
      auto l = db_segment(ip_addmass_list);
      list = l.data();
      list_size = l.count;
    }
    // Walking the marks lists each node once per command, in rising order. Commands that overlap
    // repeat the node in their own stretches, so their masses add up.
    for (int32_t n = 1; n <= nodes; ++n) {
      if (marks[static_cast<size_t>(n - 1)] == 0) continue;
      ++count;
      if (pass == 2) {
        if (count > list_size) db_fatal("init_added_mass: node list not sized");
        list[count - 1] = n;
      }
    }
    idata(b + 5) = count;
    if (count == first) korvane::error0(kw, k, line, 2, 130, 1);
    if (pass == 2 && (dist == 0 || dist == 1)) {
      // Types 0 and 1 share the mass out by the nodes' masses or areas; with
      // a zero total there is nothing to share it by.
      const double* weights = seg::need(dist == 0 ? ip_node_mass : ip_node_area, nodes);
      double total = 0.0;
      for (int32_t p = first; p < count; ++p) total += weights[list[p] - 1];
      // Written as a negation so that a NaN total is refused as well.
      if (!(total > 0.0)) korvane::error0(kw, k, line, 5, dist == 0 ? 1074 : 1075, 1);
    }
    if (pass == 1) {
      write_iinfo(label("COMMAND ID"), cid, 30, 1);
      write_cinfo(label("TITLE"), titled ? title : std::to_string(cid), 30,
                  static_cast<int32_t>(titled ? title.size() : std::to_string(cid).size()));
      write_cinfo(label("Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
      write_iinfo(label("Entity ID"), type == et_all ? -100 : entity, 30, 1);
      if (fn != 0)
        write_iinfo(label("Mass curve ID"), fn_user, 30, 1);
      else
        write_rinfo(label("Mass"), m, 30);
      write_iinfo(label("Mass distribution type"), dist, 30, 1);
      write_iinfo(label("Number of nodes"), count - first, 30, 1);
      write_blank();
    }
  }
}

namespace {

// Kinds of pass over the commands; the kinetic pass sums the kinetic energy
// of the velocities at the nodes (the mass as the nodes' velocities give it)
// paired with the velocities `other` alone.
enum class Pass { add, remove, totals, kinetic };

// Adding and removing change the nodal mass arrays, while adding and totals refill the global
// sums. The kinetic pass changes neither and only returns its sum, which may pair two velocity
// fields.
double added_mass_pass(Pass kind, const double* velocities = nullptr, const double* other = nullptr) {
  const int32_t commands = iglobal(w::add_mass_records);
  if (commands < 1) return 0.0;
  const int64_t n = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_addmass_idata, 10 * int64_t{commands});
  const double* rdata = seg::need(ip_addmass_rdata, 10 * int64_t{commands});
  // The last command's end position is also the length of the whole list.
  const int32_t listed = idata[10 * (commands - 1) + 4];
  const int32_t* list = seg::need(ip_addmass_list, listed);
  double* eforce = seg::need(ip_node_eforce, 3 * n);
  const double* area = seg::need(ip_node_area, n);
  const double* norm = seg::need(ip_node_norm, 3 * n);
  const double* velo = velocities != nullptr ? velocities : seg::need(ip_node_velo, 3 * n);
  const bool kinetic = kind == Pass::kinetic;
  // Without a second field the velocities are paired with themselves, which gives the ordinary
  // kinetic energy.
  if (other == nullptr) other = velo;
  double kinetic_sum = 0.0;
  const double* coord = seg::need(ip_node_coord, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  double* addmass = seg::need(ip_node_addmass, n);
  const bool directional = iglobal(w::vector_mass) != 0;
  double* vecmass = directional ? seg::need(ip_node_vecmass, 3 * n) : nullptr;
  const double* acc = seg::need(ip_node_acc, 3 * n);
  const bool add = kind == Pass::add, sums = kind != Pass::remove, apply = kind == Pass::add || kind == Pass::remove;
  const double s = kind == Pass::remove ? -1.0 : 1.0;
  const double t = rglobal(w::time);
  // Eight words in order: kinetic energy, mass, three of momentum and three of mass times
  // position. They are cleared first because each command adds to them.
  if (sums && !kinetic) for (int w = 11206; w <= 11213; ++w) rglobal(w) = 0.0;
  if (add) {
    // The directional added mass is written here alone: it holds this
    // pass's mass only, never a contribution left from an earlier call.
    if (vecmass != nullptr) std::fill(vecmass, vecmass + 3 * n, 0.0);
  }
  // Gravity slots that load the added mass, with their unit directions.
  double g[3] = {0, 0, 0}, e[3][3] = {};
  bool gravity[3] = {false, false, false};
  if (add)
    for (int i = 1; i <= 3; ++i) {
      const int dir = iglobal(152 + i);
      // A slot counts only with a direction from 1 to 3 and its switch for loading the added mass
      // turned on.
      if (dir < 1 || dir > 3 || iglobal(472 + i) == 0) continue;
      gravity[i - 1] = true;
      double value = 0.0;
      load_curve(iglobal(155 + i), t, value);
      g[i - 1] = value * rglobal(11637 + i);
      rglobal(24 + i) = g[i - 1];
      // Without a coordinate system the direction is a global axis; with one it is the axis of
      // that system with the same number.
      if (iglobal(530 + i) == 0) {
        e[i - 1][dir - 1] = 1.0;
      } else {
        int kind = 0;
        double o[3], ax[3][3], v[3];
        get_csys_data(iglobal(530 + i), 0, 0, kind, o, ax[0], ax[1], ax[2], v);
        for (int d = 0; d < 3; ++d) e[i - 1][d] = ax[dir - 1][d];
      }
    }
  const bool series_due = add && (rglobal(w::since_series) >= rglobal(w::series_interval) ||
                          (t >= rglobal(w::end_time) && iglobal(w::springback_running) == 0));
  for (int32_t c = 0; c < commands; ++c) {
    const int32_t* id = idata + 10 * c;
    const int32_t fn = id[1], dist = id[2], first = id[3], last = id[4];
    double m = rdata[10 * c];
    double total = 0.0;
    // The total is taken anew in each pass, so the shares follow the present nodal masses or
    // areas.
    if (dist == 0 || dist == 1)
      for (int32_t p = first; p <= last; ++p) {
        const int32_t k = list[p - 1] - 1;
        total += dist == 0 ? mass[k] : area[k];
      }
    Sums sum;
    for (int32_t p = first; p <= last; ++p) {
      const int32_t k = list[p - 1] - 1;
      const double* x = coord + 3 * k;
      const double* v = velo + 3 * k;
      const double* nk = norm + 3 * k;
      // The function is evaluated node by node and replaces the constant mass. Its inputs are the
      // node's position, velocity, normal and the velocity along that normal.
      if (fn != 0) {
        for (int d = 0; d < 3; ++d) {
          rglobal(11380 + d) = x[d];
          rglobal(11383 + d) = v[d];
          rglobal(11387 + d) = nk[d];
        }
        rglobal(11386) = v[0] * nk[0] + v[1] * nk[1] + v[2] * nk[2];
        load_curve(fn, t, m);
      }
      // A command whose nodes hold no mass or no area adds nothing.
      double weight = 0.0;
      if (dist == 0) weight = total > 0.0 ? mass[k] / total : 0.0;
      else if (dist == 1) weight = total > 0.0 ? area[k] / total : 0.0;
      else if (dist == 2 || dist == 3) weight = area[k];
      // For types 0 and 1 the weight is a share of the total: mass 2 on a node with 3 of 12 gives
      // 0.5. For types 2 and 3 it is the node's area, so m is a mass per unit area.
      const double dm = s * m * weight;
      if (apply) {
        if (dist >= 0 && dist <= 2) {
          addmass[k] += dm;
        } else if (dist == 3) {
          // The absolute value keeps the mass positive whichever way the normal points. With
          // normal (0.6, 0.8, 0) and dm 10, the axes get 6, 8 and 0.
          for (int d = 0; d < 3; ++d) vecmass[3 * k + d] += std::fabs(nk[d]) * dm;
        }
      }
      if (!sums) continue;
      // Gravity is loaded in the adding pass alone; removing the mass leaves this force in place.
      for (int i = 0; i < 3 && add; ++i)
        if (gravity[i])
          for (int d = 0; d < 3; ++d) eforce[3 * k + d] -= g[i] * dm * e[i][d];
      const double* u = other + 3 * k;
      const double v2 = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
      if (dist >= 0 && dist <= 2) {
        sum.m += dm;
        for (int d = 0; d < 3; ++d) sum.mx[d] += dm * x[d], sum.mv[d] += dm * v[d];
        sum.ke += 0.5 * dm * v2;
      } else if (dist == 3) {
        const double* a = acc + 3 * k;
        const double al = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        // A directional mass has no single value, so the part that resists the present
        // acceleration is counted: all of dm when it runs along the normal, none when it runs
        // across. A node without acceleration adds nothing.
        if (al > 0.0) sum.m += std::fabs((a[0] * nk[0] + a[1] * nk[1] + a[2] * nk[2]) / al) * dm;
        for (int d = 0; d < 3; ++d) {
          // Each axis has its own mass, so position, momentum and energy are summed axis by axis.
          const double md = std::fabs(nk[d]) * dm;
          sum.mx[d] += md * x[d];
          sum.mv[d] += md * v[d];
          sum.ke += 0.5 * md * v[d] * u[d];
        }
      }
    }
    if (!sums) continue;
    // Leaves before the global totals and the output row, so an energy query does not disturb
    // them.
    if (kinetic) {
      kinetic_sum += sum.ke;
      continue;
    }
    rglobal(11206) += sum.ke;
    rglobal(11207) += sum.m;
    for (int d = 0; d < 3; ++d) {
      rglobal(11208 + d) += sum.mv[d];
      rglobal(11211 + d) += sum.mx[d];
    }
    // The call before the first pass and the first pass write one row.
    if (series_due && t != last_row_time && korvane::ascii_unit(add_mass_unit) != nullptr) {
      // Keeps the centre of mass and the mean velocity finite when the command adds no mass.
      const double M = std::max(sum.m, 1e-40);
      korvane::ascii_write(add_mass_unit, "(e13.5,i10,11e13.5)", t, id[0], M, sum.mx[0] / M, sum.mx[1] / M,
                           sum.mx[2] / M, sum.mv[0] / M, sum.mv[1] / M, sum.mv[2] / M, sum.mv[0], sum.mv[1],
                           sum.mv[2], sum.ke);
      // Set only after the last command, since setting it earlier would suppress the rows of the
      // remaining commands at this time.
      if (c == commands - 1) last_row_time = t;
    }
  }
  return kinetic_sum;
}

}  // namespace

void added_mass(int32_t mode) { added_mass_pass(mode == 1 ? Pass::add : Pass::remove); }

void added_mass_totals() {
  if (iglobal(w::add_mass_records) < 1) return;
  added_mass_pass(Pass::totals);
}

// Gives half the sum of added mass times v times u; the two fields may belong to different
// moments, and a null u means v itself.
double added_mass_kinetic_energy(const double* v, const double* u) {
  if (iglobal(w::add_mass_records) < 1) return 0.0;
  return added_mass_pass(Pass::kinetic, v, u);
}
