#pragma once
// Readers of the particle files for the tests, written from their layouts
// alone: the particle restart file (a sequential record file) and the
// particle chunks of a result state file.
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace particle_files {

// Columns of a text file by their description lines ("#!", "#." and "#$"),
// counted from 0 in the order the lines stand, by the name before any " {".
inline std::map<std::string, size_t> columns(const std::string& text) { return series_columns(text); }

// Records of a sequential record file (one subrecord each).
inline std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p + 8 <= bytes.size()) {
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + p, 4);
    if (n < 0 || p + 8 + static_cast<size_t>(n) > bytes.size()) break;
    out.push_back(bytes.substr(p + 4, static_cast<size_t>(n)));
    p += 8 + static_cast<size_t>(n);
  }
  return out;
}

template <class T>
std::vector<T> values_of(const std::string& record) {
  std::vector<T> v(record.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), record.data(), v.size() * sizeof(T));
  return v;
}

inline std::string record(const void* data, int32_t bytes) {
  std::string r(reinterpret_cast<const char*>(&bytes), 4);
  r.append(static_cast<const char*>(data), static_cast<size_t>(bytes));
  r.append(reinterpret_cast<const char*>(&bytes), 4);
  return r;
}

// The particles of a particle restart file (version 18).
struct StateFile {
  bool ok = false;
  int32_t version = 0;
  std::vector<int32_t> counts;  // eight counts
  std::vector<double> bounds;
  std::vector<int32_t> leak, active, type;
  std::vector<float> coord, velo, rad, eint, mass, xi, eta, edet, tdet, cinit;
  std::vector<int32_t> slots;
  std::string titles;
  size_t size() const { return mass.size(); }
};

inline StateFile read_state(const std::string& path) {
  StateFile s;
  const std::vector<std::string> r = records_of(read_file_text(path));
  if (r.size() < 16) return s;
  s.version = values_of<int32_t>(r[0]).at(0);
  s.counts = values_of<int32_t>(r[1]);
  s.bounds = values_of<double>(r[2]);
  s.leak = values_of<int32_t>(r[3]);
  s.active = values_of<int32_t>(r[4]);
  s.coord = values_of<float>(r[5]);
  s.velo = values_of<float>(r[6]);
  s.rad = values_of<float>(r[7]);
  s.eint = values_of<float>(r[8]);
  s.mass = values_of<float>(r[9]);
  s.xi = values_of<float>(r[10]);
  s.eta = values_of<float>(r[11]);
  s.edet = values_of<float>(r[12]);
  s.tdet = values_of<float>(r[13]);
  s.cinit = values_of<float>(r[14]);
  s.type = values_of<int32_t>(r[15]);
  if (r.size() >= 18) {
    s.slots = values_of<int32_t>(r[r.size() - 2]);
    s.titles = r.back();
  }
  s.ok = s.counts.size() == 8;
  return s;
}

// Particle chunks of one state file, by domain id.
struct Domain {
  int32_t kind = 0, active = 0;
  std::vector<uint8_t> alive;
  std::vector<float> coord, velo;              // three per particle
  std::map<std::string, std::vector<float>> scalars;
  int surface_rows = -1;
  std::vector<int32_t> surface;  // the free-surface particles' indices within the domain
  std::vector<float> normal;     // and their surface vectors, three each
};

inline std::map<int32_t, Domain> read_frame(const std::string& path) {
  std::map<int32_t, Domain> out;
  const zel_reader::File f = zel_reader::read(path, false);
  for (const zel_reader::Chunk& c : f.chunks) {
    if (c.tag < 1050 || (c.tag > 1052 && c.tag != 1063)) continue;
    Domain& d = out[c.i32(0)];
    d.kind = c.i32(1);
    if (c.tag == 1050) {
      d.active = c.i32(2);
      d.alive.assign(c.payload.begin() + 12, c.payload.end());
    } else if (c.tag == 1052) {
      std::vector<float>& v = c.i32(2) == 2000 ? d.coord : d.velo;
      for (size_t w = 3; w < c.words(); ++w) v.push_back(c.f32(w));
    } else if (c.tag == 1051) {
      std::vector<float>& v = d.scalars[c.name_at(12)];
      for (size_t w = 13; w < c.words(); ++w) v.push_back(c.f32(w));
    } else {
      d.surface_rows = static_cast<int>((c.words() - 2) / 5);
      for (int r = 0; r < d.surface_rows; ++r) {
        const size_t w = 2 + 5 * static_cast<size_t>(r);
        d.surface.push_back(c.i32(w));
        for (size_t a = 1; a <= 3; ++a) d.normal.push_back(c.f32(w + a));
      }
    }
  }
  return out;
}

}  // namespace particle_files
