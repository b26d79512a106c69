// Restart state readers: the element and node state companions named by
// *INCLUDE_BINARY, the *INITIAL_STATE cards, and the check that every binary
// include was taken by a reader.
#include "solver/elements/element_reference.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/seqrec_reader.h"
#include "solver/particles/particle_list_file.h"
#include "solver/deck/keyword.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/fixed_text.h"
#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/global_words.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace restart {

namespace {

constexpr int32_t kIncludeBinary = 108;
constexpr int32_t kInitialState = 60;
constexpr int kNameWidth = 160;

int32_t include_count() { return std::max(0, ip_pointer_count(kIncludeBinary)); }

// Names lie back to back, 160 characters to a command, with p from 1: p = 2 reads characters 160
// to 319. A segment that does not hold the whole record gives an empty name. Text after a NUL is
// dropped before the blanks are trimmed.
std::string include_name(int32_t p) {
  const auto text = db_segment(ip_ckey, kIncludeBinary);
  const int64_t first = int64_t{p - 1} * kNameWidth;
  if (text.filled < first + kNameWidth) return {};
  std::string name(text.data() + first, kNameWidth);
  if (const std::size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  return std::string(korvane::trim(name));
}

// The test is on the last three characters, in lower case and without a dot. Such names are passed
// over by read_restart_bin and restart_bin_usage alike, so they are neither read here nor reported
// as unused.
bool is_mesh_file(const std::string& name) { return name.size() >= 3 && name.substr(name.size() - 3) == "kbm"; }

// A relative name is looked for beside the deck that holds the command.
std::string resolve(const std::string& name, int32_t p) {
  std::error_code ec;
  if (name.empty() || name[0] == '/' || std::filesystem::exists(name, ec)) return name;
  const auto pos = db_segment(ip_ipos, kIncludeBinary);
  if (3 * int64_t{p} > pos.filled) return name;
  // The first of a command's three position words is the number of its deck in ip_file_list, from
  // 1, where a name takes 200 characters: file 2 lies at characters 200 to 399. When either table
  // is too short the name goes back unchanged.
  const int64_t file = pos(3 * (p - 1) + 1);
  const auto files = db_segment(ip_file_list);
  if (file < 1 || 200 * file > files.filled) return name;
  std::string deck(files.data() + 200 * (file - 1), 200);
  deck.erase(deck.find_last_not_of(' ') + 1);
  const std::filesystem::path beside = std::filesystem::path(deck).parent_path() / name;
  return std::filesystem::exists(beside, ec) ? beside.string() : name;
}

// One flag per binary include, 1 once a reader has taken the file. The segment grows when it is
// too short, and the view is taken after that, so that it describes the grown segment.
db_view<int32_t> usage_flags() {
  const int64_t n = include_count(), have = db_segment(ip_restart_idata).count;
  if (n > have) db_expand_long("ip_restart_idata", 0, n - have, "i");
  return db_segment(ip_restart_idata);
}

// The rest of a damaged file can not be read: the run stops, and so does a
// model check, in which the message alone would not stop.
[[noreturn]] void damaged(const std::string& path, const std::string& what) {
  // Closed before the messages, since stop_code does not come back and the close in
  // read_restart_bin would not be reached.
  seqrec_close_(path.c_str());
  korvane::error_list(522, {path, what});
  korvane::stop_code(1);
}

// How the entries of one include are changed on the way in. Zero in transform or units means no
// change; the offsets are added to the user ids of the file before they are looked up.
struct Conversion {
  int32_t transform = 0, units = 0, node_offset = 0, element_offset = 0;
  double convert(double v, int32_t quantity) const {
    return units == 0 ? v : keyword::convert_between_unit_systems(v, quantity, units);
  }
};

// Solid element arrays a restore writes.
struct SolidTarget {
  db_view<int32_t> pid, inif_flg;
  db_view<double> inivol, ini_fmat, fmat, stress, strain, umat, uinv, rmat, history;
  db_view<int64_t> lochis;
  db_view<float> eint;
};

SolidTarget solid_target(int32_t f) {
  static constexpr db_slot<'i'> pid[10] = DB_FAMILY_SLOTS('i', pid), flg[10] = DB_FAMILY_SLOTS('i', inifmat_flg);
  static constexpr db_slot<'r'> inivol[10] = DB_FAMILY_SLOTS('r', inivol), ini_fmat[10] = DB_FAMILY_SLOTS('r', ini_fmat),
                                fmat[10] = DB_FAMILY_SLOTS('r', fmat), stress[10] = DB_FAMILY_SLOTS('r', stress),
                                strain[10] = DB_FAMILY_SLOTS('r', strain), umat[10] = DB_FAMILY_SLOTS('r', umat),
                                uinv[10] = DB_FAMILY_SLOTS('r', uinv), rmat[10] = DB_FAMILY_SLOTS('r', rmat),
                                history[10] = DB_FAMILY_SLOTS('r', history);
  static constexpr db_slot<'l'> lochis[10] = DB_FAMILY_SLOTS('l', lochis);
  static constexpr db_slot<'s'> eint[10] = DB_FAMILY_SLOTS('s', eint);
  return {db_segment(pid[f]),    db_segment(flg[f]),     db_segment(inivol[f]), db_segment(ini_fmat[f]),
          db_segment(fmat[f]),   db_segment(stress[f]),  db_segment(strain[f]), db_segment(umat[f]),
          db_segment(uinv[f]),   db_segment(rmat[f]),    db_segment(history[f]), db_segment(lochis[f]),
          db_segment(eint[f])};
}

// The record width is found from the size of the segment, not from a constant: 4 parts in 80 reals
// give 20 per part, and part 3 adds to entry 20 * 2 + 12 = 52. With no parts the width is 0 and
// nothing is added.
void add_part_energy(int32_t part, double energy) {
  auto rdata = db_segment(ip_part_rdata);
  // Twelfth real of the part's record.
  const int64_t width = iglobal(w::part_count) > 0 ? rdata.count / iglobal(w::part_count) : 0;
  if (width >= 12 && part >= 1) rdata(width * (part - 1) + 12) += energy;
}

template <class V>
bool room(const V& v, int64_t last) { return last <= v.count; }

}  // namespace

// One integration point of a solid: entry values in file layout (F row by
// row), S state variables given.
void read_restart_ascii_2(int32_t e, int32_t f, int32_t k, int32_t entry_type, double volume, const double* f_rows,
                          const double* stress, const double* strain, const double* state, int32_t nstate,
                          double energy) {
  const int32_t n = kSolidPoints[f];
  if (k < 1 || k > n) return;
  SolidTarget t = solid_target(f);
  // Points are numbered through the whole family from 1. Element 3 with 8 points, k = 2, gives q =
  // 18, whose six stresses are entries 103 to 108.
  const int64_t q = int64_t{e - 1} * n + k;
  if (!room(t.pid, e) || !room(t.inif_flg, e) || !room(t.ini_fmat, 9 * q) || !room(t.fmat, 9 * q) || !room(t.stress, 6 * q) ||
      !room(t.inivol, q) || !room(t.eint, q))
    db_fatal("Error: exceeding pointer array size");
  const int32_t part = t.pid(e);
  const int32_t type = part_mtype(part);
  const int32_t nsv = type >= 1 && type <= 100 ? std::clamp(number_of_state_variables(type), 0, 100) : 0;
  // The store keeps the matrix column by column, so row 1, column 2 of the file, f_rows[1], moves
  // to fc[3]. The decomposition takes the same layout.
  double fc[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) fc[3 * c + r] = f_rows[3 * r + c];
  t.inif_flg(e) = 1;
  t.inivol(q) = volume;
  for (int c = 0; c < 9; ++c) {
    t.ini_fmat(9 * (q - 1) + 1 + c) = fc[c];
    t.fmat(9 * (q - 1) + 1 + c) = fc[c];
  }
  for (int c = 0; c < 6; ++c) t.strain(6 * (q - 1) + 1 + c) = strain[c];
  // Parts of type 4 and 39 keep the stress, rotation and stretch they have; their gradient, strain
  // and volume were still written above.
  if (type != 4 && type != 39) {
    for (int c = 0; c < 6; ++c) t.stress(6 * (q - 1) + 1 + c) = stress[c];
    double r[9], u[6], ui[6];
    polar_decomposition(fc, r, u, ui);
    for (int c = 0; c < 9; ++c) t.rmat(9 * (q - 1) + 1 + c) = r[c];
    // The inverse stretch too: the next strain increment starts from both.
    for (int c = 0; c < 6; ++c) {
      t.umat(6 * (q - 1) + 1 + c) = u[c];
      // The inverse stretch array may be shorter than the others, so it is tested by itself and an
      // entry without room is left out rather than stopping the run.
      if (room(t.uinv, 6 * q)) t.uinv(6 * (q - 1) + 1 + c) = ui[c];
    }
  }
  // State variables are copied when the type in the entry is that of the part, as their number and
  // meaning depend on it. lochis gives the element's first history entry and the points follow nsv
  // apart: start 41, nsv 5, k = 3 gives 51. The shorter side sets the number copied.
  if (entry_type == type && nsv > 0 && e <= t.lochis.count) {
    const int64_t start = t.lochis(e) + int64_t{k - 1} * nsv;
    const int32_t m = std::min(nstate, nsv);
    if (start >= 1 && start - 1 + m <= t.history.count)
      for (int32_t j = 0; j < m; ++j) t.history(start + j) = state[j];
  }
  // A point that already holds energy keeps it, and the part total is not raised again. So a point
  // given twice, say by a file and by a card, adds its non-zero energy once.
  if (t.eint(q) == 0.0f) {
    t.eint(q) = static_cast<float>(energy);
    add_part_energy(part, energy);
  }
}

// One integration point of a shell (family 91 or 92, index within the kind).
void read_restart_shell(int32_t e, int32_t family, int32_t k, int32_t entry_type, const double* stress,
                        const double* strain, const double* state, double thickness, double energy) {
  // Any family but 91 is treated as 92 here, so the caller must have settled the kind. e counts
  // within the triangles or the quads, not within the common shell table.
  const int32_t n = family == 91 ? iglobal(w::shellt_points) : iglobal(w::shellq_points);
  if (k < 1 || k > n) return;
  const bool tri = family == 91;
  auto pid = db_segment(tri ? ip_shellt_pid : ip_shellq_pid);
  auto st = db_segment(tri ? ip_shellt_stress : ip_shellq_stress);
  auto sn = db_segment(tri ? ip_shellt_strain : ip_shellq_strain);
  auto hist = db_segment(tri ? ip_shellt_history : ip_shellq_history);
  auto th = db_segment(tri ? ip_shellt_thick : ip_shellq_thick);
  auto loc = db_segment(tri ? ip_shellt_lochis : ip_shellq_lochis);
  auto ei = db_segment(tri ? ip_shellt_eint : ip_shellq_eint);
  const int64_t q = int64_t{e - 1} * n + k;
  if (!room(pid, e) || !room(st, 6 * q) || !room(sn, 6 * q) || !room(th, q) || !room(ei, q))
    db_fatal("Error: exceeding pointer array size");
  const int32_t part = pid(e);
  const int32_t type = part_mtype(part);
  const int32_t nsv = type >= 1 && type <= 100 ? std::clamp(number_of_state_variables(type), 0, 100) : 0;
  // Unlike the solids, type 4 keeps its strain as well as its stress, and type 39 is not set
  // apart.
  if (type != 4)
    for (int c = 0; c < 6; ++c) {
      st(6 * (q - 1) + 1 + c) = stress[c];
      sn(6 * (q - 1) + 1 + c) = strain[c];
    }
  if (entry_type == type && nsv > 0 && e <= loc.count) {
    const int64_t start = loc(e) + int64_t{k - 1} * nsv;
    const int32_t m = std::min(60, nsv);
    if (start >= 1 && start - 1 + m <= hist.count)
      for (int32_t j = 0; j < m; ++j) hist(start + j) = state[j];
  }
  th(q) = thickness;
  if (ei(q) == 0.0f) {
    ei(q) = static_cast<float>(energy);
    add_part_energy(part, energy);
  }
}

namespace {

// The internal index and family of an entry's element; a mismatch of the
// family stops the run.
int32_t match_element(int32_t uid, int32_t family, int32_t command, int32_t instance) {
  int32_t index = 0, found = 0;
  element_u2i(uid, index, found);
  if (found == 100 && (family == 91 || family == 92)) {
    // Shells are listed in one table; the kind follows from the split tables.
    const auto to_t = db_segment(ip_shell_to_shellt), to_q = db_segment(ip_shell_to_shellq);
    const int32_t tri = index >= 1 && index <= to_t.count ? to_t(index) : 0;
    const int32_t quad = index >= 1 && index <= to_q.count ? to_q(index) : 0;
    // The index handed back counts within the kind, as read_restart_shell needs, not within the
    // common table.
    if (family == 91 && tri > 0) return tri;
    if (family == 92 && quad > 0) return quad;
    // Reached when the asked kind does not fit: found becomes the kind the shell really has, or 0,
    // so that the test below reports it.
    found = tri > 0 ? 91 : quad > 0 ? 92 : 0;
  }
  if (index == 0 || found != family) korvane::error1(command, instance, 1, 1, 98, 1, uid, 0, 0);
  return index;
}

// Reads blocks until the end flag comes up. A block is a kind and a count, then the integers of
// its entries, then their reals, so both arrays are read whole before the first entry is handled.
// The caller must have opened the file and read its leading integer.
void read_state_file(const std::string& path, int32_t p, const Conversion& cv) {
  const char* name = path.c_str();
  auto* reader = seqrec::get_seqrec_object(path);
  // Without a reader object the size is 0, so the length test below refuses the first block.
  const int64_t size = reader ? reader->end_position : 0;
  int32_t end = 0;
  for (;;) {
    int32_t head[2] = {0, 0};
    seqrec_read_int_(name, end, &head[0], 1);
    if (end == 1) break;
    seqrec_read_int_(name, end, &head[1], 1);
    const int32_t kind = head[0], count = head[1];
    if (end == 1) break;
    int32_t ints_per = 4, width = 0, nstate = 0;
    // Widths are the sum of an entry's reals. Solids have volume 1, gradient 9, stress 6, strain
    // 6, the state variables and energy 1: 46 = 23 + 23, 54 = 31 + 23, 83 = 60 + 23. Shells have 6
    // + 6 + 60 + 2 = 74, the last two being thickness and energy.
    switch (kind) {
    case 1000: width = 46, nstate = 23; break;
    case 1001: width = 54, nstate = 31; break;
    case 1003: width = 83, nstate = 60; break;
    case 1101: width = 74, nstate = 60; break;
    case 1002: ints_per = 1, width = 3; break;
    default: damaged(path, "block kind " + std::to_string(kind) + " is not a kind of element or node state");
    }
    // The counted data must fit in the file before anything is allocated.
    const int64_t bytes = int64_t{count} * (4 * ints_per + 8 * width);
    // Ten entries of kind 1000 take 10 * (16 + 368) = 3840 bytes. The product is made in 64 bits,
    // so a huge count can not wrap and pass; zero and negative counts are refused because the
    // sizes below are cast to unsigned.
    if (count < 1 || bytes > size) damaged(path, "block of " + std::to_string(count) + " entries is longer than the file");
    std::vector<int32_t> ints(static_cast<size_t>(count) * static_cast<size_t>(ints_per));
    std::vector<double> reals(static_cast<size_t>(count) * static_cast<size_t>(width));
    seqrec_read_int_(name, end, ints.data(), count * ints_per);
    seqrec_read_double_(name, end, reals.data(), count * width);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t* iv = ints.data() + static_cast<size_t>(i) * ints_per;
      const double* rv = reals.data() + static_cast<size_t>(i) * width;
      if (kind == kNodeBlock) {
        const int32_t n = node_u2i(iv[0] + cv.node_offset, 0);
        if (n == 0) continue;
        double v[3] = {rv[0], rv[1], rv[2]};
        if (cv.transform != 0) keyword::include_transform_vector(v, cv.transform);
        auto velo = db_segment(ip_node_velo);
        if (3LL * n > velo.count) continue;
        int32_t group[1] = {n};
        std::vector<int32_t> list;
        int32_t members = 0;
        // A node in a splitting group passes its velocity to the members of the group, so that
        // they start with the same motion. The list has room for as many entries as there are
        // nodes. Without a group, members stays 0 and the one-entry array is used instead.
        const int32_t g = iglobal(w::split_group_count) > 0 ? node_splitting_group(n) : 0;
        if (g >= 1) {
          list.resize(static_cast<size_t>(std::max(1, iglobal(w::node_count))));
          split_node_2_node_list(n, members, list.data());
        }
        const int32_t* nodes = members > 0 ? list.data() : group;
        for (int32_t m = 0; m < std::max(1, members); ++m)
          if (nodes[m] >= 1 && 3LL * nodes[m] <= velo.count)
            for (int c = 0; c < 3; ++c) velo(3LL * (nodes[m] - 1) + 1 + c) = v[c];
        continue;
      }
      const int32_t uid = iv[0] + cv.element_offset, family = iv[1], k = iv[2], type = iv[3];
      const int32_t e = match_element(uid, family, kIncludeBinary, p);
      if (e == 0) continue;
      if (kind == kShellBlock) {
        double s[6], eps[6], state[60];
        for (int c = 0; c < 6; ++c) s[c] = cv.convert(rv[c], 5), eps[c] = rv[6 + c];
        // ip_his_unit holds 100 quantity codes per type: type 3, j = 0 looks at entry 201. Code 0,
        // a type below 1 or an entry past the table leaves the value unconverted.
        const int32_t unit_base = 100 * (type - 1);
        const auto units = db_segment(ip_his_unit);
        for (int j = 0; j < 60; ++j) {
          const int32_t code = type >= 1 && unit_base + j + 1 <= units.count ? units(unit_base + j + 1) : 0;
          state[j] = code != 0 ? cv.convert(rv[12 + j], code) : rv[12 + j];
        }
        read_restart_shell(e, family, k, type, s, eps, state, cv.convert(rv[72], 2), cv.convert(rv[73], 6));
        continue;
      }
      if (family < 1 || family > 9) korvane::error1(kIncludeBinary, p, 1, 1, 98, 1, uid, 0, 0);
      set_element_restart(e, family);
      double f9[9], s[6], eps[6], state[60];
      for (int c = 0; c < 9; ++c) f9[c] = rv[1 + c];
      if (cv.transform != 0) keyword::include_transform_matrix(f9, cv.transform);
      for (int c = 0; c < 6; ++c) s[c] = cv.convert(rv[10 + c], 5), eps[c] = rv[16 + c];
      const int32_t unit_base = 100 * (type - 1);
      const auto units = db_segment(ip_his_unit);
      for (int j = 0; j < nstate; ++j) {
        const int32_t code = type >= 1 && unit_base + j + 1 <= units.count ? units(unit_base + j + 1) : 0;
        state[j] = code != 0 ? cv.convert(rv[22 + j], code) : rv[22 + j];
      }
      read_restart_ascii_2(e, family, k, type, cv.convert(rv[0], 16), f9, s, eps, state, nstate,
                           cv.convert(rv[width - 1], 6));
    }
    if (end == 1) break;
  }
}

}  // namespace

