// Structured node blocks of the block-built generators (spheres, cylinders):
// coordinates and flags over an index box, serial numbering, the node
// numbers left after the duplicate marks, and the elements cut from the
// blocks (hexahedra, or prisms where a hexahedron repeats nodes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/components/component.h"

namespace component_blocks {

struct Block {
  int32_t d1 = 0, d2 = 0, d3 = 0;  // extents of the arrays
  int32_t ni = 0, nj = 0, nk = 0;  // used index range
  std::vector<double> x;           // x(c, i, j, k), i fastest
  std::vector<int32_t> flag;       // serial number, or minus the serial number of the node repeated

  Block(int32_t e1, int32_t e2, int32_t e3, int32_t r1, int32_t r2, int32_t r3);
  size_t node(int32_t i, int32_t j, int32_t k) const {
    return static_cast<size_t>(i) + static_cast<size_t>(d1 + 1) * (static_cast<size_t>(j) + static_cast<size_t>(d2 + 1) * k);
  }
  double* at(int32_t i, int32_t j, int32_t k) { return x.data() + 3 * node(i, j, k); }
  const double* at(int32_t i, int32_t j, int32_t k) const { return x.data() + 3 * node(i, j, k); }
  size_t size() const { return flag.size(); }
};

// The generated mesh of a set of blocks: node positions in the unit frame of
// the generator (one per node number, from 1) and the elements, each eight
// node numbers (from 1); prisms hold their six nodes in the order the prism
// element reads (see prism_nodes) and two zeros.
struct BlockMesh {
  std::vector<double> xyz;          // 3 per node
  std::vector<int32_t> hexa;        // 8 per hexahedron
  std::vector<int32_t> prisms;      // 8 per prism
  std::vector<uint8_t> is_prism;    // per element in visiting order
  std::vector<int32_t> elements;    // 8 per element in visiting order (hexahedron or prism form)
  int32_t nodes() const { return static_cast<int32_t>(xyz.size() / 3); }
};

// Serial numbers 1, 2, ... of the used nodes of all blocks in visiting order
// (blocks in order, then k, j, i); unused nodes get 0.
void number_serially(std::vector<Block>& blocks);

// Work array for component_project sized for the largest block.
std::vector<double> work_for(const std::vector<Block>& blocks);

// Projects face `face` of block b (Part of the shared block operations).
void project(Block& b, std::vector<double>& work, int32_t face, int32_t ray_mode, const double* ray_origin,
             int32_t kind, const double* surface);
// Marks the nodes of block b that repeat nodes of block a over the used ranges.
void merge(const Block& a, Block& b, float tolerance);
void merge_self(Block& a, float tolerance);

// An element kept by a cut test, from the mean of its eight unit-mesh nodes.
using KeepTest = bool (*)(const double* mean);

// Numbers the nodes (a repeated node takes the number of the node it
// repeats), forms the elements of every block (k, j, i order), keeps those
// the test accepts (all without one), renumbers the nodes the kept elements
// use in the order of their first numbers, and returns the mesh. A
// hexahedron that repeats nodes becomes a prism by the prism rule; one that
// the rule cannot make a prism of is counted in `collapsed` and left out.
BlockMesh assemble(const std::vector<Block>& blocks, KeepTest keep, int32_t& collapsed);

// The mesh a command's blocks gave in the counting pass, kept for the
// writing pass (the blocks are rebuilt only when the command changed).
const BlockMesh* cached_mesh(const ComponentCommand& command);
void cache_mesh(const ComponentCommand& command, const BlockMesh& mesh);
void clear_mesh_cache();

// Six nodes of a prism from the prism layout of eight ids (1-4 a
// quadrilateral, 5 = 6 above edge 1-2, 7 = 8 above edge 3-4), in the order
// the prism element reads them: the quadrilateral 1-2-3-4, then the ridge
// node above edge 1-2 and the one above edge 4-3, so that 1-2-5 and 4-3-6
// are the end triangles.
void prism_nodes(const int32_t* layout, int32_t* six);

}  // namespace component_blocks

// A sphere command checked and meshed for the unit sphere: part, frame,
// outer radius and the unit mesh.
struct SphereSetup {
  int32_t part = 0, csys = 0;
  double R = 0.0;
  double origin[3] = {0, 0, 0}, e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0}, e3[3] = {0, 0, 1};
  component_blocks::BlockMesh mesh;
};
