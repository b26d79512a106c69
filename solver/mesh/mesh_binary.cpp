/*
 * Reads the mesh files named by include records into namespace-level buffers and appends them to
 * the keyword store, one file at a time. The reader delivers its records in batches to callbacks,
 * which flatten elements into one integer vector per group and nodes into five reals each. The
 * store is touched only after a file has been read whole. The buffers must be emptied between
 * files, since the counts and copies span everything they hold. The record range each file gave is
 * noted along the way, so that an element can later be traced to its file.
 */
#include "solver/mesh/mesh_binary.h"

#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

#include "io/kbm.h"
#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/screen.h"

namespace bin_mesh {
std::vector<int32_t> nodeIds;
std::vector<double> nodeCoordinates;
std::vector<int32_t> elemType[kGroups];
std::string lastMessage;
}  // namespace bin_mesh

namespace {
// The element records each mesh file gave: keyword, first and last record.
struct FileRecords {
  int32_t keyword = 0;
  int64_t first = 0, last = 0;
  std::string file;
};
std::vector<FileRecords> g_file_records;
}  // namespace

// The ranges of a keyword follow one another, each starting one past the count held when its file
// was added, so the first hit decides. Both ends are inclusive.
std::string bin_mesh_element_file(int32_t keyword, int32_t record) {
  for (const FileRecords& r : g_file_records)
    if (r.keyword == keyword && record >= r.first && record <= r.last) return r.file;
  return {};
}

namespace {

using namespace Korvane::KBM;

constexpr int32_t kBinaryInclude = 108;
constexpr int kNameWidth = 160;

// Group (0-based) of each KBM element type.
constexpr int kGroupOfType[kElementTypeCount] = {0, 6, 1, 2, 7, 3, 4, 8, 5, 9, 10};

// Appends one record's elements to the group of its type, with the node
// slots of the solver's layout.
template <class E>
void addElements(const E* e, std::uint64_t count, bool& overflow) {
  std::vector<int32_t>& out = bin_mesh::elemType[kGroupOfType[static_cast<int>(E::kType)]];
  const int width = bin_mesh::kGroupWidth[kGroupOfType[static_cast<int>(E::kType)]];
  // Dividing the room left by the width avoids a product that could overflow: an empty group of
  // width 6 takes 2147483647 / 6 = 357913941 elements. The flag is shared by the callbacks, so one
  // full group makes them skip the rest of the file.
  if (overflow || count > static_cast<std::uint64_t>(INT32_MAX - out.size()) / static_cast<std::uint64_t>(width)) {
    overflow = true;
    return;
  }
  out.reserve(out.size() + count * static_cast<std::size_t>(width));
  for (std::uint64_t k = 0; k < count; ++k) {
    out.push_back(e[k].id);
    out.push_back(e[k].part);
    const int32_t* n = e[k].nodes;
    if constexpr (E::kType == ElementType::LinearPrism) {
      // The six nodes fill eight slots by repeating the last two: nodes 1 to 6 become 1 2 3 4 5 5
      // 6 6.
      for (int32_t v : {n[0], n[1], n[2], n[3], n[4], n[4], n[5], n[5]}) out.push_back(v);
    } else if constexpr (E::kType == ElementType::Triangle) {
      // The third node is repeated to fill four slots: 1 2 3 becomes 1 2 3 3.
      for (int32_t v : {n[0], n[1], n[2], n[2]}) out.push_back(v);
    } else {
      // Here kNodes has to equal the group width less 2, because record counts are later taken as
      // values divided by width.
      out.insert(out.end(), n, n + E::kNodes);
    }
  }
}

template <class E>
void watch(BinaryMeshReader& reader, bool& overflow) {
  // The callback holds overflow by reference, so the flag must outlive the read.
  reader.setElementCallback<E>(
      [&overflow](const E* e, std::uint64_t count) { addElements(e, count, overflow); });
}

[[noreturn]] void allocation_failure(std::size_t bytes) {
  std::printf("Error allocating %lu bytes\n", static_cast<unsigned long>(bytes));
  std::fflush(stdout);
  korvane::stop_code(1);
}

void grow_keyword(int32_t keyword, int heap, int64_t width) { ip_pointer(keyword, heap) = width; }

// A relative name is taken from the folder of the deck file that holds the
// record (as includes of deck files are), when it is not found as written.
std::string resolve(const std::string& name, int32_t record) {
  // A name that exists from the working folder wins over one beside the deck.
  if (name.empty() || name[0] == '/' || std::filesystem::exists(name)) return name;
  const auto pos = db_segment(ip_ipos, kBinaryInclude);
  if (3 * int64_t{record} > pos.filled) return name;
  // Each record has three position values, the first being its file number: record 2 reads pos(4).
  // File names take 200 characters each, padded with blanks.
  const int64_t file = pos(3 * (record - 1) + 1);
  const auto files = db_segment(ip_file_list);
  if (file < 1 || 200 * file > files.filled) return name;
  std::string deck(files.data() + 200 * (file - 1), 200);
  deck.erase(deck.find_last_not_of(' ') + 1);
  const std::filesystem::path beside = std::filesystem::path(deck).parent_path() / name;
  // If neither place has the file, the name goes back as written, so the error message shows it as
  // the deck does.
  return std::filesystem::exists(beside) ? beside.string() : name;
}

}  // namespace

