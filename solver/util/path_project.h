// Paths projected onto the exterior faces of an entity (*PATH_PROJECT).
#pragma once

inline constexpr int path_project_keyword = 63;

// Set-up: pass 1 numbers the points and returns their total, pass 2 projects
// and echoes. Segments `ip_path_proj_*` are sized here from the counts.
void init_path_project(int& total, int pass);
// Current position, unit direction and unit surface normal at path parameter s.
void path_project_coordinate_at_parametric_location(int id, double s, double* position, double* direction,
                                                    double* normal);
// Whether a projection has this id.
bool path_project_exists(int id);
// Component 1-3 position, 4-6 direction, 7-9 normal; any other 0.
double path_proj(int id, double s, int component);
