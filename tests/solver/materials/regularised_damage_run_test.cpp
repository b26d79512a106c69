// End-to-end: the element-size regularisation of the metal model's damage.
// The damage rate is the plain Cockcroft-Latham rate times
// f = max(l / ratio0, 1)^c, l the element's extent along the largest principal
// stress in units of its measured wall thickness; a longer element damages
// faster, so its failure strain is smaller in the same proportion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

struct Pull {
  double damage = 0.0, plastic = 0.0, thickness = 0.0;
  std::string error;
};

// Runs the deck (with the damage card's last line replaced by `card`) and
// reads the centre element's damage and plastic strain at the end and its
// measured thickness.
Pull pull(const fs::path& dir, const std::string& deck, const std::string& card, int centre) {
  Pull p;
  std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/" + deck);
  const std::string line = "1.0e+06, 0.1, 0, 1.0";
  const std::size_t at = text.find(line);
  if (at == std::string::npos) {
    p.error = deck + " has no damage line " + line;
    return p;
  }
  text.replace(at, line.size(), card);
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  {
    std::FILE* f = std::fopen((dir / "deck.k").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const RunResult r = run_korvane("-i deck.k -o out/", dir.string());
  if (r.status != 0) {
    p.error = deck + " failed:\n" + r.out + r.err;
    return p;
  }
  const auto rows = text_series_rows(read_file_text((dir / "out" / "element.out").string()));
  if (rows.empty() || rows.back().size() < 18) {
    p.error = deck + ": no element.out rows";
    return p;
  }
  p.plastic = rows.back()[16];
  p.damage = rows.back()[17];
  const auto f = zel_reader::read((dir / "out" / "korvane_0000.zel").string(), false);
  const auto* c = zel_reader::find(f.chunks, 1008, "Component thickness", 12);
  if (!f.error.empty() || c == nullptr) {
    p.error = deck + ": no component thickness " + f.error;
    return p;
  }
  const auto v = zel_reader::element_values(*c).values;
  if (v.size() < 8u * static_cast<std::size_t>(centre)) {
    p.error = deck + ": thickness list too short";
    return p;
  }
  p.thickness = v[8u * static_cast<std::size_t>(centre - 1)];
  return p;
}

// Slabs of elements 2 and 4 mm long along the pull (2 mm across, hexahedra of
// family factor 3): with ratio0 0.1 and c = 1 the centre element's damage is
// f = 3 h / (t ratio0) times that of the same run with ratio0 far above l (f = 1), t its
// measured thickness; the 4 mm elements damage about twice as fast.
TEST(RegularisedDamageRun, DamageRateScalesWithElementLengthOverThickness) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_regularised_" + std::to_string(getpid()));
  struct Case {
    const char* deck;
    double h;
    int centre;
  };
  double per_unit[2] = {0.0, 0.0};
  int k = 0;
  for (const Case c : {Case{"regularised_pull_2.k", 2.0, 205}, Case{"regularised_pull_4.k", 4.0, 103}}) {
    SCOPED_TRACE(c.deck);
    const Pull scaled = pull(dir, c.deck, "1.0e+06, 0.1, 0, 1.0", c.centre);
    ASSERT_TRUE(scaled.error.empty()) << scaled.error;
    const Pull plain = pull(dir, c.deck, "1.0e+06, 1.0e+06, 0, 1.0", c.centre);
    ASSERT_TRUE(plain.error.empty()) << plain.error;
    ASSERT_GT(plain.plastic, 0.03) << "the slab yields";
    ASSERT_GT(plain.damage, 0.0);
    ASSERT_GT(scaled.thickness, 5.0);
    ASSERT_LT(scaled.thickness, 20.0);
    const double f = 3.0 * c.h / (scaled.thickness * 0.1);
    EXPECT_NEAR(scaled.damage / plain.damage, f, 0.03 * f)
        << "damage " << scaled.damage << " against " << plain.damage << " unscaled, thickness " << scaled.thickness;
    per_unit[k++] = scaled.damage / (plain.damage * c.h / scaled.thickness);
  }
  EXPECT_NEAR(per_unit[0], per_unit[1], 0.03 * per_unit[0]) << "damage per element length over thickness";
  fs::remove_all(dir);
}

}  // namespace