bool is_binary_include(const std::string& path) {
  std::error_code ec;
  for (int32_t p = 1; p <= include_count(); ++p) {
    const std::string name = include_name(p);
    if (name.empty()) continue;
    const std::string file = resolve(name, p);
    // equivalent compares the files themselves, so two spellings of one path or a link still
    // match. An error, such as a missing file, counts as no match.
    if (std::filesystem::equivalent(file, path, ec) && !ec) return true;
  }
  return false;
}

}  // namespace restart

void read_restart_bin(int32_t selector, int32_t& index) {
  using namespace restart;
  // Particle state files belong to the particle domains, which this build
  // refuses at the set-up; nothing is read for them here.
  if (selector != 1 || index == -1) return;
  // A state file gives its points their deformation gradients.
  if (include_count() > 0) hold_initial_deformation();
  auto flags = usage_flags();
  for (int32_t p = 1; p <= include_count(); ++p) {
    const std::string name = include_name(p);
    if (name.empty() || is_mesh_file(name)) continue;
    Conversion cv;
    cv.transform = preprocess::record_int(kIncludeBinary, 1, p);
    cv.units = preprocess::record_int(kIncludeBinary, 2, p);
    // A file in the model's own units needs no conversion; 0 makes convert hand values back
    // unchanged.
    if (cv.units == iglobal(w::unit_system)) cv.units = 0;
    int32_t pid_off = 0;
    if (cv.transform != 0) keyword::include_transform_id_off(cv.node_offset, cv.element_offset, pid_off, cv.transform);
    const std::string path = resolve(name, p);
    // A device, a pipe or a folder holds no records to read (one could be
    // read forever): refused at the command's line, as a deck of that kind.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
      korvane::error_detail("'" + name + "' is not a regular file");
      korvane::error0(kIncludeBinary, p, 1, 1, 212, 1);
    }
    int32_t status = 0;
    seqrec_open_(path.c_str(), nullptr, 0, status);
    if (status != 0) korvane::error0(kIncludeBinary, p, 1, 1, 138, 1);
    int32_t end = 0, head = 0;
    seqrec_read_int_(path.c_str(), end, &head, 1);
    // A first integer of 1 marks the files read here. Others are closed with their flag untouched,
    // which leaves them to a different reader or to the report of restart_bin_usage.
    if (head == 1) {
      flags(p) = 1;
      if (end == 0) read_state_file(path, p, cv);
    }
    seqrec_close_(path.c_str());
  }
}

