// Particle files: the particle list files and particle restart files named
// by *INCLUDE_BINARY (counted while the domain is sized, then read into the
// room the sizing left at the end of each particle block), and the particle
// restart file that every restart output writes beside its deck.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/seqrec_reader.h"
#include "io/seqrec_writer.h"
#include "solver/deck/keyword.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/particles/particle_list_file.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/restart/restart.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"

namespace pdomain {

namespace {

// An error counts as size 0, which makes read_values refuse every record that is not empty.
int64_t file_bytes(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

// Opens the file of *INCLUDE_BINARY record g; 138 when it cannot be opened.
std::string open_include(int32_t g) {
  const std::string path = binary_include_path(g);
  if (path.empty()) return path;
  int32_t status = 0;
  seqrec_open_(path.c_str(), nullptr, 0, status);
  if (status != 0) stop(kIncludeBinary, g, 1, 1, 138);
  return path;
}

// Reads the leading integer of an opened file. The callers use it to tell list files from restart
// files.
int32_t first_int(const std::string& path, int32_t& end) {
  int32_t v = 0;
  end = 0;
  seqrec_read_int_(path.c_str(), end, &v, 1);
  return v;
}

// Names ending in kbm are passed over by the three readers below before the file is opened.
bool mesh_file(const std::string& name) { return name.size() >= 3 && name.substr(name.size() - 3) == "kbm"; }

// A damaged particle file: the file and the fault, then the stop.
[[noreturn]] void damaged(int32_t g, const std::string& path, const std::string& what) {
  // The file is closed first because the stop does not return. Callers rely on that and carry on
  // after the call without a further test.
  seqrec_close_(path.c_str());
  korvane::error_list(969, {"*INCLUDE_BINARY " + std::to_string(g) + ": " + path, what});
  korvane::stop_code(1);
}

// Reads n values into v after checking that they can lie in the file.
template <class T>
void read_values(const std::string& path, int32_t g, std::vector<T>& v, int64_t n, int64_t bytes) {
  // The test comes before the allocation, so a corrupt count cannot request a huge vector. It
  // compares with the size of the whole file, not with what is left of it, so it is an upper limit
  // only.
  if (n < 0 || n * static_cast<int64_t>(sizeof(T)) > bytes) damaged(g, path, "a record is longer than the file");
  v.assign(static_cast<size_t>(n), T{});
  int32_t end = 0;
  if (n == 0) {
    // A count of 0 is an empty record of the file.
    seqrec_read_int_(path.c_str(), end, nullptr, 0);
    return;
  }
  int64_t done = 0;
  while (done < n) {
    // The reader takes a 32-bit count, so long records are read in pieces of at most 268435456
    // values: 300000000 values take one full piece and one of 31564544.
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, 1 << 28));
    if constexpr (sizeof(T) == 8) seqrec_read_double_(path.c_str(), end, v.data() + done, part);
    else if constexpr (std::is_same_v<T, float>) seqrec_read_float_(path.c_str(), end, v.data() + done, part);
    else if constexpr (std::is_same_v<T, char>) seqrec_read_char_(path.c_str(), end, v.data() + done, part);
    else seqrec_read_int_(path.c_str(), end, v.data() + done, part);
    done += part;
  }
}

}  // namespace