// The test is case-sensitive and looks at the last dot only: "a.kbm.old" and "a.KBM" both give 1,
// as do a null name and one without a dot.
void bin_mesh_check_file_(const char* name, int32_t& result) {
  result = 1;
  if (!name) return;
  const std::string_view n(name);
  const std::size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) return;
  if (n.substr(dot) == ".kbm") result = 0;
}

void bin_mesh_read_(const char* name, int32_t& node_count, int32_t* value_counts, int32_t& error) {
  using namespace bin_mesh;
  BinaryMeshReader reader;
  if (!name || !reader.open(name)) {
    error = 1;
    return;
  }
  // Sizes before the read: a refused file leaves nothing behind.
  const std::size_t nodes_before = nodeIds.size();
  std::size_t groups_before[kGroups];
  for (int g = 0; g < kGroups; ++g) groups_before[g] = elemType[g].size();

  bool overflow = false;
  int64_t bad_node = -1;  // id of a node with a coordinate that is not finite
  reader.setNodeCallback([&overflow, &bad_node](const Node* nodes, std::uint64_t count) {
    // The store takes at most INT32_MAX values per append: 5 reals per node.
    if (overflow || count > static_cast<std::uint64_t>(INT32_MAX / 5 - nodeIds.size())) {
      // At most 2147483647 / 5 = 429496729 nodes are held, so the 5 * nodes passed to db_append
      // still fits an int32.
      overflow = true;
      return;
    }
    nodeIds.reserve(nodeIds.size() + count);
    nodeCoordinates.reserve(nodeCoordinates.size() + 5 * count);
    for (std::uint64_t k = 0; k < count; ++k) {
      if (bad_node < 0 && !(std::isfinite(double{nodes[k].x}) && std::isfinite(double{nodes[k].y}) &&
                            std::isfinite(double{nodes[k].z})))
        bad_node = nodes[k].id;
      nodeIds.push_back(nodes[k].id);
      for (double v : {double{nodes[k].x}, double{nodes[k].y}, double{nodes[k].z}, 0.0, 0.0})
        nodeCoordinates.push_back(v);
    }
  });
  watch<LinearTet>(reader, overflow);
  watch<LinearPrism>(reader, overflow);
  watch<LinearHex>(reader, overflow);
  watch<QuadraticTet>(reader, overflow);
  watch<QuadraticPrism>(reader, overflow);
  watch<QuadraticHex>(reader, overflow);
  watch<CubicTet>(reader, overflow);
  watch<CubicPrism>(reader, overflow);
  watch<CubicHex>(reader, overflow);
  watch<Triangle>(reader, overflow);
  watch<Quad>(reader, overflow);

  std::pair<bool, std::string> result;
  try {
    result = reader.read();
  } catch (const std::bad_alloc&) {
    allocation_failure(static_cast<std::size_t>(reader.size()));
  }
  // The callbacks only raise flags, which become a refusal here. A failure of the reader keeps its
  // own message, and the size limit goes before a bad coordinate.
  if (result.first && overflow) result = {false, "The mesh is larger than the store takes from one file."};
  if (result.first && bad_node >= 0)
    result = {false, "Node coordinate is not a finite number (node ID " + std::to_string(bad_node) + ")."};
  if (!result.first) {
    lastMessage = result.second;
    // Batches delivered before the refusal are already in the buffers, so they are cut back to
    // their former sizes.
    nodeIds.resize(nodes_before);
    nodeCoordinates.resize(5 * nodes_before);
    for (int g = 0; g < kGroups; ++g) elemType[g].resize(groups_before[g]);
    node_count = 0;
    for (int g = 0; g < kGroups; ++g) value_counts[g] = 0;
    error = 2;
    return;
  }
  lastMessage.clear();
  node_count = static_cast<int32_t>(nodeIds.size());
  for (int g = 0; g < kGroups; ++g) value_counts[g] = static_cast<int32_t>(elemType[g].size());
  error = 0;
}

