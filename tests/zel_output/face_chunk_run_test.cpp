// End-to-end: the exterior faces and their pressures in every frame of the
// result database, read back with the independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

namespace fs = std::filesystem;

// Exterior faces of one state file (chunk 1066) and the face scalars that
// follow it (chunk 1067), by name.
struct FaceFrame {
  int frame = -1;
  std::vector<std::array<int, 6>> faces;  // element, part, four node ids
  std::map<std::string, std::vector<float>> values;
  int structure_chunks = 0;
};

FaceFrame face_frame(const zel_reader::File& f) {
  FaceFrame out;
  for (const auto& c : f.chunks) {
    if (c.tag == 1066) {
      ++out.structure_chunks;
      out.frame = c.frame;
      out.faces.clear();
      for (std::size_t w = 0; w + 6 <= c.words(); w += 6)
        out.faces.push_back({c.i32(w), c.i32(w + 1), c.i32(w + 2), c.i32(w + 3), c.i32(w + 4), c.i32(w + 5)});
    } else if (c.tag == 1067 && c.words() >= 11) {
      EXPECT_EQ(c.i32(0), 3995) << "scalar code of a face scalar chunk";
      std::vector<float> v;
      for (std::size_t w = 11; w < c.words(); ++w) v.push_back(c.f32(w));
      out.values[c.name_at(4)] = v;
    }
  }
  return out;
}

std::string frame_file(const fs::path& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  return (folder / name).string();
}

class FaceChunkRun : public DeckRunTest {};

// A steel block of two elements, 0.2 x 0.1 x 0.1, pressed on its face x = 0
// by p(t) = a t. The step is held at 1e-6 s (far below the stable step), so
// a frame written at time t after the first carries the pressure of the
// start of its step, a (t - 1e-6); the first frame carries p(0) = 0.
TEST_F(FaceChunkRun, PressedFaceCarriesTheAppliedPressureOfItsStepInEveryFrame) {
  const double a = 1.0e12, dt = 1.0e-6;
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4, 0.9, 0, " << dt << "\n*OUTPUT\n1.0e-5, 1.0e-5, 0, 0\n*NODE\n";
  // Node (i, j, k) at (0.1 i, 0.1 j, 0.1 k), id 1 + 4 i + 2 j + k.
  auto id = [](int i, int j, int k) { return 1 + 4 * i + 2 * j + k; };
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 1; ++j)
      for (int k = 0; k <= 1; ++k) d << id(i, j, k) << ", " << 0.1 * i << ", " << 0.1 * j << ", " << 0.1 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int i = 0; i < 2; ++i)
    d << 10 + i << ", 7, " << id(i, 0, 0) << ", " << id(i + 1, 0, 0) << ", " << id(i + 1, 1, 0) << ", "
      << id(i, 1, 0) << ", " << id(i, 0, 1) << ", " << id(i + 1, 0, 1) << ", " << id(i + 1, 1, 1) << ", "
      << id(i, 1, 1) << "\n";
  d << "*PART\n\"block\"\n7, 1\n*MAT_ELASTIC\n1, 7800, 2.1e11, 0.3\n*CURVE\n3\n0, 0\n1, " << a << "\n";
  d << "*SET_FACE\n1\n" << id(0, 0, 0) << ", " << id(0, 1, 0) << ", " << id(0, 1, 1) << ", " << id(0, 0, 1) << "\n";
  d << "*LOAD_PRESSURE\nFS, 1, 3, 1.0, 0, 0, 0, 0\n*END\n";
  const std::set<int> pressed = {id(0, 0, 0), id(0, 1, 0), id(0, 1, 1), id(0, 0, 1)};

  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, d.str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path out = dir_ / "out";

    // Frame times from the init file; its face structure lists the faces too.
    const auto init = zel_reader::read((out / "korvane.zel").string(), true);
    ASSERT_EQ(init.error, "");
    std::map<int, double> times;
    for (const auto& c : init.chunks)
      if (c.tag == 1000) times[c.frame] = c.f32(0);
    const FaceFrame init_faces = face_frame(init);
    EXPECT_EQ(init_faces.structure_chunks, 1) << "face structure of the init file";
    EXPECT_EQ(init_faces.faces.size(), 10u) << "exterior faces of two joined cubes";

    int frames = 0, loaded = 0;
    for (int k = 0; fs::exists(frame_file(out, k)); ++k, ++frames) {
      const auto state = zel_reader::read(frame_file(out, k), false);
      ASSERT_EQ(state.error, "") << "frame file " << k;
      const FaceFrame f = face_frame(state);
      ASSERT_EQ(f.structure_chunks, 1) << "frame file " << k << " lacks its face structure";
      ASSERT_EQ(f.faces.size(), 10u) << "frame file " << k;
      ASSERT_TRUE(times.count(f.frame)) << "frame " << f.frame << " has no time in the init file";
      const auto applied = f.values.find("Applied pressure");
      const auto total = f.values.find("Total pressure");
      ASSERT_TRUE(applied != f.values.end() && total != f.values.end()) << "frame file " << k << " lacks face pressures";
      ASSERT_EQ(applied->second.size(), f.faces.size());
      ASSERT_EQ(total->second.size(), f.faces.size());
      const double t = times[f.frame];
      const double want = t > 0.5 * dt ? a * (t - dt) : 0.0;
      int on_face = 0;
      for (std::size_t i = 0; i < f.faces.size(); ++i) {
        const auto& face = f.faces[i];
        EXPECT_TRUE(face[0] == 10 || face[0] == 11) << "element id " << face[0];
        EXPECT_EQ(face[1], 7) << "part id of face " << i;
        const bool is_pressed = std::all_of(face.begin() + 2, face.end(), [&](int n) { return pressed.count(n) == 1; });
        const double expect = is_pressed ? want : 0.0;
        on_face += is_pressed ? 1 : 0;
        EXPECT_NEAR(applied->second[i], expect, 1e-5 * a * 1.0e-4 + 1e-5 * std::fabs(expect))
            << "applied pressure of face " << i << " at t = " << t;
        EXPECT_NEAR(total->second[i], expect, 1e-5 * a * 1.0e-4 + 1e-5 * std::fabs(expect))
            << "total pressure of face " << i << " at t = " << t;
      }
      EXPECT_EQ(on_face, 1) << "the pressed face appears once in frame file " << k;
      loaded += want > 0.0 ? 1 : 0;
    }
    EXPECT_GE(frames, 10) << "frames of a run of 1e-4 s every 1e-5 s";
    EXPECT_GE(loaded, 9);
  }
}

