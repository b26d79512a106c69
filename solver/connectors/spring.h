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
