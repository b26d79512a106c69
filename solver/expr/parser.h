// Expression and parameter engine of the solver core: the tokeniser, the
// compiler into operation records, the stack machine that runs them and the
// parameter table. Positions in texts are 1-based and inclusive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"

// ---------------------------------------------------------------------------
// Sizes of a compiled function.
constexpr int kParserSlots = 100;       // tokens and working slots per function
constexpr int kParserRecords = 100;     // operation records per function
constexpr int kParserRecordWords = 10;  // words per operation record
constexpr int kParserMaxArguments = 20;

// Function store: compiled expressions indexed by function id (1-based),
// views of the store segments ip_function_*; fetched anew after any call
// that may resize the store.
struct FunctionStore {
  int functions = 0;
  db_view<int32_t> type;    // ip_function_type, 100 per function
  db_view<int32_t> ival;    // ip_function_ival, 100 per function
  db_view<double> rval;     // ip_function_rval, 100 per function
  db_view<int32_t> length;  // ip_function_length, 1 per function
  db_view<int32_t> oper;    // ip_function_oper, 1000 per function
};
FunctionStore function_store();
// Sizes the store for n functions (existing functions are kept).
void function_store_resize(int n);

// Writers of operation records into a block of 100 records.
void store_operation(int a, int b, int c, int d, int32_t* block, int& counter, int write, int e);
void store_operation_long(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                          int32_t* block, int& counter, int write, int a13);

// Curve and function records: 10 integers (ip_lc_idat) and 10 reals
// (ip_lc_rdat) per internal id.
struct CurveRecords {
  db_view<int32_t> idat;
  db_view<double> rdat;
};
CurveRecords curve_records();
// Sizes the records for n internal ids (existing records are kept).
void curve_records_resize(int n);
int32_t& lc_idat(int id, int field);
double& lc_rdat(int id, int field);

// ---------------------------------------------------------------------------
// Parameter table.
constexpr int kParmCapacity = 100000;
constexpr int kParmNameLength = 40;
constexpr int kParmValues = 20;
constexpr int kParmDescriptions = 25000;

// Views of the ip_parm_* segments; fetched anew after any call that may
// add an entry.
struct ParameterTable {
  db_view<int32_t> name;     // 40 codes per entry, 0 after the name
  db_view<double> value;     // 20 per entry
  db_view<int32_t> size;     // number of values
  db_view<int32_t> nrow;     // rows
  db_view<int32_t> type;     // 2: text
  db_view<int32_t> unit;     // 2 per entry: quantity, unit system
  db_view<double> unit_sf;   // factor into model units, 0: none
  db_view<int32_t> scope;    // 2 per entry: scope id, object instance
  db_view<int32_t> file;
  db_view<int32_t> line;
  db_view<int32_t> used;
  db_view<char> cname;       // 80 characters per entry (first 25,000)
  int32_t* secret = nullptr; // parameter_secret_data
};
ParameterTable parameter_table();
// Count of entries (iglobal word 198).
int parameter_count();
// Creates the table and defines entry 1, `seed` = 1.0.
void init_parameter_table();
// Appends an entry with its name codes; refuses past the capacity.
int parameter_append(const int32_t* codes);
// Entry of a name in table order, scope ignored; 0 when absent.
int parameter_find(const std::string& name);
// Entries whose name may equal the 40 codes, in table order: every entry of
// that name is among them (others sharing its hash too), so a lookup compares
// only these. Valid until the next append.
const std::vector<int>& parameter_entries_named(const int32_t* codes);
std::string parameter_name(int entry);

void define_variable2(const char* name, double value);
void get_variable_value(const char* text, int& position, int first, int last, double& value,
                        int mode, int text_length);
void set_random_generator_seed(int& seed);
// Seeds the random stream of the deck functions with the value as it is.
void seed_random_generator(int seed);
void initialize_random_number_generator(int seed);
// The shared uniform generator: one single-precision draw in [0, 1).
double parser_random_uniform();
// Every word of the shared generator's seed state set to `seed` (nothing discarded).
void reseed_random_generator(int32_t seed);
// The next number of the shared generator, without the seeding check.
float next_random_uniform();
// The next number of the shared generator in double precision, in [0, 1).
double next_random_uniform_double();
void get_parameter_info_2(const char* name, int& index, int& size, int& integer_flag);
void get_parameter_value_2(int entry, int element, double& value);
void define_optimization_variable_b(const char* line, int file, int line_number);
// Script access and design variables (lines of 160 characters).
void get_parameter_info(const char* name, int length, int& index, int& size, int& integer_flag);
void get_parameter_value(int index, int element, double& value);
void define_optimization_variable(const char* line, int file, int line_number);
// Truth value (1 or 0) of a logical token list.
int if_clause(const int32_t* codes, const double* values, int n);
int forbidden_operation(int function_id, int n, const int32_t* codes);
// 1 when the compiled function calls a script function.
int script_call_operation(int function_id);

// One line of a parameter command. mode 0: the line holds one data line.
// variant: 0 *PARAMETER, 1 *PARAMETER_GLOBAL, 2 *PARAMETER_DEFAULT.
void define_variable_line(const char* line, int transform_id, int unit_system, int variant,
                          int file, int line_number);
