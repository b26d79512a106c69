// The keyword manual (docs/keywords/*.md) and the README's first steps:
// every command and family member of the keyword catalogue has its entry,
// every entry's field table is the one the manual's generator writes from the
// catalogue and its field table, and every example deck of the manual and
// the README runs through the program on both deck routes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docs/tools/manual_tables.h"
#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = KORVANE_SOURCE_DIR;

struct ManualFile {
  std::string name;  // relative to the source folder
  std::string text;
};

std::vector<ManualFile> manual_files() {
  std::vector<ManualFile> out;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(kSource / "docs" / "keywords"))
    if (e.path().extension() == ".md") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) out.push_back({fs::relative(p, kSource).string(), read_file_text(p.string())});
  return out;
}

std::string all_text(const std::vector<ManualFile>& files) {
  std::string s;
  for (const auto& f : files) s += f.text;
  return s;
}

std::string tail(const std::string& s, std::size_t n = 1500) { return s.size() <= n ? s : s.substr(s.size() - n); }

}  // namespace

// The commands the index (docs/keywords/README.md) lists as still without
// an entry: the `*KEYWORD` names between its pending markers.
std::set<std::string> pending_keywords(const std::vector<ManualFile>& files) {
  std::set<std::string> out;
  for (const auto& f : files) {
    const std::size_t begin = f.text.find("<!-- pending -->");
    if (begin == std::string::npos) continue;
    const std::size_t end = f.text.find("<!-- end pending -->", begin);
    const std::string block = f.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    for (std::size_t at = block.find("`*"); at != std::string::npos; at = block.find("`*", at + 2)) {
      const std::size_t close = block.find('`', at + 2);
      if (close == std::string::npos) break;
      out.insert(block.substr(at + 2, close - at - 2));
    }
  }
  return out;
}

TEST(KeywordManual, EveryCatalogueKeywordHasOneEntry) {
  const auto files = manual_files();
  ASSERT_FALSE(files.empty()) << "no manual files in docs/keywords";
  std::map<std::string, std::vector<std::string>> entries;
  for (const auto& f : files)
    for (const std::string& kw : manual::markedKeywords(f.text)) entries[kw].push_back(f.name);
  const std::set<std::string> pending = pending_keywords(files);
  std::vector<std::string> missing;
  for (const std::string& kw : manual::catalogueKeywords()) {
    const auto it = entries.find(kw);
    if (it == entries.end()) {
      if (!pending.count(kw)) missing.push_back("*" + kw);
    } else {
      EXPECT_EQ(it->second.size(), 1u) << "*" << kw << " has an entry in each of " << it->second.size() << " places";
      EXPECT_FALSE(pending.count(kw)) << "*" << kw << " has an entry: take it off the index's list of commands "
                                      << "without one";
    }
  }
  std::string list;
  for (const auto& m : missing) list += " " + m;
  EXPECT_TRUE(missing.empty()) << missing.size() << " keywords of the catalogue have no manual entry:" << list;
  // A marker names keywords of the catalogue only.
  const auto keywords = manual::catalogueKeywords();
  const std::set<std::string> known(keywords.begin(), keywords.end());
  for (const auto& [kw, where] : entries) EXPECT_TRUE(known.count(kw)) << "*" << kw << " in " << where.front();
  for (const auto& kw : pending) EXPECT_TRUE(known.count(kw)) << "*" << kw << " (listed without an entry)";
  // The second spellings are named where their commands are.
  const std::string text = all_text(files);
  for (const auto& [alias, command] : manual::keywordAliases()) {
    if (pending.count(command)) continue;
    EXPECT_NE(text.find("`*" + alias + "`"), std::string::npos)
        << "*" << alias << " (another name of *" << command << ") is not named in the manual";
  }
}

// Every link of the manual and the README to a file of the source names a
// file that exists (anchors and web addresses aside).
TEST(KeywordManual, LinksNameFilesThatExist) {
  std::vector<ManualFile> files = manual_files();
  files.push_back({"README.md", read_file_text((kSource / "README.md").string())});
  std::size_t links = 0;
  for (const auto& f : files) {
    const fs::path folder = (kSource / f.name).parent_path();
    for (std::size_t at = f.text.find("]("); at != std::string::npos; at = f.text.find("](", at + 2)) {
      const std::size_t close = f.text.find(')', at + 2);
      if (close == std::string::npos) break;
      std::string target = f.text.substr(at + 2, close - at - 2);
      if (target.find("://") != std::string::npos || target.empty() || target[0] == '#') continue;
      target = target.substr(0, target.find('#'));
      ++links;
      EXPECT_TRUE(fs::exists(folder / target)) << f.name << " links to " << target << ", which does not exist";
    }
  }
  EXPECT_GT(links, 30u) << "too few links found: the link pattern no longer matches";
}