// Two blocks pressed together by contact: every frame lists the exterior
// faces with their contact pressure, and the pressure of the touching faces
// is positive once they press.
TEST_F(FaceChunkRun, ContactPressureIsWrittenInEveryFrame) {
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/block_press.k");
  ASSERT_FALSE(deck.empty());
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path out = dir_ / "out";
  int frames = 0;
  float peak = 0.0f;
  std::size_t faces = 0;
  for (int k = 0; fs::exists(frame_file(out, k)); ++k, ++frames) {
    const auto state = zel_reader::read(frame_file(out, k), false);
    ASSERT_EQ(state.error, "");
    const FaceFrame f = face_frame(state);
    ASSERT_EQ(f.structure_chunks, 1) << "frame file " << k;
    ASSERT_GT(f.faces.size(), 0u);
    if (k == 0) faces = f.faces.size();
    EXPECT_EQ(f.faces.size(), faces) << "the exterior faces do not change in frame file " << k;
    const auto p = f.values.find("Contact pressure");
    ASSERT_TRUE(p != f.values.end()) << "frame file " << k << " lacks the contact pressure";
    ASSERT_EQ(p->second.size(), f.faces.size());
    for (float v : p->second) {
      EXPECT_GE(v, 0.0f) << "contact pressure is a compression";
      peak = std::max(peak, v);
    }
  }
  EXPECT_GE(frames, 2);
  EXPECT_GT(peak, 0.0f) << "no face carried contact pressure";
}

