/*
 * Gives command tests a builder and a choice of services. FakeServices answers the commands'
 * service calls from plain fields that a test fills in beforehand, and records what it is handed
 * in other fields that the test reads afterwards. CommandTest installs the fake before a test and
 * uninstalls it afterwards, while its subclass runs on the deck reader's own services. make()
 * passes the fixture's evaluator and reporter to the command it builds, so state left there by one
 * command is visible to the next in the same test.
 */
#pragma once
// Shared fixture of the command model tests: stand-in services and a command builder.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_parser/command.h"
#include "input_parser/command_factory.h"
#include "input_parser/command_services.h"
#include "input_parser/conversion_manager.h"
#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"
#include "input_parser/scope_manager.h"
#include "input_parser/units.h"

namespace input_parser::testing {

struct LoggedReport {
  ParseResult result;
  std::string source;
  std::uint64_t line;
  std::uint64_t field;
};

// Services with a table of known expressions, recording what the commands call.
class FakeServices : public DeckServices {
 public:
  // Keys must match the field text after brackets are removed and blanks trimmed; there is no
  // arithmetic, so "2*3" needs its own entry.
  std::map<std::string, double> expressions;
  std::vector<LoggedReport> reports;
  std::map<std::string, std::vector<std::vector<double>>> matrices;
  std::vector<std::int32_t> seeds;
  std::vector<std::string> module_files;
  std::vector<std::pair<std::string, std::string>> module_codes;
  std::vector<std::pair<std::string, std::string>> python_code;
  std::pair<bool, std::string> register_result{true, ""};
  std::string current_unit;
  bool secret = false;
  bool conceal = false;
  double length_scale = 1.0;
  // Object library stand-in.
  std::int32_t object_status = 4;
  std::vector<std::string> object_text;  // pieces handed to the text callback
  std::string material_text;
  std::int32_t material_secret = 0;
  // A value of 0 or more replaces the length reported back, so a test can report a length that
  // differs from what was copied; a negative value reports the true count.
  std::int32_t material_length_override = -1;
  // One record serves both library calls: unit_scale is filled by objectCommands alone, and
  // material_id and block_base by materialObjectCommands alone.
  struct ObjectCall {
    std::string identifier;
    std::uint32_t calibration = 0, revision = 0, material_id = 0;
    std::int32_t block_base = 0;
    std::uint32_t n_params = 0;
    std::string params;
    double unit_scale[3] = {0, 0, 0};
  };
  std::vector<ObjectCall> object_calls;

