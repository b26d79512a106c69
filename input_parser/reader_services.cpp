/*
 * Puts the deck reader's own objects behind the DeckServices interface. Calls about expressions,
 * logging, units and hidden blocks go to the object the caller passes in, while script and object
 * library calls go on to the services that were installed before. The adapter's only state is the
 * pointer to those earlier services, so installReaderServices has to capture them before it
 * installs the adapter.
 */
#include "input_parser/reader_services.h"

#include "input_parser/conversion_manager.h"
#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"
#include "input_parser/scope_manager.h"
#include "input_parser/units.h"

namespace input_parser {

namespace {

class ReaderServices : public DeckServices {
 public:
  // The earlier services are kept as a plain pointer, not owned, so they must outlive this object.
  explicit ReaderServices(DeckServices* next) : next(next) {}

  ParseResult evaluate(ExpressionEvaluator& ev, const std::string& text, double& value) override {
    return ev.evaluate(text, value);
  }
  std::string replaceConstants(ExpressionEvaluator& ev, const std::string& text) override {
    return ev.replaceConstants(text);
  }
  std::string replaceVariables(ExpressionEvaluator& ev, const std::string& text) override {
    return ev.replaceVariables(text);
  }
  // The evaluator is left unused because the replacement needs nothing but the text and the given
  // table.
  std::string replaceLookup(ExpressionEvaluator&, const std::string& text,
                            const std::unordered_map<std::string, double>& lookup) override {
    return ExpressionEvaluator::replaceLookup(text, lookup);
  }
  void setMatrix(ExpressionEvaluator& ev, const std::string& name, const std::vector<std::vector<double>>& rows,
                 const std::string& scope) override {
    ev.setMatrix(name, rows, scope);
  }
  void setRandomSeed(ExpressionEvaluator& ev, std::int32_t seed) override { ev.setRandomSeed(seed); }
  void log(ErrorReporter& reporter, const ParseResult& result, const std::string& source, std::uint64_t line,
           std::uint64_t field) override {
    reporter.log(result, source, line, field);
  }
  std::string currentUnit(ConversionManager& conversions) override { return conversions.getCurrentUnit(); }
  bool secretActive(ScopeManager& scopes) override { return scopes.isSecretActive(); }
  bool concealActive(ScopeManager& scopes) override { return scopes.isConcealActive(); }
  // The factor turns a length in the named system into deck units: a deck in metres and the name
  // "MMTONS" give 0.001 / 1.0 = 0.001. A name that Units does not know counts as metres.
  double lengthScale(const Units& deckUnits, const std::string& unitSystem) override {
    return deckUnits.convertLengthFrom(Units(unitSystem, "").length);
  }

  // From here on the arguments pass unchanged to the earlier services, and so do their results.
  std::pair<bool, std::string> registerModuleFile(const std::string& path) override {
    return next->registerModuleFile(path);
  }
  std::pair<bool, std::string> registerModuleCode(const std::string& name, const std::string& source) override {
    return next->registerModuleCode(name, source);
  }
  void pythonCodeAdd(const std::string& name, const std::string& source) override {
    next->pythonCodeAdd(name, source);
  }
  void objectCommands(const char* identifier, std::uint32_t calibration, std::uint32_t revision,
                      TextCallback text_cb, void* user, BinaryCallback binary_cb, std::uint64_t reserved,
                      const double* unit_scale, std::uint32_t n_params, const char* params,
                      std::int32_t* status) override {
    next->objectCommands(identifier, calibration, revision, text_cb, user, binary_cb, reserved, unit_scale,
                         n_params, params, status);
  }
  void materialObjectCommands(const char* identifier, std::uint32_t calibration, std::uint32_t revision,
                              std::uint32_t material_id, std::int32_t* block_base, std::int32_t* length,
                              char* buffer, std::int32_t* secret, char* unit_name, std::uint32_t n_params,
                              const char* params, std::int32_t* status) override {
    next->materialObjectCommands(identifier, calibration, revision, material_id, block_base, length, buffer,
                                 secret, unit_name, n_params, params, status);
  }

 private:
  DeckServices* next;
};

}  // namespace

void installReaderServices() {
  static ReaderServices* mine = nullptr;
  // Nothing to do while the adapter is the active one. If other services have replaced it since,
  // the call puts the same object back, still forwarding to the services it found first.
  if (mine && &deckServices() == mine) return;
  // Built once, while deckServices() still gives the earlier services; an adapter that captured
  // itself would forward to itself without end.
  static ReaderServices services(&deckServices());
  mine = &services;
  installDeckServices(mine);
}

}  // namespace input_parser
