#include "input_parser/command_generic.h"
#include "input_parser/fixed_columns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <set>

#include "input_parser/command_services.h"
#include "input_parser/keyword_fields.h"

namespace input_parser {

namespace {

// The keyword route's message of a record short of its lines.
constexpr std::int32_t kShortRecordMessage = 16990;
constexpr const char* kShortRecordText =
    "Incomplete record: the last record of the command has fewer data lines than its records take";

bool pathExists(const std::string& text) {
  std::error_code ec;
  return !text.empty() && std::filesystem::exists(std::filesystem::path(text), ec);
}

const std::vector<std::string>& structureLine(const CommandProperties& p, std::size_t i) {
  std::size_t last = static_cast<std::size_t>(std::max(p.last_structure_index, 0));
  return p.structure[std::min({i, last, p.structure.size() - 1})];
}

// A data line in columns of ten characters, as the fixed-format writers of
// the solver produce it: no comma, bracket or parameter sign in the first 80
// columns and text beyond column 15.
bool fixedColumns(const std::string& line) {
  if (line.empty() || line.find('"') != std::string::npos) return false;
  const std::size_t end = std::min<std::size_t>(line.size(), 80);
  for (std::size_t c = 0; c < end; ++c)
    if (line[c] == ',' || line[c] == ']' || line[c] == '%' || line[c] == '(') return false;
  for (std::size_t c = 15; c < end; ++c)
    if (line[c] != ' ' && line[c] != '\t') return true;
  return false;
}

}  // namespace

Generic::~Generic() = default;

bool Generic::hasIdField() const {
  // A material id leading the first line identifies its instance as well.
  return properties.id_fields.count({0, 0}) != 0 ||
         (!properties.structure.empty() && !properties.structure[0].empty() &&
          properties.structure[0][0] == "mid");
}

ParseResult Generic::parse() {
  if (!lines.empty() && properties.structure.empty()) {
    lines.clear();
    return {ERROR, "Missing command structure for *" + name};
  }
  std::string title;
  std::vector<std::vector<FieldValue>> rows;
  std::size_t i = 0;
  std::size_t s = 0;
  ParseResult warning{OK, ""};
  std::int32_t warning_line = 0;
  std::int32_t warning_field = 0;
  error_line = 0;
  error_field = 0;
  auto keepWarning = [&](ParseResult w) {
    if (warning.first != OK) return;
    warning = std::move(w);
    warning_line = error_line;
    warning_field = error_field;
  };
  const std::size_t records_before = data.size();
  const std::size_t line_count = static_cast<std::size_t>(std::max(properties.line_count, 0));

  auto flush = [&]() {
    if (rows.empty()) return;
    std::size_t before = data.size();
    ParseResult r = saveData(title, rows, static_cast<std::int32_t>(s));
    if (r.first != OK) {
      deckServices().log(reporter, r, src_file, static_cast<std::uint64_t>(line) + s + 1, 0);
    }
    if (properties.command_id == RANDOM_NUMBER_GENERATOR_SEED && data.size() > before &&
        !data.back().ints.empty()) {
      deckServices().setRandomSeed(evaluator, data.back().ints.front());
    }
    i = 0;
  };
  auto fail = [&](ParseResult r) {
    lines.clear();
    return r;
  };

  for (std::size_t j = 0; j < lines.size(); ++j) {
    std::string text = trimText(lines[j]);
    if (i == 0) s = j;
    if (i == 0 && properties.has_title && title.empty()) {
      std::string t;
      if (titleLine(text, t)) {
        title = t;
        continue;
      }
    }
    const std::vector<std::string>* types = &structureLine(properties, i);
    // A record takes one title: a second line in double quotes before a
    // record whose first field is a number is no data line of it.
    if (i == 0 && properties.has_title && !title.empty() && !types->empty() && types->front() != "string") {
      std::string t;
      if (titleLine(text, t)) {
        error_line = sourceLine(j) - line;
        error_field = 0;
        return fail({ERROR, std::string(kSecondTitleText) + " (" + std::to_string(kSecondTitleMessage) + ")"});
      }
    }
    std::vector<std::string> fields;
    if (types->size() == 1 && (*types)[0] == "string" && text.find('"') == std::string::npos &&
        pathExists(text)) {
      fields.push_back(text);
    } else if (types->size() > 1 && fixedColumns(lines[j])) {
      std::string row_text = lines[j];
      while (!row_text.empty() && (row_text.back() == '\r' || row_text.back() == '\n')) row_text.pop_back();
      const std::vector<int> columns(types->size(), 10);
      if (const int k = numberAcrossColumns(row_text, columns); k > 0) {
        error_line = sourceLine(j) - line;
        error_field = k;
        return fail({ERROR, "Number in field " + std::to_string(k) + " of command *" + name +
                                " runs on past its 10 columns into the next field: separate fields by commas"});
      }
      fields = splitLine(row_text, columns);
      for (std::string& f : fields) f = trimText(f);
      while (!fields.empty() && fields.back().empty()) fields.pop_back();
    } else {
      fields = splitLine(text);
    }
    if (i == 0 && fields.size() > 1 && properties.optional_id_line == 1) {
      rows.push_back({FieldValue{std::int32_t{-1}}});
      i = 1;
      types = &structureLine(properties, i);
    }
    std::vector<FieldValue> row;
    row.reserve(types->size());
    for (const std::string& t : *types) row.push_back(defaultValue(t));

    std::size_t n = fields.size(), m = types->size();
    if (n > m || (properties.command_id == EOS_ && name == "EOS_GENERIC" && n < m)) {
      error_line = sourceLine(j) - line;
      error_field = 0;
      keepWarning({WARNING, "Parameter count mismatch for command *" + name + ": expected " +
                                std::to_string(m) + ", received " + std::to_string(n) + "."});
      if (n > m) fields.resize(m);
    }
    IdList ids;
    facts_line = static_cast<std::int32_t>(
                     std::min({i, static_cast<std::size_t>(std::max(properties.last_structure_index, 0)),
                               properties.structure.size() - 1})) +
                 1;
    ParseResult r =
        parseCommandPartsToVariants(row, ids, fields, *types, static_cast<std::int32_t>(j));
    facts_line = 0;
    if (r.first == WARNING) {
      keepWarning(std::move(r));
    } else if (r.first != OK) {
      return fail(r);
    }

    if (properties.command_id == GPU_ADVANCED) {
      const auto* v = std::get_if<std::int32_t>(&row[0]);
      if (v && (*v < 0 || *v > 7)) {
        error_line = sourceLine(j) - line;
        error_field = 1;
        return fail({ERROR, "GPU_ADVANCED group " + std::to_string(i + 1) +
                                " count must be between 0 and 7"});
      }
    }
    if (ids.empty()) {
      rows.push_back(std::move(row));
      ++i;
      if (line_count > 0 && i == line_count) flush();
    } else {
      for (const auto& [k, v] : ids) {
        std::vector<FieldValue> copy = row;
        if (k < copy.size()) copy[k] = v;
        rows.push_back(std::move(copy));
        flush();
      }
      i = 0;
    }
  }
  // A later record of the occurrence that stops short of its lines (a line
  // left out, or one too many before it, would shift every field after it)
  // stops at its first line, as on the keyword route; the occurrence's only
  // record keeps the defaults of the lines it leaves out.
  if (line_count > 1 && data.size() > records_before && ((i > 0 && i < line_count) || (i == 0 && !title.empty()))) {
    error_line = sourceLine(s) - line;
    error_field = 0;
    return fail({ERROR, std::string(kShortRecordText) + " (" + std::to_string(kShortRecordMessage) +
                            "): a record takes " + std::to_string(line_count) + " data lines"});
  }
  if (line_count > 0 && i > 0 && i < line_count) {
    for (std::size_t k = i; k < line_count; ++k) {
      std::vector<FieldValue> row;
      for (const std::string& t : structureLine(properties, k)) row.push_back(defaultValue(t));
      rows.push_back(std::move(row));
    }
  }
  flush();

  ParseResult check{OK, ""};
  if (properties.command_id == VAA_VITAL_VOLUME) check = checkVitalVolume();
  if (properties.command_id == VAA_SPALL) check = checkSpall();
  if (properties.command_id == SCRIPT_PYTHON) check = registerScripts(records_before);
  if (check.first != OK) return fail(check);

  lines.clear();
  error_line = warning_line;
  error_field = warning_field;
  return warning;
}

ParseResult Generic::saveData(std::string& title, std::vector<std::vector<FieldValue>>& rows,
                              std::int32_t first_line_index) {
  ParseResult result{OK, ""};
  if (hasIdField() && !rows.empty() && !rows.front().empty()) {
    if (const auto* v = std::get_if<std::int32_t>(&rows.front().front())) {
      std::pair<std::int32_t, std::int32_t> key{properties.command_id, *v};
      if (*v != -1 && defined_ids.count(key)) {
        result = {WARNING, "Multiple defined command id (" + std::to_string(*v) + ") for *" + name};
      }
      defined_ids.insert(key);
    }
  }
  GenericData record;
  record.src_file = src_file;
  record.line = sourceLine(static_cast<std::size_t>(first_line_index));
  record.include_transform = include_transform;
  record.unit_system = unit_system;
  record.secret = secret;
  record.conceal = conceal;
  record.command_id = properties.command_id;
  record.name = name;
  record.title = title;
  record.rows = rows;
  compileVectors(record);
  data.push_back(std::move(record));
  rows.clear();
  title.clear();
  return result;
}

void Generic::compileVectors(GenericData& record) const {
  auto addText = [&](const std::string& text) {
    record.strings.push_back(text);
    std::size_t n = std::min(text.size(), kTextFieldBytes);
    record.string_bytes.insert(record.string_bytes.end(), text.begin(), text.begin() + n);
    record.string_bytes.insert(record.string_bytes.end(), kTextFieldBytes - n, ' ');
  };
  if (properties.structure.empty()) return;
  for (std::size_t r = 0; r < record.rows.size(); ++r) {
    const std::vector<std::string>& types = structureLine(properties, r);
    const std::vector<FieldValue>& row = record.rows[r];
    for (std::size_t k = 0; k < row.size() && k < types.size(); ++k) {
      const std::string& t = types[k];
      const FieldValue& v = row[k];
      if (t == "double") {
        if (const auto* d = std::get_if<double>(&v)) {
          record.doubles.push_back(*d);
          record.function_refs.push_back(0);
        } else if (const auto* s = std::get_if<std::string>(&v)) {
          record.doubles.push_back(0.0);
          record.function_refs.push_back(static_cast<std::int32_t>(std::strtol(s->c_str(), nullptr, 10)));
        }
      } else if (t == "string") {
        if (const auto* s = std::get_if<std::string>(&v)) addText(*s);
      } else if (t == "entype") {
        if (const auto* s = std::get_if<std::string>(&v)) {
          record.ints.push_back(entityTypeCode(*s).value_or(0));
          addText(*s);
        }
      } else if (const auto* i = std::get_if<std::int32_t>(&v)) {
        record.ints.push_back(*i);
      }
    }
  }
}

void Generic::getCommandInfo(std::size_t instance, char* title_buffer, std::int32_t& id) const {
  if (instance >= data.size()) return;
  const GenericData& d = data[instance];
  if (title_buffer && !d.title.empty()) std::memcpy(title_buffer, d.title.data(), d.title.size());
  if (hasIdField() && !d.rows.empty() && !d.rows.front().empty()) {
    if (const auto* v = std::get_if<std::int32_t>(&d.rows.front().front())) id = *v;
  }
}

namespace {

bool blankOnly(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

ParseResult Generic::checkVitalVolume() {
  std::set<std::int32_t> seen;
  // A refusal names the record's data line and the field.
  auto at = [&](const GenericData& d, std::int32_t field, ParseResult r) {
    error_line = d.line - line;
    error_field = field;
    return r;
  };
  for (const GenericData& d : data) {
    if (blankOnly(d.title)) return at(d, 0, {ERROR, "VAA vital volume requires a non-empty quoted name"});
    if (d.ints.size() != 3) return at(d, 0, {ERROR, "VAA vital volume requires coid, entype and enid"});
    if (d.doubles.size() != 1 || !std::isfinite(d.doubles[0]) || d.doubles[0] < 0.0 ||
        d.doubles[0] > 1.0) {
      return at(d, 4, {ERROR, "VAA vital volume fragment sensitivity must be finite and between 0 and 1"});
    }
    if (d.ints[0] < 1) return at(d, 1, {ERROR, "VAA vital volume command ID must be positive"});
    if (!seen.insert(d.ints[0]).second) {
      return at(d, 1, {ERROR, "VAA vital volume command IDs must be unique"});
    }
    if (d.ints[1] != 6 && d.ints[1] != 7) {
      return at(d, 2, {ERROR, "VAA vital volume entity type must be P or PS"});
    }
    if (d.ints[2] < 1) return at(d, 3, {ERROR, "VAA vital volume entity ID must be positive"});
  }
  return {OK, ""};
}

ParseResult Generic::checkSpall() {
  std::set<std::int32_t> seen;
  auto at = [&](const GenericData& d, std::int32_t field, ParseResult r) {
    error_line = d.line - line;
    error_field = field;
    return r;
  };
  for (const GenericData& d : data) {
    if (d.ints.size() != 1 || d.doubles.size() != 3) {
      return at(d, 0, {ERROR, "VAA fragment requires MID, ANG, H and F"});
    }
    if (d.ints[0] < 1) return at(d, 1, {ERROR, "VAA fragment material ID must be positive"});
    if (!seen.insert(d.ints[0]).second) return at(d, 1, {ERROR, "VAA fragment material IDs must be unique"});
    double ang = d.doubles[0], h = d.doubles[1], f = d.doubles[2];
    if (!std::isfinite(ang) || !(ang > 0.0) || !(ang < 180.0)) {
      return at(d, 2, {ERROR, "VAA fragment cone angle must be finite and between 0 and 180 degrees"});
    }
    if (!std::isfinite(h) || !(h > 0.0)) {
      return at(d, 3, {ERROR, "VAA fragment cone height must be finite and positive"});
    }
    if (!std::isfinite(f) || f < 0.0) {
      return at(d, 4, {ERROR, "VAA fragment intensity must be finite and non-negative"});
    }
  }
  return {OK, ""};
}

ParseResult Generic::registerScripts(std::size_t first_record) {
  for (std::size_t k = first_record; k < data.size(); ++k) {
    const GenericData& d = data[k];
    if (d.strings.empty()) return {ERROR, "Python module filename is empty"};
    std::string file = trimText(d.strings.front());
    if (file.size() > 1 && file.front() == '"' && file.back() == '"') {
      file = file.substr(1, file.size() - 2);
    }
    std::filesystem::path p(file);
    if (!p.has_root_directory() && !d.src_file.empty()) {
      p = std::filesystem::path(d.src_file).parent_path() / p;
    }
    auto [ok, message] = deckServices().registerModuleFile(p.lexically_normal().generic_string());
    if (!ok) {
      // Named at the line that names the module.
      if (d.src_file == src_file && d.line > line) error_line = d.line - line;
      return {ERROR, message};
    }
  }
  return {OK, ""};
}

void Generic::printCommandInfo() {
  for (const GenericData& d : data) {
    if (!d.title.empty()) std::cout << "Title: " << d.title << '\n';
    std::cout << "Source: " << d.src_file << " - " << d.line << '\n';
    std::cout << "Unit system: " << unit_system << '\n';
    std::cout << "Secret: " << secret << '\n';
    std::cout << "Conceal: " << conceal << '\n';
    for (const auto& row : d.rows) {
      if (d.secret != 0 || d.conceal != 0) {
        std::cout << "<concealed>" << std::endl;  // secret input is never listed
        continue;
      }
      for (const FieldValue& v : row) {
        if (const auto* i = std::get_if<std::int32_t>(&v)) {
          std::cout << "int=" << *i << ", ";
        } else if (const auto* x = std::get_if<double>(&v)) {
          std::cout << "double=" << std::scientific << std::setprecision(6) << *x << ", ";
        } else {
          std::cout << "string=" << std::get<std::string>(v) << ", ";
        }
      }
      std::cout << std::endl;
    }
    std::cout << std::endl;
  }
}

}  // namespace input_parser