// The caller provides room for the node count in ids and for five times as many coordinates. With
// no nodes neither array is touched.
void bin_mesh_copy_nodes_(int32_t* ids, double* coordinates) {
  if (bin_mesh::nodeIds.empty()) return;
  std::memcpy(ids, bin_mesh::nodeIds.data(), bin_mesh::nodeIds.size() * sizeof(int32_t));
  std::memcpy(coordinates, bin_mesh::nodeCoordinates.data(), bin_mesh::nodeCoordinates.size() * sizeof(double));
}

void bin_mesh_copy_elements_(const int32_t& group, int32_t* values) {
  if (group < 1 || group > bin_mesh::kGroups) return;
  const std::vector<int32_t>& g = bin_mesh::elemType[group - 1];
  if (!g.empty()) std::memcpy(values, g.data(), g.size() * sizeof(int32_t));
}

// lastMessage stays, because the include reader prints it after clearing the buffers.
void bin_mesh_clear_() {
  bin_mesh::nodeIds.clear();
  bin_mesh::nodeCoordinates.clear();
  for (auto& g : bin_mesh::elemType) g.clear();
}

void read_nodes_and_elements_bin_format() {
  g_file_records.clear();
  const int32_t n = ip_pointer_count(kBinaryInclude);
  for (int32_t i = 1; i <= n; ++i) {
    auto text = db_segment(ip_ckey, kBinaryInclude);
    const int64_t first = static_cast<int64_t>(i - 1) * kNameWidth;
    // Names lie in fixed slots of 160 characters, record 3 starting at offset 320; text that ends
    // before a full slot ends the loop.
    if (text.filled < first + kNameWidth) break;
    std::string name(text.data() + first, kNameWidth);
    // Padding has to go before the suffix test, which compares everything from the last dot on.
    name.erase(name.find_last_not_of(' ') + 1);
    const std::size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);

    int32_t other = 1;
    bin_mesh_check_file_(name.c_str(), other);
    if (other != 0) continue;  // a restart companion, read elsewhere

    name = resolve(name, i);
    int32_t nodes = 0, error_flag = 0;
    int32_t counts[bin_mesh::kGroups] = {};
    bin_mesh_read_(name.c_str(), nodes, counts, error_flag);
    if (error_flag != 0) {
      bin_mesh_clear_();
      if (error_flag == 2) screen_and_report(" Binary mesh file " + name + ": " + bin_mesh::lastMessage);
      else screen_and_report(" Binary mesh file " + name + " cannot be opened");
      // At the include's line that names the file, as the deck reader has it.
      error_code(kBinaryInclude, i, 1, 0);
      // Message 138 stands for a file that cannot be opened, 212 for one that was refused.
      error0(kBinaryInclude, i, 1, 0, error_flag == 1 ? 138 : 212, 1);
      continue;
    }
    try {
      if (nodes > 0) {
        // Nodes are keyword 1, with one integer (the id) and five reals per record.
        grow_keyword(1, 2, 1);
        grow_keyword(1, 3, 5);
        std::vector<int32_t> ids(static_cast<std::size_t>(nodes));
        std::vector<double> xyz(5 * static_cast<std::size_t>(nodes));
        bin_mesh_copy_nodes_(ids.data(), xyz.data());
        db_append(ip_ikey, 1, ids.data(), nodes);
        db_append(ip_rkey, 1, xyz.data(), 5 * nodes);
        ip_pointer_count(1) += nodes;
      }
      for (int32_t g = 1; g <= bin_mesh::kGroups; ++g) {
        const int32_t c = counts[g - 1];
        if (c <= 0) continue;
        const int32_t key = bin_mesh::kGroupKeyword[g - 1];
        const int32_t w = bin_mesh::kGroupWidth[g - 1];
        grow_keyword(key, 2, w);
        std::vector<int32_t> values(static_cast<std::size_t>(c));
        bin_mesh_copy_elements_(g, values.data());
        // The range must be taken before the count is raised. With 10 records under the keyword
        // and 24 values of width 6, the file gets records 11 to 14. Groups 10 and 11 share keyword
        // 26, so the second continues after the first.
        g_file_records.push_back({key, int64_t{ip_pointer_count(key)} + 1, int64_t{ip_pointer_count(key)} + c / w, name});
        ip_pointer_count(key) += c / w;
        db_append(ip_ikey, key, values.data(), c);
      }
    } catch (const std::bad_alloc&) {
      allocation_failure(5 * sizeof(double) * static_cast<std::size_t>(nodes > 0 ? nodes : 1));
    }
    // Without this the next file's counts would include these values and append them again.
    bin_mesh_clear_();
  }
}
