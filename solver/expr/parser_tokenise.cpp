// Expression tokeniser: cuts one stretch of a deck text into tokens.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "solver/expr/parser.h"
#include "solver/expr/parser_names.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/expr/parser_shim.h"

namespace {

bool is_separator(char c) {
  switch (c) {
    case ' ': case '&': case '(': case ')': case '*': case '+': case ',': case '-':
    case '/': case ';': case '<': case '=': case '>': case '[': case ']': case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_digit(c) || is_letter(c) || c == '_'; }

// Character at 1-based position p of the text, blank past its length.
char at(const char* text, int text_length, int p) {
  // Lets the tokeniser look one character ahead without testing for the end of the text.
  if (p < 1 || p > text_length) return ' ';
  return text[p - 1];
}

// Whether the name at position p is "nan", "inf" or "infinity" (in any case).
bool non_finite_word(const char* text, int p, int last) {
  // Collects the whole name before comparing, so "info" is not mistaken for "inf".
  std::string word;
  for (int q = p; q <= last && is_name_char(text[q - 1]); ++q)
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[q - 1]))));
  return word == "nan" || word == "inf" || word == "infinity";
}

// Appends tokens to parallel arrays owned by the caller. The count is a reference, so the caller's
// counter follows each push and index count - 1 is the token pushed last.
struct TokenSink {
  int32_t* codes;
  int32_t* ivals;
  double* rvals;
  int32_t* call_flags;
  int& count;
  const char* text;
  int last;

  void push(int32_t code, int32_t ival, double rval, int position) {
    // Checked before the count goes up, so a full function is never written past its last slot.
    if (count >= kParserSlots) {
      // More tokens than a function holds.
      parser_fatal_text(49, text, position, last);
      return;
    }
    ++count;
    codes[count - 1] = code;
    ivals[count - 1] = ival;
    rvals[count - 1] = rval;
    call_flags[count - 1] = 0;
  }
};

const ParserName* match_name(const char* word, int length) {
  for (int i = 0; i < kParserNameCount; ++i) {
    const ParserName& n = kParserNames[i];
    // The lengths must agree as well as the letters, since the comparison alone would accept a
    // word that merely begins a longer name. Case matters.
    if (static_cast<int>(std::strlen(n.name)) == length && std::strncmp(n.name, word, static_cast<size_t>(length)) == 0) {
      return &n;
    }
  }
  return nullptr;
}

ParserScriptEngine*& script_engine_slot() {
  // Holds a plain pointer that is never freed here, so the engine must outlive its use or be
  // replaced by null.
  static ParserScriptEngine* engine = nullptr;
  return engine;
}

}  // namespace

void parser_set_script_engine(ParserScriptEngine* engine) { script_engine_slot() = engine; }
ParserScriptEngine* parser_script_engine() { return script_engine_slot(); }
std::vector<std::string> parser_script_names() {
  const auto v = db_segment(ip_script_python);
  std::vector<std::string> names;
  // Names are stored in records of 41 characters. The smaller of the counter and the filled
  // records is used, so 100 filled characters give at most 2 names.
  const int64_t n = std::min<int64_t>(iglobal(w::python_function_count), std::max<int64_t>(v.filled, 0) / 41);
  for (int64_t k = 0; k < n; ++k) {
    const char* e = v.data() + 41 * k;
    names.emplace_back(e, strnlen(e, 41));
  }
  return names;
}

// Nothing is cleared here; parser_reset drops the script engine through its setter.
void parser_tokenise_reset() {}

// Reads digits from position on and leaves position at the last one: "12+" from 1 gives 12 and
// position 2. Without a digit the value is 0 and position ends one before the start.
void read_integer_from_string(const char* text, int& position, int last, int& value) {
  long long v = 0;
  int p = position;
  int end = position - 1;
  while (p <= last && is_digit(text[p - 1])) {
    v = v * 10 + (text[p - 1] - '0');
    // Held at the largest int after each digit, so a long run of digits cannot overflow the sum.
    if (v > 2147483647LL) v = 2147483647LL;
    end = p;
    ++p;
  }
  value = static_cast<int>(v);
  position = end;
}

