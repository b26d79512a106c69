// Remesh box decks: the new grid interpolated from the current positions of
// the box's nodes, 100 smoothing passes, and the deck of nodes and elements.
#include "solver/meshing/remesh_box.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace {

// Messages of the export.
constexpr int32_t kBoxNodeGone = 1083, kDeckNotWritten = 1084;
// Reports name the box's command.
constexpr int32_t kBoxCommand = 2001;

struct Box {
  int32_t first = 0, n[3] = {0, 0, 0}, refine = 0, coarsen = 0, position = 0;
};

// The deck of one box; false when a node of the box no longer exists.
bool write_box(int32_t b, const Box& box) {
  const int32_t nx = box.n[0], ny = box.n[1], nz = box.n[2];
  // Node ids of the box run on from its first id without gaps, i fastest, then j, then k. With nx
  // = 4 and ny = 2, node (1, 2, 1) has the id first + 1 + 5 * 2 + 15 * 1 = first + 26.
  auto old_id = [&](int i, int j, int k) { return box.first + i + (nx + 1) * j + (nx + 1) * (ny + 1) * k; };
  // Current positions of the old grid.
  const auto coord = db_segment(ip_node_coord);
  std::vector<double> old(3 * static_cast<size_t>(nx + 1) * (ny + 1) * (nz + 1));
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const int32_t node = node_u2i(old_id(i, j, k), 0);
        // The second test keeps the three reads below within the coordinate segment, whose values
        // count from 1: node 5 holds values 13 to 15. One lost node ends the whole box, before a
        // file is opened.
        if (node < 1 || 3 * int64_t{node} > coord.count) {
          korvane::warning1(kBoxCommand, box.position, 2, 7, kBoxNodeGone, b);
          return false;
        }
        const size_t at = 3 * static_cast<size_t>(i + (nx + 1) * (j + (ny + 1) * k));
        for (int d = 0; d < 3; ++d) old[at + static_cast<size_t>(d)] = coord(3 * int64_t{node} - 2 + d);
      }
  // New counts and sample spacings.
  int32_t N[3] = {nx, ny, nz};
  double factor[3] = {1.0, 1.0, 1.0};
  // A refined direction doubles its count and samples the old grid at half steps: 5 elements
  // become 10, and new index 10 falls on old index 5.
  if (box.refine >= 1 && box.refine <= 3) {
    N[box.refine - 1] = 2 * box.n[box.refine - 1];
    factor[box.refine - 1] = 0.5;
  }
  // Count and factor are taken from the box's own numbers and not from N, so where both settings
  // name one direction the coarsening replaces the refinement.
  if (box.coarsen >= 1 && box.coarsen <= 3) {
    N[box.coarsen - 1] = box.n[box.coarsen - 1] / 2;
    factor[box.coarsen - 1] = 2.0;
  }
  const int32_t NX = N[0], NY = N[1], NZ = N[2];
  auto at = [&](int i, int j, int k) { return 3 * static_cast<size_t>(i + (NX + 1) * (j + (NY + 1) * k)); };
  std::vector<double> x(3 * static_cast<size_t>(NX + 1) * (NY + 1) * (NZ + 1), 0.0);
  // Two old grid indices and their weights along one direction.
  auto sample = [&](int index, int dir, int& low, int& high, double& t) {
    // New index 3 at factor 0.5 gives s = 1.5 and c = 2, so old indices 1 and 2 share the value
    // with t = 0.5. At the far end, index 10 of a direction with 5 old elements gives c = 6; both
    // indices are held at 5, which keeps the lookup in the old grid.
    const double s = index * factor[dir];
    const double c = std::floor(s) + 1.0;
    t = s + 1.0 - c;
    low = std::min(box.n[dir], static_cast<int>(c) - 1);
    high = std::min(box.n[dir], static_cast<int>(c));
    if (low == box.n[dir]) t = 0.0;
  };
  for (int k = 0; k <= NZ; ++k)
    for (int j = 0; j <= NY; ++j)
      for (int i = 0; i <= NX; ++i) {
        int li[2], lj[2], lk[2];
        double ti, tj, tk;
        sample(i, 0, li[0], li[1], ti);
        sample(j, 1, lj[0], lj[1], tj);
        sample(k, 2, lk[0], lk[1], tk);
        const double wi[2] = {1.0 - ti, ti}, wj[2] = {1.0 - tj, tj}, wk[2] = {1.0 - tk, tk};
        double p[3] = {0.0, 0.0, 0.0};
        // Trilinear interpolation over the eight old nodes around the sample; the weights add up
        // to 1. A pair held at the far end names one node twice, which changes nothing in the sum.
        for (int c = 0; c < 2; ++c)
          for (int bb = 0; bb < 2; ++bb)
            for (int a = 0; a < 2; ++a) {
              const double wgt = wi[a] * wj[bb] * wk[c];
              const size_t o = 3 * static_cast<size_t>(li[a] + (nx + 1) * (lj[bb] + (ny + 1) * lk[c]));
              for (int d = 0; d < 3; ++d) p[d] += wgt * old[o + static_cast<size_t>(d)];
            }
        for (int d = 0; d < 3; ++d) x[at(i, j, k) + static_cast<size_t>(d)] = p[d];
      }
  // Smoothing: interior nodes among their six neighbours, face nodes among
  // their four neighbours on the face, edges and corners held.
  const double keep = 0.9, move = 1.0 - 0.9;
  // Nodes move in place, so a node already uses the new positions of neighbours visited earlier in
  // the same pass. Another loop order, or smoothing into a second array, would give other
  // coordinates.
  for (int pass = 0; pass < 100; ++pass)
    for (int k = 0; k <= NZ; ++k)
      for (int j = 0; j <= NY; ++j)
        for (int i = 0; i <= NX; ++i) {
          const bool bi = i == 0 || i == NX, bj = j == 0 || j == NY, bk = k == 0 || k == NZ;
          const int boundary = (bi ? 1 : 0) + (bj ? 1 : 0) + (bk ? 1 : 0);
          // Two or more limits reached means a box edge or corner. With one reached, exactly two
          // of the three additions below run and give the four neighbours on the face.
          if (boundary >= 2) continue;
          double sum[3] = {0.0, 0.0, 0.0};
          auto add = [&](int a, int b2, int c) {
            for (int d = 0; d < 3; ++d) sum[d] += x[at(a, b2, c) + static_cast<size_t>(d)];
          };
          if (!bi) add(i - 1, j, k), add(i + 1, j, k);
          if (!bj) add(i, j - 1, k), add(i, j + 1, k);
          if (!bk) add(i, j, k - 1), add(i, j, k + 1);
          const double share = boundary == 0 ? 1.0 / 6.0 : 0.25;
          for (int d = 0; d < 3; ++d) {
            double& v = x[at(i, j, k) + static_cast<size_t>(d)];
            v = keep * v + move * (boundary == 0 ? sum[d] / 6.0 : share * sum[d]);
          }
        }
  const std::string path = korvane::output_path("remesh_box_" + std::to_string(b) + ".k");
  std::FILE* f = korvane::is_input_deck(path) ? nullptr : korvane::create_result_file(path, "w");
  if (f == nullptr) {
    // The result stays true here: false is kept for a box whose nodes are gone. The caller goes on
    // to the next box in either case.
    korvane::error1(kBoxCommand, box.position, 2, 7, kDeckNotWritten, 0, b, 0, 0);
    return true;
  }
  std::string text = korvane::fortran_write("(a5)", "*NODE") + "\n";
  auto new_id = [&](int i, int j, int k) { return 1 + i + (NX + 1) * j + (NX + 1) * (NY + 1) * k; };
  for (int k = 0; k <= NZ; ++k)
    for (int j = 0; j <= NY; ++j)
      for (int i = 0; i <= NX; ++i) {
        const size_t o = at(i, j, k);
        text += korvane::deck_write("(i8,3e16.9)", new_id(i, j, k), x[o], x[o + 1], x[o + 2]) + "\n";
      }
  text += korvane::fortran_write("(a14)", "*ELEMENT_SOLID") + "\n";
  int32_t element = 0;
  for (int k = 0; k < NZ; ++k)
    for (int j = 0; j < NY; ++j)
      for (int i = 0; i < NX; ++i)
        text += korvane::fortran_write("(10i8)", ++element, 1, new_id(i, j, k), new_id(i + 1, j, k),
                                       new_id(i + 1, j + 1, k), new_id(i, j + 1, k), new_id(i, j, k + 1),
                                       new_id(i + 1, j, k + 1), new_id(i + 1, j + 1, k + 1), new_id(i, j + 1, k + 1)) +
                "\n";
  text += korvane::fortran_write("(a4)", "*END") + "\n";
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return true;
}

}  // namespace

void remesh_component_box() {
  const int32_t boxes = iglobal(w::remesh_box_count);
  if (boxes < 1) return;
  const auto records = db_segment(ip_remesh_box);
  for (int32_t b = 1; b <= boxes; ++b) {
    // A box takes 100 integers of the segment, of which the first seven are used; a count larger
    // than the records held ends the loop.
    if (100 * int64_t{b} > records.count) break;
    const int64_t r = 100 * int64_t{b - 1};
    Box box;
    box.first = records(r + 1);
    for (int d = 0; d < 3; ++d) box.n[d] = records(r + 2 + d);
    box.refine = records(r + 5);
    box.coarsen = records(r + 6);
    box.position = records(r + 7);
    write_box(b, box);
  }
}
