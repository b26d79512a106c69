// Gas-map files: the whole gas grid state, written with every restart deck,
// and mapped at set-up onto the grid of a later run (any position, extent
// or cell size) from the *INCLUDE_BINARY files that hold one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "io/seqrec_writer.h"
#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/deck/keyword.h"
#include "solver/report/error.h"
#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {

// Saves the gas grid's arrays to a file and later averages them onto a grid that may differ in
// place, extent and cell size. Writer and reader share one fixed record sequence: version, counts
// with mirror flags, box, eight explosive values, then the cell arrays, so a change to one side
// needs the same change in the other. At set-up each unused binary include is first probed by its
// header, then read whole into a GasMap and sampled at points spread over every new cell. The
// samples are blended into the live arrays in include order, so a later map works on what an
// earlier one left.
constexpr int kGasMapSlot = 88;
constexpr int32_t kVersion = 105;

// The number of property values per cell depends on the file version, and the record length check
// in Records::read relies on it: 1000 cells of version 104 need a record of 10000 floats, of
// version 105 one of 13000.
int planes_of(int32_t version) { return version == 105 ? 13 : (version == 104 ? 10 : 8); }

// One gas-map file read whole.
struct GasMap {
  int32_t version = 0;
  int32_t n[3] = {0, 0, 0}, mirror[3] = {0, 0, 0};
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  float explosive[8] = {};
  int64_t cells = 0;
  // Cells run with the first axis fastest. velo holds four floats per cell side by side, while
  // prop holds one whole plane of cells after another.
  std::vector<float> eta, dens, enrg, ohm, velo, prop, tdet, pres;
};

// Sequential records of a file: each framed by its length before and after.
class Records {
 public:
  explicit Records(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in_); }
  // The stored length must equal the expected byte count exactly, which is how a file of another
  // kind or a cut one is told apart: six int32 values need a length of 24 before and after the
  // data. After a false result the stream stands somewhere inside the record, so reading cannot go
  // on from there.
  template <class T>
  bool read(std::vector<T>& out, int64_t count) {
    int32_t head = 0, tail = 0;
    if (!in_.read(reinterpret_cast<char*>(&head), 4)) return false;
    if (head < 0 || static_cast<int64_t>(head) != count * static_cast<int64_t>(sizeof(T))) return false;
    out.resize(static_cast<size_t>(count));
    if (count > 0 && !in_.read(reinterpret_cast<char*>(out.data()), head)) return false;
    if (!in_.read(reinterpret_cast<char*>(&tail), 4)) return false;
    return tail == head;
  }

 private:
  std::ifstream in_;
};

// The header (version, counts, flags, box) of include file p; false when the
// file holds no gas map. A file that cannot be opened stops the run.
bool read_header(int32_t p, GasMap& m, Records& r) {
  if (!r.ok()) korvane::error0(kBinaryKeyword, p, 1, 1, 138, 1);
  std::vector<int32_t> v;
  // A first record that is not exactly four bytes long means some other binary include; it is
  // passed over without a message.
  if (!r.read(v, 1)) return false;
  m.version = v[0];
  if (m.version < 103 || m.version > 105) return false;
  if (!r.read(v, 6)) return false;
  for (int a = 0; a < 3; ++a) m.n[a] = v[static_cast<size_t>(a)], m.mirror[a] = v[static_cast<size_t>(3 + a)];
  if (m.n[0] < 1 || m.n[1] < 1 || m.n[2] < 1) return false;
  m.cells = int64_t{m.n[0]} * m.n[1] * m.n[2];
  // The cap refuses absurd counts before read_body sizes its vectors from them.
  return m.cells <= 1000000000LL;
}

// Must follow read_header on the same Records, since it goes on at the next record and takes its
// lengths from m.cells and m.version.
bool read_body(int32_t p, GasMap& m, Records& r) {
  std::vector<float> box, e;
  if (!r.read(box, 6) || !r.read(e, 8)) return false;
  double lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
  const int32_t transform = restart::binary_include_transform(p);
  if (transform != 0) {
    keyword::include_transform_coordinate(lo, transform);
    keyword::include_transform_coordinate(hi, transform);
  }
  // A transform such as a rotation can swap the order of the two corners, so low and high are
  // sorted again on each axis; the cell size in the mapping would otherwise turn negative.
  for (int a = 0; a < 3; ++a) m.lo[a] = static_cast<float>(std::min(lo[a], hi[a])), m.hi[a] = static_cast<float>(std::max(lo[a], hi[a]));
  std::copy(e.begin(), e.end(), m.explosive);
  const int64_t n = m.cells;
  return r.read(m.eta, n) && r.read(m.dens, n) && r.read(m.enrg, n) && r.read(m.ohm, n) && r.read(m.velo, 4 * n) &&
         r.read(m.prop, planes_of(m.version) * n) && r.read(m.tdet, n) && r.read(m.pres, n);
}

}  // namespace