// A 4 x 4 x 4 block whose inner element 22 is removed at 5 us: the frames
// after it list the six faces of its hole besides the block's 96, each with
// four corners of the removed cube (eight corners in all, each on three of
// the six faces), and the block's own faces as before.
TEST_F(FaceChunkRun, FacesExposedByARemovedElementAreWrittenWithTheirCorners) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n1.0e-5, 0, 0, 0\n*COMPONENT_BOX\n1, 1, 4, 4, 4\n"
      "0, 0, 0, 0.04, 0.04, 0.04\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*SET_ELEMENT\n1\n22\n"
      "*ACTIVATE_ELEMENTS\n\"inner\"\n1, ES, 1, 0.0, 5.0e-6, 0.0, 0, 0\n0, 0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path out = dir_ / "out";
    const auto first = zel_reader::read(frame_file(out, 0), false);
    ASSERT_EQ(first.error, "");
    const FaceFrame before = face_frame(first);
    ASSERT_EQ(before.faces.size(), 96u) << "exterior faces of the whole block";
    std::set<std::array<int, 6>> known(before.faces.begin(), before.faces.end());
    for (int k = 1; k <= 2; ++k) {
      SCOPED_TRACE("frame file " + std::to_string(k));
      const auto state = zel_reader::read(frame_file(out, k), false);
      ASSERT_EQ(state.error, "");
      const FaceFrame after = face_frame(state);
      ASSERT_EQ(after.faces.size(), 102u) << "the block's faces and the hole's six";
      std::map<int, int> corners;
      std::size_t kept = 0;
      for (const auto& f : after.faces) {
        EXPECT_EQ(f[1], 1) << "part of a face's element";
        if (known.count(f) != 0) {
          ++kept;
          continue;
        }
        const std::set<int> nodes{f[2], f[3], f[4], f[5]};
        EXPECT_EQ(nodes.size(), 4u) << "corners of a face of element " << f[0];
        for (int n : nodes) ++corners[n];
      }
      EXPECT_EQ(kept, 96u) << "the block's own faces";
      EXPECT_EQ(corners.size(), 8u) << "corners of the hole";
      for (const auto& [node, faces] : corners) EXPECT_EQ(faces, 3) << "faces of the hole at node " << node;
    }
  }
}

// The face value table (15 values a face: gas, contact, applied and total
// pressures and the rest) is held only where a feature writes it. A 40^3
// block that nothing presses holds none, and its frames still write the
// total pressure of its 9600 exterior faces, as zeros; the same block
// pressed on its exterior faces holds the table, 60 bytes for each of its
// 196800 faces, and its frames carry the pressure. On both paths.
TEST_F(FaceChunkRun, FaceValuesAreHeldWhereAFeatureWritesThemAndWrittenAsZerosElsewhere) {
  constexpr int n = 40;
  const std::string block =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-7\n*OUTPUT\n1.0e-7\n*COMPONENT_BOX\n1, 1, 40, 40, 40\n0, 0, 0, 0.4, 0.4, 0.4\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";
  const struct {
    const char* what;
    std::string more;
    float pressure;
  } cases[] = {{"nothing presses the block", "", 0.0f},
               {"the block pressed", "*CURVE\n3\n0, 1.0e6\n1, 1.0e6\n*LOAD_PRESSURE\nP, 1, 3, 1.0\n", 1.0e6f}};
  for (const char* path : {"", "--gpu 0"}) {
    SCOPED_TRACE(*path ? "GPU path" : "CPU path");
    double store[2] = {0.0, 0.0};
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(cases[c].what);
      const RunResult r = run_deck(kRoutes[0], block + cases[c].more + "*END\n", "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      const std::size_t at = info.find("  CPU: ", info.find("[ MEMORY USAGE ]"));
      ASSERT_NE(at, std::string::npos) << info;
      store[c] = std::stod(info.substr(at + 7)) * 1048576.0;
      const fs::path out = dir_ / "out";
      int last = -1;
      while (fs::exists(frame_file(out, last + 1))) ++last;
      ASSERT_GE(last, 1) << "frames of the run";
      const auto state = zel_reader::read(frame_file(out, last), false);
      ASSERT_EQ(state.error, "");
      const FaceFrame f = face_frame(state);
      ASSERT_EQ(f.faces.size(), 6u * n * n) << "exterior faces of the block";
      const auto total = f.values.find("Total pressure");
      ASSERT_TRUE(total != f.values.end()) << "the last frame lacks the total pressure";
      ASSERT_EQ(total->second.size(), f.faces.size());
      for (const float v : total->second) {
        if (cases[c].pressure == 0.0f) {
          ASSERT_EQ(v, 0.0f) << "total pressure of a face nothing presses";
          ASSERT_FALSE(std::signbit(v)) << "total pressure of a face nothing presses";
        } else {
          ASSERT_NEAR(v, cases[c].pressure, 1e-5 * cases[c].pressure) << "total pressure of a pressed face";
        }
      }
    }
    const double faces = 3.0 * n * n * (n + 1);
    EXPECT_GT(store[1] - store[0], 0.9 * 60.0 * faces)
        << "store with the pressure " << store[1] / 1048576.0 << " MiB, without " << store[0] / 1048576.0 << " MiB";
  }
}

}  // namespace