// Next stored deck line (160 characters) with its file, line and long-line
// flag; false when no line is left. Set by the keyword route.
using ParserLineReader = bool (*)(char* line, int& file, int& line_number, int& long_line);
void parser_set_line_reader(ParserLineReader reader);
// A parameter command. read_mode 0: `line` is one data line of the merge
// pass; 1: `line` is the keyword line and the data lines are read through
// the line reader until a blank, '*' or '~' line, which is left in `line`.
void define_variable(char* line, int read_mode, int transform_id, int unit_system, int variant,
                     int& file, int& line_number);

// ---------------------------------------------------------------------------
// Tokeniser.
void parse_logical_expression(int first, int last, int32_t* codes, int32_t* ivals, double* rvals,
                              int32_t* call_flags, int& count, char* text, int& cls,
                              int32_t* arg_flags, int curve_flag, const int32_t* offsets,
                              int rewrite, int text_length);
void read_real_from_string(const char* text, int& position, int last, double& value, int& bad);
void read_integer_from_string(const char* text, int& position, int last, int& value);
void adjust_string_offset(char* text, int last, int number_first, int number_last, int& shift,
                          double value, int offset);
void get_variable_id(const char* text, int& position, int last, int& entry, int report);

// Include id offsets of include transform id (5 words; all 0 for id 0).
void parser_transform_offsets(int transform_id, int32_t* offsets);
void parser_set_transform_offsets(int transform_id, const int32_t* offsets);

// ---------------------------------------------------------------------------
// Compiler.
void init_function_stack(int function_id, char* text, int first, int last, int& cls,
                         int32_t* arg_flags, int curve_flag, int transform_id, int rewrite,
                         int text_length);
void init_function_stack_2(int32_t* tokens, double* values, int count, int32_t* block,
                           int32_t& op_count, int& counter, const int32_t* offsets);
void parser_get_index(const int32_t* tokens, int start, int stop, int& first, int& last, int& count);
void parser_matmul_msize(int count_a, int count_b, int& entries, int32_t* layout);

// ---------------------------------------------------------------------------
// Evaluation. values receives real results (list mode 0), ivalues integer
// results (list mode 1); capacity is the number of elements of the array in
// use. value_limit 0: no limit beyond the capacity. written, when given,
// receives the number of integer results written (from the first).
void function_evaluate(int function_id, double* values, int32_t* ivalues, int capacity,
                       int list_mode, int surface, int cache_mode, int script_capacity,
                       int value_limit, int* written = nullptr);
int function_derivative(int user_id);
// Position (from 1) of the first *NODE record of the user id and its x, y, z as
// read; index 0 and the coordinates untouched when there is none.
void get_node_coordinate_init(int user_id, int& index, double* coordinates);

// Function variable tables: built-in variable k (token 3000 + k) in
// rglobal word 11228 + k, indexed variable k (token 3900 + k) in 11536 + k.
inline constexpr int kParserVariableBase = 8228;
inline constexpr int kParserIndexedBase = 7636;
// Value of live quantity token code (3001 to 3999); 0 past the real block.
double parser_variable(int code);
// Sets built-in variable k (token 3000 + k).
void parser_set_variable(int k, double value);

// Script functions called from expressions.
class ParserScriptEngine {
 public:
  virtual ~ParserScriptEngine() = default;
  // id of module.function; returns status 0 on success, 1 for a bad name.
  virtual int get_id(const char* name, int& id) = 0;
  // Runs function id with the arguments; writes at most `capacity` values
  // into result and sets capacity to the number written.
  virtual void run(int id, int count, const double* arguments, int& capacity, double* result) = 0;
};
// nullptr: no script engine (script calls are not recognised).
void parser_set_script_engine(ParserScriptEngine* engine);
ParserScriptEngine* parser_script_engine();
// Names of the script calls recognised so far (ip_script_python).
std::vector<std::string> parser_script_names();
// The deck function being evaluated (the innermost one), as the deck wrote
// it: "*FUNCTION 7 at line 29 in file deck.k"; empty when none is.
std::string parser_active_function_text();

// User function hook of the built-in `fuser`.
double fuser(int kind, const double* arguments, int count);

// Start-up of the engine: function store with the scratch function 1, the
// parameter table with `seed`, and the curve store's function evaluator.
void init_expression_engine();
// Connects the curve store to the engine's function evaluator (a continued
// run, whose functions come with the dump).
void parser_engine_startup();
// As init_expression_engine, also clearing every block of the engine (tests).
void parser_reset();

// ---------------------------------------------------------------------------
// Parameters and expressions inside deck text (lines of 80 or 160 characters).
void parse_and_replace_parameters(char* line, int length);
void parse_and_evaluate_comment(char* text, int unused);
// While deck values are read a division by zero gives the non-finite IEEE
// result, which the reader refuses; otherwise (run-time functions) it gives 0.
void set_strict_division(bool strict);
void look_for_expression(char* text, int first, int last, double* result, int32_t* iresult,
                         int capacity, int mode, int transform_id);
void clean_up_blanks(char* text, int start);
void adjust_string_for_commas(char* text, int length);

// Writes the section "[ COMMAND FILE PARAMETERS ]" of the run report; entries
// that nothing read go to the attention log.
void write_variable();