std::string binary_include_path(int32_t p) {
  using namespace restart;
  const std::string name = include_name(p);
  return name.empty() ? name : resolve(name, p);
}

void mark_binary_include_used(int32_t p) {
  auto flags = restart::usage_flags();
  if (p >= 1 && p <= flags.count) flags(p) = 1;
}

namespace restart {

int32_t binary_include_count() { return include_count(); }

int32_t binary_include_transform(int32_t p) { return preprocess::record_int(kIncludeBinary, 1, p); }

bool binary_include_used(int32_t p) {
  const auto flags = usage_flags();
  return p >= 1 && p <= flags.count && flags(p) == 1;
}

}  // namespace restart

// Has to run after the readers, since an include without its flag is reported as an error here.
void restart_bin_usage() {
  using namespace restart;
  const auto flags = usage_flags();
  for (int32_t p = 1; p <= include_count(); ++p) {
    const std::string name = include_name(p);
    if (name.empty() || is_mesh_file(name) || (p <= flags.count && flags(p) == 1)) continue;
    // A model check leaves the particle domains out (unless asked to keep
    // them): their restart files (versions 11 to 18 first) and list files
    // are read by the run alone.
    if (iglobal(w::model_check) != 0 && iglobal(w::model_check_bit3) == 0) {
      const std::string path = resolve(name, p);
      int32_t status = 0, end = 0, head = 0;
      seqrec_open_(path.c_str(), nullptr, 0, status);
      if (status == 0) seqrec_read_int_(path.c_str(), end, &head, 1);
      seqrec_close_(path.c_str());
      // A file that fails to open gets no exemption and falls through to the error.
      if (status == 0 && ((head >= 11 && head <= 18) || head == particle_list::kTag)) continue;
    }
    // Named at the command's line, with the file as the deck wrote it.
    korvane::error_detail("'" + name + "'");
    korvane::error0(kIncludeBinary, p, 1, 1, 523, 1);
  }
}