// On success position is left at the last character of the number. When bad is set to 1, value and
// position keep what the caller put in.
void read_real_from_string(const char* text, int& position, int last, double& value, int& bad) {
  bad = 0;
  const int start = position;
  int p = start;
  int dots[2] = {0, 0};
  int ndots = 0;
  int nexp = 0;
  int end = start - 1;
  while (p <= last) {
    char c = text[p - 1];
    bool take = false;
    if (is_digit(c)) {
      take = true;
    } else if (c == '.') {
      if (ndots < 2) dots[ndots] = p;
      ++ndots;
      take = true;
    } else if (c == 'E' || c == 'e') {
      ++nexp;
      // A sign belongs to the number only straight after the exponent letter; elsewhere it ends
      // the number and becomes an operator.
      take = true;
    } else if ((c == '+' || c == '-') && p > start && (text[p - 2] == 'E' || text[p - 2] == 'e')) {
      take = true;
    }
    if (!take) break;
    end = p;
    ++p;
  }
  if (ndots >= 2) {
    // Two dots side by side are the range operator. In "1..5" they are at 2 and 3, so the number
    // is cut back to "1" and the next token starts at the first dot. Dots further apart, as in
    // "1.2.3", make the number bad.
    if (dots[1] == dots[0] + 1) {
      end = dots[0] - 1;
    } else {
      bad = 1;
      return;
    }
  }
  if (nexp >= 2) {
    bad = 1;
    return;
  }
  // Exponents are only read within the number itself.
  std::string s(text + start - 1, static_cast<size_t>(end - start + 1));
  char* stop = nullptr;
  double v = s.empty() ? 0.0 : std::strtod(s.c_str(), &stop);
  // strtod must use up the whole piece, which refuses forms such as "1e" that it would read in
  // part.
  if (s.empty() || stop == nullptr || *stop != '\0') {
    parser_fatal_text(49, text, start, last);
    bad = 1;
    return;
  }
  value = v;
  position = end;
}

