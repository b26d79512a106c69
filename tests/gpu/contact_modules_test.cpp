// The polygon, contact-point and contact modules of the GPU contact search on
// an emulated device: two facing plates of triangles, one contact point at
// the centre of every triangle of the upper plate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gpu/contact_kernels.h"
#include "gpu/contact_modules.h"
#include "gpu/emulation.h"
#include "gpu/gpu_entry.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Faces of the model: one triangle face per polygon, same corners. From face
// g_otherFrom on, every second face is a quadrilateral on the same corners
// (the last one twice) when g_otherType is 2, or of no known type when it is 0.
std::vector<std::int32_t> g_faceNodes;
std::int32_t g_otherFrom = 1 << 30, g_otherType = 2;
std::int32_t testFace(std::int32_t f, std::int32_t* nodes) {
  std::fill(nodes, nodes + 16, 0);
  const bool other = f >= g_otherFrom && (f - g_otherFrom) % 2 == 0;
  if (other && g_otherType == 0) return 0;
  for (int k = 0; k < 3; ++k) nodes[k] = g_faceNodes[3 * static_cast<std::size_t>(f - 1) + k];
  if (!other) return 1;
  nodes[3] = nodes[2];
  return g_otherType;
}

// Lower plate of n0 x n0 squares (normal +z) of size `lower`, upper plate of
// n1 x n1 squares of size `upper` at height `gap` (normal -z); the upper
// plate's triangles carry the contact points.
struct Plates {
  std::vector<double> x;
  std::vector<std::int32_t> conn, edge, gpuPart, face, ptr, element, active, nodeFlags;
  std::vector<float> parloc, thick, pthick;
  std::vector<double> xi;
  std::int32_t polygons = 0, points = 0;
  std::int32_t candidateSlots = 30;  // candidates a point may collect

  Plates(int n0, double lower, int n1, double upper, double gap) {
    for (int plate = 0; plate < 2; ++plate) {
      const double h = plate == 0 ? lower : upper;
      const int m = plate == 0 ? n0 : n1;
      const auto base = static_cast<std::int32_t>(x.size() / 3) + 1;
      for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i) x.insert(x.end(), {i * h, j * h, plate == 0 ? 0.0 : gap});
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
          const std::int32_t a = base + j * (m + 1) + i, b = a + 1, c = a + m + 2, d = a + m + 1;
          const std::int32_t tri[2][3] = {{a, b, c}, {a, c, d}};
          for (const auto& t : tri) {
            ++polygons;
            for (int k = 0; k < 3; ++k) conn.push_back(plate == 0 ? t[k] : t[2 - k]);
            element.insert(element.end(), {polygons, 1});
          }
        }
    }
    const std::int32_t lowerCount = 2 * n0 * n0;
    ptr.push_back(1);
    for (std::int32_t p = 1; p <= polygons; ++p) {
      face.push_back(p);
      edge.insert(edge.end(), {0, 0, 0});
      gpuPart.push_back(0);
      active.push_back(1);
      thick.push_back(0.0f);
      parloc.insert(parloc.end(), {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
      if (p > lowerCount) {
        xi.insert(xi.end(), {1.0 / 3, 1.0 / 3, 1.0 / 3});
        pthick.push_back(0.0f);
        ++points;
      }
      ptr.push_back(points + 1);
    }
    nodeFlags.assign(x.size() / 3, 1);
  }
  PolygonInitParam polygonInit() {
    return PolygonInitParam{900, static_cast<std::int32_t>(x.size() / 3), polygons, polygons, 0, points, candidateSlots,
                            conn.data(), edge.data(), gpuPart.data(), face.data(), nullptr, nullptr, nullptr,
                            parloc.data(), thick.data()};
  }
  ContactInitParam contactInit() {
    return ContactInitParam{900, static_cast<std::int32_t>(x.size() / 3), polygons, polygons, 0, points, candidateSlots,
                            conn.data(), edge.data(), gpuPart.data(), face.data(), nullptr, ptr.data(),
                            parloc.data(), xi.data(), pthick.data()};
  }
};