// Cards carry the same 46 reals as an entry of block kind 1000, but no unit conversion is applied
// and ids are taken without an offset. The gradient is transformed, as for a file, before the
// point goes through read_restart_ascii_2.
void read_restart_ascii() {
  using namespace restart;
  const int32_t n = preprocess::records(kInitialState);
  if (n > 0) hold_initial_deformation();
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t uid = preprocess::record_int(kInitialState, 1, i);
    const int32_t family = preprocess::record_int(kInitialState, 2, i);
    const int32_t k = preprocess::record_int(kInitialState, 3, i);
    const int32_t type = preprocess::record_int(kInitialState, 4, i);
    const int32_t transform = preprocess::record_int(kInitialState, 5, i);
    double r[46];
    for (int j = 0; j < 46; ++j) r[j] = preprocess::record_real(kInitialState, j + 1, i);
    double f9[9];
    for (int c = 0; c < 9; ++c) f9[c] = r[1 + c];
    if (transform != 0) keyword::include_transform_matrix(f9, transform);
    const int32_t e = match_element(uid, family, kInitialState, i);
    // Cards serve solids: families 91 and 92 can pass match_element but are dropped here.
    if (e == 0 || family < 1 || family > 9) continue;
    read_restart_ascii_2(e, family, k, type, r[0], f9, r + 10, r + 16, r + 22, 23, r[45]);
  }
}
