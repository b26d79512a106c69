#pragma once
// The split data of one node-splitting pass as plain arrays, and the
// branching control and flood fill over the member rows of a split group,
// open to small fixtures.
#include <cstdint>

namespace node_splitting_detail {

// The split data and the node and face arrays of one pass, fetched once at
// its start (no segment grows during a pass).
struct Split {
  int32_t groups = 0;
  int64_t nodes = 0, faces = 0;
  const int32_t* ptr = nullptr;
  int32_t* list = nullptr;
  int32_t* idata = nullptr;
  const double* rdata = nullptr;
  const int32_t* n2g = nullptr;
  int32_t* n2m = nullptr;
  const int32_t* fneigh = nullptr;
  double* dmg = nullptr;
  double* ndmg = nullptr;
  double* ct = nullptr;
  const int32_t* face1 = nullptr;
  const int32_t* face4 = nullptr;  // higher-order nodes of face f: face5[face4[f-1]-1 .. face4[f]-2]
  const int32_t* face5 = nullptr;
  int32_t* fext = nullptr;
  const double* fnorm = nullptr;
  const double* farea = nullptr;
  double* coord = nullptr;
  int32_t* next = nullptr;
  const int32_t* nfree = nullptr;

  int32_t& L(int32_t row, int col) const { return list[12 * (int64_t{row} - 1) + col - 1]; }
  int32_t& I(int32_t k, int col) const { return idata[10 * (int64_t{k} - 1) + col - 1]; }
  int32_t first(int32_t k) const { return ptr[k - 1]; }
  int32_t last(int32_t k) const { return ptr[k] - 1; }
  double& D(int32_t row, int col) const { return dmg[2 * (int64_t{row} - 1) + col - 1]; }
  int32_t row_of(int32_t node) const { return node >= 1 && node <= nodes ? n2g[2 * (node - 1)] : 0; }
  int32_t corner(int32_t f, int c) const { return face1[6 * (int64_t{f} - 1) + c]; }
  bool is_free(int32_t node) const { return nfree != nullptr && node >= 1 && node <= nodes && nfree[node - 1] == 1; }
  const double* x(int32_t node) const { return coord + 3 * (int64_t{node} - 1); }
};


// Rows of a list reached through closed coincident faces from the first
// listed row equal to seed1, else seed2, else the first (mark 3), others 0.
void propagate(const Split& s, const int32_t* rows, int32_t* marks, int32_t n, int32_t seed1, int32_t seed2);
// The anti-branching test of a split of group rows first..last from the old
// to the new copy number; true when the split is rejected.
bool anti_branching(const Split& s, int32_t seed, int32_t first, int32_t last, int32_t reference, int32_t old_copy,
                    int32_t fresh, int32_t front);
// The majority mend of the two copy groups of a split.
void mend_branching(const Split& s, int32_t seed_node, int32_t old_copy, int32_t fresh, int32_t first, int32_t last);
// The higher-order nodes of face f near the corner of group rows first..last
// that opened it follow to a new copy number of their own groups; faces the
// list of the rows that took the new copy number.
void higher_order_face_nodes(const Split& s, int32_t first, int32_t last, int32_t f, const int32_t* faces,
                             int32_t count);

}  // namespace node_splitting_detail
