// Higher-order nodes after a run-time mesh change (trimming, slab removal):
// the straight-sided positions of the edge, face and interior nodes of a
// cubic hexahedron, and the displacement values of the higher-order nodes
// that their motion lists (ip_icon1, ip_icon2, ip_rcon2) turn into the nodes'
// positions.
#pragma once

#include <cstdint>

// One 64-node hexahedron given by its local positions (x[k] for local node
// k + 1): the two nodes of every edge with a flagged corner, the four nodes
// of every face with a flagged corner and always the eight interior nodes
// go to their places between the corners (one and two thirds along an edge,
// bilinear over a face, trilinear inside) and are flagged.
void hexc_higher_order_node_coord(double (*x)[3], int32_t* flags);

// Displacement values of the higher-order nodes from the coordinates and
// the initial coordinates, every other value being the node's coordinate
// less its initial coordinate: the values whose motion-list sums give each
// node's displacement. Over the inner nodes of every edge of order 2 or 3,
// the non-corner nodes of every face of type 4, 5 or 6 and the interior
// nodes of every cubic hexahedron and of every cubic prism, in that order.
void edge_displacement(const double* coord, const double* ini_coord, double* disp);
void face_displacement(const double* coord, const double* ini_coord, double* disp);
void hexc_int_displacement(const double* coord, const double* ini_coord, double* disp);
void pric_int_displacement(const double* coord, const double* ini_coord, double* disp);
// The four in their order, over the store's node arrays; disp is first set
// to coordinate minus initial coordinate for every node.
void update_higher_order_displacements();
