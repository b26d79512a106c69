#include "input_parser/command_services.h"

#include <cctype>
#include <iostream>

namespace input_parser {

namespace {

DeckServices& builtIn() {
  static DeckServices services;
  return services;
}

DeckServices* installed = nullptr;

bool isTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

DeckServices& deckServices() { return installed ? *installed : builtIn(); }

void installDeckServices(DeckServices* services) { installed = services; }

std::string trimText(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && isTrimmed(text[a])) ++a;
  while (b > a && isTrimmed(text[b - 1])) --b;
  return text.substr(a, b - a);
}

std::string removeSquareBrackets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '[' && c != ']') out.push_back(c);
  }
  return out;
}

std::string upperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::int32_t> entityTypeCode(const std::string& text) {
  static const struct {
    const char* token;
    std::int32_t code;
  } kTokens[] = {{"0", 0},    {"N", 0},    {"NS", 1},   {"M", 2},    {"FS", 3},
                 {"E", 4},    {"ES", 5},   {"P", 6},    {"PS", 7},   {"GS", 8},
                 {"G", 9},    {"LE", 10},  {"CR", 41},  {"ALL", 100}, {"RP", -6},
                 {"DP", -7},  {"RB", -8},  {"SPH", -9}, {"CFD", -10}, {"PATH", -11}};
  std::string up = upperCase(text);
  for (const auto& t : kTokens) {
    if (up == t.token) return t.code;
  }
  return std::nullopt;
}

// Built-in services: used until the deck reader's own are wired in.

ParseResult DeckServices::evaluate(ExpressionEvaluator&, const std::string& text, double& value) {
  value = 0.0;
  return {ERROR, "Failed to compile expression: " + removeSquareBrackets(text)};
}

std::string DeckServices::replaceConstants(ExpressionEvaluator&, const std::string& text) {
  return trimText(text);
}

std::string DeckServices::replaceVariables(ExpressionEvaluator&, const std::string& text) {
  return text;
}

std::string DeckServices::replaceLookup(ExpressionEvaluator&, const std::string& text,
                                        const std::unordered_map<std::string, double>&) {
  return text;
}

void DeckServices::setMatrix(ExpressionEvaluator&, const std::string&,
                             const std::vector<std::vector<double>>&, const std::string&) {}

void DeckServices::setRandomSeed(ExpressionEvaluator&, std::int32_t) {}

void DeckServices::log(ErrorReporter&, const ParseResult& result, const std::string& source,
                       std::uint64_t line, std::uint64_t field) {
  if (result.first == OK) return;
  std::cerr << (result.first == ERROR ? "Error" : "Warning");
  if (line != 0) std::cerr << " at line " << line;
  if (field != 0) std::cerr << "," << field;
  if (!source.empty()) std::cerr << " in file " << source;
  std::cerr << std::endl << result.second << std::endl << std::endl;
}

std::string DeckServices::currentUnit(ConversionManager&) { return {}; }

bool DeckServices::secretActive(ScopeManager&) { return false; }

bool DeckServices::concealActive(ScopeManager&) { return false; }

double DeckServices::lengthScale(const Units&, const std::string&) { return 1.0; }

std::pair<bool, std::string> DeckServices::registerModuleFile(const std::string&) {
  return {false, "Python engine has not been initialized"};
}

std::pair<bool, std::string> DeckServices::registerModuleCode(const std::string&,
                                                              const std::string&) {
  return {false, "Python engine has not been initialized"};
}

void DeckServices::pythonCodeAdd(const std::string&, const std::string&) {}

void DeckServices::objectCommands(const char*, std::uint32_t, std::uint32_t, TextCallback, void*,
                                  BinaryCallback, std::uint64_t, const double*, std::uint32_t,
                                  const char*, std::int32_t* status) {
  *status = 4;
}

void DeckServices::materialObjectCommands(const char*, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::int32_t*, std::int32_t*, char*,
                                          std::int32_t*, char*, std::uint32_t, const char*,
                                          std::int32_t* status) {
  *status = 4;
}

}  // namespace input_parser