void cfd_write_gas_map_bin() {
  const Grid g = grid();
  if (g.cells == 0) return;
  const std::string path = restart::restart_slot_path(kGasMapSlot, iglobal(w::dump_number));
  const auto id = db_segment(ip_cfd_idata);
  const auto rd = db_segment(ip_cfd_rdata);
  const int64_t n = g.cells;
  // A detonated cell's time of -1 is written as 0 (the live array keeps it).
  std::vector<float> tdet(db_segment(ip_cfd_tdet).begin(), db_segment(ip_cfd_tdet).begin() + n);
  for (float& t : tdet)
    if (t == -1.0f) t = 0.0f;
  seqrec::SequentialRecordWriter w;
  if (!w.open(path)) korvane::error_list(522, {path, "the gas-map file cannot be written"});
  const int32_t version = kVersion;
  // The three boundary flags after the counts come back as GasMap::mirror, where a value of 1 lets
  // the mapping reflect the gas about the low side of that axis.
  const int32_t head[6] = {g.n[0], g.n[1], g.n[2], id(iw::bc), id(iw::bc + 1), id(iw::bc + 2)};
  const float box[6] = {g.lo[0], g.lo[1], g.lo[2], g.hi[0], g.hi[1], g.hi[2]};
  bool ok = w.values(&version, 1) && w.values(head, 6) && w.values(box, 6) && w.values(rd.data(), 8);
  ok = ok && w.values(db_segment(ip_cfd_eta).data(), n) && w.values(db_segment(ip_cfd_densg).data(), n) &&
       w.values(db_segment(ip_cfd_enrg).data(), n) && w.values(db_segment(ip_cfd_ohm).data(), n) &&
       w.values(db_segment(ip_cfd_velo).data(), 4 * n) && w.values(db_segment(ip_cfd_prop).data(), 13 * n) &&
       w.values(tdet.data(), n) && w.values(db_segment(ip_cfd_pres).data(), n);
  // close() stands first so that it runs even when a write has already failed, and its own failure
  // counts as well.
  if (!w.close() || !ok) korvane::error_list(522, {path, "the gas-map file cannot be written"});
}