TEST(KeywordManual, FieldTablesAreTheGeneratorsOwn) {
  std::vector<std::string> problems;
  for (const auto& f : manual_files()) {
    const std::string fresh = manual::refresh(f.text, f.name, problems);
    if (fresh == f.text) continue;
    // The first line that differs, to say where.
    std::istringstream a(f.text), b(fresh);
    std::string la, lb;
    int line = 0;
    while (true) {
      ++line;
      const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
      if (!ga || !gb || la != lb) break;
    }
    ADD_FAILURE() << f.name << ":" << line << ": the field tables differ from the keyword catalogue and its field "
                  << "table (written: \"" << la << "\", generated: \"" << lb
                  << "\"); run `cmake --build build --target keyword-manual`";
  }
  for (const auto& p : problems) ADD_FAILURE() << p;
  for (const auto& row : manual::supersededManualRows())
    ADD_FAILURE() << "the field table now holds " << row << ": remove the manual's own row from docs/fields";
}

TEST(KeywordManual, ExampleDecksRun) {
  struct Job {
    manual::Example example;
    std::vector<manual::Example> helpers;
    int route;
  };
  std::vector<Job> jobs;
  std::vector<ManualFile> files = manual_files();
  files.push_back({"README.md", read_file_text((kSource / "README.md").string())});
  std::size_t decks = 0;
  for (const auto& f : files) {
    std::vector<manual::Example> helpers;
    for (const auto& e : manual::examplesOf(f.text, f.name)) {
      if (!e.helper_name.empty()) {
        helpers.push_back(e);
        continue;
      }
      ++decks;
      for (int route = 0; route < 2; ++route) jobs.push_back({e, helpers, route});
      helpers.clear();
    }
  }
  ASSERT_GT(decks, 0u) << "the manual holds no example decks";
  const char* routes[] = {"", "--disable-new-parser"};
  const char* route_names[] = {"deck reader", "keyword route"};
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  const fs::path root = fs::temp_directory_path() / ("korvane_manual_" + std::to_string(getpid()));
  fs::remove_all(root);
  std::atomic<std::size_t> next{0};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  auto worker = [&] {
    for (std::size_t k = next++; k < jobs.size(); k = next++) {
      const Job& j = jobs[k];
      const fs::path dir = root / std::to_string(k);
      fs::create_directories(dir);
      for (const auto& h : j.helpers) std::ofstream(dir / h.helper_name) << h.text;
      std::ofstream(dir / "deck.k") << j.example.text;
      std::string options = routes[j.route];
      if (j.example.gpu) options += " --gpu 0";
      if (j.example.setup) options += " m=4";
      // Each job has its own folder and files (the shared runner's names
      // are not made for threads).
      const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(KORVANE_BINARY) + "' " + options +
                              " -i deck.k -o out >run.out 2>run.err </dev/null";
      const int st = std::system(cmd.c_str());
      RunResult r;
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      r.out = read_file_text((dir / "run.out").string());
      r.err = read_file_text((dir / "run.err").string());
      const bool ok = r.status == 0 && r.out.find(" Normal termination") != std::string::npos &&
                      r.out.find("Error") == std::string::npos;
      if (!ok) {
        std::lock_guard<std::mutex> guard(failures_lock);
        failures.push_back(j.example.file_name + ":" + std::to_string(j.example.line) + " (" + route_names[j.route] +
                           "): status " + std::to_string(r.status) + "\n" + tail(r.out) + tail(r.err));
      }
      fs::remove_all(dir);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  fs::remove_all(root);
  for (const auto& f : failures) ADD_FAILURE() << f;
}

fs::path frame_file(const fs::path& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  return folder / name;
}

// Node coordinates of result frame `k` of a folder; empty when it is not there.
std::vector<double> frame_nodes(const fs::path& folder, int k) {
  if (!fs::exists(frame_file(folder, k))) return {};
  const auto f = zel_reader::read(frame_file(folder, k).string(), false);
  const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
  return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
}

TEST(KeywordManual, SymmetryExampleIsAQuarterOfTheWholeModel) {
  // The *BC_SYMMETRY example holds a quarter ball striking a quarter plate
  // on the planes x = 0 and y = 0: the model lies on one side of each plane,
  // the nodes on a plane stay on it, and four times the parts' momentum and
  // energies are those of the whole ball on the whole plate.
  const std::string file = "docs/keywords/boundary.md";
  std::string deck;
  for (const auto& e : manual::examplesOf(read_file_text((kSource / file).string()), file))
    if (e.helper_name.empty() && e.text.find("*BC_SYMMETRY") != std::string::npos) deck = e.text;
  ASSERT_FALSE(deck.empty()) << file << " holds no example deck with *BC_SYMMETRY";
  const fs::path dir = fs::temp_directory_path() / ("korvane_manual_symmetry_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "quarter");
  fs::create_directories(dir / "whole");
  std::ofstream(dir / "quarter.k") << deck;
  const RunResult rq = run_korvane("-i quarter.k -o quarter/", dir.string());
  ASSERT_EQ(rq.status, 0) << rq.out << rq.err;
  const RunResult rw =
      run_korvane("-i " + std::string(KORVANE_TEST_DECKS) + "/components/symmetry_ball_whole.k -o whole/", dir.string());
  ASSERT_EQ(rw.status, 0) << rw.out << rw.err;

  // Each held plane is a cut face of the model: every node on its side, some on it.
  const double tol = 1e-9;
  const auto x0 = frame_nodes(dir / "quarter", 0);
  ASSERT_FALSE(x0.empty()) << "first frame of the quarter model";
  int last = 0;
  while (fs::exists(frame_file(dir / "quarter", last + 1))) ++last;
  ASSERT_GE(last, 10) << "frames of the quarter model";
  const auto x1 = frame_nodes(dir / "quarter", last);
  ASSERT_EQ(x1.size(), x0.size());
  for (int d = 0; d < 2; ++d) {
    int on_plane = 0;
    double below = 0.0, drift = 0.0;
    for (std::size_t i = 0; i < x0.size() / 3; ++i) {
      below = std::min(below, x0[3 * i + d]);
      if (std::abs(x0[3 * i + d]) > tol) continue;
      ++on_plane;
      drift = std::max(drift, std::abs(x1[3 * i + d]));
    }
    const char* axis = d == 0 ? "x" : "y";
    EXPECT_GE(below, -tol) << "a node of the quarter model lies at " << axis << " = " << below
                           << " m, across its symmetry plane " << axis << " = 0";
    EXPECT_GE(on_plane, 25) << "nodes on the symmetry plane " << axis << " = 0";
    EXPECT_LE(drift, tol) << "a node left the symmetry plane " << axis << " = 0 by " << drift << " m";
  }

  // part.out columns (0-based): 0 time, 1 part id, 3 mass, 6 kinetic and
  // 9 elastic energy, 14 z-velocity, 17 z-momentum.
  const auto rows_of = [&](const char* model, int part) {
    std::vector<std::vector<double>> out;
    for (const auto& r : text_series_rows(read_file_text((dir / model / "part.out").string())))
      if (r.size() > 17 && r[1] == part) out.push_back(r);
    return out;
  };
  for (int part = 1; part <= 2; ++part) {
    const auto q = rows_of("quarter", part), w = rows_of("whole", part);
    ASSERT_GE(w.size(), 100u) << "rows of part " << part;
    ASSERT_EQ(q.size(), w.size()) << "rows of part " << part << " in the quarter and the whole model";
    EXPECT_NEAR(4.0 * q[0][3], w[0][3], 1e-4 * w[0][3]) << "mass of part " << part;
    // The scale of the impact: the whole ball's initial momentum and energy.
    const auto ball = rows_of("whole", 1);
    const double p0 = std::abs(ball[0][17]), e0 = ball[0][6];
    const struct {
      int column;
      double scale;
      const char* name;
    } sums[] = {{17, p0, "z-momentum"}, {6, e0, "kinetic energy"}, {9, e0, "elastic energy"}};
    for (const auto& s : sums) {
      double worst = 0.0, at = 0.0;
      for (std::size_t n = 0; n < q.size(); ++n) {
        ASSERT_EQ(q[n][0], w[n][0]) << "row " << n << ": the time steps differ";
        const double miss = std::abs(4.0 * q[n][s.column] - w[n][s.column]);
        if (miss > worst) worst = miss, at = q[n][0];
      }
      EXPECT_LE(worst, 1e-4 * s.scale) << s.name << " of part " << part << ": four quarters miss the whole model by "
                                       << worst << " at t = " << at << " s (" << worst / s.scale
                                       << " of the impact's)";
    }
  }
  // The ball has struck and left the plate at the speed the manual gives.
  const auto ball = rows_of("quarter", 1);
  ASSERT_FALSE(ball.empty());
  EXPECT_NEAR(ball.back()[14], 1.89, 0.01) << "rebound velocity of the quarter ball (the manual says 1.89 m/s)";
  fs::remove_all(dir);
}
