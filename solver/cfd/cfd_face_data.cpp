// Face data decks: at the end of a run the gas state in front of every
// exterior face of the gas grid's faces whose interaction asks for it
// (pressure, density, temperature, speed of the gas relative to the face)
// goes into the deck _cfd_face_data.k of one *INITIAL_FACE_DATA command; a
// later run that reads the deck puts the four values into the face value
// planes of the faces, where face loads and their functions find them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace {

using namespace gasgrid;

constexpr int32_t kFaceDataCommand = 222;
constexpr int32_t kCannotWrite = 1171;
constexpr int32_t kOverInput = 1172;
constexpr int32_t kNoFace = 14601;  // a line whose nodes make no face

}  // namespace

void cfd_sint_face_data() {
  if (!gas_grid_on()) return;
  const Grid g = grid();
  const auto id = db_segment(ip_cfd_idata);
  const int32_t nlist = id(iw::faces);
  const int64_t nf = iglobal(w::face_count);
  auto ini = db_segment(ip_face_ini_val);
  if (nlist < 1 || nf < 1 || ini.count < 6 * nf) return;
  for (int64_t k = 1; k <= 6 * nf; ++k) ini(k) = 0.0f;
  const auto list = db_segment(ip_cfd_face);
  const auto face1 = db_segment(ip_face_1);
  const auto fext = db_segment(ip_face_ext);
  const auto fnorm = db_segment(ip_face_norm), fcen = db_segment(ip_face_center);
  const auto nvel = db_segment(ip_node_velo);
  const auto pdata = db_segment(ip_cfd_sint_pdata), si = db_segment(ip_cfd_sint_idata);
  const auto block = db_segment(ip_cfd_block);
  const auto pres = db_segment(ip_cfd_pres), dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg);
  const auto gvel = db_segment(ip_cfd_velo), prop = db_segment(ip_cfd_prop);
  const float hmin = g.h();
  auto plane = [&](int b, int32_t f) -> float& { return ini(int64_t{b - 1} * nf + f); };
  auto asks = [&](int32_t f) {
    const int32_t part = face_pid(f);
    if (part < 1 || part > pdata.count) return false;
    const int32_t k = pdata(part);
    return k >= 1 && si(100 * int64_t{k - 1} + 3) != 0;
  };
  // The cell of a point, false outside the grid.
  auto cell_of = [&](const double* x, int64_t& c) {
    int64_t ic[3];
    for (int a = 0; a < 3; ++a) {
      ic[a] = static_cast<int64_t>((x[a] - static_cast<double>(g.lo[a])) / static_cast<double>(g.d[a])) + 1;
      if (x[a] < static_cast<double>(g.lo[a]) - static_cast<double>(g.d[a])) return false;
      if (ic[a] < 1 || ic[a] > g.n[a]) return false;
    }
    c = g.at(ic[0], ic[1], ic[2]);
    return true;
  };
  bool any = false;
  for (int32_t q = 1; q <= nlist; ++q) {
    const int32_t f = list(q);
    if (f < 1 || f > nf || fext(f) == 0 || !asks(f)) continue;
    const int32_t* nodes = face1.data() + 6 * int64_t{f - 1};
    const bool quad = nodes[3] != 0 && nodes[3] != nodes[2];
    double vf[3] = {0.0, 0.0, 0.0};
    for (int m = 0; m < (quad ? 4 : 3); ++m)
      for (int a = 0; a < 3; ++a) vf[a] += nvel(3 * int64_t{nodes[m] - 1} + 1 + a);
    for (double& v : vf) v *= quad ? 0.25 : 0.333;
    double x[3], n[3];
    for (int a = 0; a < 3; ++a) x[a] = fcen(3 * int64_t{f - 1} + 1 + a), n[a] = fnorm(3 * int64_t{f - 1} + 1 + a);
    int64_t c = 0;
    bool found = false;
    for (int tries = 0; tries <= 4 && !found; ++tries) {
      if (!cell_of(x, c)) break;
      if (block(c) == 0 || tries == 4) found = true;
      else
        for (int a = 0; a < 3; ++a) x[a] += 0.5 * static_cast<double>(hmin) * n[a];
    }
    if (!found) continue;
    const double rho = dens(c), cv = prop(12 * g.cells + c);
    double rel = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double d = vf[a] - gvel(4 * (c - 1) + 1 + a);
      rel += d * d;
    }
    plane(1, f) = pres(c);
    plane(2, f) = dens(c);
    plane(3, f) = rho * cv != 0.0 ? static_cast<float>(enrg(c) / (rho * cv)) : 0.0f;
    plane(4, f) = static_cast<float>(std::sqrt(rel));
    any = true;
  }
  if (!any) return;
  std::string deck = "# N1, N2, N3, N4, pressure, density, temperature, relative velocity\n*INITIAL_FACE_DATA\n";
  for (int32_t q = 1; q <= nlist; ++q) {
    const int32_t f = list(q);
    if (f < 1 || f > nf || fext(f) == 0) continue;
    const int32_t* nodes = face1.data() + 6 * int64_t{f - 1};
    int32_t u[4];
    for (int m = 0; m < 4; ++m) u[m] = nodes[m] != 0 ? node_i2u(nodes[m]) : 0;
    deck += korvane::deck_write("(4i10,4e10.3)", u[0], u[1], u[2], u[3], plane(1, f), plane(2, f), plane(3, f),
                                plane(4, f)) +
            "\n";
  }
  deck += "*END\n";
  const std::string path = korvane::output_path("_cfd_face_data.k");
  auto fail = [&](int32_t message) {
    korvane::error2(kFaceDataCommand, 1, 0, 0, message, 1, path, 1, static_cast<int32_t>(path.size()));
  };
  if (korvane::is_input_deck(path)) fail(kOverInput);
  std::FILE* file = korvane::create_result_file(path, "w");
  if (!file) fail(kCannotWrite);
  const bool written = std::fwrite(deck.data(), 1, deck.size(), file) == deck.size();
  if (std::fclose(file) != 0 || !written) {
    korvane::remove_result_file(path);
    fail(kCannotWrite);
  }
}

// The four values of every record into planes 1 to 4 of the face its
// corner nodes make (a record that makes no face is passed over).
void initial_face_data() {
  const int32_t n = preprocess::records(kFaceDataCommand);
  if (n < 1) return;
  const int64_t nf = iglobal(w::face_count);
  auto ini = db_segment(ip_face_ini_val), val = db_segment(ip_face_val);
  for (int32_t r = 1; r <= n; ++r) {
    int32_t corners[4] = {0, 0, 0, 0};
    for (int m = 0; m < 4; ++m) {
      const int32_t u = preprocess::record_int(kFaceDataCommand, 1 + m, r);
      if (u == 0) continue;
      corners[m] = node_u2i(u, 0);
      if (corners[m] < 1) korvane::error1(kFaceDataCommand, r, 1, 1 + m, 16, 1, u, 0, 0);
    }
    const int32_t f = corners[0] == 0 || nf < 1 ? 0 : corner_nodes_2_face_id(corners, 0);
    if (f < 1 || f > nf) {
      // Said, not dropped in silence: the values of such a line reach no face.
      korvane::warning0(kFaceDataCommand, r, 1, 1, kNoFace);
      continue;
    }
    for (int b = 1; b <= 4; ++b) {
      const float v = static_cast<float>(preprocess::record_real(kFaceDataCommand, b, r));
      if (ini.count >= b * nf) ini(int64_t{b - 1} * nf + f) = v;
      if (val.count >= b * nf) val(int64_t{b - 1} * nf + f) = v;
    }
  }
}