// Runs over all list files in include order. With mode 2 it fills the arrays, which must have room
// for the total over all files; with any other mode it only counts and leaves the arrays
// untouched, so a counting call has to come first.
void particle_sph_read_list(int32_t mode, int32_t& n, int32_t* ids, float* spacing, float* x, float* y, float* z) {
  n = 0;
  int64_t m = 0;
  for (int32_t g = 1; g <= count(kIncludeBinary); ++g) {
    const std::string name = binary_include_path(g);
    if (name.empty() || mesh_file(name)) continue;
    const std::string path = open_include(g);
    int32_t end = 0;
    // Another tag is no fault, since the include may be a restart file that particle_restart_query
    // picks up. It is closed without being marked as used.
    if (first_int(path, end) != particle_list::kTag) {
      seqrec_close_(path.c_str());
      continue;
    }
    mark_binary_include_used(g);
    particle_list::Contents list;
    std::string fault;
    if (!particle_list::read_after_tag(path, file_bytes(path), mode == 2, list, fault)) damaged(g, path, fault);
    const int64_t k = list.n;
    // The sum is formed in 64 bits and held to 2000000000, so that the 32-bit count returned to
    // the caller cannot overflow.
    if (m + k > 2000000000) damaged(g, path, "the particle count " + std::to_string(k) + " does not fit the file");
    n = static_cast<int32_t>(m + k);
    if (mode == 2 && k >= 1) {
      int32_t t = ival(kIncludeBinary, 1, g), mid = 0, gid = 0;
      keyword::include_transform_id_off2(mid, gid, t);
      const std::vector<float>& xyz = list.xyz;
      for (int64_t i = 0; i < k; ++i) {
        ids[m + i] = list.ids[static_cast<size_t>(i)] + gid;
        // The transform works in double precision on a copy, and the result is rounded to float
        // only when it is stored.
        double p[3] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
        keyword::include_transform_coordinate(p, t);
        x[m + i] = static_cast<float>(p[0]), y[m + i] = static_cast<float>(p[1]), z[m + i] = static_cast<float>(p[2]);
        double d = list.sizes[static_cast<size_t>(i)];
        keyword::include_transform_radius(d, t);
        spacing[m + i] = static_cast<float>(d);
      }
    }
    // The next file continues behind this one: after a file of 100 particles the following one
    // starts at index 100.
    m += k;
    seqrec_close_(path.c_str());
  }
  n = static_cast<int32_t>(m);
}

// Adds up the counts of all restart files so that the domain can be sized before
// particle_read_restart_bin_1 fills it. The flag ends as the record number of the last such file,
// or stays -1 when there is none.
void particle_restart_query(Tables& t) {
  t.restart_flag = -1;
  for (int k = 0; k < 4; ++k) t.restart_counts[k] = 0;
  t.imported_subdomains = t.imported_records = 0;
  for (int32_t g = 1; g <= count(kIncludeBinary); ++g) {
    const std::string name = binary_include_path(g);
    if (name.empty() || mesh_file(name)) continue;
    const std::string path = open_include(g);
    int32_t end = 0;
    const int32_t version = first_int(path, end);
    // Values outside 11 to 18 mark a file of another kind, which is skipped. Versions 11 to 15 are
    // recognised as restart files but stop the run.
    if (version < 11 || version > 18) {
      seqrec_close_(path.c_str());
      continue;
    }
    if (version < 16) damaged(g, path, "particle restart file of version " + std::to_string(version) + " (this build reads 16 to 18)");
    t.restart_flag = g;
    mark_binary_include_used(g);
    std::vector<int32_t> c;
    read_values(path, g, c, 8, file_bytes(path));
    // A negative count would reduce the sums and make the room smaller than the files need.
    for (int k = 0; k < 8; ++k)
      if (c[static_cast<size_t>(k)] < 0) damaged(g, path, "a negative count in its counts record");
    for (int k = 0; k < 4; ++k) t.restart_counts[k] += c[static_cast<size_t>(k)];
    t.imported_subdomains += c[4] + c[5];
    t.imported_records += c[6];
    // The capacity is a limit and not an amount, so the largest value over the files is kept,
    // while the other counts are added.
    iglobal(w::particle_capacity) = std::max(iglobal(w::particle_capacity), c[7]);
    seqrec_close_(path.c_str());
  }
}

