// Bubble mass control of a gas grid that carries the gas bubble of an
// underwater explosion (*UNDEX_CONTROL): the bubble's mass is summed after
// the couplings of every solver step, and when the bubble has lost mass
// since the last call, the mass and energy the buffers of the cells hold
// (gas that waits in cells the structure closed, work of the structure on
// the gas) go back into the cells that are all bubble, in proportion to
// their density. The buffers are cleared on every call.
#include <string>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {

// A cell belongs to the bubble all through above this products fraction.
constexpr float kWholeBubble = 0.99f;

}  // namespace

void init_cfd_undex_control() {
  using korvane::echo_fields::echo_c;
  using korvane::echo_fields::echo_i;
  using korvane::echo_fields::trimmed;
  using preprocess::record_int;
  using preprocess::records;
  const int32_t n = records(kUndexKeyword);
  if (n == 0) return;
  const std::string raw = preprocess::record_text(kUndexKeyword, 1, 160, 1);
  const int32_t h = raw.find_first_not_of(' ') != std::string::npos ? 1 : 0;
  // One control per grid: a second command would be read by nothing.
  if (n > 1) korvane::error0(kUndexKeyword, 2, 1, 1, 201, 1);
  const int32_t flag = record_int(kUndexKeyword, 2, 1);
  if (flag != 0 && flag != 1) korvane::error0(kUndexKeyword, 1, 1 + h, 2, 171, 1);
  auto id = db_segment(ip_cfd_idata);
  id(iw::undex) = flag;
  if (flag == 1) id(iw::e2c) = 1;
  db_segment(ip_cfd_rdata)(rw::bubble) = 0.0f;
  std::string title;
  int32_t nonblank = 0;
  korvane::set_title(raw, title, nonblank, 160);
  korvane::write_iinfo("[ CFD UNDEX CONTROL ]", 0, 21, 0);
  korvane::write_blank();
  echo_c("  TITLE", trimmed(title));
  echo_i("  Command ID", record_int(kUndexKeyword, 1, 1));
  echo_c("  Bubble mass control", flag == 1 ? "yes" : "no");
  korvane::write_blank();
}

void cfd_undex_control() {
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  if (id(iw::undex) == 0) return;
  const Grid g = grid();
  const int64_t n = g.cells;
  if (n <= 0) {
    rd(rw::bubble) = 0.0f;
    return;
  }
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg);
  auto dbuf = db_segment(ip_cfd_dbuf), ebuf = db_segment(ip_cfd_ebuf);
  const auto w = db_segment(ip_cfd_eta), velo = db_segment(ip_cfd_velo);
  const double M0 = rd(rw::bubble);
  double M = 0.0, Sr = 0.0, Se = 0.0, cleared = 0.0;
  for (int64_t c = 1; c <= n; ++c) {
    M += static_cast<double>(dens(c)) * w(c);
    Sr += static_cast<double>(dbuf(c)) * w(c);
    Se += static_cast<double>(ebuf(c)) * w(c);
    cleared += ebuf(c);
    dbuf(c) = 0.0f;
    ebuf(c) = 0.0f;
  }
  rd(rw::bubble) = static_cast<float>(M);
  const double V = g.volume();
  // What the buffers held had not reached the grid's energy sums; cleared,
  // it leaves the gas for good.
  rglobal(w::gas_handed_energy) -= cleared * V;
  double restored = 0.0;
  if (M0 != 0.0 && M0 - M > 0.0 && M > 0.0) {
    for (int64_t c = 1; c <= n; ++c) {
      if (!(w(c) > kWholeBubble)) continue;
      const double share = dens(c) / M;
      const int64_t b = 4 * (c - 1);
      const double v2 = static_cast<double>(velo(b + 1)) * velo(b + 1) +
                        static_cast<double>(velo(b + 2)) * velo(b + 2) +
                        static_cast<double>(velo(b + 3)) * velo(b + 3);
      const float rho = dens(c), e = enrg(c);
      enrg(c) = static_cast<float>(e + share * Se);
      dens(c) = static_cast<float>(rho + share * Sr);
      restored += (static_cast<double>(enrg(c)) - e + 0.5 * (static_cast<double>(dens(c)) - rho) * v2) * V;
    }
  }
  // The grid's sums hold the returned gas from the engine's next step (the
  // caller hands the engine the new cell state); the engine's buffers are
  // emptied too, or it would hand their gas back once more.
  if (restored != 0.0) cfd_coupling_book_later(restored);
  gpu_cfd_set_buffers_(dbuf.data(), ebuf.data());
}

}  // namespace gasgrid
