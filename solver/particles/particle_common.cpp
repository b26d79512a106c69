// Services the particle domain set-up passes share: the tables handed from
// the sizing pass to the set-up pass, keyword store access, the seeded
// random stream, unit factors and the numbered stops.
#include <cmath>
#include <cstdlib>
#include <string>

#include "solver/expr/parser.h"
#include "solver/particles/particle_internal.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"

namespace pdomain {

// The function-local static is built on the first call, and later calls return the same object.
Tables& tables() {
  static Tables t;
  return t;
}

void release_tables() { tables() = Tables{}; }

int32_t ival(int32_t kw, int32_t k, int32_t r) { return preprocess::record_int(kw, k, r); }
double rval(int32_t kw, int32_t k, int32_t r) { return preprocess::record_real(kw, k, r); }
int32_t fval(int32_t kw, int32_t k, int32_t r) { return preprocess::record_fcn(kw, k, r); }
std::string text(int32_t kw, int32_t first, int32_t n, int32_t r) { return preprocess::record_text(kw, first, n, r); }
int32_t count(int32_t kw) { return preprocess::records(kw); }

int32_t seed_value() {
  double v = 0.0;
  int pos = 1;
  char name[21] = "%seed               ";
  get_variable_value(name, pos, 1, 20, v, 2, 20);
  // Rounding to nearest keeps a whole number stored as a real intact: 41.9999999 gives 42, where a
  // plain cast would give 41.
  return static_cast<int32_t>(std::lround(v));
}

void reseed() {
  reseed_random_generator(seed_value());
  iglobal(w::random_seeded) = 1;
}

float draw() { return next_random_uniform(); }

// The value depends on the seed and the three keys alone, not on how many numbers draw() has
// handed out, so it is the same in whatever order the callers ask. Keys stay distinct while b is
// below 2^20 and c below 4096, because their shifted bits then do not overlap.
float keyed_draw(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t z = static_cast<uint64_t>(static_cast<uint32_t>(seed_value())) * 0x9E3779B97F4A7C15ULL;
  z ^= (static_cast<uint64_t>(a) << 32) ^ (static_cast<uint64_t>(b) << 12) ^ static_cast<uint64_t>(c);
  for (int k = 0; k < 2; ++k) {
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
  }
  // The shift leaves 24 bits, which a float holds exactly, so the result lies in [0, 1) and peaks
  // at 16777215/16777216.
  return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
}

double mass_factor() { return rglobal(10084); }
double length_factor() { return rglobal(10085); }
double time_factor() { return rglobal(10086); }

void stop(int32_t context, int32_t instance, int32_t line, int32_t field, int32_t message) {
  korvane::error0(context, instance, line, field, message, 1);
  std::abort();
}

void stop_value(int32_t context, int32_t instance, int32_t line, int32_t field, int32_t message, int32_t value) {
  korvane::error1(context, instance, line, field, message, 1, value, 0, 0);
  std::abort();
}

void refuse(int32_t context, int32_t instance, int32_t line, int32_t field, const std::string& what) {
  korvane::error2(context, instance, line, field, 380, 1, what, 1, static_cast<int32_t>(what.size()));
  std::abort();
}

// A missing or short segment and a kind outside 1 to 4 give 0, so particles() can add the blocks
// without checks of its own.
int32_t block(int kind) {
  const auto d = db_segment(ip_pdomain_idata);
  return kind >= 1 && kind <= 4 && d.count >= 4 ? d(kind) : 0;
}

int32_t particles() { return block(1) + block(2) + block(3) + block(4); }

bool sph_particles_live() {
  const int32_t c123 = block(1) + block(2) + block(3), ns = block(4);
  const auto leak = db_segment(ip_pdomain_leak);
  // The fourth block is numbered after the first three: with 10, 0, 5 and 4 particles it covers 16
  // to 19.
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p)
    if (leak(p) != 1) return true;
  return false;
}

int32_t title_lines(int32_t kw, int32_t r) {
  const std::string t = text(kw, 1, 80, r);
  return t.find_first_not_of(' ') != std::string::npos ? 2 : 1;
}

// The argument counts hundredths, so inverf(50) returns 0.477; anything outside 1 to 100 returns
// 0. The table is filled on the first call.
double inverf(int i) {
  static double table[101] = {};
  static bool made = false;
  if (!made) {
    for (int k = 1; k <= 99; ++k) {
      // Inverse of the error function by Newton's method from x = 0.
      const double y = k / 100.0;
      double x = 0.0;
      for (int it = 0; it < 100; ++it) {
        const double f = std::erf(x) - y;
        const double d = 2.0 / std::sqrt(3.141592653589793) * std::exp(-x * x);
        const double dx = f / d;
        x -= dx;
        if (std::fabs(dx) < 1e-15) break;
      }
      table[k] = std::round(x * 1000.0) / 1000.0;
    }
    // The inverse is infinite at 1, so a finite value closes the table.
    table[100] = 3.0;
    made = true;
  }
  return i >= 1 && i <= 100 ? table[i] : 0.0;
}

}  // namespace pdomain
