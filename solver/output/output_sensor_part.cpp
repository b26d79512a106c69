/*
 * Writes the volume-averaged stress and strain of the solid elements belonging to a part, one row
 * per command and output time. init_output_sensor_part runs twice, first to count and then to fill
 * the node and element lists. write_output_sensor_part reads the ranges stored in the second pass
 * and appends to the unit opened in the first. It is reached through the row writer table, where
 * it is registered during static initialisation.
 */
#include "solver/output/output_sensor_part.h"

#include <algorithm>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"

namespace korvane {

namespace {

constexpr int kKeyword = 165;
constexpr int kUnit = 143;
constexpr int kSlot = 65;
constexpr int kWords = 100;

const char* const kRule =
    "#------------------------------------------------------------------------------------------------------|--------|";
const char* const kHead =
    "#                                                title                                                 |   id   |";

// Corner nodes and integration points of the solid families 1 to 9.
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

}  // namespace

// Pass 1 writes the file header and returns the totals in nodes and elements; pass 2 repeats the
// same walk and stores. Before pass 2 the segments must hold 100 words per command, one word per
// listed node and two per listed element, because the writes through these pointers aren't
// checked.
void init_output_sensor_part(int32_t& nodes, int32_t& elements, int32_t pass) {
  using init_mesh::lab;
  const init_mesh::Records rec(kKeyword);
  const int32_t n = rec.count;
  iglobal(w::sensor_part_count) = n;
  if (n <= 0) return;
  const int32_t nn = iglobal(w::node_count);
  const bool file = iglobal(w::run_report) == 1;
  if (pass == 1 && file && ascii_open(kUnit, file_name_path(kSlot), AsciiStatus::unknown)) {
    write_unit_system_out(kUnit);
    ascii_write_line(kUnit, kRule);
    ascii_write_line(kUnit, kHead);
    ascii_write_line(kUnit, kRule);
  }
  std::vector<int> marks(2 * static_cast<size_t>(std::max(nn, 0)) + 2, 0);
  int32_t* idata = pass == 2 ? db_segment(ip_sensor_part_idata).data() : nullptr;
  int32_t* nlist = pass == 2 ? db_segment(ip_sensor_part_nlist).data() : nullptr;
  int32_t* elist = pass == 2 ? db_segment(ip_sensor_part_elist).data() : nullptr;
  nodes = 0, elements = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t id = rec.i(k, 1), part_uid = rec.i(k, 2);
    if (part_u2i(part_uid, 0) == 0) error1(kKeyword, k, 1, 2, 1, 1, part_uid, 0, 0);
    // The marks add up over the commands.
    mark_nodes_in_part(part_uid, marks.data());
    int32_t* iw = idata ? idata + int64_t{kWords} * (k - 1) : nullptr;
    if (iw) {
      std::fill_n(iw, kWords, 0);
      // Ranges count from 1 and include both ends: if the first command lists 8 nodes, it owns 1
      // to 8 and the second starts at 9. An empty list ends one below its start, so loops over it
      // don't run.
      iw[0] = id, iw[1] = part_uid, iw[2] = nodes + 1, iw[4] = elements + 1;
    }
    std::string title;
    int32_t nonblank = 0;
    set_title(rec.text(k, 160), title, nonblank, 160);
    title = title_adjust(title, id, 160);
    if (pass == 1 && file) write_entity_row(kUnit, title.substr(0, 100), 100, id);
    for (int32_t v = 1; v <= nn; ++v)
      if (marks[static_cast<size_t>(v - 1)] != 0) {
        ++nodes;
        if (nlist) nlist[nodes - 1] = v;
      }
    for (int32_t f = 1; f <= 9; ++f) {
      const int32_t count = iglobal(f);
      for (int32_t e = 1; e <= count; ++e) {
        int32_t en[64] = {};
        element_nodes(e, f, en);
        bool inside = true;
        // An element belongs when all its corner nodes are marked; further nodes of higher-order
        // families aren't tested. The range test comes first because it guards the index into
        // marks.
        for (int c = 0; c < kCorners[f] && inside; ++c)
          inside = en[c] >= 1 && en[c] <= nn && marks[static_cast<size_t>(en[c] - 1)] != 0;
        if (!inside) continue;
        ++elements;
        if (elist) elist[2 * (elements - 1)] = e, elist[2 * (elements - 1) + 1] = f;
      }
    }
    if (iw) iw[3] = nodes, iw[5] = elements;
    // Echoed in one pass only, so that each sensor is reported once.
    if (pass == 2) {
      std::string shown = title;
      shown.erase(shown.find_last_not_of(' ') + 1);
      write_iinfo(lab("  SENSOR ID"), id, 30, 1);
      write_cinfo(lab("  TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
      write_iinfo(lab("  Part ID"), part_uid, 30, 1);
      write_blank();
    }
  }
}

void write_output_sensor_part() {
  const int32_t n = iglobal(w::sensor_part_count);
  if (n <= 0 || iglobal(w::run_report) != 1) return;
  const auto idata = db_segment(ip_sensor_part_idata);
  const auto elist = db_segment(ip_sensor_part_elist);
  if (idata.count < int64_t{kWords} * n) return;
  const double t = rglobal(w::time);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    double s[6] = {}, e[6] = {}, w = 0.0;
    // Entry j is the pair of words 2j - 1 and 2j, element then family, as stored in pass 2.
    for (int32_t j = iw[4]; j <= iw[5] && 2 * int64_t{j} <= elist.count; ++j) {
      const int32_t el = elist(2 * int64_t{j} - 1), fam = elist(2 * int64_t{j});
      if (fam < 1 || fam > 9) continue;
      for (int32_t q = 1; q <= kPoints[fam]; ++q) {
        const double v = ip_volume(el, fam, q);
        double sq[6], eq[6];
        get_stress_tensor_global(el, fam, q, sq);
        get_strain_tensor_global(el, fam, q, eq);
        // Weighting by volume keeps small elements from counting as much as large ones: stresses
        // 10 and 20 on volumes 1 and 3 give 70 / 4 = 17.5.
        for (int c = 0; c < 6; ++c) s[c] += v * sq[c], e[c] += v * eq[c];
        w += v;
      }
    }
    // The floor avoids dividing by zero; a command without elements gives a row of zeros.
    const double d = std::max(w, 1e-20);
    std::vector<double> row(12);
    for (int c = 0; c < 6; ++c) row[c] = s[c] / d, row[6 + c] = e[c] / d;
    ascii_write_line(kUnit, fortran_write("(e13.6,i10)", t, iw[0]) + fortran_list("(12e13.5)", row));
  }
}

namespace {

// The rows go with the text series of the pass, beside sensor.out, so that
// they hold the element state of their time.
const bool g_rows = [] {
  ascii_row_writers().write_output_sensor_part = write_output_sensor_part;
  return true;
}();

}  // namespace

}  // namespace korvane
