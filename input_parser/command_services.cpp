/*
 * Gives the commands one access point, deckServices(), to the evaluator, reporter, unit and scope
 * code, the script engine and the object library. It returns the installed object or, if there is
 * none, a built-in one. The built-in methods mostly forward to the object they are given; those
 * for scripts and objects report failure or do nothing. The free text helpers do not depend on the
 * installed object.
 */
#include "input_parser/command_services.h"

#include <cctype>
#include <exception>

#include "input_parser/conversion_manager.h"
#include "input_parser/entity_type.h"
#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"
#include "input_parser/scope_manager.h"
#include "input_parser/units.h"

namespace input_parser {

namespace {

// A local static is built on first use, so it is ready even for calls made during static
// initialization.
DeckServices& builtIn() {
  static DeckServices services;
  return services;
}

DeckServices* installed = nullptr;

}  // namespace

// The choice is made at each call, so a reference kept from before an install still points to the
// earlier object.
DeckServices& deckServices() { return installed ? *installed : builtIn(); }

// Only the pointer is stored: the caller keeps ownership and the object must outlive its use. Null
// brings the built-in services back.
void installDeckServices(DeckServices* services) { installed = services; }

std::string trimText(const std::string& text) { return ExpressionEvaluator::trim(text); }

std::string removeSquareBrackets(const std::string& text) {
  return ExpressionEvaluator::removeSquareBrackets(text);
}

std::string upperCase(const std::string& text) {
  std::string out = text;
  // toupper is undefined for negative values, which a plain char above 127 can have; hence the
  // cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Text that names no entity type gives an empty optional, so no code value has to serve as an
// error mark.
std::optional<std::int32_t> entityTypeCode(const std::string& text) {
  auto code = parseEntityType(text);
  if (!code) return std::nullopt;
  return static_cast<std::int32_t>(*code);
}

// The deck reader's own services.

ParseResult DeckServices::evaluate(ExpressionEvaluator& ev, const std::string& text,
                                   double& value) {
  return ev.evaluate(text, value);
}

std::string DeckServices::replaceConstants(ExpressionEvaluator& ev, const std::string& text) {
  return ev.replaceConstants(text);
}

std::string DeckServices::replaceVariables(ExpressionEvaluator& ev, const std::string& text) {
  return ev.replaceVariables(text);
}

std::string DeckServices::replaceLookup(ExpressionEvaluator&, const std::string& text,
                                        const std::unordered_map<std::string, double>& lookup) {
  return ExpressionEvaluator::replaceLookup(text, lookup);
}

void DeckServices::setMatrix(ExpressionEvaluator& ev, const std::string& name,
                             const std::vector<std::vector<double>>& rows,
                             const std::string& scope) {
  ev.setMatrix(name, rows, scope);
}

void DeckServices::setRandomSeed(ExpressionEvaluator& ev, std::int32_t seed) {
  ev.setRandomSeed(seed);
}

void DeckServices::log(ErrorReporter& reporter, const ParseResult& result,
                       const std::string& source, std::uint64_t line, std::uint64_t field) {
  reporter.log(result, source, line, field);
}

std::string DeckServices::currentUnit(ConversionManager& conversions) {
  return conversions.getCurrentUnit();
}

bool DeckServices::secretActive(ScopeManager& scopes) { return scopes.isSecretActive(); }

bool DeckServices::concealActive(ScopeManager& scopes) { return scopes.isConcealActive(); }

bool DeckServices::commandNotBuilt(const std::string&) { return false; }

double DeckServices::lengthScale(const Units& deck_units, const std::string& unit_system) {
  try {
    // Units throws for a name it does not know, and the length then stays unscaled.
    Units block(unit_system, "");
    return deck_units.convertLengthFrom(block.length);
  } catch (const std::exception&) {
    return 1.0;  // an unknown system was reported when its block opened
  }
}

// Script engine and object library: not linked into this build.

std::pair<bool, std::string> DeckServices::registerModuleFile(const std::string&) {
  // A false first member makes the second the error message; PythonCode::parse() returns the same
  // pair from registerModuleCode as an ERROR.
  return {false, "Python engine has not been initialized"};
}

std::pair<bool, std::string> DeckServices::registerModuleCode(const std::string&,
                                                              const std::string&) {
  return {false, "Python engine has not been initialized"};
}

void DeckServices::pythonCodeAdd(const std::string&, const std::string&) {}

// Calls neither callback, so no line is generated; ZelLib::objectFailure turns status 4 into the
// library-not-found error.
void DeckServices::objectCommands(const char*, std::uint32_t, std::uint32_t, TextCallback, void*,
                                  BinaryCallback, std::uint64_t, const double*, std::uint32_t,
                                  const char*, std::int32_t* status) {
  *status = 4;
}

// Sets the status alone and leaves buffer, length and id base as they were; the caller returns
// before it reads them.
void DeckServices::materialObjectCommands(const char*, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::int32_t*, std::int32_t*, char*,
                                          std::int32_t*, char*, std::uint32_t, const char*,
                                          std::int32_t* status) {
  *status = 4;
}

}  // namespace input_parser
