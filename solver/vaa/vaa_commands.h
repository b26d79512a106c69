// Companion commands of *VAA: *VAA_MASKING (parts that stop fragments),
// *VAA_SPALL (spall cones of materials) and *VAA_VITAL_VOLUME (vital parts
// inside the protected volume): their counts and instance readers on both
// deck routes, the mark builders and the pre-processing checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vaa {

int32_t vaa_num_masking();
int32_t vaa_num_fragments();
int32_t vaa_num_vital_volumes();

void vaa_get_masking_entity(int32_t i, int32_t& command_id, int32_t& entity_type, int32_t& entity_id);
void vaa_get_fragment(int32_t i, int32_t& material_id, float& cone_angle, float& cone_height, float& intensity);
// The title is the trimmed name ("-no title-" for a blank one on the keyword route).
void vaa_get_vital_volume(int32_t i, std::string& title, int32_t& command_id, int32_t& entity_type,
                          int32_t& entity_id, float& sensitivity);

// Part marks (entries 0 to the number of parts) of every masking part.
void vaa_build_masking_parts(std::vector<int32_t>& part_marks);
// Node marks (entries 0 to the number of nodes) of every masking entity.
void vaa_build_masking_nodes(std::vector<int32_t>& node_marks);
// Cone angle, height and intensity into values 8 to 10 of the material rows
// (ten values per material, by internal index from 1; row 0 unused).
void vaa_load_fragment_materials(std::vector<float>& material_table);

[[noreturn]] void vaa_masking_error(const std::string& text);
[[noreturn]] void vaa_fragment_error(const std::string& text);
[[noreturn]] void vaa_vital_volume_error(const std::string& text);

// Pre-processing checks, in every run; each returns at once without its command.
void vaa_validate_masking();
void vaa_validate_fragments();
void vaa_validate_vital_volumes();

}  // namespace vaa
