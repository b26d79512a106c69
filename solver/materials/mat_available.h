#pragma once
// Material types that have a CPU model in this build, by element kind.
#include <cstdint>

// Whether material type t has a model for solids (shell false) or shells.
bool material_model_available(int32_t type, bool shell);

// Set-up: every material that a part with elements uses must have a model
// for the kind of element; otherwise one numbered error per material and the
// run stops.
void check_material_models();
// Stops the run with `message` against material index m (its user id
// attached), naming the material command as the deck wrote it.
[[noreturn]] void refuse_material(int32_t m, int32_t message);
