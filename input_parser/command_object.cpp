/*
 * Turns an OBJECT or MAT_OBJECT command into generated deck lines by way of the object library
 * behind deckServices(). parse() resets the state, converts each line to a typed row and hands the
 * rows to loadObject or loadMatObject by the command's name. Both loaders pack the parameters with
 * extractParameter and joinParameterList into one text for the library. For OBJECT the text comes
 * back in pieces through objectTextCallback, for MAT_OBJECT in one buffer that splitGenerated cuts
 * up; either way it ends in generated_lines. src_file changes to the object's name only after the
 * library reports status 0.
 */
#include "input_parser/command_object.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "io/seqrec_reader.h"

#include "input_parser/command_services.h"

namespace input_parser {

ZelLib::ZelLib(std::string name_, ExpressionEvaluator& evaluator_, ErrorReporter& reporter_,
               std::string src_file_, std::int32_t line_, IncludeTransform include_transform_,
               CommandProperties properties_, UnitDisplayInfo unit_info)
    : Command(std::move(name_), evaluator_, reporter_, std::move(src_file_), line_,
              std::move(include_transform_), std::move(properties_), std::move(unit_info)) {}

ZelLib::~ZelLib() = default;

namespace {

// Status 4 of the object library: it is not there. Its numbered message
// names the command's line in the deck.
constexpr std::int32_t kLibraryMissingStatus = 4;
constexpr std::int32_t kLibraryMissingMessage = 368;

}  // namespace

// Status 4 gives a fixed text and ignores the caller's; status 7 with "Failed to load object"
// gives "Failed to load object (status 7)".
ParseResult ZelLib::objectFailure(std::int32_t status, const char* text) {
  if (status == kLibraryMissingStatus)
    return {ERROR, "Object library not found (" + std::to_string(kLibraryMissingMessage) + ")"};
  return {ERROR, std::string(text) + " (status " + std::to_string(status) + ")"};
}

void ZelLib::printCommandInfo() {}

// Keeps what lies between the first and the last quote, so text outside them is dropped: "abc"
// followed by x gives abc. Without a quote the field comes back unchanged; with a single one, the
// part after it is taken.
std::string ZelLib::stripQuotes(const std::string& field) {
  std::size_t first = field.find('"');
  if (first == std::string::npos) return field;
  std::size_t last = field.rfind('"');
  if (last == first) return field.substr(first + 1);
  return field.substr(first + 1, last - first - 1);
}

// Line breaks are dropped but empty lines are kept: a\n\nb gives three entries, the middle one
// empty.
void ZelLib::splitGenerated(const char* text, std::size_t length, std::vector<std::string>& out) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < length; ++k) {
    if (text[k] == '\n') {
      out.emplace_back(text + start, k - start);
      start = k + 1;
    }
  }
  // Adds a last line that has no break; a text ending in a break adds no empty entry.
  if (start < length) out.emplace_back(text + start, length - start);
}

// The user pointer must be the TextSink that loadObject passes. The pieces ab\ncd and ef\n give
// the lines ab and cdef, because cd waits in partial for the second piece.
void ZelLib::objectTextCallback(const char* text, const std::int32_t* length, void* user) {
  if (!text || !length || *length <= 0 || !user) return;
  auto& sink = *static_cast<TextSink*>(user);
  std::size_t n = static_cast<std::size_t>(*length);
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (text[k] == '\n') {
      sink.partial.append(text + start, k - start);
      sink.lines->push_back(std::move(sink.partial));
      // A moved-from string has no guaranteed content, so it is cleared before the next line
      // builds up in it.
      sink.partial.clear();
      start = k + 1;
    }
  }
  sink.partial.append(text + start, n - start);
}

// A .py block goes to the script engine under its own name, any other block to the record readers.
// The extension is compared with case, so .PY counts as another file. A null data pointer is
// accepted only with size 0.
void ZelLib::objectBinaryCallback(const char* block_name, const void* data,
                                  const std::int32_t* size, void*) {
  if (!block_name || !size || *size < 0 || (*size > 0 && !data)) return;
  if (std::filesystem::path(block_name).extension().string() != ".py") {
    // Any other file of the object: held under its name for the readers of
    // sequential record files, which then never look for it on disk.
    int32_t status = 0;
    seqrec_open_(block_name, data, *size, status);
    return;
  }
  std::string code(static_cast<const char*>(data), static_cast<std::size_t>(*size));
  deckServices().pythonCodeAdd(block_name, code);
}

