/*
 * Registers an inline script module: the first line names it, the remaining lines are its source,
 * and a refusal by the script service becomes an ERROR.
 */
#include "input_parser/command_python_code.h"

#include <filesystem>

#include "input_parser/command_services.h"

namespace input_parser {

PythonCode::~PythonCode() = default;

// A relative name is joined to the deck file's directory and normalized: "../lib/a.py" in
// /decks/run/main.k gives /decks/lib/a.py.
std::string PythonCode::modulePath(const std::string& trimmed_name, const std::string& file) {
  std::string name = trimmed_name;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::size_t first = name.find('"');
    std::size_t last = name.rfind('"');
    name = name.substr(first + 1, last - first - 1);
  }
  std::filesystem::path p(name);
  if (!p.has_root_directory() && !file.empty()) {
    p = std::filesystem::path(file).parent_path() / p;
  }
  return p.lexically_normal().generic_string();
}

ParseResult PythonCode::parse() {
  if (lines.empty()) return {OK, ""};
  std::string path = modulePath(trimText(lines.front()), src_file);
  std::string source;
  // Each line gets its break back, the last included.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    source += lines[k];
    source += '\n';
  }
  lines.clear();
  auto [ok, message] = deckServices().registerModuleCode(path, source);
  if (!ok) return {ERROR, message};
  return {OK, ""};
}

void PythonCode::printCommandInfo() {}

}  // namespace input_parser
