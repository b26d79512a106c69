// The assessment's segments as the result database writer reads them.
#include <algorithm>
#include <string>
#include <vector>

#include "solver/vaa/vaa.h"
#include "solver/vaa/vaa_commands.h"
#include "solver/vaa/vaa_internal.h"
#include "zel_output/views.h"

namespace vaa {

// Checks that an assessment is present, then points the view at its segments without copying them.
// The view therefore holds just as long as the segments and the caller's records vector stay in
// place and unresized. It is cleared first, so a false return leaves an empty view.
bool fill_output_view(zel_output::VaaView& v, std::vector<int>& records) {
  v = zel_output::VaaView{};
  if (iglobal(w::vaa_count) != 1 || iglobal(w::model_check) != 0) return false;
  // The sizes are tested first, so idata(15) is read only from a block that is large enough.
  if (db_segment(ip_va_idata).size() < 100 || db_segment(ip_va_sdata).size() < 100 || idata(15) < 1) return false;
  const bool short_form = idata(12) != 0;
  const int32_t nvv = short_form ? vaa_num_vital_volumes() : 0;
  // Sized before its address goes into the view; growing it later could move the data.
  records.assign(3 * static_cast<size_t>(std::max(nvv, 1)), 0);
  for (int32_t k = 1; k <= nvv; ++k) {
    std::string title;
    int32_t coid = 0, type = 0, id = 0;
    float s = 0;
    vaa_get_vital_volume(k, title, coid, type, id, s);
    // Three integers per volume: volume 2 starts at records[3].
    records[3 * static_cast<size_t>(k - 1)] = coid;
    records[3 * static_cast<size_t>(k - 1) + 1] = type;
    records[3 * static_cast<size_t>(k - 1) + 2] = id;
  }
  v.vaa_flag = 1;
  v.vital_volume_count = nvv;
  v.vaa_ints = db_segment(ip_va_idata).data();
  v.vaa_reals = db_segment(ip_va_sdata).data();
  v.view_angles = db_segment(ip_va_angle).data();
  v.coordinates = db_segment(ip_va_coord).data();
  v.directions = db_segment(ip_va_dir).data();
  v.damage = db_segment(ip_va_damage).data();
  // Without vital volumes this pointer and the record pointer are null, although records still
  // holds one zero triple.
  v.fragments = nvv > 0 ? db_segment(ip_va_fragment).data() : nullptr;
  v.layer_index = db_segment(ip_va_layer_ptr).data();
  v.layer_materials = db_segment(ip_va_layer_mat).data();
  v.layer_parts = db_segment(ip_va_layer_pid).data();
  v.layer_thickness = db_segment(ip_va_layer_thick).data();
  v.layer_angles = db_segment(ip_va_layer_ang).data();
  v.layer_lof = db_segment(ip_va_layer_lof).data();
  v.hit_coordinates = db_segment(ip_va_hit_coord).data();
  v.vital_volume_records = nvv > 0 ? records.data() : nullptr;
  return true;
}

}  // namespace vaa
