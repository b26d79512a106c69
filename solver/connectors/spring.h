// *CONNECTOR_SPRING: axial springs between two nodes (or two weighted node
// lists for the springs other set-ups generate), with a linear or function
// stiffness, ratio or function damping, a failure force and a force
// direction flag.
#pragma once

#include <cstdint>

inline constexpr int32_t connector_spring_keyword = 64;

// Set-up of the user springs: the caller has set iglobal(w::spring_count)
// and made the spring segments for that many springs. Checks, echoes and
// stores every command, adds half of each spring's mass to its two nodes and
// lowers the connector step limit.
void init_spring_element();

// Per step: forces, energies, step limit, failure and the spring.out rows of
// every spring of the store.
void spring_forces();

// Generated springs, appended behind the user springs by other set-ups
// (the penalty ties of merged nodes first). Spring j (its store number,
// n_user + n_gen once the caller has counted it; the segments have room for
// it) joins node to the nfn(kind) face nodes weighted by wa (the values that
// spread and sum positions and forces) and wb (those that sum velocities);
// tie is the merge definition whose interface energy the spring feeds.
void define_spring_connectivity(int32_t j, int32_t node, const int32_t* face_nodes, const double* wa,
                                const double* wb, int32_t kind, int32_t tie);
// Once the nodal masses exist: the half mass (the smaller effective mass of
// the two sides), free length and failure force of every generated spring,
// whose mass is added to its nodes.
void define_spring_data();
