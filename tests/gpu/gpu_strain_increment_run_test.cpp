// End-to-end: the GPU path erodes an element whose strain increment passes
// its part's limit (code 8) where the CPU path does, with the part's limit
// and not a fixed one: the same elements of a ball on a plate erode on both
// paths, whether one part or every part sets the limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "tests/support/deck_run.h"

namespace {

// A steel ball at 600 m/s on an aluminium plate; `criterion` is the entity
// and id of the erosion criterion that sets the strain-increment limit.
std::string deck(const std::string& criterion) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6\n"
         "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
         "*COMPONENT_BOX\n\"plate\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n"
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
         "*MAT_JC\n\"aluminium\"\n2, 2700.0, 70.0e9, 0.33, 0, 0, 0\n"
         "250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n"
         "*PART\n1, 1\n2, 2\n"
         "*EROSION_CRITERION\n1\n" +
         criterion +
         ", 0.0, 0.0, 0.0, 0.0, 0.003, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -600.0\n0.0, 0.0, 0.0\n"
         "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n"
         "*END\n";
}

// (element, part, code) of every row of eroded_elements.info.
std::set<std::tuple<int, int, int>> eroded(const std::string& text) {
  std::set<std::tuple<int, int, int>> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    int e = 0, p = 0, code = 0;
    double t = 0.0;
    if (!line.empty() && line[0] != '#' && std::sscanf(line.c_str(), "%d %d %lf %d", &e, &p, &t, &code) == 4)
      rows.insert({e, p, code});
    at = end + 1;
  }
  return rows;
}

class GpuStrainIncrementRun : public DeckRunTest {};

TEST_F(GpuStrainIncrementRun, ErodesWhereTheCpuPathDoesWithThePartsLimit) {
  struct Case {
    const char* criterion;
    int part;  // the only part whose elements erode; 0: any
  } cases[] = {
      {"P, 2", 2},   // the plate's limit below the ball's (the default 100)
      {"ALL, 0", 0},  // every part's limit
  };
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.criterion);
      const RunResult cpu = run_deck(route, deck(c.criterion));
      ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
      const auto onCpu = eroded(out_file("eroded_elements.info"));
      const RunResult gpu = run_deck(route, deck(c.criterion), "", "--gpu 0");
      ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
      const auto onGpu = eroded(out_file("eroded_elements.info"));
      EXPECT_FALSE(onCpu.empty()) << "the limit erodes elements";
      EXPECT_EQ(onGpu, onCpu) << "the same elements erode on both paths";
      for (const auto& [e, p, code] : onGpu) {
        EXPECT_EQ(code, 8) << "element " << e;
        if (c.part != 0) {
          EXPECT_EQ(p, c.part) << "element " << e;
        }
      }
    }
  }
}

}  // namespace
