/*
 * Spreads points along a path, ties them to solid elements or leaves them as fixed coordinates in
 * the gas grid, and samples fields there into one table per command and output time. Set-up runs
 * in two passes: the first totals the sensors, the second needs that total to size the shared
 * segments and then fills them. The writer reads those segments back, picks a sampling routine by
 * the kind stored with the command and appends the table to the series file of that kind. A series
 * has to be registered before data goes into it, so registration follows the filling of the
 * command records.
 */
#include "solver/output/output_sensor_path.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "io/bout.h"
#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_history_info.h"
#include "solver/output/output_section.h"
#include "solver/output/output_sensor.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/messages_units.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace korvane {

namespace {

constexpr int kKeyword = 99;
// Stride of the command records and of both sensor segments. With one-based access, word w of
// record i sits at 10 * (i - 1) + w, so word 2 of command 3 is word 22.
constexpr int kWords = 10;
constexpr int kTitle = 160;
constexpr int kFeColumns = 15;
constexpr int kGasColumns = 10;
constexpr const char* kFeFile = "sensor_path.bout";
constexpr const char* kGasFile = "cfd_sensor_path.bout";

std::string trimmed_unit(std::int32_t quantity) { return std::string(trim_right(get_quantity_string(quantity))); }

std::string series_path(const char* file) {
  return std::string(trim_right(file_names().output_folder.view())) + file;
}

// One output column as the series file describes it. The type is passed through to the file as it
// stands, and the unit code is turned into text when the series is created.
struct Column {
  std::int32_t type;
  const char* name;
  const char* quantity;
  std::int32_t unit;  // quantity code of the unit, 0 for "-"
};

// The order here is the layout of a row in sample_fe, which writes stress to row[10], pressure to
// row[11] and temperature to row[13]. Moving an entry means moving the index there as well.
constexpr Column kFe[kFeColumns] = {
    {0, "Relative position", "Position", 0},       {2, "X-coordinate", "Coordinate", 2},
    {2, "Y-coordinate", "Coordinate", 2},          {2, "Z-coordinate", "Coordinate", 2},
    {2, "X-displacement", "Displacement", 2},      {2, "Y-displacement", "Displacement", 2},
    {2, "Z-displacement", "Displacement", 2},      {2, "X-velocity", "Velocity", 7},
    {2, "Y-velocity", "Velocity", 7},              {2, "Z-velocity", "Velocity", 7},
    {2, "Effective stress", "Stress", 5},          {2, "Pressure", "Stress", 5},
    {2, "Effective plastic strain", "Strain", 0},  {2, "Temperature", "Temperature", 8},
    {2, "Surface pressure", "Stress", 5},
};

// The same contract with sample_gas: velocity in row[4] to row[6], pressure, density and
// temperature in row[7] to row[9].
constexpr Column kGas[kGasColumns] = {
    {0, "Relative position", "Position", 0}, {2, "X-coordinate", "Coordinate", 2},
    {2, "Y-coordinate", "Coordinate", 2},    {2, "Z-coordinate", "Coordinate", 2},
    {2, "X-velocity", "Velocity", 7},        {2, "Y-velocity", "Velocity", 7},
    {2, "Z-velocity", "Velocity", 7},        {2, "Pressure", "Stress", 5},
    {2, "Density", "Density", 4},            {2, "Temperature", "Temperature", 8},
};

// The series of one kind with its columns; its ids are added per command.
void create_series(const std::string& path, const Column* columns, int count, bool fresh) {
  // Deleting comes before creating, so a new run does not add to an old file. A continued run
  // skips this because register_series goes on with the existing file.
  if (fresh) bin_out_delete_(path.c_str());
  const std::string units = std::string(trim_right(keyword::unit_system_name()));
  bin_out_create_(path.c_str(), units.c_str());
  for (int k = 0; k < count; ++k) {
    const std::string unit = columns[k].unit == 0 ? std::string("-") : trimmed_unit(columns[k].unit);
    bin_out_add_attribute_(path.c_str(), columns[k].type, columns[k].name, columns[k].quantity, unit.c_str());
  }
}

std::string display_title(const init_mesh::Records& rec, int i) {
  std::string title;
  int32_t nonblank = 0;
  set_title(rec.text(i, kTitle), title, nonblank, kTitle);
  return std::string(trim_right(title_adjust(title, rec.i(i, 1), kTitle)));
}

// Registers both series from the command records; a fresh run removes old
// files first, a continued run goes on with files that match.
void register_series(bool fresh) {
  const init_mesh::Records rec(kKeyword);
  const auto ipath = db_segment(ip_sensor_ipath);
  // Indexed by kind, 1 or 2, so slot 0 stays unused. It makes the first command of a kind create
  // the series, while later ones just add their id to it.
  bool made[3] = {false, false, false};
  for (int i = 1; i <= rec.count && int64_t{kWords} * i <= ipath.count; ++i) {
    const int kind = ipath(int64_t{kWords} * (i - 1) + 2);
    if (kind != 1 && kind != 2) continue;
    const std::string path = series_path(kind == 1 ? kFeFile : kGasFile);
    if (!made[kind]) {
      create_series(path, kind == 1 ? kFe : kGas, kind == 1 ? kFeColumns : kGasColumns, fresh);
      made[kind] = true;
    }
    bin_out_set_id_name_(path.c_str(), "Sensor");
    bin_out_add_id_(path.c_str(), ipath(int64_t{kWords} * (i - 1) + 1), display_title(rec, i).c_str());
  }
  // Resuming waits until the loop has added the ids of the commands, so that the series is
  // described in full before it is matched with the file.
  if (!fresh)
    for (int kind : {1, 2}) {
      if (!made[kind]) continue;
      int32_t status = 0;
      bin_out_resume_(series_path(kind == 1 ? kFeFile : kGasFile).c_str(), status);
    }
}

// Outside measure of parametric coordinates (1 on a hexahedron's boundary).
double outside(const double* p, int family) {
  switch (family) {
    case 1: case 3: case 5:
      // Four coordinates that lie between 0 and 1 inside the element. The result is at most 0
      // inside and grows outside: (0.25, 0.25, 0.25, 0.25) gives -0.25, and (1.2, -0.2, 0, 0)
      // gives 0.2.
      return std::max({p[0] - 1, p[1] - 1, p[2] - 1, p[3] - 1, -std::min({p[0], p[1], p[2], p[3]})});
    case 2: case 4: case 6:
      // Here the centre gives 0 and the boundary 1, so values from this case are on another scale
      // than those of the two other cases, where the boundary is 0.
      return std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    case 7: case 8: case 9:
      // Three coordinates between 0 and 1 across the triangle and a fourth from -1 to 1 along the
      // element; the worst excess counts.
      return std::max({p[0] - 1, p[1] - 1, p[2] - 1, -std::min({p[0], p[1], p[2]}), std::abs(p[3]) - 1});
    default:
      return 1e20;
  }
}

struct Host {
  int element = 0, family = 0, face = 0;
};

// The element of the part hosting p: the nearest face's element by distance
// and outside measure, an exterior candidate preferred when about as near.
Host locate_on_faces(const double* p, int part, const std::vector<int>& marks) {
  const int faces = iglobal(w::face_count);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const auto ext = db_segment(ip_face_ext);
  // D and O belong to the best candidate of any face, De and Oe to the best one with a nonzero
  // exterior flag. The two are tracked apart and compared after the loop.
  double D = 1e20, O = 1e20, De = 1e20, Oe = 1e20;
  Host general, exterior;
  for (int f = 1; f <= faces && f <= f2.count && f <= ext.count; ++f) {
    const int type = face_type(f);
    // Faces of other types get 0 corners and pass without the node test below.
    const int corners = (type == 1 || type == 3 || type == 5) ? 3 : (type == 2 || type == 4 || type == 6) ? 4 : 0;
    if (corners > 0) {
      int32_t nodes[16];
      get_face_nodes(f, nodes);
      bool inside = true;
      for (int k = 0; k < corners; ++k)
        inside = inside && nodes[k] >= 1 && static_cast<size_t>(nodes[k]) <= marks.size() && marks[nodes[k] - 1] != 0;
      // One unmarked corner is enough to drop the face, which keeps the costlier distance and
      // parametric searches to faces lying on the part.
      if (!inside) continue;
    }
    const int one[1] = {f};
    double d = 1e20, none[3] = {0, 0, 0};
    int nearest = 0;
    // The list holds a single face, so d is the distance to face f itself and not to the nearest
    // of several.
    distance_to_surface(p, one, 1, d, 1, 0, 0, none, nearest);
    // The ten percent of slack lets near ties through, so that the outside measure can decide
    // between them. With D = 2.0 a face at 2.1 is still examined, one at 2.3 is not.
    if (d > 1.1 * D) continue;
    // f2 gives the position k of the face's first element and family pair in f3. For k = 5 the
    // pair is in words 9 and 10, and the element on the other side is in words 11 and 12.
    const int64_t k = f2(f);
    if (k < 1 || 2 * k > f3.count) continue;
    int e = f3(2 * k - 1), fam = f3(2 * k);
    if (element_pid(e, fam) != part) {
      // An exterior face has no second element to turn to, and the bounds test keeps the second
      // pair inside the segment.
      if (ext(f) == 1 || 2 * k + 2 > f3.count) continue;
      e = f3(2 * k + 1), fam = f3(2 * k + 2);
    }
    if (e < 1 || fam < 1 || fam > 9) continue;
    double xi[4] = {};
    solid_parametric_location(e, fam, p, xi);
    const double o = outside(xi, fam);
    if (ext(f) != 0 && (d < De || o < Oe)) exterior = {e, fam, f}, De = d, Oe = o;
    // Either being clearly nearer or being less far outside is enough to take over. With D = 1.0,
    // a face at 0.95 needs a smaller o, while one at 0.85 wins whatever its o is.
    if (d < 0.9 * D || o < O) general = {e, fam, f}, D = d, O = o;
  }
  // With D = 1.0 an exterior candidate at 1.08 is returned and one at 1.15 is not. If nothing
  // qualified, element stays 0 and the caller reports the error.
  if (exterior.element != 0 && De <= 1.1 * D) return exterior;
  return general;
}

// Reads the words stored by the second set-up pass: element, family, integration point and face
// from iw, parametric coordinates from rw + 3. The row has to arrive zeroed, because the nodal
// sums are added into it and columns without a value are left alone.
void sample_fe(double relative, const int32_t* iw, const double* rw, double* row) {
  const int e = iw[1], fam = iw[2], q = iw[3], face = iw[4];
  row[0] = relative;
  double shape[64] = {}, geo[64] = {};
  element_sfun(rw + 3, fam, shape);
  element_sfun_geo(rw + 3, fam, geo);
  int32_t nodes[64] = {};
  element_nodes(e, fam, nodes);
  const double* x = db_segment(ip_node_coord).data();
  const double* x0 = db_segment(ip_node_ini_coord).data();
  const double* v = db_segment(ip_node_velo).data();
  // The node list is cleared beforehand and ends at its first zero. Node numbers start at 1, so
  // node 5 has its coordinates at offsets 12 to 14.
  for (int k = 0; k < 64 && nodes[k] != 0; ++k) {
    const int64_t b = 3LL * (nodes[k] - 1);
    for (int c = 0; c < 3; ++c) {
      row[1 + c] += shape[k] * x[b + c];
      row[4 + c] += shape[k] * x[b + c] - shape[k] * x0[b + c];
      row[7 + c] += geo[k] * v[b + c];
    }
  }
  // A failed element, or a sensor without an integration point, keeps zeros in the stress, strain
  // and temperature columns, while its position and velocity are still reported.
  if (element_fail(e, fam) == 0 && q != 0) {
    const int type = element_mat_type(e, fam);
    // Position 0 stands for a material without a temperature in its history, and the column then
    // stays 0. Types outside 1 to 100 are not looked up.
    const int at = type >= 1 && type <= 100 ? location_of_temperature(type) : 0;
    if (at != 0) get_history_variable(e, fam, q, at, row[13]);
    double s[6] = {};
    get_stress_tensor_global(e, fam, q, s);
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    row[11] = -m;
    // Equivalent stress from the deviator, with the shear terms counted twice for symmetry.
    // Uniaxial tension of 300 gives m = 100, squares of 200, 100 and 100 that sum to 60000, and
    // sqrt(1.5 * 60000) = 300; the pressure column gets -100.
    row[10] = std::sqrt(1.5 * ((s[0] - m) * (s[0] - m) + (s[1] - m) * (s[1] - m) + (s[2] - m) * (s[2] - m) +
                               2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
    row[12] = plastic_strain_level(e, fam, q);
  }
  const int64_t faces = iglobal(w::face_count);
  const auto val = db_segment(ip_face_val);
  // The face values lie in blocks of one value per face, and three of these blocks are summed.
  // With 100 faces, face 7 reads words 7, 607 and 907, which is why ten full blocks are required.
  // Face 0 leaves the column at 0.
  if (face != 0 && face <= faces && val.count >= 10 * faces)
    row[14] = static_cast<double>(val(face) + val(6 * faces + face) + val(9 * faces + face));
}

// Any early return leaves a row of zeros behind the relative position, so a point off the grid
// still takes its place in the table.
void sample_gas(double relative, const double* rw, double* row) {
  row[0] = relative;
  const auto idata = db_segment(ip_cfd_idata);
  const auto rdata = db_segment(ip_cfd_rdata);
  if (idata.count < 4 || rdata.count < 17) return;
  const int n[3] = {idata(2), idata(3), idata(4)};
  if (n[0] < 1 || n[1] < 1 || n[2] < 1) return;
  int cell[3];
  for (int a = 0; a < 3; ++a) {
    const double lo = rdata(12 + a), hi = rdata(15 + a);
    const double d = (hi - lo) / n[a];
    // A direction of zero extent gives -1, which the next test refuses; written as a negation,
    // that test refuses NaN too. For lo = 0, hi = 10 and 5 cells, a coordinate of 7 gives t = 3.5
    // and cell 3.
    const double t = d != 0.0 ? (rw[a] - lo) / d : -1.0;
    if (!(t > -1.0 && t < n[a])) return;
    cell[a] = static_cast<int>(t);
    if (cell[a] < 0 || cell[a] + 1 > n[a]) return;
  }
  const int64_t cells = int64_t{n[0]} * n[1] * n[2];
  // Zero-based cell number with the first direction running fastest. For a 4 x 3 x 2 grid, cell
  // (1, 2, 1) gives 1 + 4 * (2 + 3 * 1) = 21. The segments count from 1, hence the L + 1 below.
  const int64_t L = cell[0] + int64_t{n[0]} * (cell[1] + int64_t{n[1]} * cell[2]);
  const auto pres = db_segment(ip_cfd_pres), dens = db_segment(ip_cfd_densg), velo = db_segment(ip_cfd_velo);
  const auto enrg = db_segment(ip_cfd_enrg), prop = db_segment(ip_cfd_prop);
  if (pres.count < cells || dens.count < cells || velo.count < 4 * cells || enrg.count < cells || prop.count < 13 * cells)
    return;
  std::copy(rw, rw + 3, row + 1);
  // Velocity is stored as four words per cell, of which the first three are read: words 85 to 87
  // for L = 21.
  for (int c = 0; c < 3; ++c) row[4 + c] = velo(4 * L + c + 1);
  // Written as the difference from a reference value held with the grid's reals.
  row[7] = static_cast<double>(pres(L + 1)) - static_cast<double>(rdata(9));
  const double rho = dens(L + 1);
  row[8] = rho;
  // Unlike velocity, these properties lie in blocks of one value per cell, and this one is in the
  // thirteenth block.
  const double c13 = prop(12 * cells + L + 1);
  row[9] = rho * c13 != 0.0 ? static_cast<double>(enrg(L + 1)) / (rho * c13) : 0.0;
}

}  // namespace

void init_output_sensor_path(std::int32_t& sensors, std::int32_t pass) {
  using init_mesh::lab;
  const init_mesh::Records rec(kKeyword);
  const int n = rec.count;
  if (n <= 0) return;
  if (pass == 1) {
    sensors = 0;
    // A negative count adds nothing, so it cannot shrink the total that sizes the segments.
    for (int i = 1; i <= n; ++i) sensors += std::max(0, rec.i(i, 4));
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
        if (rec.i(i, 1) == rec.i(j, 1)) error1(kKeyword, j, 1, 1, 208, 1, rec.i(j, 1), 0, 0);
    return;
  }
  write_iinfo("[ OUTPUT SENSOR PATH ]", 0, 22, 0);
  write_blank();
  auto ipath = init_mesh::size_segment(ip_sensor_ipath, int64_t{kWords} * n);
  auto idata = init_mesh::size_segment(ip_sensor_path_idata, int64_t{kWords} * std::max(sensors, 1));
  auto rdata = init_mesh::size_segment(ip_sensor_path_rdata, int64_t{kWords} * std::max(sensors, 1));
  // On entry to the second pass sensors holds the total of the first. It is kept as the limit and
  // counted up again from 0, so that it serves as the offset of the current command.
  const int32_t capacity = sensors;
  sensors = 0;
  const int nodes = iglobal(w::node_count);
  for (int i = 1; i <= n; ++i) {
    const int id = rec.i(i, 1), path = rec.i(i, 3), count = rec.i(i, 4), transform = rec.i(i, 5);
    int kind = rec.i(i, 2);
    std::string title;
    int32_t nonblank = 0;
    set_title(rec.text(i, kTitle), title, nonblank, kTitle);
    if (count < 2) error1(kKeyword, i, 1, 4, 202, 1, count, 0, 0);
    if (path_u2i(path) == 0) error1(kKeyword, i, 1, 3, 244, 1, path, 0, 0);
    if (sensors + count > capacity) error1(kKeyword, i, 1, 4, 202, 1, count, 0, 0);
    write_cinfo(lab("  TITLE"), title, 30, 80);
    write_iinfo(lab("  Command ID"), id, 30, 1);
    int32_t* cw = ipath.data() + int64_t{kWords} * (i - 1);
    std::vector<double> points(3 * static_cast<size_t>(count));
    for (int k = 1; k <= count; ++k) {
      // Five sensors lie at 0, 0.25, 0.5, 0.75 and 1. The divisor is why a command needs at least
      // two sensors. The writer repeats this single-precision expression, so the reported
      // positions match the placed ones.
      const float s = static_cast<float>(k - 1) / static_cast<float>(count - 1);
      path_coordinate(path, static_cast<double>(s), 1, &points[3 * static_cast<size_t>(k - 1)]);
    }
    if (kind > 0) {
      int32_t nid = 0, eid = 0, pid = 0;
      if (transform != 0) keyword::include_transform_id_off(nid, eid, pid, transform);
      // The offset of the include transform goes on before the lookup, so the echo and the error
      // message show the shifted part id.
      kind += pid;
      const int part = part_u2i(kind, 0);
      if (part == 0) error1(kKeyword, i, 1, 2, 1, 1, kind, 0, 0);
      write_cinfo(lab("  Sensor type"), "finite element", 30, 14);
      write_iinfo(lab("  Part ID"), kind, 30, 1);
      // First and last sensor are one-based and inclusive: commands with 5 and 3 sensors get 1 to
      // 5 and 6 to 8. The writer finds its records through these two words.
      cw[0] = id, cw[1] = 1, cw[2] = part, cw[3] = sensors + 1, cw[4] = sensors + count;
      std::vector<int> marks(static_cast<size_t>(std::max(nodes, 1)), 0);
      mark_nodes_in_part(kind, marks.data());
      for (int k = 1; k <= count; ++k) {
        const double* p = &points[3 * static_cast<size_t>(k - 1)];
        Host h = locate_on_faces(p, part, marks);
        if (h.element == 0) error1(kKeyword, i, 1, 2, 194, 1, id, 0, 0);
        int32_t* iw = idata.data() + int64_t{kWords} * (sensors + k - 1);
        double* rw = rdata.data() + int64_t{kWords} * (sensors + k - 1);
        double xi[4] = {};
        // Solved again for the chosen host, since the search returns the element, family and face
        // but not the coordinates.
        solid_parametric_location(h.element, h.family, p, xi);
        iw[1] = h.element, iw[2] = h.family, iw[3] = nearest_integration_point(h.element, h.family, p);
        iw[4] = hex_exterior_face(h.element, h.family, xi);
        std::copy(p, p + 3, rw);
        // These coordinates stay fixed for the run, so the sensor moves with the material of its
        // element.
        std::copy(xi, xi + 4, rw + 3);
      }
    } else if (kind == -10) {
      write_cinfo(lab("  Sensor type"), "CFD", 30, 3);
      cw[0] = id, cw[1] = 2, cw[2] = 0, cw[3] = sensors + 1, cw[4] = sensors + count;
      for (int k = 1; k <= count; ++k)
        std::copy_n(&points[3 * static_cast<size_t>(k - 1)], 3, rdata.data() + int64_t{kWords} * (sensors + k - 1));
    } else {
      error1(kKeyword, i, 1, 2, 123, 1, kind, 0, 0);
    }
    write_iinfo(lab("  Path ID"), path, 30, 1);
    write_iinfo(lab("  Number of sensors"), count, 30, 1);
    write_blank();
    write_cinfo(lab("  Initial coordinates:"), "", 30, 0);
    for (int k = 1; k <= count; ++k) {
      const double* p = &points[3 * static_cast<size_t>(k - 1)];
      const std::string line = fortran_write("(i6,3e10.3)", k, p[0], p[1], p[2]) + "\n";
      write_rawinfo(line, static_cast<int32_t>(line.size()));
    }
    write_blank();
    sensors += count;
  }
  // Comes last because registration reads the kinds and ids that the loop has just stored.
  register_series(true);
}

void write_output_sensor_path() {
  const int n = ip_pointer_count(kKeyword);
  if (n <= 0) return;
  const auto ipath = db_segment(ip_sensor_ipath);
  const auto idata = db_segment(ip_sensor_path_idata);
  const auto rdata = db_segment(ip_sensor_path_rdata);
  if (ipath.count < int64_t{kWords} * n) return;
  const std::string fe_path = series_path(kFeFile), gas_path = series_path(kGasFile);
  // A continued run did not run the set-up: its series are registered again.
  bool any_fe = false, any_gas = false;
  for (int i = 0; i < n; ++i) {
    any_fe = any_fe || ipath(int64_t{kWords} * i + 2) == 1;
    any_gas = any_gas || ipath(int64_t{kWords} * i + 2) == 2;
  }
  if ((any_fe && !bin_out_registered(fe_path.c_str())) || (any_gas && !bin_out_registered(gas_path.c_str())))
    register_series(false);
  const double time = rglobal(w::time);
  std::vector<double> table;
  for (int kind : {1, 2}) {
    if (kind == 2 && iglobal(w::gas_grid) == 0) break;
    const std::string& path = kind == 1 ? fe_path : gas_path;
    const int columns = kind == 1 ? kFeColumns : kGasColumns;
    bool begun = false;
    for (int i = 0; i < n; ++i) {
      const int32_t* cw = ipath.data() + int64_t{kWords} * i;
      if (cw[1] != kind) continue;
      const int first = cw[3], last = cw[4], count = last - first + 1;
      // The last record of the command has to fit both sensor segments, and fewer than two sensors
      // would make the relative position divide by zero.
      if (first < 1 || count < 2 || int64_t{kWords} * last > idata.count || int64_t{kWords} * last > rdata.count)
        continue;
      // Opened at the first command that has data and closed below just when it was opened, so
      // commands of one kind share a time block and an idle series gets no empty one.
      if (!begun) bin_out_begin_time_(path.c_str(), time);
      begun = true;
      // Cleared for each command, as the samplers rely on a zeroed row.
      table.assign(static_cast<size_t>(count) * columns, 0.0);
      for (int j = 0; j < count; ++j) {
        const double relative = static_cast<double>(static_cast<float>(j) / static_cast<float>(count - 1));
        const int64_t at = int64_t{kWords} * (first - 1 + j);
        double* row = table.data() + static_cast<size_t>(j) * columns;
        if (kind == 1) sample_fe(relative, idata.data() + at, rdata.data() + at, row);
        else sample_gas(relative, rdata.data() + at, row);
      }
      bin_out_add_data_(path.c_str(), cw[0], table.data(), columns, count);
    }
    if (begun) bin_out_end_time_(path.c_str());
  }
}

// Runs during static initialisation, so the writer is hooked up even in a continued run that skips
// the set-up.
const bool sensor_path_writer_registered = [] {
  ascii_row_writers().write_output_sensor_path = write_output_sensor_path;
  return true;
}();

}  // namespace korvane