// Works on the live arrays in place, so they must already hold the state that is to remain
// wherever no map reaches.
void cfd_bin_mapping() {
  const Grid g = grid();
  if (g.cells == 0) return;
  const int64_t n = g.cells;
  auto eta = db_segment(ip_cfd_eta), dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg);
  auto ohm = db_segment(ip_cfd_ohm), pres = db_segment(ip_cfd_pres), velo = db_segment(ip_cfd_velo);
  auto prop = db_segment(ip_cfd_prop), tdet = db_segment(ip_cfd_tdet);
  auto rd = db_segment(ip_cfd_rdata);
  for (int32_t p = 1; p <= restart::binary_include_count(); ++p) {
    if (restart::binary_include_used(p)) continue;
    GasMap m;
    {
      // The probe reads the header alone through its own stream; the second Records below starts
      // again at the first byte, because a record cannot be reread.
      Records header(binary_include_path(p));
      if (!read_header(p, m, header)) continue;
    }
    Records r(binary_include_path(p));
    GasMap full;
    if (!read_header(p, full, r) || !read_body(p, full, r)) continue;
    // Marked once the body has been read in full, so a file that fails to read stays unused and
    // changes no cell.
    mark_binary_include_used(p);
    for (int k = 0; k < 8; ++k) rd(k + 1) = full.explosive[k];
    const int P = planes_of(full.version);
    float dold[3];
    int64_t half[3];
    for (int a = 0; a < 3; ++a) {
      dold[a] = (full.hi[a] - full.lo[a]) / static_cast<float>(full.n[a]);
      // Samples to each side of the centre. A new cell of 10 over old cells of 2 gives 2.5,
      // rounded to 3, so 7 samples per axis; equal sizes give 0.5, rounded to 1, so 3 samples; an
      // old cell four times as large gives 0 and the centre alone.
      half[a] = std::lround(0.5f * g.d[a] / dold[a]);
    }
    const double w = 1.0 / (double(2 * half[0] + 1) * (2 * half[1] + 1) * (2 * half[2] + 1));
    std::vector<double> sum(static_cast<size_t>(8 + P));
    for (int64_t k = 1; k <= g.n[2]; ++k)
      for (int64_t j = 1; j <= g.n[1]; ++j)
        for (int64_t i = 1; i <= g.n[0]; ++i) {
          const double X[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
          bool outside = false;
          for (int a = 0; a < 3; ++a) {
            // A mirrored axis doubles the reach of the map: a box from 0 to 100 then covers -100
            // to 100.
            const double lo = full.mirror[a] == 1 ? 2.0 * full.lo[a] - full.hi[a] : full.lo[a];
            outside = outside || X[a] + 0.5 * g.d[a] < lo || X[a] - 0.5 * g.d[a] > full.hi[a];
          }
          if (outside) continue;
          std::fill(sum.begin(), sum.end(), 0.0);
          int64_t count = 0;
          const int64_t c = g.at(i, j, k);
          for (int64_t a = -half[0]; a <= half[0]; ++a)
            for (int64_t b = -half[1]; b <= half[1]; ++b)
              for (int64_t e = -half[2]; e <= half[2]; ++e) {
                const int64_t off[3] = {a, b, e};
                int64_t q[3];
                double sign[3] = {1.0, 1.0, 1.0};
                bool used = true;
                for (int ax = 0; ax < 3; ++ax) {
                  // The samples split the cell evenly and stay inside it: with 3 per axis they lie
                  // at -1/3, 0 and 1/3 of its width from the centre.
                  const double s = X[ax] + static_cast<double>(off[ax]) / (2 * half[ax] + 1) * g.d[ax];
                  const int64_t t = static_cast<int64_t>(std::floor((s - full.lo[ax]) / dold[ax]));
                  // Below a mirror plane the index is reflected, so t = -1 reads old cell 1 and t
                  // = -2 old cell 2, and the velocity component across the plane changes sign.
                  if (t < 0 && full.mirror[ax] == 1) {
                    q[ax] = -t;
                    sign[ax] = -1.0;
                  } else {
                    q[ax] = t + 1;
                  }
                  used = used && q[ax] >= 1 && q[ax] <= full.n[ax];
                }
                if (!used) continue;
                const int64_t o = q[0] + full.n[0] * (q[1] - 1) + int64_t{full.n[0]} * full.n[1] * (q[2] - 1) - 1;
                ++count;
                sum[0] += full.eta[static_cast<size_t>(o)];
                sum[1] += full.dens[static_cast<size_t>(o)];
                sum[2] += full.enrg[static_cast<size_t>(o)];
                sum[3] += full.ohm[static_cast<size_t>(o)];
                sum[4] += full.pres[static_cast<size_t>(o)];
                for (int v = 0; v < 3; ++v) sum[5 + v] += sign[v] * full.velo[static_cast<size_t>(4 * o + v)];
                for (int pl = 0; pl < P; ++pl) sum[static_cast<size_t>(8 + pl)] += full.prop[static_cast<size_t>(pl * full.cells + o)];
                // The detonation time is taken from the centre sample and not averaged; if that
                // sample misses the map, the cell keeps the time it had.
                if (a == 0 && b == 0 && e == 0) tdet(c) = full.tdet[static_cast<size_t>(o)];
              }
          // L is the share of samples that hit the map. With 18 of 27 hits L is 2/3, and each
          // value becomes one third of the old one plus two thirds of the mean over the 18 hits.
          const double L = std::min(static_cast<double>(count) * w, 1.0);
          if (!(L > 0.0)) continue;
          const double m1 = static_cast<double>(std::max<int64_t>(count, 1));
          auto blend = [&](float& f, double s) { f = static_cast<float>(f * (1.0 - L) + (s / m1) * L); };
          blend(eta(c), sum[0]);
          blend(dens(c), sum[1]);
          blend(enrg(c), sum[2]);
          blend(ohm(c), sum[3]);
          blend(pres(c), sum[4]);
          for (int v = 0; v < 3; ++v) blend(velo(4 * (c - 1) + v + 1), sum[static_cast<size_t>(5 + v)]);
          // The grid's planes are n cells apart, the file's full.cells apart. A version 104 file
          // fills planes 1 to 10 and leaves 11 to 13 as they were.
          for (int pl = 0; pl < P; ++pl) blend(prop(pl * n + c), sum[static_cast<size_t>(8 + pl)]);
          // Where the seventh property plane has a positive sum, a time of zero or below is raised
          // to a tiny positive number, so the cell no longer holds exactly 0 or -1.
          if (sum[8 + 6] > 0.0 && tdet(c) < 1e-20f) tdet(c) = 1e-20f;
        }
  }
}

}  // namespace gasgrid