// Items have no separator: item k starts at byte 160 * k, so each is padded with blanks or cut to
// exactly 160 bytes. Two items give 320 bytes, and the item count travels to the library
// separately.
std::string ZelLib::joinParameterList(const std::vector<std::string>& items) {
  std::string out;
  out.reserve(items.size() * kParameterItemWidth);
  for (const std::string& item : items) {
    std::string piece = item.substr(0, kParameterItemWidth);
    piece.resize(kParameterItemWidth, ' ');
    out += piece;
  }
  return out;
}

// Adds one "name = value, description" item per row. values holds the parameters of the earlier
// rows and is handed to processParameter, so the rows must be taken in deck order. A row that is
// empty or does not start with text adds nothing and is no error.
ParseResult ZelLib::extractParameter(const std::vector<FieldValue>& row,
                                     std::vector<std::string>& items,
                                     std::unordered_map<std::string, double>& values) {
  if (row.empty()) return {OK, ""};
  const auto* text = std::get_if<std::string>(&row[0]);
  if (!text) return {OK, ""};
  std::string param_name;
  double value = 0.0;
  ParseResult r = processParameter(*text, param_name, value, values);
  if (r.first != OK) return {r.first, r.second + " in command *" + name};
  if (!param_name.empty()) values[param_name] = value;
  // Six decimals where they give the value back in a few characters; a
  // value they would lose (1e-7 written 0.000000), round or spread over
  // hundreds of digits (1e300) goes with 17 significant digits.
  char buf[512];
  // The longest %f text of a finite double has 317 characters (sign, 309 digits, point, six
  // decimals), so it fits buf. 0.5 stays 0.500000; 1e20 would take 28 characters and is written
  // 1e+20 instead.
  std::snprintf(buf, sizeof buf, "%f", value);
  if (std::strtod(buf, nullptr) != value || std::strlen(buf) > 24) std::snprintf(buf, sizeof buf, "%.17g", value);
  std::string item = param_name + " = " + buf;
  if (row.size() > 1) {
    if (const auto* desc = std::get_if<std::string>(&row[1])) item += ", " + *desc;
  }
  items.push_back(std::move(item));
  return {OK, ""};
}