void adjust_string_offset(char* text, int last, int number_first, int number_last, int& shift,
                          double value, int offset) {
  const double v = value + offset;
  const double n = std::fabs(v);
  const int old_width = number_last - number_first + 1;
  // Width of the new id: 95 moved by 10 is 105, whose logarithm 2.02 plus 1 rounds to 3. Rounding
  // can ask for one column more than the digits need, which the print fills with a blank.
  const int needed = static_cast<int>(std::lround(std::log10(std::max(n, 1.0)) + 1.0));
  const int width = std::max(old_width, needed);
  if (width > 9) {
    // A rewritten id wider than nine characters does not fit its field.
    parser_fatal_text(49, text, number_first, last);
    return;
  }
  const int grow = width - old_width;
  if (grow > 0) {
    // Copies from the right end so that no character is overwritten before it has moved.
    // Characters pushed past last are lost.
    for (int p = last; p >= number_first + grow; --p) text[p - 1] = text[p - 1 - grow];
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%*ld", width, std::lround(v));
  for (int i = 0; i < width; ++i) {
    int p = number_first + i;
    if (p <= last) text[p - 1] = buf[i];
  }
  // Adds up over the calls, so that the caller can still find later ids in the text that has
  // moved.
  shift += grow;
}

// Parameter lookup through the scopes of the deck, innermost first.
static void get_variable_id_b(const char* text, int& position, int last, int& entry, int report) {
  // The position passed in is that of the '%', so the name starts one further on.
  int p = position + 1;
  int32_t codes[kParmNameLength] = {};
  int len = 0;
  int end = position;
  while (p <= last && is_name_char(text[p - 1])) {
    if (len >= kParmNameLength) {
      parser_fatal_text(49, text, p, last);
      return;
    }
    codes[len++] = static_cast<unsigned char>(text[p - 1]);
    end = p;
    ++p;
  }
  position = end;
  entry = 0;
  const ParameterTable t = parameter_table();
  const std::vector<int>& named = parameter_entries_named(codes);
  const ParserScopeData& sd = parser_scope_data();
  int s = sd.current_scope;
  // Searches the current scope, then its parents, and scope 0 last, so an inner parameter hides an
  // outer one of the same name. The guard stops parent links that form a ring.
  for (int guard = 0; guard < 1001; ++guard) {
    for (const int k : named) {
      if (t.scope[2 * static_cast<size_t>(k - 1)] != s) continue;
      if (std::memcmp(&t.name[kParmNameLength * static_cast<size_t>(k - 1)], codes, sizeof codes) == 0) {
        entry = k;
        return;
      }
    }
    if (s == 0) break;
    s = (s > 0 && s < 1000) ? sd.parent[s] : 0;
  }
  // The entry is 0 when nothing matched; only report 1 turns that into an error.
  if (report == 1) parser_fatal_text(49, text, position, last);
}

void get_variable_id(const char* text, int& position, int last, int& entry, int report) {
  get_variable_id_b(text, position, last, entry, report);
}

// Walks the stretch once from left to right. In each round e marks the last character of the token
// found, and the next round starts at e + 1. The class returned is the highest any token asked
// for.
void parse_logical_expression(int first, int last, int32_t* codes, int32_t* ivals, double* rvals,
                              int32_t* call_flags, int& count, char* text, int& cls,
                              int32_t* arg_flags, int curve_flag, const int32_t* offsets,
                              int rewrite, int text_length) {
  for (int i = 0; i < kParserSlots; ++i) {
    codes[i] = 0;
    call_flags[i] = 0;
  }
  count = 0;
  cls = 0;
  if (first < 1) {
    int n = std::min(std::max(last, 0), text_length);
    parser_stop_lines("\n\n Error: Invalid expression\n       " + std::string(text, static_cast<size_t>(n)) + "\n");
  }
  if (last > text_length) last = text_length;
  int pending_offset = 0;
  int shift = 0;
  const int stretch = std::max(last - first + 1, 0);
  // Private copy of the stretch, with room for rewritten ids.
  std::string copy(text + first - 1, static_cast<size_t>(stretch));

  // Blanks quoted parts and the quotes themselves, so they yield no tokens. The copy was taken
  // before this, so with rewrite on the quoted text comes back at the end.
  if (iglobal(w::quoted_text) == 1) {
    int quotes = 0;
    for (int p = first; p <= last; ++p) {
      if (text[p - 1] == '"') {
        ++quotes;
        text[p - 1] = ' ';
      } else if (quotes % 2 == 1) {
        text[p - 1] = ' ';
      }
    }
  }

  int opening = 0;
  int closing = 0;
  TokenSink sink{codes, ivals, rvals, call_flags, count, text, last};
  auto raise = [&cls](int c) {
    if (c > cls) cls = c;
  };

  if (last >= first - 1) {
    int p = first;
    while (p <= last) {
      const char c = text[p - 1];
      const char c1 = at(text, text_length, p + 1);
      const bool in_stretch1 = p + 1 <= last;
      int e = p;
      // The second character must lie within the stretch, so an operator is never completed by
      // text behind it.
      auto two = [&](char a, char b) { return c == a && in_stretch1 && c1 == b; };
      if (c == '(' || c == '[') {
        // Round and square brackets share their codes and so count as the same kind for the
        // balance check at the end.
        sink.push(1000, 0, 0.0, p);
        ++opening;
      } else if (c == ')' || c == ']') {
        sink.push(1001, 0, 0.0, p);
        ++closing;
      } else if (two('&', '&') || two('|', '|') || two('!', '=') || two('<', '=') ||
                 two('>', '=') || two('=', '=')) {
        // Pairs are tried before single characters; otherwise "<=" would come out as '<' followed
        // by '='.
        int code = c == '&' ? 900 : c == '|' ? 901 : c == '!' ? 905 : c == '<' ? 906 : c == '>' ? 907 : 908;
        sink.push(code, 0, 0.0, p);
        raise(1);
        e = p + 1;
      } else if (c == '>' || c == '<' || c == '=') {
        sink.push(c == '>' ? 903 : c == '<' ? 904 : 902, 0, 0.0, p);
        raise(1);
      } else if (c == 'G' || c == '|' || c == 'P' || c == 'N') {
        if (c == '|') {
          sink.push(901, 0, 0.0, p);
          raise(1);
        } else {
          // These capitals must be followed directly by digits: "PS12" gives code 7 with value 12,
          // "N7" gives code 10 with value 7. As this branch comes before the one for words, no
          // name starting with them reaches the name table.
          int code = 9;
          int after = p + 1;
          if (c == 'P') {
            code = two('P', 'S') ? 7 : 6;
            after = code == 7 ? p + 2 : p + 1;
          } else if (c == 'N') {
            code = two('N', 'S') ? 11 : 10;
            after = code == 11 ? p + 2 : p + 1;
          }
          if (after > last || !is_digit(text[after - 1])) {
            parser_fatal_text(119, text, p, last);
            return;
          }
          int pos = after;
          int value = 0;
          read_integer_from_string(text, pos, last, value);
          sink.push(code, value, 0.0, p);
          raise(1);
          e = pos;
        }
      } else if (c == '+' || c == '-') {
        sink.push(c == '+' ? 100 : 101, 0, 0.0, p);
      } else if (c == '*' || c == '/' || c == '^') {
        if (c == '^') {
          sink.push(104, 0, 0.0, p);
        } else if (in_stretch1 && c1 == '-') {
          // An operator with a minus right behind it becomes one token, so "2*-3" gives the codes
          // 4000, 107, 4000.
          sink.push(c == '*' ? 107 : 108, 0, 0.0, p);
          e = p + 1;
        } else {
          sink.push(c == '*' ? 102 : 103, 0, 0.0, p);
        }
      } else if (two('.', '.')) {
        // Stands before the number branch, which takes a leading dot only when something like a
        // digit follows, as in ".5".
        sink.push(105, 0, 0.0, p);
        raise(1);
        e = p + 1;
      } else if (c == ',' || c == ';') {
        sink.push(c == ',' ? 106 : 109, 0, 0.0, p);
        raise(1);
      } else if (is_digit(c) || (c == '.' && in_stretch1 && c1 > '/')) {
        int pos = p;
        double value = 0.0;
        int bad = 0;
        read_real_from_string(text, pos, last, value, bad);
        if (bad == 1) {
          parser_fatal_text(49, text, p, last);
          return;
        }
        // A literal has code 4000 and carries its value. Parameters use 4000 plus their entry,
        // which counts from 1, so the two do not collide.
        sink.push(4000, 0, value, p);
        if (pending_offset != 0 && rewrite == 1) {
          // Ids written in an included deck move by the include's offset.
          int local_last = stretch;
          // Position in the copy, corrected by the room that earlier ids gained: p = 9 with first
          // = 5 and shift 1 is position 6.
          int nf = p - first + 1 + shift;
          int nl = pos - first + 1 + shift;
          adjust_string_offset(copy.data(), local_last, nf, nl, shift, value, pending_offset);
          // An offset serves one number, the first literal after the name that asked for it.
          pending_offset = 0;
        }
        e = pos;
      } else if (c == '%') {
        int pos = p;
        int entry = 0;
        get_variable_id(text, pos, last, entry, 1);
        sink.push(4000 + entry, 0, 0.0, p);
        // Flags a parameter with a bracket directly behind it; a blank in between leaves the flag
        // at 0.
        if (pos + 1 <= last && text[pos] == '(') call_flags[count - 1] = 1;
        e = pos;
      } else if (is_letter(c)) {
        // The word: 40 characters from p on, blank past the stretch.
        char word[41];
        for (int i = 0; i < 40; ++i) word[i] = (p + i <= last) ? text[p + i - 1] : ' ';
        word[40] = '\0';
        bool done = false;
        ParserScriptEngine* engine = parser_script_engine();
        if (engine != nullptr) {
          int d = 0, o = 0, k = 0;
          for (int i = 0; i < 40; ++i) {
            if (d == 0 && word[i] == '.') d = i + 1;
            if (o == 0 && word[i] == '(') o = i + 1;
          }
          for (int q = p; q <= last; ++q) {
            if (text[q - 1] == ')') {
              k = q - p + 1;
              break;
            }
          }
          // Needs a dot, then '(' and then ')'. For "mod.fn(x)" they are at 4, 7 and 9, the name
          // is "mod.fn", and e ends on its last letter so that the bracket becomes the next token.
          if (d > 0 && d < o && o < k) {
            int n = o - 1;
            while (n > 0 && word[n - 1] == ' ') --n;
            std::string name(word, static_cast<size_t>(n));
            std::string entry = name;
            entry.push_back('\0');
            entry.resize(41, ' ');
            // Stored and counted before the engine is asked, so the record stays even if the
            // engine does not know the name. The word is then tried in the name table.
            db_cstore("ip_script_python", 0, entry.data(), 41);
            iglobal(w::python_function_count) += 1;
            int id = 0;
            int status = engine->get_id(name.c_str(), id);
            if (status == 0) {
              sink.push(2000 + id, 0, 0.0, p);
              e = p + o - 2;
              done = true;
            }
          }
        }
        if (!done) {
          // Tries the longest length first, and only where a separator or the end of the stretch
          // follows, so a known name inside a longer word is not picked out. Names of more than
          // ten characters are not found.
          for (int len = 10; len >= 1 && !done; --len) {
            const bool boundary = (p + len > last) || is_separator(text[p + len - 1]);
            if (!boundary) continue;
            int xcode = 0;
            // X and D with a number from 1 to 19 get codes counted from 3900 and 3920: "X2" is
            // 3902 and "X12" is 3900 + 10 + 2 = 3912.
            if ((word[0] == 'X' || word[0] == 'D') && len == 2 && word[1] >= '1' && word[1] <= '9') {
              xcode = (word[0] == 'X' ? 3900 : 3920) + (word[1] - '0');
            } else if ((word[0] == 'X' || word[0] == 'D') && len == 3 && word[1] == '1' && is_digit(word[2])) {
              xcode = (word[0] == 'X' ? 3900 : 3920) + 10 + (word[2] - '0');
            }
            if (xcode != 0) {
              sink.push(xcode, 0, 0.0, p);
              // Numbers 1 to 9 raise the class to 3, and 10 to 19 to 2.
              raise((xcode - (word[0] == 'X' ? 3900 : 3920)) >= 10 ? 2 : 3);
              e = p + len - 1;
              done = true;
              break;
            }
            if (len == 2 && word[0] == 'p' && word[1] == 'i') {
              sink.push(4000, 0, 3.14159265359, p);
              e = p + 1;
              done = true;
              break;
            }
            if (len == 2 && word[0] == 'r' && word[1] >= '1' && word[1] <= '6') {
              // The global is read while tokenising, so the token keeps the value of that moment.
              sink.push(4000, 0, static_cast<double>(iglobal(370 + (word[1] - '1'))), p);
              e = p + 1;
              done = true;
              break;
            }
            const ParserName* nm = match_name(word, len);
            if (nm == nullptr) continue;
            sink.push(nm->code, 0, 0.0, p);
            if (nm->effect == kEffectCurve) {
              // When the caller sets curve_flag, curve names leave the class as it is.
              if (curve_flag == 0) raise(nm->cls);
            } else {
              raise(nm->cls);
            }
            // These switches are set as soon as the name is seen, whether or not the expression is
            // evaluated later, and are not cleared here.
            switch (nm->effect) {
              case kEffectMineDry: iglobal(w::pdomain_impulse) = 1; break;
              case kEffectAccMax: iglobal(w::amax_used) = 1; break;
              case kEffectDamage: iglobal(w::damage_arrays) = 1; break;
              case kEffectArgStrain: arg_flags[0] = 1; break;
              case kEffectArgRate: arg_flags[1] = 1; break;
              case kEffectArgTemp: arg_flags[2] = 1; break;
              default: break;
            }
            if (nm->offset_word != 0 && offsets != nullptr) {
              // Kept until the next literal number, which is taken as the id that belongs to this
              // name.
              pending_offset = static_cast<int>(static_cast<float>(offsets[nm->offset_word - 1]));
            }
            // This name takes two slots, the second one empty.
            if (nm->code == 278) sink.push(0, 0, 0.0, p);
            e = p + len - 1;
            done = true;
          }
        }
        if (!done) {
          // "nan" and "inf" are no names: the value they stand for is not
          // a finite number, and that is what the user is told.
          parser_fatal_text(non_finite_word(text, p, last) ? 386 : 49, text, p, last);
          return;
        }
      } else if (c == ' ' || c == '\t' || p == last - 1) {
        // no token
      } else {
        parser_fatal_text(49, text, p, last);
        return;
      }
      p = e + 1;
    }
  }

  if (rewrite == 1) {
    // Written back after the scan and over the same stretch, so text outside first to last does
    // not move.
    for (int i = 0; i < stretch; ++i) text[first - 1 + i] = copy[static_cast<size_t>(i)];
  }
  if (opening != closing) parser_fatal_text(132, text, last, last);
}
