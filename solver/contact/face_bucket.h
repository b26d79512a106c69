// Face bucket sort: a regular grid of buckets over a box and the element
// faces sorted into the buckets their boxes overlap, for the searches that
// look for faces near nodes (tied-node set-up and the like).
#pragma once
#include <cstdint>

// Grid over box (min x, y, z, max x, y, z) with about `target` buckets: edge
// lengths and counts (nx, ny, nz). A box without volume gives zero counts
// and leaves the edge lengths as they were.
void bucket_size(int32_t target, const double* box, double* edge, int32_t* counts);

struct FaceBucketInput {
  const int32_t* face_1 = nullptr;     // six words per face: corners 1-4, kind
  const int32_t* face_4 = nullptr;     // start of each face's further nodes
  const int32_t* face_5 = nullptr;     // further nodes
  const int32_t* face_flag = nullptr;  // a face is sorted when its flag is not 0
  const double* coord = nullptr;       // three per node
  const double* velo = nullptr;        // three per node, may be null with time_span 0
  const int32_t* faces = nullptr;      // faces to sort (from 1)
  int32_t face_count = 0;
};

// Sorts the flagged faces of in.faces into the grid (counts, grid minimum,
// edge lengths). ptr holds one word per bucket plus one, list 40 per face,
// ranges six per listed face (lowest and highest bucket index per axis).
// Entries stored are list_offset + position - 1. status 0: done; 1: the list
// would overflow, and factor is the shrink of the target to try next.
void bucket_sort_faces(const FaceBucketInput& in, int32_t* ptr, int32_t* list, int32_t* ranges,
                       const int32_t* counts, const double* grid_min, const double* edge, int32_t list_offset,
                       double time_span, int32_t& status, float& factor);

// Reverses the node order of a face list in place so that its normal turns over.
void flip_face(int32_t* nodes, int32_t kind);

// Grid of the master faces of a search: bucket counts, edge lengths and the
// grid's lower corner.
struct MasterFaceGrid {
  int32_t counts[3] = {0, 0, 0};
  double edge[3] = {1, 1, 1};
  double origin[3] = {0, 0, 0};
};

// Sorts the flagged faces of in.faces into a grid over the box of the listed
// nodes whose mark is 1 and whose excluded word is 0 (all listed nodes when
// mark[0] is -10; excluded may be null), widened on every side by 0.001 of
// its largest extent, with about one bucket per face; each face box is swept
// by its nodes' velocities over 10 dt. ptr holds face_count + 1 words, list
// 40 per face, ranges six per face. bucket_max (two reals per bucket, the
// first written) gets 1.5 times the largest node value (may be null: 0) of
// the nodes of the faces in each bucket.
void contact_sort_master_faces(const FaceBucketInput& in, const int32_t* node_list, int32_t node_count,
                               const int32_t* node_mark, const int32_t* node_excluded, const double* node_value,
                               double dt, int32_t* ranges, int32_t* list, int32_t* ptr, double* bucket_max,
                               MasterFaceGrid& grid);
