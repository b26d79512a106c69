#include "input_parser/cmd_include.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "input_parser/expression_evaluator.h"
#include "input_parser/keyword_fields.h"

namespace input_parser {

namespace {

bool isQuotedText(const std::string& t) {
  return t.size() >= 2 && t.front() == '"' && t.back() == '"';
}

// A field that is a number as a whole.
bool wholeNumber(const std::string& f, double& v) {
  if (f.empty()) return false;
  const char* b = f.c_str();
  char* end = nullptr;
  v = std::strtod(b, &end);
  return end == b + f.size();
}

uint64_t roundedOffset(double v) {
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (!(std::fabs(r) < 9.2e18)) return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(r));
}

}  // namespace

Include::~Include() = default;

void Include::applyRow(int row, const std::vector<double>& values) {
  auto set = [&](size_t i, double& target) {
    if (i < values.size() && !std::isnan(values[i])) target = values[i];
  };
  auto setOffset = [&](size_t i, uint64_t& target) {
    if (i < values.size() && !std::isnan(values[i])) target = roundedOffset(values[i]);
  };
  NewTransformData& d = new_transform_data;
  if (row == 0) {
    set(0, d.scale.x);
    set(1, d.scale.y);
    set(2, d.scale.z);
    setOffset(3, d.nid_offset);
    setOffset(4, d.eid_offset);
    setOffset(5, d.pid_offset);
    setOffset(6, d.mid_offset);
    setOffset(7, d.gid_offset);
  } else if (row == 1) {
    set(0, d.from_point.x);
    set(1, d.from_point.y);
    set(2, d.from_point.z);
    set(3, d.to_point.x);
    set(4, d.to_point.y);
    set(5, d.to_point.z);
  } else if (row == 2) {
    set(0, d.x_axis.x);
    set(1, d.x_axis.y);
    set(2, d.x_axis.z);
    set(3, d.xy_vector.x);
    set(4, d.xy_vector.y);
    set(5, d.xy_vector.z);
    if (values.size() > 6 && !std::isnan(values[6])) {
      const double m = values[6];
      d.mode = static_cast<int32_t>(m < 0 ? -std::floor(-m + 0.5) : std::floor(m + 0.5));
    }
  }
}

ParseResult Include::parse() {
  int stage = 0;
  int row = 0;
  bool titleTaken = false;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    std::string& raw = lines[j];
    raw = ExpressionEvaluator::trim(raw);
    // "default" in any case, as the keyword route (which reads the deck in
    // upper case) takes it; an include's file name stays as written.
    if (raw.size() == 7 && !(stage == 0 && properties.command_id == INCLUDE)) {
      std::string word = raw;
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == "default") raw = word;
    }
    const std::string& t = raw;
    if (stage == 0) {
      if (properties.has_title && !titleTaken && isQuotedText(t)) {
        title = t.substr(1, t.size() - 2);
        titleTaken = true;
        continue;
      }
      // A *TRANSFORM's title may be written without quotes: a first line
      // that holds no number (the keyword route reads it so too).
      if (properties.has_title && !titleTaken && row == 0 && properties.command_id != INCLUDE &&
          transformTitleLine(t)) {
        title = t;
        titleTaken = true;
        continue;
      }
      if (properties.command_id == INCLUDE) {
        fileName = t;
        stage = 1;
        continue;
      }
    }
    std::vector<double> values;
    const std::vector<std::string> fields = t == "default" ? std::vector<std::string>{} : splitLine(t);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const std::string f = ExpressionEvaluator::trim(fields[k]);
      double v = std::nan("");
      // A word, a broken expression or a number that is not finite is
      // refused at its field (it was taken as 0, or as the field left
      // blank, and the block placed with the wrong offsets and scale).
      if (!f.empty() && !(wholeNumber(f, v) && std::isfinite(v))) {
        const ParseResult r = stringToNumber(f, v);
        if (r.first != OK) {
          error_line = sourceLine(j) - line;
          error_field = static_cast<std::int32_t>(k) + 1;
          const bool quoted = r.second.find(':') != std::string::npos;
          const ParseResult refused{ERROR, r.second + (quoted || hidden() ? std::string() : ": " + f) + " in field " +
                                               std::to_string(k + 1) + " of command *" + name};
          lines.clear();
          return refused;
        }
      }
      values.push_back(v);
    }
    numeric_rows.push_back(values);
    if (t == "default") {
      ++stage;
      ++row;
      continue;
    }
    applyRow(row, values);
    stage = row == 2 ? 0 : stage + 1;
    ++row;
  }
  const double f = include_transform.length_scale;
  NewTransformData& d = new_transform_data;
  d.transform.setupTransform(include_transform.transform, Vec3{f, f, f}, d.from_point, d.to_point, d.x_axis,
                             d.xy_vector, d.scale, d.mode);
  lines.clear();
  return {OK, ""};
}

}  // namespace input_parser
