/*
 * Turns structured node blocks into one mesh of hexahedra and prisms with a single node list. The
 * blocks' flag arrays carry the state between the steps: number_serially writes positive serials,
 * the merges turn those of duplicates into negative marks, and assemble follows the marks back to
 * the node that is kept. Numbering must therefore come before merging, and assemble must see the
 * same blocks in the same order, since it rebuilds the serials by counting. A file-wide cache
 * holds finished meshes until it is cleared.
 */
#include "solver/components/component_blocks.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

namespace component_blocks {

// Storage and strides follow the extents d1..d3, while loops run over ni..nk, so each used range
// must not exceed its extent.
Block::Block(int32_t e1, int32_t e2, int32_t e3, int32_t r1, int32_t r2, int32_t r3)
    : d1(e1), d2(e2), d3(e3), ni(r1), nj(r2), nk(r3) {
  const size_t n = static_cast<size_t>(d1 + 1) * static_cast<size_t>(d2 + 1) * static_cast<size_t>(d3 + 1);
  x.assign(3 * n, 0.0);
  flag.assign(n, 0);
}

namespace {

using CacheKey = std::tuple<int32_t, int32_t, std::array<double, component_record_size>>;
std::map<CacheKey, BlockMesh> g_cache;

// The whole record is part of the key, so a command whose values changed misses the cache even at
// the same position.
CacheKey key_of(const ComponentCommand& c) { return {c.position, c.type, c.record}; }

}  // namespace

// The pointer leads into the cache itself: it dangles after clear_mesh_cache, and a later
// cache_mesh with the same key changes the mesh behind it.
const BlockMesh* cached_mesh(const ComponentCommand& command) {
  const auto it = g_cache.find(key_of(command));
  return it == g_cache.end() ? nullptr : &it->second;
}

void cache_mesh(const ComponentCommand& command, const BlockMesh& mesh) { g_cache[key_of(command)] = mesh; }

void clear_mesh_cache() { g_cache.clear(); }

void number_serially(std::vector<Block>& blocks) {
  // Counting runs on across blocks and starts at 1, because a serial must have a sign to be
  // marked. Two blocks of one cell each take 1-8 and 9-16.
  int32_t serial = 0;
  for (Block& b : blocks)
    for (int32_t k = 0; k <= b.nk; ++k)
      for (int32_t j = 0; j <= b.nj; ++j)
        for (int32_t i = 0; i <= b.ni; ++i) b.flag[b.node(i, j, k)] = ++serial;
}

std::vector<double> work_for(const std::vector<Block>& blocks) {
  size_t n = 0;
  for (const Block& b : blocks) n = std::max(n, b.x.size());
  return std::vector<double>(n, 0.0);
}

void project(Block& b, std::vector<double>& work, int32_t face, int32_t ray_mode, const double* ray_origin,
             int32_t kind, const double* surface) {
  component_project(b.x.data(), work.data(), b.d1, b.d2, b.d3, b.ni, b.nj, b.nk, face, ray_mode, ray_origin, kind,
                    surface);
}

void merge(const Block& a, Block& b, float tolerance) {
  component_merge(a.x.data(), b.x.data(), a.flag.data(), b.flag.data(), a.d1, a.d2, a.d3, b.d1, b.d2, b.d3, a.ni,
                  a.nj, a.nk, b.ni, b.nj, b.nk, tolerance);
}

void merge_self(Block& a, float tolerance) {
  // Both sides are the same arrays; the minus sign is what tells component_merge so, hence callers
  // pass a positive tolerance.
  component_merge(a.x.data(), a.x.data(), a.flag.data(), a.flag.data(), a.d1, a.d2, a.d3, a.d1, a.d2, a.d3, a.ni,
                  a.nj, a.nk, a.ni, a.nj, a.nk, -tolerance);
}

void prism_nodes(const int32_t* p, int32_t* six) {
  // Slots 5 and 7 only repeat 4 and 6: the layout 1 2 3 4 9 9 10 10 gives 1 2 3 4 9 10.
  for (int a = 0; a < 5; ++a) six[a] = p[a];
  six[5] = p[6];
}

BlockMesh assemble(const std::vector<Block>& blocks, KeepTest keep, int32_t& collapsed) {
  collapsed = 0;
  // Serial number -> (block, node) and its flag.
  struct Where {
    int32_t block;
    size_t node;
  };
  // Entry 0 is a filler so that a serial number indexes the list directly.
  std::vector<Where> where(1, Where{0, 0});
  for (size_t bi = 0; bi < blocks.size(); ++bi) {
    const Block& b = blocks[bi];
    for (int32_t k = 0; k <= b.nk; ++k)
      for (int32_t j = 0; j <= b.nj; ++j)
        for (int32_t i = 0; i <= b.ni; ++i) where.push_back({static_cast<int32_t>(bi), b.node(i, j, k)});
  }
  const size_t serials = where.size() - 1;
  auto flag_of = [&](size_t s) { return blocks[static_cast<size_t>(where[s].block)].flag[where[s].node]; };
  // First numbers: the nodes that repeat no other in serial order.
  std::vector<int32_t> number(serials + 1, 0);
  int32_t m = 0;
  // Flags 1, 2, -1, 4 give the numbers 1, 2, 0, 3 here; the loop over repeated nodes below then
  // sets the third to 1.
  for (size_t s = 1; s <= serials; ++s)
    if (flag_of(s) > 0) number[s] = ++m;
  std::vector<size_t> master_of(static_cast<size_t>(m) + 1, 0);
  for (size_t s = 1; s <= serials; ++s)
    if (number[s] > 0) master_of[static_cast<size_t>(number[s])] = s;
  // A repeated node takes the number at the end of its chain of marks.
  for (size_t s = 1; s <= serials; ++s) {
    if (number[s] > 0) continue;
    size_t t = s;
    // With flags -5 at node 9 and -2 at node 5, node 9 ends at node 2. The step limit stops the
    // walk if marks form a loop, and the number is then 0.
    for (size_t steps = 0; steps <= serials && flag_of(t) < 0; ++steps) t = static_cast<size_t>(-flag_of(t));
    number[s] = flag_of(t) > 0 ? number[t] : 0;
  }
  // Elements in visiting order with their first numbers.
  std::vector<int32_t> ids;
  std::vector<uint8_t> prism;
  std::vector<uint8_t> used(static_cast<size_t>(m) + 1, 0);
  size_t offset = 1;  // serial number of the block's first node
  for (const Block& b : blocks) {
    auto serial = [&](int32_t i, int32_t j, int32_t k) {
      // Strides use ni and nj, not the extents as in Block::node, because only used nodes received
      // serials.
      return offset + static_cast<size_t>(i) +
             static_cast<size_t>(b.ni + 1) * (static_cast<size_t>(j) + static_cast<size_t>(b.nj + 1) * k);
    };
    for (int32_t k = 0; k < b.nk; ++k)
      for (int32_t j = 0; j < b.nj; ++j)
        for (int32_t i = 0; i < b.ni; ++i) {
          const size_t s[8] = {serial(i, j, k),         serial(i + 1, j, k),     serial(i + 1, j + 1, k),
                               serial(i, j + 1, k),     serial(i, j, k + 1),     serial(i + 1, j, k + 1),
                               serial(i + 1, j + 1, k + 1), serial(i, j + 1, k + 1)};
          std::array<int32_t, 8> e{};
          double mean[3] = {0.0, 0.0, 0.0};
          for (int a = 0; a < 8; ++a) {
            e[static_cast<size_t>(a)] = number[s[a]];
            // The mean takes each corner's own coordinates, not those of the node it was merged
            // into.
            const Where& w = where[s[a]];
            const double* p = blocks[static_cast<size_t>(w.block)].x.data() + 3 * w.node;
            for (int c = 0; c < 3; ++c) mean[c] += 0.125 * p[c];
          }
          // Rejected before its nodes are marked used, so nodes belonging only to cut elements
          // vanish from the mesh.
          if (keep != nullptr && !keep(mean)) continue;
          int32_t repeated = 0;
          component_check_penta(e.data(), repeated);
          bool is_prism = false;
          if (repeated == 1) {
            // A prism needs two different ridge nodes, four different base nodes and no node in
            // both: 1 2 3 4 9 9 10 10 passes, 1 2 3 3 9 9 10 10 is counted as collapsed.
            bool valid = e[4] == e[5] && e[6] == e[7] && e[4] != e[6];
            for (int a = 0; a < 4 && valid; ++a)
              for (int c = a + 1; c < 4; ++c) valid = valid && e[static_cast<size_t>(a)] != e[static_cast<size_t>(c)];
            for (int a = 0; a < 4 && valid; ++a) valid = e[static_cast<size_t>(a)] != e[4] && e[static_cast<size_t>(a)] != e[6];
            if (!valid) {
              ++collapsed;
              continue;
            }
            is_prism = true;
          }
          for (int32_t v : e) used[static_cast<size_t>(v)] = 1;
          ids.insert(ids.end(), e.begin(), e.end());
          prism.push_back(is_prism ? 1 : 0);
        }
    offset += static_cast<size_t>(b.ni + 1) * static_cast<size_t>(b.nj + 1) * static_cast<size_t>(b.nk + 1);
  }
  // The used nodes, numbered anew in the order of their first numbers.
  BlockMesh mesh;
  std::vector<int32_t> renumber(static_cast<size_t>(m) + 1, 0);
  int32_t n = 0;
  for (int32_t v = 1; v <= m; ++v) {
    if (!used[static_cast<size_t>(v)]) continue;
    // Closes the gaps: if only 1, 3 and 4 of four numbers are used, they become 1, 2 and 3. The
    // position comes from the unmarked node, not from its duplicates.
    renumber[static_cast<size_t>(v)] = ++n;
    const Where& w = where[master_of[static_cast<size_t>(v)]];
    const double* p = blocks[static_cast<size_t>(w.block)].x.data() + 3 * w.node;
    mesh.xyz.insert(mesh.xyz.end(), p, p + 3);
  }
  for (size_t e = 0; e < prism.size(); ++e) {
    int32_t r[8];
    for (int a = 0; a < 8; ++a) r[a] = renumber[static_cast<size_t>(ids[8 * e + static_cast<size_t>(a)])];
    // Zero filled, so a prism's last two entries stay 0.
    std::array<int32_t, 8> out{};
    if (prism[e]) {
      prism_nodes(r, out.data());
      mesh.prisms.insert(mesh.prisms.end(), out.begin(), out.end());
    } else {
      std::copy(r, r + 8, out.begin());
      mesh.hexa.insert(mesh.hexa.end(), out.begin(), out.end());
    }
    mesh.elements.insert(mesh.elements.end(), out.begin(), out.end());
    mesh.is_prism.push_back(prism[e]);
  }
  return mesh;
}

}  // namespace component_blocks
