// Attention log bridge of the solver core.
#include "solver/report/m_attention.h"

#include <string>

#include "solver/report/attention_log.h"
#include "solver/report/fixed_text.h"
#include "solver/run/version.h"

namespace m_attention {

namespace {
std::string c_text(std::string_view s) { return std::string(korvane::trim_right(s)); }
}  // namespace

void attention_create(std::string_view path) {
  char version[20], build[20];
  get_engine_version(version, sizeof version);
  get_engine_build_version(build, sizeof build);
  ::attention_create(c_text(path).c_str(), c_text({version, sizeof version}).c_str(),
                     c_text({build, sizeof build}).c_str());
}
void attention_create_log(std::optional<int32_t> tag) { ::attention_create_log(tag.value_or(-1)); }
void attention_add_string(std::string_view name, std::string_view text) {
  ::attention_add_string(c_text(name).c_str(), c_text(text).c_str());
}
void attention_add_int(std::string_view name, int32_t value) { ::attention_add_int(c_text(name).c_str(), &value); }
void attention_add_double(std::string_view name, double value) {
  ::attention_add_double(c_text(name).c_str(), &value);
}
void attention_add_ints(std::string_view name, const int32_t* values, int32_t count, std::optional<int32_t> group) {
  ::attention_add_ints(c_text(name).c_str(), values, count, group.value_or(0));
}
void attention_add_doubles(std::string_view name, const double* values, int32_t count,
                           std::optional<int32_t> group) {
  ::attention_add_doubles(c_text(name).c_str(), values, count, group.value_or(0));
}
void attention_add_strings(std::string_view name, const char* block, int32_t count, int32_t width) {
  ::attention_add_strings(c_text(name).c_str(), block, count, width);
}
void attention_push_log() { ::attention_push_log(); }

}  // namespace m_attention