// Every return leaves lines empty. An ERROR in a row ends the command at once, while a row's
// WARNING is held back so that the object is still loaded.
ParseResult ZelLib::parse() {
  // Every occurrence starts from the default placement and generates afresh.
  new_transform_data = NewTransformData{};
  generated_lines.clear();
  error_line = 0;
  error_field = 0;
  deck_file = src_file;
  id_line = offset_line = 0;
  identifier.clear();
  ParseResult warning{OK, ""};
  std::int32_t warning_line = 0, warning_field = 0;
  std::vector<std::vector<FieldValue>> rows;
  bool title_taken = false;
  // Rows past this index reuse its field types, which is how a parameter list of open length is
  // read. A negative index becomes 0, as the cast to size_t below would make it huge.
  std::int32_t repeat = std::max(properties.last_structure_index, 0);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    lines[j] = trimText(lines[j]);
    const std::string& text = lines[j];
    // Only a fully quoted line ahead of the first row can be the title, and only once; a later one
    // is read as data. The length test keeps a lone quote from counting as both ends.
    if (rows.empty() && !title_taken && properties.has_title && text.size() >= 2 &&
        text.front() == '"' && text.back() == '"') {
      title_taken = true;
      continue;
    }
    if (properties.structure.empty()) break;
    std::size_t i = rows.size();
    // With repeat 4 and five structure lines, row 2 uses structure 2 and row 7 uses structure 4.
    std::size_t index = std::min<std::size_t>({i, static_cast<std::size_t>(repeat),
                                               properties.structure.size() - 1});
    std::vector<std::string> types = properties.structure[index];
    // Placement offsets are the object's own; the enclosing ones are summed by the reader.
    if (name == "OBJECT" && index == 1) {
      for (std::string& t : types) {
        if (t == "nid" || t == "eid" || t == "pid" || t == "mid" || t == "gid") t = "int";
      }
    }
    std::vector<std::string> fields = splitLine(text);
    // Too many fields stop the command with a warning and nothing is generated; fewer are
    // accepted.
    if (fields.size() > types.size()) {
      error_line = sourceLine(j) - line;
      lines.clear();
      return {WARNING, "Parameter count mismatch for command *" + name + ": expected " +
                           std::to_string(types.size()) + ", received " +
                           std::to_string(fields.size()) + "."};
    }
    std::vector<FieldValue> row;
    // The row starts with a default for every type, so fields left out at the end of a line still
    // have a value.
    for (const std::string& t : types) row.push_back(defaultValue(t));
    IdList ids;
    // The placement lines keep to their fields' ranges (a scale or point
    // beyond single precision carried the generated nodes out of range).
    facts_line = static_cast<std::int32_t>(index) + 1;
    ParseResult r = parseCommandPartsToVariants(row, ids, fields, types,
                                                static_cast<std::int32_t>(j));
    // Reset ahead of the error check, so that a failed row does not leave it set.
    facts_line = 0;
    if (r.first == ERROR) {
      lines.clear();
      return r;
    }
    // Only the first warning is kept, with its position, since later rows may overwrite error_line
    // and error_field.
    if (r.first == WARNING && warning.first == OK) {
      warning = std::move(r);
      warning_line = error_line;
      warning_field = error_field;
    }
    // Both tests come before push_back, so they see the number of rows already stored; a title
    // line is not counted.
    if (rows.empty()) id_line = sourceLine(j);
    if (rows.size() == 1) offset_line = sourceLine(j);
    rows.push_back(std::move(row));
  }
  lines.clear();
  // Stands for any command name other than the two below.
  ParseResult result{ERROR, "Unsupported ZelLib object command"};
  if (name == "MAT_OBJECT") result = loadMatObject(rows);
  if (name == "OBJECT") result = loadObject(rows);
  // A load error outranks the held warning. The warning's own position is put back before it is
  // returned.
  if (result.first == OK && warning.first != OK) {
    error_line = warning_line;
    error_field = warning_field;
    return warning;
  }
  return result;
}

// Row 0 names the object, row 1 holds scale and id offsets, row 2 the two points, row 3 the axes,
// and rows from 4 on are parameters. Placement rows that are not given keep the defaults parse()
// has just set.
ParseResult ZelLib::loadObject(const std::vector<std::vector<FieldValue>>& rows) {
  if (rows.empty()) return {ERROR, "No object ID found"};
  std::string raw_id;
  std::int32_t calibration = 0;
  std::int32_t revision = 0;
  assignFromVariant(rows[0], raw_id, calibration, revision);
  identifier = stripQuotes(raw_id);
  NewTransformData& d = new_transform_data;
  if (rows.size() > 1) {
    assignFromVariant(rows[1], d.scale.x, d.scale.y, d.scale.z, d.nid_offset, d.eid_offset,
                      d.pid_offset, d.mid_offset, d.gid_offset);
  }
  if (rows.size() > 2) {
    assignFromVariant(rows[2], d.from_point.x, d.from_point.y, d.from_point.z, d.to_point.x,
                      d.to_point.y, d.to_point.z);
  }
  if (rows.size() > 3) {
    assignFromVariant(rows[3], d.x_axis.x, d.x_axis.y, d.x_axis.z, d.xy_vector.x, d.xy_vector.y,
                      d.xy_vector.z);
  }
  std::vector<std::string> items;
  std::unordered_map<std::string, double> values;
  for (std::size_t k = 4; k < rows.size(); ++k) {
    ParseResult r = extractParameter(rows[k], items, values);
    if (r.first != OK) {
      error_line = static_cast<std::int32_t>(k) + 1;
      return r;
    }
  }
  // A field of just two quotes becomes empty in stripQuotes and ends here, ahead of any library
  // call.
  if (identifier.empty()) return {ERROR, "No object ID found"};
  double k = include_transform.length_scale;
  double unit_scale[3] = {k, k, k};
  // Must follow the reading of rows 1 to 3, whose scale, points and axes it takes.
  d.transform.setupTransform(include_transform.transform, Vec3{k, k, k}, d.from_point, d.to_point,
                             d.x_axis, d.xy_vector, d.scale, d.mode);
  std::string params = joinParameterList(items);
  std::int32_t status = 0;
  // The sink and params end with this method, so the library has to make its callbacks before
  // objectCommands returns.
  TextSink sink{&generated_lines, {}};
  deckServices().objectCommands(identifier.c_str(), static_cast<std::uint32_t>(calibration),
                                static_cast<std::uint32_t>(revision), &ZelLib::objectTextCallback,
                                &sink, &ZelLib::objectBinaryCallback, 0, unit_scale,
                                static_cast<std::uint32_t>(items.size()), params.c_str(), &status);
  // Text that does not end in a line break leaves its last line in partial.
  if (!sink.partial.empty()) generated_lines.push_back(std::move(sink.partial));
  if (status != 0) {
    error_line = 1;  // the line that names the object
    return objectFailure(status, "Failed to load object");
  }
  // deck_file still holds the deck's own path, saved by parse().
  src_file = identifier;
  return {OK, ""};
}