// Reads the restart files into the tail of each block. The tables must already be sized with the
// sums from particle_restart_query. Each file takes its room from the end downwards, so the first
// file lies last in the block and particles from other sources keep the front.
void particle_read_restart_bin_1(Tables& t) {
  const int32_t c[4] = {block(1), block(2), block(3), block(4)};
  // Each entry is one past the last particle of its block: blocks of 10, 5, 0 and 20 give 11, 16,
  // 16 and 36.
  int32_t end_block[4] = {c[0] + 1, c[0] + c[1] + 1, c[0] + c[1] + c[2] + 1, c[0] + c[1] + c[2] + c[3] + 1};
  // The soil and smoothed-particle tables count from 1 within their own block, so they need ends
  // of their own beside the global particle numbers.
  int32_t end_soil = c[2] + 1, end_sph = c[3] + 1;
  int32_t end_records = db_word(ip_pdomain_idata, 40) + 1;
  int32_t end_slots = iglobal(w::pdomain_subdomains) + iglobal(w::pdomain_extra_domains) + 1;
  std::vector<int32_t> earlier;
  int32_t imported = 0;
  for (int32_t g = 1; g <= count(kIncludeBinary); ++g) {
    const std::string name = binary_include_path(g);
    if (name.empty() || mesh_file(name)) continue;
    const std::string path = open_include(g);
    int32_t end = 0;
    const int32_t version = first_int(path, end);
    if (version < 16 || version > 18) {
      seqrec_close_(path.c_str());
      continue;
    }
    ++imported;
    t.restart_flag = g;
    const int64_t bytes = file_bytes(path);
    const int32_t transform = ival(kIncludeBinary, 1, g);
    int32_t mid_off = 0, gid_off = 0;
    keyword::include_transform_id_off2(mid_off, gid_off, transform);
    std::vector<int32_t> cnt;
    read_values(path, g, cnt, 8, bytes);
    const int32_t Nk[4] = {cnt[0], cnt[1], cnt[2], cnt[3]};
    const int32_t N56 = cnt[4] + cnt[5], N7 = cnt[6];
    int32_t start[4];
    // In a first block of 100 particles, files with 30 and 20 particles get 71..100 and 51..70.
    for (int k = 0; k < 4; ++k) {
      end_block[k] -= Nk[k];
      start[k] = end_block[k];
    }
    end_soil -= Nk[2], end_sph -= Nk[3], end_records -= N7, end_slots -= N56;
    const int32_t lows[4] = {1, c[0] + 1, c[0] + c[1] + 1, c[0] + c[1] + c[2] + 1};
    // Checked before anything is stored, because a file changed since the sizing would otherwise
    // write over particles of the block before it or in front of the tables.
    bool fits = end_soil >= 1 && end_sph >= 1 && end_records >= 1 && end_slots >= 1;
    for (int k = 0; k < 4; ++k) fits = fits && start[k] >= lows[k];
    if (!fits) damaged(g, path, "its counts exceed the room the domain was sized with (the file changed?)");
    const int64_t M = int64_t{Nk[0]} + Nk[1] + Nk[2] + Nk[3];
    // The death time is not part of the file, so imported particles start with a value that is
    // practically never reached.
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t p = start[k]; p < start[k] + Nk[k]; ++p) db_word(ip_pdomain_tdeath, p) = 1e20f;
    std::vector<double> bounds;
    // Version 18 adds a fifth bound, the smoothed-particle time step, which can lower the current
    // step but not raise it.
    read_values(path, g, bounds, version == 18 ? 5 : 4, bytes);
    if (version == 18) rglobal(w::dt_sph) = std::min(rglobal(w::dt_sph), bounds[4]);
    // Scatter of a packed per-particle record over the four blocks.
    auto scatter_i = [&](db_slot<'i'> seg, int a) {
      // The file holds the particles of the four blocks without gaps, while in memory each block
      // has its own start. So q runs on over all blocks and p jumps to the next start.
      std::vector<int32_t> v;
      read_values(path, g, v, a * M, bytes);
      int64_t q = 0;
      for (int k = 0; k < 4; ++k)
        for (int32_t p = start[k]; p < start[k] + Nk[k]; ++p, ++q)
          for (int j = 0; j < a; ++j) db_word(seg, int64_t{a} * (p - 1) + 1 + j) = v[static_cast<size_t>(a * q + j)];
    };
    auto scatter_s = [&](db_slot<'s'> seg, int a) {
      std::vector<float> v;
      read_values(path, g, v, a * M, bytes);
      int64_t q = 0;
      for (int k = 0; k < 4; ++k)
        for (int32_t p = start[k]; p < start[k] + Nk[k]; ++p, ++q)
          for (int j = 0; j < a; ++j) db_word(seg, int64_t{a} * (p - 1) + 1 + j) = v[static_cast<size_t>(a * q + j)];
    };
    // The file is read sequentially, so the order of these calls is the layout of the file. It has
    // to match the order of the pack calls in write_restart_blast.
    scatter_i(ip_pdomain_leak, 1);
    scatter_i(ip_pdomain_active, 1);
    scatter_s(ip_pdomain_coord, 4);
    scatter_s(ip_pdomain_velo, 4);
    scatter_s(ip_pdomain_rad, 1);
    scatter_s(ip_pdomain_eint, 1);
    scatter_s(ip_pdomain_mass, 1);
    scatter_s(ip_pdomain_xi, 1);
    scatter_s(ip_pdomain_eta, 1);
    scatter_s(ip_pdomain_edet, 5);
    scatter_s(ip_pdomain_tdet, 1);
    scatter_s(ip_pdomain_cinit, 5);
    scatter_i(ip_pdomain_type, 1);
    // Sub-domain ids of this file against those of earlier files.
    std::vector<int32_t> ids;
    for (int k = 0; k < 4; ++k)
      for (int32_t p = start[k]; p < start[k] + Nk[k]; ++p) {
        // The id is shifted by the offset of the include before it is compared. The list keeps
        // each id once and stops growing at 1000 entries.
        int32_t& v = db_word(ip_pdomain_type, p);
        v += gid_off;
        if (v != 0 && std::find(ids.begin(), ids.end(), v) == ids.end() && ids.size() < 1000) ids.push_back(v);
      }
    // An id already brought in by an earlier file stops the run. The ids of this file join the
    // list only after the test, so a file is not compared with itself.
    for (int32_t e : earlier)
      if (std::find(ids.begin(), ids.end(), e) != ids.end()) stop_value(kIncludeBinary, g, 1, 1, 227, e);
    for (int32_t v : ids)
      if (earlier.size() < 1000) earlier.push_back(v);
    const int32_t ns = c[3], nsoil = c[2];
    if (Nk[2] > 0) {
      std::vector<float> v;
      // The file has five soil columns but only the first four are stored. The fifth is still
      // read, because the next record starts behind it.
      read_values(path, g, v, 5LL * Nk[2], bytes);
      // Columns are as long as the file's soil count in the file and as long as the whole soil
      // block in memory. With 40 particles read into a block of 100, end_soil is 61, and word 40
      // of the file, the start of the second column, goes to word 161.
      for (int col = 0; col < 4; ++col)
        for (int32_t i = 0; i < Nk[2]; ++i)
          db_word(ip_pdomain_cmat_soil, int64_t{col} * nsoil + end_soil + i) = v[static_cast<size_t>(int64_t{col} * Nk[2] + i)];
    }
    if (Nk[3] > 0) {
      std::vector<float> v;
      read_values(path, g, v, 3LL * Nk[3], bytes);
      for (int col = 0; col < 3; ++col)
        for (int32_t i = 0; i < Nk[3]; ++i)
          db_word(ip_pdomain_cmat_sph, int64_t{col} * ns + end_sph + i) = v[static_cast<size_t>(int64_t{col} * Nk[3] + i)];
      read_values(path, g, v, Nk[3], bytes);
      // Pressure is indexed by the global particle number, unlike the stress and history tables,
      // which count within the smoothed-particle block.
      for (int32_t i = 0; i < Nk[3]; ++i) db_word(ip_pdomain_pres, start[3] + i) = v[static_cast<size_t>(i)];
      read_values(path, g, v, 6LL * Nk[3], bytes);
      for (int32_t i = 0; i < Nk[3]; ++i) {
        // The six components lie a whole column apart, so they are gathered per particle. The
        // tensor has to be turned as one object and cannot be transformed column by column.
        double s6[6];
        for (int col = 0; col < 6; ++col) s6[col] = v[static_cast<size_t>(int64_t{col} * Nk[3] + i)];
        keyword::include_transform_symm_tensor(s6, transform);
        for (int col = 0; col < 6; ++col) db_word(ip_pdomain_stress, int64_t{col} * ns + end_sph + i) = static_cast<float>(s6[col]);
      }
      // Version 16 carries 15 history columns and later versions 23. For the older file the
      // remaining columns are not written here.
      const int nh = version == 16 ? 15 : 23;
      read_values(path, g, v, int64_t{nh} * Nk[3], bytes);
      for (int col = 0; col < nh; ++col)
        for (int32_t i = 0; i < Nk[3]; ++i)
          db_word(ip_pdomain_hist, int64_t{col} * ns + end_sph + i) = v[static_cast<size_t>(int64_t{col} * Nk[3] + i)];
      if (N7 > 0) {
        std::vector<int32_t> r;
        read_values(path, g, r, 100LL * N7, bytes);
        for (int32_t q = 0; q < N7; ++q)
          for (int j = 0; j < 100; ++j) db_word(ip_pdomain_isph, 100LL * (end_records + q - 1) + 1 + j) = r[static_cast<size_t>(100 * q + j)];
      }
    } else if (N7 > 0) {
      // The writer emits a record only for groups that still have particles, so records without
      // particles mean that the counts contradict each other.
      damaged(g, path, "smoothed-particle records without smoothed particles");
    }
    {
      std::vector<int32_t> r;
      // With no slots both reads still run and consume an empty record, which the writer puts out
      // as well.
      read_values(path, g, r, 10LL * N56, bytes);
      std::vector<char> titles;
      read_values(path, g, titles, 100LL * N56, bytes);
      for (int32_t q = 0; q < N56; ++q) {
        const int32_t slot = end_slots + q;
        for (int j = 0; j < 10; ++j) db_word(ip_pdomain_ipart, 10LL * (slot - 1) + 1 + j) = r[static_cast<size_t>(10 * q + j)];
        std::memcpy(db_span(ip_pdomain_title, 100LL * (slot - 1) + 1, 100), titles.data() + 100 * q, 100);
      }
    }
    // Material and id mapping.
    for (int32_t q = 0; q < N7; ++q) {
      // The file holds user material numbers, because internal numbers depend on the deck. They
      // are turned into the internal numbers of this run.
      int32_t& w1 = db_word(ip_pdomain_isph, 100LL * (end_records + q - 1) + 1);
      w1 = mat_u2i(w1);
    }
    for (int32_t q = 0; q < N56; ++q) {
      const int32_t slot = end_slots + q;
      db_word(ip_pdomain_ipart, 10LL * (slot - 1) + 10) = 1;
      // The slot id gets the same offset as the particle ids above, so the particles still match
      // their slot.
      db_word(ip_pdomain_ipart, 10LL * (slot - 1) + 1) += gid_off;
      int32_t& w2 = db_word(ip_pdomain_ipart, 10LL * (slot - 1) + 2);
      // Above 4000, word 2 is a material number plus 4000. If user material 12 is internal number
      // 3, 4012 becomes 4003; a material unknown to this deck stops the run.
      if (w2 > 4000) {
        const int32_t m = mat_u2i(w2 - 4000);
        if (m == 0) stop_value(kDomain, 1, 1, 1, 262, w2 - 4000);
        w2 = 4000 + m;
      }
    }
    // Include transform of the positions and velocities.
    for (int k = 0; k < 4; ++k)
      for (int32_t p = start[k]; p < start[k] + Nk[k]; ++p) {
        double x[3], v[3];
        for (int a = 0; a < 3; ++a) x[a] = db_word(ip_pdomain_coord, 4LL * (p - 1) + 1 + a), v[a] = db_word(ip_pdomain_velo, 4LL * (p - 1) + 1 + a);
        // Positions and velocities go through different transforms, as a velocity is a direction
        // with a length and not a point.
        keyword::include_transform_coordinate(x, transform);
        keyword::include_transform_vector(v, transform);
        for (int a = 0; a < 3; ++a) {
          db_word(ip_pdomain_coord, 4LL * (p - 1) + 1 + a) = static_cast<float>(x[a]);
          db_word(ip_pdomain_velo, 4LL * (p - 1) + 1 + a) = static_cast<float>(v[a]);
        }
        // The fourth words of position and velocity repeat radius and mass. They are set again
        // from the separate arrays so that the copies agree.
        db_word(ip_pdomain_coord, 4LL * (p - 1) + 4) = db_word(ip_pdomain_rad, p);
        db_word(ip_pdomain_velo, 4LL * (p - 1) + 4) = db_word(ip_pdomain_mass, p);
        // The initial position is not in the file, so it starts as the transformed position at
        // import.
        for (int a = 0; a < 3; ++a) db_word(ip_pdomain_ini_coord, 3LL * (p - 1) + 1 + a) = static_cast<float>(x[a]);
      }
    auto rd = db_segment(ip_pdomain_rdata);
    // A zero is taken as not yet set. Without this the minimum below would stay at 0 whatever the
    // files contain.
    const auto big = [](float v) { return v == 0.0f ? static_cast<double>(1e20f) : static_cast<double>(v); };
    // The first imported file replaces the stored value and later files widen the range, with word
    // 45 as the lower end and word 46 as the upper.
    rd(45) = static_cast<float>(imported == 1 ? bounds[0] : std::min(static_cast<double>(rd(45)), bounds[0]));
    rd(46) = static_cast<float>(imported == 1 ? bounds[1] : std::max(static_cast<double>(rd(46)), bounds[1]));
    // These two are running minima that start from 1e20 at the first file, so a larger bound in
    // the file is cut to 1e20.
    rd(47) = static_cast<float>(std::min(imported == 1 ? 1e20 : big(rd(47)), bounds[2]));
    rd(48) = static_cast<float>(std::min(imported == 1 ? 1e20 : big(rd(48)), bounds[3]));
    seqrec_close_(path.c_str());
  }
}

