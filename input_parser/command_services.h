#pragma once
// The services of the deck reader, the script engine and the object library
// that the command model calls: one seam, so each caller goes through here.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_parser/command_result.h"

namespace input_parser {

class ExpressionEvaluator;
class ErrorReporter;
class ConversionManager;
class ScopeManager;
class Units;

// Replaceable implementation (tests install their own).
class DeckServices {
 public:
  virtual ~DeckServices() = default;
  virtual ParseResult evaluate(ExpressionEvaluator& ev, const std::string& text, double& value);
  virtual std::string replaceConstants(ExpressionEvaluator& ev, const std::string& text);
  virtual std::string replaceVariables(ExpressionEvaluator& ev, const std::string& text);
  virtual std::string replaceLookup(ExpressionEvaluator& ev, const std::string& text,
                                    const std::unordered_map<std::string, double>& lookup);
  virtual void setMatrix(ExpressionEvaluator& ev, const std::string& name,
                         const std::vector<std::vector<double>>& rows, const std::string& scope);
  virtual void setRandomSeed(ExpressionEvaluator& ev, std::int32_t seed);
  virtual void log(ErrorReporter& reporter, const ParseResult& result, const std::string& source,
                   std::uint64_t line, std::uint64_t field);
  virtual std::string currentUnit(ConversionManager& conversions);
  virtual bool secretActive(ScopeManager& scopes);
  virtual bool concealActive(ScopeManager& scopes);
  // Whether a keyword (upper case, without "*") selects a feature that the
  // program does not build: the reader then passes the command and its data
  // lines over, and the program refuses it with the keyword route's message.
  virtual bool commandNotBuilt(const std::string& name);
  // Factor turning lengths of `unit_system` into lengths of the deck's units.
  virtual double lengthScale(const Units& deck_units, const std::string& unit_system);
  // Script engine: (success, message).
  virtual std::pair<bool, std::string> registerModuleFile(const std::string& path);
  virtual std::pair<bool, std::string> registerModuleCode(const std::string& name,
                                                          const std::string& source);
  virtual void pythonCodeAdd(const std::string& name, const std::string& source);
  // Object library entries; status 4 when the library or its entry is missing.
  using TextCallback = void (*)(const char* text, const std::int32_t* length, void* user);
  using BinaryCallback = void (*)(const char* name, const void* data, const std::int32_t* size,
                                  void* user);
  virtual void objectCommands(const char* identifier, std::uint32_t calibration,
                              std::uint32_t revision, TextCallback text_cb, void* user,
                              BinaryCallback binary_cb, std::uint64_t reserved,
                              const double* unit_scale, std::uint32_t n_params,
                              const char* params, std::int32_t* status);
  virtual void materialObjectCommands(const char* identifier, std::uint32_t calibration,
                                      std::uint32_t revision, std::uint32_t material_id,
                                      std::int32_t* block_base, std::int32_t* length, char* buffer,
                                      std::int32_t* secret, char* unit_name,
                                      std::uint32_t n_params, const char* params,
                                      std::int32_t* status);
};

// The services in use; `install(nullptr)` restores the built-in ones.
DeckServices& deckServices();
void installDeckServices(DeckServices* services);

// Text helpers with the deck reader's trimming rules.
std::string trimText(const std::string& text);
std::string removeSquareBrackets(const std::string& text);
std::string upperCase(const std::string& text);
// Entity token code of a text (upper-cased first), or none.
std::optional<std::int32_t> entityTypeCode(const std::string& text);

}  // namespace input_parser