struct ContactModules : ::testing::Test {
  void SetUp() override {
    gpu::emu::configure("devices=1");
    setPendingTermination(false);
    gpu_api::setDevice(0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("korvane_contact_modules_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    gpu_set_contact_face_hook(&testFace);
  }
  void TearDown() override {
    if (contact) contact->releaseMemory();
    contact.reset();
    if (poly) poly->releaseMemory();
    poly.reset();
    if (coords) gpu::rt::free(coords);
    debug_flags::setBits(0);
    gpu_set_contact_face_hook(nullptr);
    g_otherFrom = 1 << 30;
    EXPECT_FALSE(getPendingTermination());
    fs::remove_all(dir);
  }
  void build(Plates& m) {
    g_faceNodes = m.conn;
    model = &m;
    gpu::rt::malloc(reinterpret_cast<void**>(&coords), m.x.size() * sizeof(double));
    upload();
    DevicePlan plan{};
    plan.device = 0;
    const std::string report = (dir / "gpu.info").string();
    poly = std::make_unique<Poly>(m.polygonInit(), 0, 0, false, report);
    poly->setDevicePlan(plan);
    poly->allocateMemory();
    poly->setDeviceMemoryInit(coords);
    contact = std::make_unique<Contact>(m.contactInit(), 0, 0, false, report);
    contact->allocateMemory();
    contact->setDevicePlan(plan);
    contact->setDeviceMemoryInit(poly.get(), coords);
    poly->updateActiveList(m.active.data(), m.conn.data(), m.edge.data(), m.parloc.data());
    const auto n = static_cast<std::size_t>(m.points);
    xc.assign(3 * n, 0.0), xc0.assign(3 * n, 0.0);
    force.assign(m.x.size(), 7.0f);
    dist.assign(30 * n, 7.0f);
    norm.assign(4 * static_cast<std::size_t>(m.polygons), 0.0f);
    slide.assign(static_cast<std::size_t>(m.polygons), 0.0f);
    coll.assign(4 * n, 0);
    gauss.assign(16 * n, 0.0f);
    rdat.assign(100, 0.0);
    faceExt.assign(static_cast<std::size_t>(m.polygons), 1);
    pene.assign(static_cast<std::size_t>(m.polygons), 0.0f);
  }
  void upload() {
    gpu::rt::memcpy(coords, model->x.data(), model->x.size() * sizeof(double), gpu::rt::HostToDevice);
  }
  // One step of the engine's calls; returns the result slots in use. With
  // `engineOrder` the points are placed in the polygon module's launch, and
  // the current and previous point arrays swap every step, as the solver
  // calls them.
  std::int32_t step(double time, double dt, double speed, std::int32_t forceSearch = 0) {
    double travel = 0.0;
    std::int32_t requested = 0;
    const bool swapped = engineOrder && (steps++ % 2 == 1);
    double* current = swapped ? xc0.data() : xc.data();
    double* previous = swapped ? xc.data() : xc0.data();
    const ContactPreParam pre{force.data(), dist.data(), norm.data(), slide.data(), faceExt.data(), current,
                              previous, rdat.data(), &travel, forceSearch, &requested, speed, dt};
    if (engineOrder) {
      poly->calculateTolerance(pre);
      poly->executePolygonGeometry(pre, &contact->contactPoints());
    } else {
      poly->executePolygonPre(pre);
    }
    contact->executeContactPre(pre);
    contact->executeContactReset(pre, contact->resultSlots());
    poly->executePolygonSetup(PolygonSetupParam{model->element.data(), faceExt.data(), pene.data()});
    std::int32_t slots = contact->resultSlots() > 0 ? static_cast<std::int32_t>(contact->resultSlots()) : 0;
    std::int32_t flagged = 0;
    contact->executeContactList(ContactParam{coll.data(), gauss.data(), model->active.data(), model->conn.data(),
                                             model->nodeFlags.data(), model->x.data(), norm.data(),
                                             model->element.data(), 0.0f, &slots, &flagged, forceSearch, dt, time});
    contact->synchronize();
    return slots;
  }

  fs::path dir;
  bool engineOrder = false;
  int steps = 0;
  Plates* model = nullptr;
  double* coords = nullptr;
  std::unique_ptr<Poly> poly;
  std::unique_ptr<Contact> contact;
  std::vector<double> xc, xc0, rdat;
  std::vector<float> force, dist, norm, slide, gauss, pene;
  std::vector<std::int32_t> coll, faceExt;
};

TEST_F(ContactModules, EveryPointFindsThePlateBelowAndItsPositionComesBack) {
  // Upper squares of 1.0 over lower squares of 1.0 at a gap of 1e-4, moving
  // down at 10 m/s: each centroid finds the triangles below it.
  Plates m(3, 1.0, 3, 1.0, 1e-4);
  build(m);
  const std::int32_t slots = step(1e-6, 1e-5, 10.0);
  ASSERT_GE(slots, 1);
  const std::int32_t lower = 18;
  for (std::int32_t p = 0; p < m.points; ++p) {
    const std::int32_t first = coll[static_cast<std::size_t>(p)];
    EXPECT_GE(first, 1) << "point " << p << " found nothing";
    EXPECT_LE(first, lower) << "point " << p << " paired with its own plate";
    // u, v on the candidate face and a non-penetrating gap of about 1e-4.
    EXPECT_NEAR(gauss[4 * static_cast<std::size_t>(p) + 2], -1e-4, 1e-6) << "point " << p;
  }
  // Point 0 (centroid of the first upper triangle) in double precision.
  const std::int32_t* c = &m.conn[3 * static_cast<std::size_t>(lower)];
  for (int a = 0; a < 3; ++a) {
    double centre = 0.0;
    for (int k = 0; k < 3; ++k) centre += m.x[3 * static_cast<std::size_t>(c[k] - 1) + a] / 3.0;
    EXPECT_NEAR(xc[static_cast<std::size_t>(a)], centre, 1e-7) << "coordinate " << a;  // single-precision weights
  }
  // Normals and heights of the step.
  EXPECT_FLOAT_EQ(norm[2], 1.0f);
  EXPECT_FLOAT_EQ(norm[4 * static_cast<std::size_t>(lower) + 2], -1.0f);
  EXPECT_NEAR(slide[0], 1.0f, 1e-6f);
  // The clearing of the host arrays: forces and the distances of the slots
  // the last search used.
  step(2e-6, 1e-5, 10.0);
  EXPECT_EQ(*std::max_element(force.begin(), force.end()), 0.0f);
  EXPECT_EQ(dist[0], 0.0f);
  EXPECT_EQ(dist.back(), 7.0f) << "a slot the search never used was cleared";
}

TEST_F(ContactModules, PointPositionsPlacedOnTheHostAreThoseOfTheCopy) {
  // The points' double positions reach the host arrays the same whether the
  // launch places them there or in the device array that is then copied:
  // over steps with and without a search while the upper plate comes down,
  // points on faces of one type, of two types (the second placed apart from
  // the polygon module's launch), or some of no known type (placed by no
  // launch), in the engine's order of calls and in the tests' own.
  struct Case {
    const char* name;
    std::int32_t otherType;  // of every second upper face; -1: none
    bool engineCalls;
    bool onHost;  // whether the positions are placed on the host
  };
  const Case cases[] = {{"triangles", -1, true, true},
                        {"triangles and quadrilaterals", 2, true, true},
                        {"triangles and quadrilaterals, own order", 2, false, true},
                        {"faces of no known type", 0, true, false}};
  const double dt = 1e-5;
  for (const Case& c : cases) {
    std::vector<std::vector<double>> seen[2];
    for (int form = 0; form < 2; ++form) {
      if (contact) contact->releaseMemory();
      contact.reset();
      if (poly) poly->releaseMemory();
      poly.reset();
      if (coords) gpu::rt::free(coords);
      coords = nullptr;
      Plates m(3, 1.0, 3, 1.0, 1e-3);
      g_otherFrom = c.otherType >= 0 ? 19 : 1 << 30;
      g_otherType = c.otherType;
      engineOrder = c.engineCalls;
      steps = 0;
      build(m);
      contact->contactPoints().setHostPositions(form == 1);
      std::fill(xc.begin(), xc.end(), -3.0);
      std::fill(xc0.begin(), xc0.end(), -5.0);
      for (int k = 1; k <= 6; ++k) {
        // The upper plate moves down and sideways a little every step.
        for (std::size_t i = m.x.size() / 2; i < m.x.size(); i += 3) m.x[i] += 1e-5, m.x[i + 2] -= 1e-4;
        upload();
        step(k * dt, dt, 10.0, k == 4 ? 1 : 0);
        seen[form].push_back(xc);
        seen[form].push_back(xc0);
        if (k > 1) {
          EXPECT_EQ(contact->contactPoints().positionsOnHost(), form == 1 && c.onHost) << c.name << ", step " << k;
        }
      }
      EXPECT_GT(contact->broadSearches(), 1) << c.name;
      EXPECT_NE(seen[form].front(), seen[form][seen[form].size() - 2]) << c.name << ": the points did not move";
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    for (std::size_t k = 0; k < seen[0].size(); ++k)
      EXPECT_EQ(std::memcmp(seen[0][k].data(), seen[1][k].data(), seen[0][k].size() * sizeof(double)), 0)
          << c.name << ": step " << k / 2 + 1 << (k % 2 ? ", previous" : ", current") << " positions";
  }
}

TEST_F(ContactModules, APolygonAloneInItsSizeGroupIsStillSearched) {
  // Two large lower triangles of different sizes against many small upper
  // ones: the grouping by size puts a large triangle in a group of its own,
  // and the points above it still find it.
  Plates m(1, 4.0, 8, 0.5, 1e-4);
  m.x[3] += 3.0;  // the first lower triangle reaches further along x
  build(m);
  ASSERT_GE(step(1e-6, 1e-5, 10.0), 1);
  std::vector<std::uint32_t> index(static_cast<std::size_t>(m.polygons)), key(index.size());
  std::uint32_t *dIndex = nullptr, *dKey = nullptr;
  gpu::rt::malloc(reinterpret_cast<void**>(&dIndex), index.size() * 4);
  gpu::rt::malloc(reinterpret_cast<void**>(&dKey), key.size() * 4);
  const auto groups = poly->calculateNewGroups(m.active.data(), m.nodeFlags.data(), m.x.data(), nullptr, 1e-6, dIndex,
                                               dKey, 0, 0, 0);
  gpu::rt::free(dIndex);
  gpu::rt::free(dKey);
  bool alone = false;
  for (const auto& g : groups) alone = alone || g.count == 1;
  ASSERT_TRUE(alone) << groups.size() << " groups, none of one polygon";
  for (std::int32_t p = 0; p < m.points; ++p)
    EXPECT_GE(coll[static_cast<std::size_t>(p)], 1) << "point " << p << " found no lower triangle";
  for (std::int32_t p = 0; p < m.points; ++p)
    EXPECT_LE(coll[static_cast<std::size_t>(p)], 2) << "point " << p << " paired with its own plate";
}

TEST_F(ContactModules, TravelBudgetRenewsTheSearchAndTheVelocityFactorGrowsWithoutCandidates) {
  // Plates 1 apart at 1 m/s: no candidates, so every broad search raises the
  // velocity factor by 2 up to 8; a forced search renews at once with one
  // step of budget.
  Plates m(2, 1.0, 2, 1.0, 1.0);
  build(m);
  const double dt = 1e-3;
  EXPECT_EQ(step(1e-6, dt, 1.0), 0);
  EXPECT_EQ(poly->velocityFactor, 3);
  EXPECT_EQ(contact->broadSearches(), 1);
  EXPECT_NEAR(rdat[98], 2.0 * 1.1 * dt, 1e-9) << "relative displacement bound";
  int searches = contact->broadSearches();
  for (int k = 2; k < 40; ++k) step(k * dt, dt, 1.0);
  EXPECT_EQ(poly->velocityFactor, 8);
  EXPECT_LT(contact->broadSearches() - searches, 38) << "a search every step: the budget is not kept";
  searches = contact->broadSearches();
  step(41 * dt, dt, 1.0, 1);
  EXPECT_EQ(contact->broadSearches(), searches + 1) << "forced search";
  // A jump of the largest speed by more than a millionfold only doubles the
  // stored speed.
  const float before = poly->maxVelocity;
  step(42 * dt, dt, 1e7);
  EXPECT_FLOAT_EQ(poly->maxVelocity, 2.0f * before);
  // In a step whose surfaces changed (a forced search) the jump is real.
  step(43 * dt, dt, 1e7, 1);
  EXPECT_FLOAT_EQ(poly->maxVelocity, 1e7f);
}

TEST_F(ContactModules, PreviousPositionsUploadedAfterAJumpAreThoseOfTheNextStep) {
  // Nodes moved in one jump between two steps: the positions handed over
  // as the previous ones are what the next step's search takes as the
  // positions one step earlier, so the jump is not seen as motion.
  Plates m(2, 1.0, 2, 1.0, 1.0);
  build(m);
  const double dt = 1e-3;
  step(dt, dt, 1.0);
  for (std::size_t i = 0; i < m.x.size(); i += 3) m.x[i] += 5.0;
  upload();
  poly->updatePrevCoord(m.x.data());
  step(2 * dt, dt, 1.0, 1);
  std::vector<gpu::Float4> previous(m.x.size() / 3);
  gpu::rt::memcpy(previous.data(), poly->nodeCoordPrevious, previous.size() * sizeof(gpu::Float4),
                  gpu::rt::DeviceToHost);
  for (std::size_t n = 0; n < previous.size(); ++n) {
    EXPECT_FLOAT_EQ(previous[n].x, static_cast<float>(m.x[3 * n])) << "node " << n;
    EXPECT_FLOAT_EQ(previous[n].z, static_cast<float>(m.x[3 * n + 2])) << "node " << n;
  }
}

TEST_F(ContactModules, ASearchBeyondTheFineListKeepsNoResultOfAnEarlierStep) {
  // Two large upper triangles over a fine lower plate: a slow step pairs each
  // point with triangles below it; a forced search at a speed whose reach
  // spans the whole lower plate finds more candidates than the fine search
  // takes, and then no slot may still hold what the earlier step found.
  Plates m(8, 0.5, 1, 4.0, 1e-4);
  m.candidateSlots = 60;
  build(m);
  const double dt = 1e-5;
  ASSERT_GE(step(1e-6, dt, 10.0, 1), 1);
  ASSERT_GE(coll[0], 1) << "the slow step found nothing below point 0";
  const std::int32_t slots = step(2e-6, dt, 4e5, 1);
  ASSERT_GT(contact->largestBroadCount(), static_cast<std::uint64_t>(contact::kMaxFineCandidates));
  for (std::size_t k = 0; k < static_cast<std::size_t>(slots) * static_cast<std::size_t>(m.points); ++k) {
    EXPECT_EQ(coll[k], 0) << "slot entry " << k << " kept a result";
    for (int c = 0; c < 4; ++c) EXPECT_EQ(gauss[4 * k + static_cast<std::size_t>(c)], 0.0f) << "slot entry " << k;
  }
  // A slow search again finds the triangles below.
  ASSERT_GE(step(3e-6, dt, 10.0, 1), 1);
  EXPECT_GE(coll[0], 1);
}

TEST_F(ContactModules, DebugFilesOfTheContactModule) {
  debug_flags::setBits(8);
  Plates m(2, 1.0, 2, 1.0, 1e-4);
  build(m);
  step(1e-6, 1e-5, 10.0);
  step(2e-6, 1e-5, 10.0);
  contact->releaseMemory();
  contact.reset();
  const std::string info = read_file_text((dir / "contact_gpu_info.txt").string());
  const std::string rule(50, '-');
  EXPECT_EQ(info.rfind(rule + "\n Contact information\n" + rule + "\n Points:   8\n Polygons: 16\n Multiple: 30\n\n", 0),
            0u)
      << info;
  EXPECT_NE(info.find(" time:        1e-06\n"), std::string::npos) << info;
  EXPECT_NE(info.find(" | grid_size: ("), std::string::npos) << info;
  EXPECT_NE(info.find(" Maximum collisions:"), std::string::npos) << info;
  EXPECT_NE(info.find(" Num fine searches:        2\n"), std::string::npos) << info;
  const std::string colls = read_file_text((dir / "contact_max_colls.txt").string());
  EXPECT_EQ(colls.rfind("broad\tfine\tforce\trsearch\tfac\ttol\tpene\n", 0), 0u) << colls;
  EXPECT_EQ(std::count(colls.begin(), colls.end(), '\n'), 3) << colls;
}

}  // namespace