  ParseResult evaluate(ExpressionEvaluator&, const std::string& text, double& value) override {
    std::string t = trimText(removeSquareBrackets(text));
    auto it = expressions.find(t);
    if (it == expressions.end()) {
      value = 0.0;
      return {ERROR, "Failed to compile expression: " + t};
    }
    value = it->second;
    return {OK, ""};
  }
  std::string replaceLookup(ExpressionEvaluator&, const std::string& text,
                            const std::unordered_map<std::string, double>& lookup) override {
    std::string out;
    for (std::size_t k = 0; k < text.size();) {
      if (text[k] == '%') {
        // A name runs up to the first of these delimiters or the end of the text. With t = 3,
        // "%t*2" becomes "(3.000000)*2"; a name not in the lookup is copied through with its
        // percent sign.
        std::size_t e = text.find_first_of(" !)*+,-/<=>^", k + 1);
        std::string key = text.substr(k + 1, e == std::string::npos ? e : e - k - 1);
        auto it = lookup.find(key);
        if (it != lookup.end()) {
          out += "(" + std::to_string(it->second) + ")";
          k = e == std::string::npos ? text.size() : e;
          continue;
        }
      }
      out += text[k++];
    }
    return out;
  }
  void setMatrix(ExpressionEvaluator&, const std::string& name,
                 const std::vector<std::vector<double>>& rows, const std::string&) override {
    matrices[name] = rows;
  }
  void setRandomSeed(ExpressionEvaluator&, std::int32_t seed) override { seeds.push_back(seed); }
  void log(ErrorReporter&, const ParseResult& r, const std::string& source, std::uint64_t line,
           std::uint64_t field) override {
    reports.push_back({r, source, line, field});
  }
  // The managers passed in are ignored: unit, secret and conceal state come from the fields, so
  // changing a manager has no effect under the fake.
  std::string currentUnit(ConversionManager&) override { return current_unit; }
  bool secretActive(ScopeManager&) override { return secret; }
  bool concealActive(ScopeManager&) override { return conceal; }
  double lengthScale(const Units&, const std::string&) override { return length_scale; }
  std::pair<bool, std::string> registerModuleFile(const std::string& path) override {
    module_files.push_back(path);
    return register_result;
  }
  std::pair<bool, std::string> registerModuleCode(const std::string& name,
                                                  const std::string& source) override {
    module_codes.emplace_back(name, source);
    return register_result;
  }
  void pythonCodeAdd(const std::string& name, const std::string& source) override {
    python_code.emplace_back(name, source);
  }
  void objectCommands(const char* identifier, std::uint32_t calibration, std::uint32_t revision,
                      TextCallback text_cb, void* user, BinaryCallback binary_cb, std::uint64_t,
                      const double* unit_scale, std::uint32_t n_params, const char* params,
                      std::int32_t* status) override {
    ObjectCall c;
    c.identifier = identifier;
    c.calibration = calibration;
    c.revision = revision;
    c.n_params = n_params;
    // Parameters arrive as blocks of 160 characters without a separator, so two parameters are
    // recorded as 320 characters.
    c.params = std::string(params, n_params * 160);
    for (int k = 0; k < 3; ++k) c.unit_scale[k] = unit_scale[k];
    object_calls.push_back(c);
    // The text callback gets each piece with its length, in order, before the two binary files
    // below. binary_cb is called even when there is no text, so it must not be null.
    for (const std::string& piece : object_text) {
      std::int32_t n = static_cast<std::int32_t>(piece.size());
      text_cb(piece.data(), &n, user);
    }
    // The text is six characters long, which size repeats for both files; the terminating zero is
    // not counted.
    const char code[] = "x = 1\n";
    std::int32_t size = 6;
    binary_cb("lib/tools.py", code, &size, nullptr);
    binary_cb("mesh.kbm", code, &size, nullptr);
    *status = object_status;
  }
  void materialObjectCommands(const char* identifier, std::uint32_t calibration,
                              std::uint32_t revision, std::uint32_t material_id,
                              std::int32_t* block_base, std::int32_t* length, char* buffer,
                              std::int32_t* secret_flag, char*, std::uint32_t n_params,
                              const char* params, std::int32_t* status) override {
    ObjectCall c;
    c.identifier = identifier;
    c.calibration = calibration;
    c.revision = revision;
    c.material_id = material_id;
    c.block_base = *block_base;
    c.n_params = n_params;
    c.params = std::string(params, n_params * 160);
    object_calls.push_back(c);
    // On entry *length is the buffer's capacity, so longer text is cut to it. copy() adds no
    // terminating zero, and the caller has to go by the length written back.
    std::size_t n = std::min(material_text.size(), static_cast<std::size_t>(*length));
    material_text.copy(buffer, n);
    *length = material_length_override >= 0 ? material_length_override
                                            : static_cast<std::int32_t>(n);
    *secret_flag = material_secret;
    *status = object_status;
  }
};

// Installs fake services for the lifetime of a test.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { installDeckServices(&services); }
  void TearDown() override { installDeckServices(nullptr); }

  ExpressionEvaluator& evaluator() { return ev; }
  ErrorReporter& reporter() { return rep; }
  ConversionManager& conversions() { return cm; }
  ScopeManager& scopes() { return sm; }
  const Units& units() { return deck_units; }

  template <typename T = Command>
  std::unique_ptr<T> make(const std::string& keyword, IncludeTransform context = {},
                          UnitDisplayInfo info = {}, const std::string& file = "deck.k",
                          std::int32_t line = 10) {
    return std::make_unique<T>(keyword, evaluator(), reporter(), file, line, context,
                               CommandList().getProperties(keyword), info);
  }

  FakeServices services;
  ExpressionEvaluator ev;
  // NEVER keeps a logged error from ending the test process.
  ErrorReporter rep{WARNINGS, NEVER, 100};
  ConversionManager cm;
  // Built from ev and rep, so it must stay declared after them: members are constructed in
  // declaration order.
  ScopeManager sm{ev, rep};
  Units deck_units;
};

// The same fixture on the deck reader's own services.
class RealServicesTest : public CommandTest {
 protected:
  // Null selects the deck reader's own services; the fake is still constructed but is not
  // installed.
  void SetUp() override { installDeckServices(nullptr); }
};

}  // namespace input_parser::testing
