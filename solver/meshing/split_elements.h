// Refinement of linear solids (*REFINE): tetrahedra, prisms and hexahedra of
// a part, a part set, an element set or the whole model, optionally only
// those whose centre lies inside a geometry, are split on the stored mesh
// records before any connectivity exists, so that every later set-up stage
// sees the refined mesh as if the deck had given it. Where refined elements
// meet coarser ones the set-up lists the nodes to tie (the refined-region
// merge of the merged nodes ties them) and the coarse faces (flagged once
// the face table exists, *REFINE_INTERFACE).
#pragma once

#include <cstdint>
#include <vector>

// Node user ids where refined elements meet coarser ones: master nodes (the
// corners of the coarse faces and the new nodes on them), slave nodes (the
// new nodes on the fine faces), and four corner user ids per coarse face.
struct RefineInterfaceLists {
  std::vector<int32_t> slave, master, face_nodes;
  // The refined-region merge's slave and master candidates (node indices),
  // once the merged-node set-up has made them.
  std::vector<int32_t> slave_index, master_index;
  bool empty() const { return slave.empty(); }
};
RefineInterfaceLists& refine_interface_lists();

// The whole refinement on the stored records (both passes of the set-up):
// nothing happens without *REFINE records; a deck whose requests refine no
// element leaves the records unchanged.
void split_elements();

// *ELEMENT_REBAR lines inside the regions of the *REFINE commands cut into
// shorter lines (after split_elements, on the same records).
void refine_rebar_lines();

// Nodes removed by the merging of duplicated nodes (target[id] the node that
// stays, 0 for a node that stays itself): the interface lists follow.
void refine_lists_follow_merge(const std::vector<int32_t>& target);

// Once the face table exists: every coarse face on the border of a refined
// region with the refined faces that lie on it (ip_refine_interface, read by
// the result database writer), and the coarse border faces and the faces
// named by *REFINE_INTERFACE flagged in ip_face_refine (left out of contact
// surfaces, written back by restart decks).
void refine_slave_and_master_faces();
void create_refine_face_list();