// Writes the particles that are still in use, packed without gaps, in the layout that
// particle_read_restart_bin_1 reads. It first works out which particles, slots and groups remain,
// since their counts stand at the head of the file. Without a particle domain it writes nothing.
void write_restart_blast() {
  if (iglobal(w::pdomain_count) == 0 || iglobal(w::pdomain_present) == 0) return;
  const int32_t number = iglobal(w::dump_number);
  std::string path = korvane::numbered_path(51, number);
  // When the name is already that of the deck or of an included binary file, an underscore is put
  // before the file name, so that run/part becomes run/_part and the input is not overwritten.
  if (korvane::is_input_deck(path) || restart::is_binary_include(path)) {
    const std::filesystem::path p(path);
    path = p.parent_path().empty() ? "_" + p.filename().string() : (p.parent_path() / ("_" + p.filename().string())).string();
  }
  const int32_t c[4] = {block(1), block(2), block(3), block(4)};
  const int32_t n = particles(), c123 = c[0] + c[1] + c[2];
  const auto leak = db_segment(ip_pdomain_leak);
  // Only a leak value of 1 drops a particle. Reserved particles, which carry 2, are written too.
  // Every count and every record below uses this one test, which keeps them consistent.
  auto kept = [&](int32_t p) { return leak(p) != 1; };
  int32_t m[4] = {};
  for (int32_t p = 1; p <= n; ++p)
    if (kept(p)) ++m[p <= c[0] ? 0 : p <= c[0] + c[1] ? 1 : p <= c123 ? 2 : 3];
  const int32_t M = m[0] + m[1] + m[2] + m[3];
  // Slots and the particles of each slot (running sums of the counts).
  const int32_t slots = iglobal(w::pdomain_subdomains) + iglobal(w::pdomain_extra_domains);
  // Both vectors have an unused entry 0, so they are indexed by the 1-based numbers directly. A
  // particle whose slot stays 0 belongs to none.
  std::vector<int32_t> slot_of(static_cast<size_t>(n) + 1, 0), kept_in(static_cast<size_t>(slots) + 1, 0);
  {
    int32_t first = 1;
    for (int32_t k = 1; k <= slots; ++k) {
      // Slots own consecutive particles in slot order, so the start of each is the sum of the
      // counts before it. Slots with no particles still have to be passed in sequence.
      const int32_t cnt = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 3);
      for (int32_t p = first; p < first + cnt && p <= n; ++p) slot_of[static_cast<size_t>(p)] = k;
      first += cnt;
    }
    for (int32_t p = 1; p <= n; ++p)
      if (kept(p) && slot_of[static_cast<size_t>(p)] > 0) ++kept_in[static_cast<size_t>(slot_of[static_cast<size_t>(p)])];
  }
  std::vector<int32_t> slot_list;
  int32_t first_kind = 0, second_kind = 0;
  // Slots that have lost all their particles are left out. The rest are counted in two kinds,
  // split at the number of regular sub-domains, and the reader adds the two again.
  for (int32_t k = 1; k <= slots; ++k)
    if (kept_in[static_cast<size_t>(k)] > 0) {
      slot_list.push_back(k);
      (k <= iglobal(w::pdomain_subdomains) ? first_kind : second_kind) += 1;
    }
  // Smoothed-particle records with their retained particles.
  const int32_t R = db_word(ip_pdomain_idata, 40);
  std::vector<int32_t> groups;
  int32_t s = 0;
  for (int32_t g = 1; g <= R; ++g) {
    // Words 3 and 4 are the first and last particle of the group, counted within the
    // smoothed-particle block, hence the shift by c123 in the test.
    const int32_t a = db_word(ip_pdomain_isph, 100LL * (g - 1) + 3), b = db_word(ip_pdomain_isph, 100LL * (g - 1) + 4);
    int32_t j = 0;
    for (int32_t q = a; q <= b; ++q)
      if (c123 + q <= n && kept(c123 + q)) ++j;
    if (j == 0) continue;
    for (int w = 1; w <= 100; ++w) groups.push_back(db_word(ip_pdomain_isph, 100LL * (g - 1) + w));
    // Points into the vector and holds only until the next push_back, so it is taken anew for each
    // group.
    int32_t* rec = &groups[groups.size() - 100];
    rec[0] = mat_i2u(rec[0]);
    // The range is renumbered to the packed order. Groups 1..10 with two particles lost and 11..20
    // with none lost become 1..8 and 9..18.
    rec[2] = s + 1, rec[3] = s + j;
    s += j;
  }
  const int32_t Gk = static_cast<int32_t>(groups.size() / 100);
  seqrec::SequentialRecordWriter out;
  if (!out.open(path)) {
    korvane::error_list(521, {path});
    korvane::stop_code(1);
  }
  bool ok = true;
  // A failed write stays recorded while the remaining calls go on, and the outcome is tested once
  // after the close.
  auto put = [&](const auto* v, int64_t k) { ok = out.values(v, k) && ok; };
  // The version tells the reader how many bounds and history columns follow, so a change of layout
  // needs a new number and a matching branch in the reader.
  const int32_t version = 18;
  put(&version, 1);
  // The order is fixed by the readers: four block counts, two slot counts, the number of groups
  // and the capacity.
  const int32_t head[8] = {m[0], m[1], m[2], m[3], first_kind, second_kind, Gk, iglobal(w::particle_capacity)};
  put(head, 8);
  const auto rd = db_segment(ip_pdomain_rdata);
  const double bounds[5] = {rd(45), rd(46), rd(47), rd(48), rglobal(w::dt_sph)};
  put(bounds, 5);
  auto pack_i = [&](db_slot<'i'> seg) {
    std::vector<int32_t> v;
    v.reserve(static_cast<size_t>(M));
    for (int32_t p = 1; p <= n; ++p)
      if (kept(p)) v.push_back(db_word(seg, p));
    put(v.data(), static_cast<int64_t>(v.size()));
  };
  auto pack_s = [&](db_slot<'s'> seg, int a) {
    std::vector<float> v;
    v.reserve(static_cast<size_t>(M) * a);
    for (int32_t p = 1; p <= n; ++p)
      if (kept(p))
        for (int j = 1; j <= a; ++j) v.push_back(db_word(seg, int64_t{a} * (p - 1) + j));
    put(v.data(), static_cast<int64_t>(v.size()));
  };
  pack_i(ip_pdomain_leak);
  pack_i(ip_pdomain_active);
  pack_s(ip_pdomain_coord, 4);
  pack_s(ip_pdomain_velo, 4);
  pack_s(ip_pdomain_rad, 1);
  pack_s(ip_pdomain_eint, 1);
  pack_s(ip_pdomain_mass, 1);
  pack_s(ip_pdomain_xi, 1);
  pack_s(ip_pdomain_eta, 1);
  pack_s(ip_pdomain_edet, 5);
  {
    // Detonation times relative to the current time.
    std::vector<float> v;
    const double now = rglobal(w::time);
    // A detonation time of 5 written at time 3 is stored as 2, and one already past becomes
    // negative.
    for (int32_t p = 1; p <= n; ++p)
      if (kept(p)) v.push_back(static_cast<float>(static_cast<double>(db_word(ip_pdomain_tdet, p)) - now));
    put(v.data(), static_cast<int64_t>(v.size()));
  }
  pack_s(ip_pdomain_cinit, 5);
  {
    std::vector<int32_t> v;
    for (int32_t p = 1; p <= n; ++p)
      if (kept(p)) {
        // The id comes from the slot that holds the particle, not from the type array, and is 0
        // for a particle without a slot.
        const int32_t k = slot_of[static_cast<size_t>(p)];
        v.push_back(k > 0 ? db_word(ip_pdomain_ipart, 10LL * (k - 1) + 1) : 0);
      }
    put(v.data(), static_cast<int64_t>(v.size()));
  }
  // Writes a table column by column with only the kept rows. The rows argument is the full block
  // length and so the distance between columns in memory; in the file a column shrinks to the kept
  // count. Columns from stored onwards are filled with zeros.
  auto pack_columns = [&](db_slot<'s'> seg, int columns, int stored, int32_t first, int32_t rows) {
    std::vector<float> v;
    for (int col = 0; col < columns; ++col)
      for (int32_t i = 1; i <= rows; ++i)
        if (kept(first + i - 1)) v.push_back(col < stored ? db_word(seg, int64_t{col} * rows + i) : 0.0f);
    put(v.data(), static_cast<int64_t>(v.size()));
  };
  // These tables are left out altogether when their block has no kept particles, and the reader
  // skips them on the same counts.
  if (m[2] > 0) pack_columns(ip_pdomain_cmat_soil, 5, 4, c[0] + c[1] + 1, c[2]);
  if (m[3] > 0) {
    pack_columns(ip_pdomain_cmat_sph, 3, 3, c123 + 1, c[3]);
    std::vector<float> v;
    for (int32_t p = c123 + 1; p <= n; ++p)
      if (kept(p)) v.push_back(db_word(ip_pdomain_pres, p));
    put(v.data(), static_cast<int64_t>(v.size()));
    pack_columns(ip_pdomain_stress, 6, 6, c123 + 1, c[3]);
    // The reader expects 23 columns for this version, so the column count and the version have to
    // change together.
    pack_columns(ip_pdomain_hist, kSphHistory, kSphHistory, c123 + 1, c[3]);
  }
  if (Gk > 0) put(groups.data(), static_cast<int64_t>(groups.size()));
  std::vector<int32_t> records;
  std::vector<char> titles;
  for (int32_t k : slot_list) {
    for (int w = 1; w <= 10; ++w) records.push_back(db_word(ip_pdomain_ipart, 10LL * (k - 1) + w));
    int32_t* r = &records[records.size() - 10];
    // Word 3 becomes the kept count, because the original count would no longer match the packed
    // particles.
    r[2] = kept_in[static_cast<size_t>(k)];
    // Word 10 is cleared here and set to 1 by the reader, so it distinguishes imported slots.
    r[9] = 0;
    // Reverses the mapping of the reader: the material part above 4000 goes out as a user number.
    if (r[1] > 4000) r[1] = 4000 + mat_i2u(r[1] - 4000);
    const char* t = db_span(ip_pdomain_title, 100LL * (k - 1) + 1, 100);
    titles.insert(titles.end(), t, t + 100);
  }
  put(records.data(), static_cast<int64_t>(records.size()));
  put(titles.data(), static_cast<int64_t>(titles.size()));
  // The close has to run even after a failed write, so it stands first in the expression, and its
  // own failure counts as well.
  ok = out.close() && ok;
  if (!ok) {
    korvane::error_list(521, {path});
    korvane::stop_code(1);
  }
}

}  // namespace pdomain