// Row 0 holds the object name, material id, calibration and revision; parameters start at row 1,
// as there are no placement rows.
ParseResult ZelLib::loadMatObject(const std::vector<std::vector<FieldValue>>& rows) {
  if (rows.empty()) return {ERROR, "No object ID found"};
  std::string raw_id;
  std::int32_t material_id = 0;
  std::int32_t calibration = 0;
  std::int32_t revision = 0;
  assignFromVariant(rows[0], raw_id, material_id, calibration, revision);
  std::string identifier = stripQuotes(raw_id);
  std::vector<std::string> items;
  std::unordered_map<std::string, double> values;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    ParseResult r = extractParameter(rows[k], items, values);
    if (r.first != OK) {
      error_line = static_cast<std::int32_t>(k) + 1;
      return r;
    }
  }
  if (identifier.empty()) return {ERROR, "No object ID found"};
  // A material id below 1 is refused at its field when the command is stored;
  // the library is not asked for a card of such an id.
  if (material_id < 0) return {OK, ""};
  std::string params = joinParameterList(items);
  std::vector<char> buffer(static_cast<std::size_t>(kMaterialTextBytes), '\0');
  // Goes in as the size of the buffer and is read after the call as the length of the text.
  std::int32_t length = kMaterialTextBytes;
  std::int32_t secret_flag = 0;
  char unit_name[10] = {};
  std::int32_t status = 0;
  deckServices().materialObjectCommands(
      identifier.c_str(), static_cast<std::uint32_t>(calibration),
      static_cast<std::uint32_t>(revision), static_cast<std::uint32_t>(material_id),
      &material_block_base, &length, buffer.data(), &secret_flag, unit_name,
      static_cast<std::uint32_t>(items.size()), params.c_str(), &status);
  if (status != 0) {
    error_line = 1;  // the line that names the object
    return objectFailure(status, "Failed to load material object");
  }
  src_file = identifier;
  // The call gets the base by address, so the step is added to whatever it left there. If it
  // leaves the base alone, a second load on this instance starts at 10002000 after 10000000; a
  // failed load takes no block.
  material_block_base += kMaterialIdBlock;
  // Keeps a reported length within the buffer: -5 becomes 0 and 1200000 becomes 1000000.
  std::size_t n = static_cast<std::size_t>(std::clamp(length, 0, kMaterialTextBytes));
  std::vector<std::string> generated;
  splitGenerated(buffer.data(), n, generated);
  // Data the library marks secret stays secret when the reader reads it back.
  if (secret_flag == 1 && !generated.empty()) {
    generated_lines.push_back("~secret");
    generated_lines.insert(generated_lines.end(), generated.begin(), generated.end());
    generated_lines.push_back("~end_secret");
  } else {
    generated_lines.insert(generated_lines.end(), generated.begin(), generated.end());
  }
  return {OK, ""};
}

}  // namespace input_parser
