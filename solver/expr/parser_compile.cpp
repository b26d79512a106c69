// Compilation driver and code generator: a token list becomes operation
// records over the 100 working slots of a function.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "solver/expr/parser.h"
#include "solver/expr/parser_model.h"
#include "solver/store/globals.h"
#include "solver/expr/parser_shim.h"

namespace {

// Turns expression text into operation records that work on the 100 slots of a function.
// compile_into clears the function's store, tokenises the text, folds signs, expands parameter
// references and hands a scratch copy of tokens and values to Generator. Generator takes one
// bracket group after another, from the inside out, emits the records of each in order of
// precedence and empties the slots it has used up. Slot positions in the tokens are the addresses
// in the records, so tokens must not move once generation starts. The stored tokens keep their
// expanded form, as generation alters just the scratch copy.
constexpr int kEmpty = 0;
// The tokeniser's brackets 1000 and 1001 become 998 and 999 once their group is taken, so the
// search in run moves outward. List parameters are expanded with 998 and 999 at once, since their
// elements need no group pass.
constexpr int kOpen = 998;
constexpr int kClose = 999;

// Codes 3001 to 3999 are live quantities, 4000 is a number or a computed slot, and codes above
// 4000 are parameter elements.
bool operand(int c) { return c >= 3000; }
bool significant(int c) { return c != kEmpty && c != kOpen && c != kClose; }
bool function_code(int c) { return (c >= 200 && c <= 699) || (c >= 2000 && c <= 2999); }
bool trig_code(int c) {
  return c == 200 || c == 201 || c == 252 || c == 257 || c == 258 || c == 259 || (c >= 273 && c <= 278);
}

// One-operand built-ins: operand condition (1 any operand, 2 a value) and
// include id-offset word.
struct OneOperand {
  int condition;
  int offset_word;
  bool keeps_value;  // compile-time value unchanged
};

// Resets o first, so it holds plain defaults when the code is of another kind and false is
// returned.
bool one_operand(int c, OneOperand& o) {
  o = {1, 0, false};
  switch (c) {
    case 200: case 201: case 252: case 257: case 258: case 259: case 273: case 274: case 275:
    case 276: case 277: case 278: case 202: case 216: case 217: case 218: case 279: case 219:
    case 220: case 227: case 236: case 253: case 260: case 261: case 304:
      return true;
    default:
      break;
  }
  if ((c >= 203 && c <= 209)) { o = {1, 1, true}; return true; }
  if ((c >= 210 && c <= 213) || (c >= 231 && c <= 234) || (c >= 440 && c <= 442) || c == 488) {
    o = {1, 5, true};
    return true;
  }
  if ((c >= 221 && c <= 225) || (c >= 244 && c <= 246)) { o = {1, 3, false}; return true; }
  if (c == 226 || c == 256 || c == 263) { o = {1, 5, false}; return true; }
  if ((c >= 401 && c <= 415) || c == 419 || c == 420 || (c >= 436 && c <= 438) || c == 455 ||
      (c >= 457 && c <= 459) || (c >= 461 && c <= 463) || c == 489 || c == 485) {
    // Condition 2 asks for a code of at least 4000, so a live quantity such as 3001 does not
    // satisfy these built-ins and the call stays pending in functions.
    o = {2, 5, false};
    return true;
  }
  if ((c >= 421 && c <= 429) || (c >= 443 && c <= 445) || (c >= 446 && c <= 453)) {
    o = {1, 5, false};
    return true;
  }
  if ((c >= 430 && c <= 435) || c == 601 || (c >= 608 && c <= 610)) { o = {1, 3, false}; return true; }
  return false;
}

bool list_builtin(int c) {
  return (c >= 266 && c <= 272) || c == 454 || c == 456 || (c >= 491 && c <= 494) ||
         (c >= 2000 && c <= 2999);
}

// Built-ins of an argument group with their include id-offset word.
bool group_builtin(int c, int& offset_word) {
  offset_word = 0;
  switch (c) {
    case 214: case 215: case 281: case 282: case 283: case 228: case 229: case 230: case 280:
    case 237: case 238: case 239: case 240: case 242: case 264: case 303: case 439: case 490:
      return true;
    case 235: case 262: case 254: case 255: case 265: case 284:
      offset_word = 5;
      return true;
    case 481: case 482: case 483: case 484: case 486: case 487: case 604: case 605: case 606:
    case 607: case 611: case 612: case 613: case 615: case 616: case 617: case 618:
      offset_word = 3;
      return true;
    default:
      return false;
  }
}

double compile_value(int c, double v) {
  switch (c) {
    case 200: case 201: case 252: case 257: case 258: case 259: case 273: case 274: case 275:
    case 276: case 277: case 278:
      return 1.0;
    case 216: return v < 0 ? -1.0 : 1.0;
    case 217: return v < 0 ? 0.0 : 1.0;
    case 218: return v > 0 ? std::log(v) : 0.0;
    case 279: return v > 0 ? std::log10(v) : 0.0;
    case 219: return std::fabs(v);
    case 220: return std::erf(v);
    case 227: return std::sqrt(v);
    case 236: return std::tanh(v);
    case 260: case 261: return std::floor(v);
    case 304: return std::ceil(v);
    default: return 0.0;
  }
}

// Holds the state of one compilation. The token and value arrays belong to the caller and are
// changed in place; counter is the caller's record count.
struct Generator {
  int32_t* tok;  // 1-based view: tok[1..100]
  double* val;
  int n;
  int32_t* block;
  int& counter;
  const int32_t* off;
  // 1 after a leading plus, -1 while a leading minus still waits at the group's start for a
  // function result, 0 otherwise.
  int sign_factor = 0;

  // Word 1 is the result slot, w4 the operation code and w5 the id offset. The writer takes w4 and
  // w5 after the slot words, hence the changed order in the call.
  void emit(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8, int w9, int w10) {
    store_operation_long(w1, w2, w3, w6, w7, w8, w9, w10, w4, block, counter, 1, w5);
  }
  // Word 0 means that the built-in takes no id offset; a null offset table gives 0 as well.
  int offset(int word) const { return (word >= 1 && word <= 5 && off != nullptr) ? off[word - 1] : 0; }

  void negate(int p) {
    emit(p, 0, p, 5, 0, 0, 0, 0, 0, 0);
    val[p] = -val[p];
  }

  // tok is shifted for counting from 1, while parser_get_index expects the unshifted array, hence
  // tok + 1.
  void get_index(int start, int stop, int& first, int& last, int& count) const {
    parser_get_index(tok + 1, start, stop, first, last, count);
  }

  // Slots count from 1, so 0 can stand for nothing found; an empty range (p > e) gives 0 too.
  int next_nonempty(int p, int e) const {
    for (int k = p; k <= e; ++k)
      if (tok[k] != kEmpty) return k;
    return 0;
  }
  int prev_nonempty(int p, int s) const {
    for (int k = p; k >= s; --k)
      if (tok[k] != kEmpty) return k;
    return 0;
  }

  // Whether a power whose base follows token c is compiled: after the group
  // start, an arithmetic operator, ',', ';', a comparison or a logical operator.
  static bool opens_power(int c) {
    return (c >= 100 && c <= 103) || (c >= 106 && c <= 109) || (c >= 900 && c <= 908);
  }

  // One scan for powers; true when it compiled one.
  bool power_scan(int s, int e) {
    bool compiled = false;
    // A window over the last four significant tokens. Brackets and emptied slots do not enter it,
    // so an operand in processed brackets counts like a bare one.
    int wp[4] = {0, 0, 0, 0};
    int wc[4] = {0, 0, 0, 0};
    int nsig = 0;
    for (int p = s; p <= e; ++p) {
      const int c = tok[p];
      if (!significant(c)) continue;
      for (int k = 0; k < 3; ++k) {
        wp[k] = wp[k + 1];
        wc[k] = wc[k + 1];
      }
      wp[3] = p;
      wc[3] = c;
      ++nsig;
      if (nsig == 3 && operand(wc[1]) && wc[2] == 104 && operand(wc[3])) {
        compile_power(wp[1], wp[3], wp[2]);
        compiled = true;
      } else if (nsig >= 4 && opens_power(wc[0]) && operand(wc[1]) && wc[2] == 104 && operand(wc[3])) {
        compile_power(wp[1], wp[3], wp[2]);
        compiled = true;
      }
    }
    return compiled;
  }

  void compile_power(int a, int b, int caret) {
    emit(a, b, a, 104, 0, 0, 0, 0, 0, 0);
    // The result takes the slot of the base. Code 4000 marks it as computed, whatever kind of
    // operand stood there before.
    tok[a] = 4000;
    tok[caret] = kEmpty;
    tok[b] = kEmpty;
    val[a] = val[caret] = val[b] = 0.0;
  }

  // Negates the operand right after a leading minus, so in -a+b just a changes sign. If a
  // processed bracket follows, as in -(a,b), the walk goes on and negates each operand until the
  // bracket closes or a token other than an empty slot or 106 turns up. If no operand is reached,
  // the minus stays for the function that follows.
  void leading_sign(int s, int e) {
    sign_factor = 0;
    if (tok[s] == 100) {
      sign_factor = 1;
      return;
    }
    if (tok[s] != 101 || s >= e) return;
    bool negated = false;
    int depth = 0;
    for (int p = s + 1; p <= e; ++p) {
      const int c = tok[p];
      if (c == kOpen) {
        ++depth;
      } else if (c == kClose) {
        --depth;
        if (depth == 0) break;
      } else if (operand(c)) {
        negate(p);
        tok[s] = kEmpty;
        negated = true;
        if (depth == 0) break;
      } else if (c == kEmpty || c == 106) {
        continue;
      } else {
        break;
      }
    }
    if (!negated) sign_factor = -1;
  }

  // Looks for a parameter, a processed opening bracket, one operand and a closing bracket. An
  // index such as i+1 was compiled as an inner group beforehand, so it is a single slot by now.
  // Record 500 then picks the element at evaluation and leaves it in the parameter's slot.
  void indexed_parameters(int s, int e) {
    for (int p = s; p <= e; ++p) {
      if (tok[p] < 4001) continue;
      int a = next_nonempty(p + 1, e);
      if (a == 0 || tok[a] != kOpen) continue;
      int b = next_nonempty(a + 1, e);
      // Any operand may be the index: a computed slot keeps its own code.
      if (b == 0 || !operand(tok[b])) continue;
      int c = next_nonempty(b + 1, e);
      if (c == 0 || tok[c] != kClose) continue;
      emit(p, b, p, 500, 0, 0, 0, 0, 0, 0);
      tok[p] = 4000;
      tok[a] = tok[b] = tok[c] = kEmpty;
    }
  }

  // Matching closing bracket of the processed opening bracket at p.
  int match_close(int p, int e) const {
    int depth = 0;
    for (int k = p; k <= e; ++k) {
      if (tok[k] == kOpen) ++depth;
      if (tok[k] == kClose && --depth == 0) return k;
    }
    return 0;
  }

  // Turns ((x)) into (x). The pattern tests on brackets, such as those in separator_minus and
  // indexed_parameters, expect a single pair round an operand. For ((a),b) the inner pair stays,
  // as the token after it is not the outer closing bracket.
  void reduce_double_brackets(int s, int e) {
    for (int p = s; p <= e; ++p) {
      if (tok[p] != kOpen) continue;
      int q = next_nonempty(p + 1, e);
      if (q == 0 || tok[q] != kOpen) continue;
      int qc = match_close(q, e);
      int pc = match_close(p, e);
      if (qc == 0 || pc == 0) continue;
      if (next_nonempty(qc + 1, e) == pc) {
        tok[q] = kEmpty;
        tok[qc] = kEmpty;
      }
    }
  }

  // Works a minus after a separator into its operand. Left standing, it would end the operand scan
  // of parser_get_index, which stops at operator codes, and cut the argument list short.
  void separator_minus(int s, int e) {
    for (int p = s; p <= e; ++p) {
      if (tok[p] != 101) continue;
      int before = prev_nonempty(p - 1, s);
      if (before == 0 || (tok[before] != 106 && tok[before] != 109)) continue;
      int a = next_nonempty(p + 1, e);
      if (a == 0) continue;
      if (tok[a] >= 4001) {
        negate(a);
        tok[p] = kEmpty;
      } else if (tok[a] == kOpen) {
        int x = next_nonempty(a + 1, e);
        if (x != 0 && tok[x] >= 4000) {
          int y = next_nonempty(x + 1, e);
          if (y != 0 && tok[y] == kClose) {
            negate(x);
            tok[p] = kEmpty;
          }
        }
      }
    }
  }

  // True when the function token at fpos directly follows the pending
  // leading '-' of the group at s.
  bool leading_minus_before(int s, int fpos) const {
    return sign_factor == -1 && tok[s] == 101 && next_nonempty(s + 1, fpos) == fpos;
  }

  void apply_one(int fn, int fpos, int p, const OneOperand& o, int s) {
    // Tests the value known at compile time, which for parameters and live quantities is their
    // current value.
    if (fn == 227 && val[p] < 0) parser_fatal(71);
    const bool lead = leading_minus_before(s, fpos);
    // Code 216 takes a leading minus on its operand, so this record must come before that of the
    // function; other codes have their result negated further down.
    if (fn == 216 && lead) negate(p);
    emit(p, 0, p, fn, offset(o.offset_word), 0, 0, 0, 0, 0);
    if (fn >= 446 && fn <= 453) iglobal(w::section_results_needed) = 1;
    tok[p] = 4000;
    tok[fpos] = kEmpty;
    if (!o.keeps_value) val[p] = compile_value(fn, val[p]);
    if (lead) {
      if (fn != 216) negate(p);
      // The minus is used up. Emptying its slot and clearing sign_factor keeps a later function of
      // the group from applying it again.
      tok[s] = kEmpty;
      sign_factor = 0;
    } else if (trig_code(fn)) {
      // A minus between a separator and a trigonometric call, as in (1,-f(x)), goes to the result.
      // The search runs back to slot 1, so it may look past the start of the current group.
      int m = prev_nonempty(fpos - 1, 1);
      if (m != 0 && tok[m] == 101) {
        int before = prev_nonempty(m - 1, 1);
        if (before != 0 && (tok[before] == 106 || tok[before] == 109)) {
          negate(p);
          tok[m] = kEmpty;
        }
      }
    }
  }

  void apply_list(int fn, int fpos, int p, int s, int e) {
    // List functions do not negate slot by slot: the leading minus travels in word 10 of their
    // record.
    int neg = 0;
    if (leading_minus_before(s, fpos)) {
      neg = 1;
      tok[s] = kEmpty;
      sign_factor = 0;
    }
    if (fn == 269) {
      // The scan starts two slots after the function token, past the call's own bracket, so that
      // the first operand's bracket ends the first list. The second scan carries on behind it.
      int a1, a2, na, b1, b2, nb;
      get_index(fpos + 2, e, a1, a2, na);
      get_index(a2 + 1, e, b1, b2, nb);
      if (na == 0 || nb == 0) parser_fatal(49);
      int entries = 0;
      int32_t layout[kParserSlots];
      parser_matmul_msize(na, nb, entries, layout);
      emit(a1, a1, a2, 269, 0, b1, b2, na, nb, neg);
      tok[fpos] = kEmpty;
      // The result is laid over the operands from a1 on, and surplus slots become empty since the
      // layout is filled up with 0. Two operands of nine values leave 4000 in nine slots with 109
      // at offsets 3 and 7.
      for (int k = a1; k <= b2; ++k) {
        tok[k] = layout[k - a1];
        val[k] = 0.0;
      }
      return;
    }
    if (fn == 270) {
      int a1, a2, na;
      get_index(fpos + 1, e, a1, a2, na);
      if (na == 0) parser_fatal(49);
      emit(a1, a1, a2, 270, 0, 0, 0, na, 0, neg);
      // The list keeps its slots and separators, so the result has the shape of the operand.
      tok[fpos] = kEmpty;
      return;
    }
    if (fn == 271 || fn == 272) {
      const int g = fpos;
      int open = next_nonempty(g + 1, e);
      int h = (open != 0 && tok[open] == kOpen) ? match_close(open, e) : 0;
      // Without a closing bracket in the range the argument runs to the end of the group.
      if (h == 0) h = e + 1;
      // The rotation matrix needs 11 slots from g + 2 on.
      const int last = fn == 271 ? std::max(h - 1, g + 12) : h - 1;
      if (last > kParserSlots) parser_fatal(49);
      emit(g + 2, g + 2, last, fn, 0, 0, 0, 0, 0, neg);
      tok[fpos] = kEmpty;
      if (fn == 271) {
        for (int k = 0; k < 11; ++k) {
          tok[g + 2 + k] = (k == 3 || k == 7) ? 109 : 4000;
          val[g + 2 + k] = 0.0;
        }
        // Whatever is left of the arguments behind the eleven matrix slots is emptied, or later
        // scans would count it as further operands.
        for (int k = g + 13; k <= h - 1; ++k) tok[k] = kEmpty;
      }
      return;
    }
    tok[fpos] = kEmpty;
    if (fn >= 2000 && tok[p] == kClose) {
      // A script function called without arguments.
      tok[p] = 4000;
      // Word 6 is the last argument slot. Set to p - 1, just before the first slot p, it describes
      // an empty argument range.
      emit(p, 0, p, fn, 0, p - 1, 0, 0, 0, neg);
      return;
    }
    tok[p] = 4000;
    int first, last, count;
    get_index(fpos + 1, e, first, last, count);
    if (count == 0) parser_fatal(49);
    if (fn == 268 && count != 6) parser_fatal(238);
    if ((fn == 454 || fn == 456 || fn == 491 || fn >= 2000) && count > kParserMaxArguments) {
      parser_fatal(49);
    }
    emit(first, 0, first, fn, 0, last, 0, 0, 0, neg);
    // Code 267 leaves one value in the first slot and 268 three values in adjacent slots,
    // overwriting the separators there. For the other codes that get this far the argument slots
    // keep their tokens.
    if (fn == 267) {
      for (int k = first + 1; k <= last; ++k) tok[k] = kEmpty;
    } else if (fn == 268) {
      for (int k = 0; k < 3; ++k) tok[first + k] = 4000;
      for (int k = first + 3; k <= last; ++k) tok[k] = kEmpty;
    }
  }

  // Walks the group once from the left. A function token waits in fn until a slot meets its
  // condition, and a further function token replaces it. The operand's own bracket was taken as a
  // group earlier, so a call is compiled in the pass of the group round it.
  void functions(int s, int e) {
    int fn = 0;
    int fpos = 0;
    int seen = 0;  // last function token or operand seen in this pass
    for (int p = s; p <= e; ++p) {
      // Repeated at each slot, because applying a function empties tokens and can bring brackets
      // or a minus next to an operand.
      reduce_double_brackets(s, e);
      separator_minus(s, e);
      if (fn != 0 && tok[p] != kEmpty) {
        OneOperand o;
        const int c = tok[p];
        if (one_operand(fn, o)) {
          const bool ok = o.condition == 1 ? operand(c) : c >= 4000;
          if (ok) {
            apply_one(fn, fpos, p, o, s);
            fn = 0;
          }
        } else if (list_builtin(fn)) {
          bool empty_call = false;
          if (fn >= 2000 && c == kClose) {
            // An empty call is a closing bracket whose predecessor is the opening bracket right
            // behind the function token, ignoring emptied slots.
            int q = prev_nonempty(p - 1, s);
            empty_call = q != 0 && tok[q] == kOpen && prev_nonempty(q - 1, s) == fpos;
          }
          if (operand(c) || empty_call) {
            apply_list(fn, fpos, p, s, e);
            fn = 0;
          }
        }
      }
      // Read again, since applying the pending function may have just turned this slot into 4000.
      const int c = tok[p];
      if (c >= 247 && c <= 251) {
        // These codes take no operand; the function token's own slot receives the result.
        emit(p, 0, p, c, 0, 0, 0, 0, 0, 0);
        tok[p] = 4000;
        val[p] = 0.0;
      } else if (c == 242) {
        emit(p, 0, p, 242, 0, 0, 0, 0, 0, 0);
        tok[p] = 4000;
        val[p] = 0.0;
      } else if (c == 603 || c == 614) {
        int first, last, count;
        get_index(std::max(seen + 2, 2), e, first, last, count);
        if (count > 0) parser_fatal(305);
        emit(p, 0, p, c, 0, 0, 0, 0, 0, 0);
        tok[p] = 4000;
        val[p] = 0.0;
      } else if (function_code(c)) {
        fn = c;
        fpos = p;
      }
      if (function_code(tok[p]) || operand(tok[p])) seen = p;
    }
  }

  // Goes from the left, so a/b*c is (a/b)*c. The operand that spans more slots keeps them as the
  // target, as the list does in 2*(1,2,3); codes 103 and 108 depend on the operand order and keep
  // the left one.
  void products(int s, int e) {
    for (int p = s; p <= e; ++p) {
      const int op = tok[p];
      if (op != 102 && op != 103 && op != 107 && op != 108) continue;
      int l1, l2, nl, r1, r2, nr;
      get_index(p - 1, s, l1, l2, nl);
      get_index(p + 1, e, r1, r2, nr);
      if (nl == 0 || nr == 0) parser_fatal(186);
      const bool left = (l2 - l1) >= (r2 - r1) || op == 103 || op == 108;
      const int t1 = left ? l1 : r1, t2 = left ? l2 : r2;
      const int o1 = left ? r1 : l1, o2 = left ? r2 : l2;
      emit(l1, t1, t2, op, 0, o1, o2, 0, 0, 0);
      // The whole range of the other operand goes, separators included, so the target alone is
      // left for the next operator.
      for (int k = o1; k <= o2; ++k) tok[k] = kEmpty;
      tok[p] = kEmpty;
    }
  }

  void sums(int s, int e) {
    // The ends of the group are left out: a sign in the first slot has no left operand and belongs
    // to leading_sign.
    for (int p = s + 1; p <= e - 1; ++p) {
      int op = tok[p];
      if (op != 100 && op != 101) continue;
      int l1, l2, nl, r1, r2, nr;
      get_index(p - 1, s, l1, l2, nl);
      get_index(p + 1, e, r1, r2, nr);
      if (nl == 0 || nr == 0) parser_fatal(186);
      // Two lists are combined element by element and must have equal counts; a single value goes
      // with a list of any length.
      if (nl > 1 && nr > 1 && nl != nr) parser_fatal(239);
      bool right = op == 100 && (l2 - l1) < (r2 - r1);
      if (op == 101 && nl == 1 && nr > 1) {
        // A scalar minus a list: negate the list and add.
        for (int k = r1; k <= r2; ++k) {
          if (operand(tok[k])) negate(k);
        }
        // From here on it is an addition into the list: 5-(1,2) has become 5+(-1,-2), which gives
        // (4,3) in the list's slots.
        op = 100;
        right = true;
      }
      const int t1 = right ? r1 : l1, t2 = right ? r2 : l2;
      const int o1 = right ? l1 : r1, o2 = right ? l2 : r2;
      // Word 9 holds the element count of the operand added to the target.
      emit(l1, t1, t2, op, 0, o1, o2, right ? nr : nl, right ? nl : nr, 0);
      for (int k = o1; k <= o2; ++k) tok[k] = kEmpty;
      tok[p] = kEmpty;
    }
  }

  // Comparisons, then '&&', then '||', each from the left: the pair of
  // single operands around the operator becomes 1 or 0 in the left one's
  // slot. An operator between lists is left to the logical result.
  void logic_pass(int s, int e, bool (*selects)(int)) {
    for (int p = s + 1; p <= e - 1; ++p) {
      const int op = tok[p];
      if (!selects(op)) continue;
      int l1, l2, nl, r1, r2, nr;
      get_index(p - 1, s, l1, l2, nl);
      get_index(p + 1, e, r1, r2, nr);
      if (nl != 1 || nr != 1) continue;
      emit(l1, r1, l1, op, 0, 0, 0, 0, 0, 0);
      tok[l1] = 4000;
      val[l1] = 0.0;
      // With the operator and right operand emptied, the next operator to the right finds this
      // result as its left operand.
      tok[p] = kEmpty;
      tok[r1] = kEmpty;
      val[r1] = 0.0;
    }
  }
  void logic(int s, int e) {
    logic_pass(s, e, [](int c) { return c >= 902 && c <= 908; });
    logic_pass(s, e, [](int c) { return c == 900; });
    logic_pass(s, e, [](int c) { return c == 901; });
  }

  // Compiles a built-in whose arguments are a whole bracket group, such as a minimum of several
  // values. The result goes into the slot of the function token before the bracket, so the
  // enclosing group meets a plain operand there.
  void argument_group(int i, int j, int s, int e) {
    if (i < 2) return;
    const int q = i - 1;
    const int fn = tok[q];
    int word = 0;
    if (!group_builtin(fn, word)) return;
    double args[kParserSlots];
    int na = 0;
    // By now the group must have shrunk to operands and 106 separators; any other token that
    // remains is an error. The argument tokens are emptied, but the record still names the range s
    // to e.
    for (int p = s; p <= e; ++p) {
      const int c = tok[p];
      if (operand(c)) {
        args[na++] = val[p];
        tok[p] = kEmpty;
        val[p] = 0.0;
      } else if (c != kEmpty && c != 106 && c != kOpen && c != kClose) {
        parser_fatal(49);
      }
    }
    if (fn >= 228 && fn <= 230 && na != 3) parser_fatal(49);
    // Minimum and maximum (214 and 215) are exempt and may take as many arguments as the slots
    // hold.
    if (fn != 214 && fn != 215 && na > kParserMaxArguments) parser_fatal(49);
    double v = 0.0;
    if (fn == 214 || fn == 215) {
      v = na > 0 ? args[0] : 0.0;
      for (int k = 1; k < na; ++k) v = fn == 214 ? std::min(v, args[k]) : std::max(v, args[k]);
    } else if (fn == 228 && na == 3) {
      // A half cosine rises from 0 at args[1] to args[0] at args[2]. With arguments 10, 0 and 2 at
      // time 1 the cosine is 0 and the value is 5.
      const double t = rglobal(w::time);
      const double w = 3.141592653589793 / (args[2] - args[1]);
      v = t < args[1] ? 0.0 : t > args[2] ? args[0] : args[0] * 0.5 * (1.0 - std::cos(w * (t - args[1])));
    }
    emit(s, e, q, fn, offset(word), 0, 0, 0, 0, 0);
    tok[q] = 4000;
    val[q] = v;
    tok[i] = kEmpty;
    tok[j] = kEmpty;
  }

  // Each round takes one bracket group, and the last round takes the whole expression. With 2 in
  // slot 1, 2*(3+4) first compiles the sum into slot 4, and the product then combines slots 1 and
  // 4.
  void run() {
    for (;;) {
      int i = 0;
      // The last opening bracket has no other one behind it, so the first closing bracket after it
      // is its partner.
      for (int k = n; k >= 1; --k) {
        if (tok[k] == 1000) {
          i = k;
          break;
        }
      }
      int s = 1, e = n, j = 0;
      bool bracketed = false;
      bool last_group = true;
      if (i != 0) {
        for (int k = i + 1; k <= n; ++k) {
          if (tok[k] == 1001) {
            j = k;
            break;
          }
        }
        tok[i] = kOpen;
        s = i + 1;
        if (j != 0) {
          tok[j] = kClose;
          e = j - 1;
          bracketed = true;
          last_group = false;
        } else {
          // A bracket that is not closed runs to the end of the tokens, and its round is the last
          // one.
          e = n;
        }
      }
      if (s <= e) {
        // Powers come before the sign, so for a live quantity t the expression -t^2 is minus the
        // square.
        power_scan(s, e);
        leading_sign(s, e);
        indexed_parameters(s, e);
        functions(s, e);
        // Later scans take longer chains from the left: a^b^c^d is ((a^b)^c)^d.
        while (power_scan(s, e)) {
        }
        products(s, e);
        sums(s, e);
        logic(s, e);
      }
      // Also reached for an empty group (s > e), so a group built-in without arguments still gets
      // its record.
      if (bracketed) argument_group(i, j, s, e);
      if (last_group) break;
    }
  }
};

}  // namespace

// Finds the operand next to an operator or function token: a single value or a bracketed list.
// Slots count from 1 and stop < start scans backwards. If nothing is found, count is 0, first is
// 1000 and last is 0, so callers must test count before using the range.
void parser_get_index(const int32_t* tokens, int start, int stop, int& first, int& last, int& count) {
  first = 1000;
  last = 0;
  count = 0;
  int depth = 0;
  const bool forward = stop >= start;
  const int step = forward ? 1 : -1;
  // Backwards, a closing bracket is the one that opens a list; swapping the two lets the depth
  // count serve both directions.
  const int open = forward ? kOpen : kClose;
  const int close = forward ? kClose : kOpen;
  for (int k = start; forward ? k <= stop : k >= stop; k += step) {
    // Callers pass p - 1 or a2 + 1 without a check, so a start outside the slots must end the scan
    // quietly.
    if (k < 1 || k > kParserSlots) break;
    const int t = tokens[k - 1];
    if (t == kEmpty) continue;
    if (t == open) {
      depth = std::max(depth, 0) + 1;
      continue;
    }
    if (t == close) {
      depth = std::max(depth, 0) - 1;
      // The list ends with its bracket: scanning (1,2),3 stops here with a count of 2, and the 3
      // is not taken in.
      if (depth == 0 && count > 0) break;
      continue;
    }
    if (t == 106 || t == 109) {
      // Inside brackets a separator is part of the list. Outside it ends an operand already found,
      // but is skipped before the first one: a reduced min(a,b) leaves its separator behind, and a
      // backward scan must get past it to reach the result.
      if (depth >= 1) continue;
      if (count == 0) {
        depth = 0;
        continue;
      }
      break;
    }
    if (t < 3000) break;
    ++count;
    first = std::min(first, k);
    last = std::max(last, k);
    depth = std::max(depth, 0);
  }
  // tokens counts from 0, so tokens[last] is slot last + 1. If that slot is empty, a forward range
  // takes it in, which makes r2 - r1 one larger than the operand itself.
  if (forward && count > 0 && last + 1 <= kParserSlots && tokens[last] == kEmpty) last += 1;
}

void parser_matmul_msize(int count_a, int count_b, int& entries, int32_t* layout) {
  for (int k = 0; k < kParserSlots; ++k) layout[k] = 0;
  // Six values stand for a 3 by 3 operand just as nine do.
  auto is3m = [](int c) { return c == 6 || c == 9; };
  int rows = 0, cols = 0;  // result shape
  // The shape follows from the counts alone: equal vectors (2 and 2, 3 and 3) give a square
  // matrix, a vector with a matrix gives one row, and two matrices give a matrix.
  if (count_a == 2 && count_b == 2) { rows = 2; cols = 2; }
  else if ((count_a == 2 && count_b == 4) || (count_a == 4 && count_b == 2)) { rows = 1; cols = 2; }
  else if (count_a == 4 && count_b == 4) { rows = 2; cols = 2; }
  else if (count_a == 3 && count_b == 3) { rows = 3; cols = 3; }
  else if ((count_a == 3 && is3m(count_b)) || (is3m(count_a) && count_b == 3)) { rows = 1; cols = 3; }
  else if (is3m(count_a) && is3m(count_b)) { rows = 3; cols = 3; }
  else {
    parser_stop_lines(" Error: matmul " + std::to_string(count_a) + " " + std::to_string(count_b) + "\n");
  }
  // Row separators count as entries, so a 3 by 3 result has 9 + 2 = 11.
  entries = 0;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) layout[entries++] = 109;
    for (int c = 0; c < cols; ++c) layout[entries++] = 4000;
  }
}

void init_function_stack_2(int32_t* tokens, double* values, int count, int32_t* block,
                           int32_t& op_count, int& counter, const int32_t* offsets) {
  counter = 0;
  // Both pointers are moved back by one so that tok[1] is tokens[0]. The arrays must have 100
  // slots whatever count is, as the tokens are counted over all of them below.
  Generator g{tokens - 1, values - 1, count, block, counter, offsets};
  if (count > 0) g.run();
  op_count = counter;
  // Operands still standing after the run are the results: 3+4 leaves 1, the list (1,2,3) leaves
  // 3.
  int operands = 0;
  for (int k = 0; k < kParserSlots; ++k)
    if (tokens[k] >= 3000) ++operands;
  iglobal(w::compiled_value_count) = operands;
}

namespace {

void compile_into(int f, char* text, int first, int last, int& cls, int32_t* arg_flags,
                  int curve_flag, const int32_t* offsets, int rewrite, int text_length) {
  if (f < 1) parser_fatal_id(143, f);
  // A compilation into an id past the store (a scratch function) grows it.
  if (f > function_store().functions) function_store_resize(f);
  // The views are fetched after the possible resize, since resizing makes earlier ones invalid.
  const FunctionStore fs = function_store();
  const size_t base = static_cast<size_t>(f - 1) * kParserSlots;
  int32_t* type = &fs.type[base];
  int32_t* ival = &fs.ival[base];
  double* rval = &fs.rval[base];
  int32_t* block = &fs.oper[static_cast<size_t>(f - 1) * kParserSlots * kParserRecordWords];
  for (int k = 0; k < kParserSlots; ++k) {
    type[k] = 0;
    ival[k] = 0;
    rval[k] = 0.0;
  }
  for (int k = 0; k < kParserSlots * kParserRecordWords; ++k) block[k] = 0;
  fs.length[static_cast<size_t>(f - 1)] = 0;

  int32_t cflag[kParserSlots] = {};
  int count = 0;
  parse_logical_expression(first, last, type, ival, rval, cflag, count, text, cls, arg_flags,
                           curve_flag, offsets, rewrite, text_length);

  // Unary minus before a number folds into the number.
  {
    // Compacts in place; m does not run ahead of k, so no unread token is overwritten. In 3 < -2
    // the minus and the 2 become the single number -2. An opening bracket is not among the
    // accepted predecessors, so (-2) keeps its minus for leading_sign.
    int m = 0;
    for (int k = 0; k < count; ++k) {
      const int c = type[k];
      const int prev = m > 0 ? type[m - 1] : -1;
      const bool after = m == 0 || prev == 106 || (prev >= 900 && prev <= 908) || prev == 0;
      if (c == 101 && after && k + 1 < count && type[k + 1] == 4000) {
        type[m] = 4000;
        rval[m] = -rval[k + 1];
        ival[m] = -ival[k + 1];
        cflag[m] = cflag[k + 1];
        ++m;
        ++k;
        continue;
      }
      type[m] = type[k];
      rval[m] = rval[k];
      ival[m] = ival[k];
      cflag[m] = cflag[k];
      ++m;
    }
    for (int k = m; k < kParserSlots; ++k) {
      type[k] = 0;
      rval[k] = 0.0;
      ival[k] = 0;
      cflag[k] = 0;
    }
    count = m;
  }

  if (count >= 3 && type[0] == 1000 && type[1] == 100 && type[2] >= 4000) type[1] = 0;

  // Room for the rotation matrix after every rotmat.
  {
    const int before = count;
    auto insert3 = [&](int from) {  // 0-based position of the first moved token
      if (count + 3 > kParserSlots) parser_fatal(49);
      // Moves from the back, so each token is copied before its old slot is overwritten.
      for (int k = count - 1; k >= from; --k) {
        type[k + 3] = type[k];
        rval[k + 3] = rval[k];
        ival[k + 3] = ival[k];
        cflag[k + 3] = cflag[k];
      }
      for (int k = from; k < from + 3; ++k) {
        type[k] = 0;
        rval[k] = 0.0;
        ival[k] = 0;
        cflag[k] = 0;
      }
      count += 3;
    };
    if (count >= 1 && type[0] == 271) insert3(2);
    int inserted = type[0] == 271 ? 3 : 0;
    for (int i = 2; i <= before; ++i) {
      // i counts positions before any insertion; adding the slots inserted so far gives the
      // present position. After one insertion the token at i = 4 is found at index 6.
      const int k = i - 1 + inserted;
      if (k < count && type[k] == 271) {
        insert3(k + 1);
        inserted += 3;
      }
    }
  }

  int n = 0;
  for (int k = 0; k < kParserSlots; ++k)
    if (type[k] != 0) n = k + 1;
  // Merges neighbouring signs and empties one of the two slots: 5 - -2 becomes 5 + 2. The number
  // fold above leaves this case alone, as its minus follows another operator.
  for (int k = 0; k + 1 < n; ++k) {
    int& a = type[k];
    int& b = type[k + 1];
    if (a == 100 && b == 100) { a = 100; b = 0; }
    else if (a == 100 && b == 101) { a = 0; b = 101; }
    else if (a == 101 && b == 100) { a = 101; b = 0; }
    else if (a == 101 && b == 101) { a = 100; b = 0; }
  }

  // Parameter references expand into parameter elements.
  const ParameterTable pt = parameter_table();
  int32_t ntype[kParserSlots] = {};
  int32_t nival[kParserSlots] = {};
  double nrval[kParserSlots] = {};
  int32_t ncflag[kParserSlots] = {};
  int m = 0;
  auto put = [&](int32_t c, int32_t iv, double rv, int32_t cf) {
    if (m >= kParserSlots) parser_fatal(49);
    ntype[m] = c;
    nival[m] = iv;
    nrval[m] = rv;
    ncflag[m] = cf;
    ++m;
  };
  auto name_error = [&](int entry) {
    std::string nm = parameter_name(entry);
    nm.resize(40, ' ');
    parser_fatal_text(258, nm.c_str(), 1, 40);
  };
  for (int k = 0; k < n; ++k) {
    const int c = type[k];
    // Before expansion a code above 4000 is 4000 plus the parameter's entry number.
    if (c <= 4000 || c > 4000 + parameter_count()) {
      put(c, ival[k], rval[k], 0);
      continue;
    }
    const int entry = c - 4000;
    const size_t e0 = static_cast<size_t>(entry - 1);
    const int size = pt.size[e0];
    const int rows = pt.nrow[e0];
    // After expansion the code also names the element: 4000 + 20 * (entry - 1) + element. Element
    // 2 of entry 3 is 4042.
    const int element1 = 4001 + 20 * (entry - 1);
    if (cflag[k] == 0) {
      if (size == 0) {
        // An entry without values still yields its element 1; the size check on the scratch copy
        // below then reports the parameter by name.
        put(element1, 0, 0.0, 0);
      } else if (size == 1) {
        if (rows >= 1) put(element1, 0, 0.0, 0);
      } else if (rows == 0) {
        put(998, 0, 0.0, 0);
        put(0, 0, 0.0, 0);
        put(999, 0, 0.0, 0);
      } else {
        put(998, 0, 0.0, 0);
        // Six values in two rows give three per row, so a 109 goes in after the third element and
        // none after the last.
        const int per_row = std::max(size / rows, 1);
        for (int jel = 1; jel <= size; ++jel) {
          put(element1 + jel - 1, 0, 0.0, 0);
          if (jel % per_row == 0 && jel < size) put(109, 0, 0.0, 0);
        }
        put(0, 0, 0.0, 0);
        put(999, 0, 0.0, 0);
      }
      continue;
    }
    // With a single token between the brackets the element is fixed now; an index held in another
    // parameter is read at its current value.
    if (k + 3 < n && type[k + 1] == 1000 && type[k + 3] == 1001) {
      const int x = type[k + 2];
      if (x >= 4000) {
        long idx = 0;
        if (x == 4000) {
          idx = std::lround(rval[k + 2]);
        } else {
          const int other = x - 4000;
          if (other < 1 || other > parameter_count()) parser_fatal(258);
          idx = std::lround(pt.value[20 * static_cast<size_t>(other - 1)]);
          pt.used[static_cast<size_t>(other - 1)] = 1;
        }
        if (idx < 1 || idx > size) name_error(entry);
        put(4000 + 20 * (entry - 1) + static_cast<int>(idx), 0, 0.0, 0);
        // Three empty slots replace the bracket, index and bracket, so the reference still fills
        // the four slots it had.
        put(0, 0, 0.0, 0);
        put(0, 0, 0.0, 0);
        put(0, 0, 0.0, 0);
        k += 3;
        continue;
      }
      parser_stop_lines(" Invalid index\n");
    }
    // An index expression: the element is chosen at evaluation.
    put(element1, 0, 0.0, 1);
  }
  // The expanded tokens go back into the store; the generator gets a separate copy, so these
  // survive unchanged.
  for (int k = 0; k < kParserSlots; ++k) {
    type[k] = ntype[k];
    ival[k] = nival[k];
    rval[k] = nrval[k];
  }
  count = m;

  // Scratch copy with current values.
  int32_t stok[kParserSlots];
  double sval[kParserSlots];
  for (int k = 0; k < kParserSlots; ++k) {
    stok[k] = type[k];
    sval[k] = rval[k];
  }
  for (int k = 0; k < count; ++k) {
    const int c = stok[k];
    if (c > 4000 && ncflag[k] == 0) {
      // Reverses the element code: 4042 gives 41 / 20 + 1 = 3 and 4042 - 4000 - 40 = 2.
      // Subtracting 4001 keeps element 20 in its own entry.
      const int entry = (c - 4001) / 20 + 1;
      const int jel = c - 4000 - 20 * (entry - 1);
      const size_t e0 = static_cast<size_t>(entry - 1);
      if (entry < 1 || entry > parameter_count()) parser_fatal(258);
      if (jel < 1 || jel > pt.size[e0]) name_error(entry);
      // One code is enough for resolved elements here, as the generator just tests for codes above
      // 4000; the full element code remains in the store.
      stok[k] = 4001;
      sval[k] = pt.value[20 * e0 + static_cast<size_t>(jel - 1)];
      pt.used[e0] = 1;
    } else if (c > 4000) {
      // The element is not known yet, so the slot keeps its code and the value 0, and the entry
      // merely counts as used.
      pt.used[static_cast<size_t>((c - 4001) / 20)] = 1;
    } else if (c >= 3001 && c <= 3999) {
      // A live quantity keeps its code: built-ins that take a value refuse it.
      sval[k] = parser_variable(c);
    } else if (c == 4000) {
      // There is no implied multiplication: a number right before an opening bracket, as in 2(3),
      // is an error, and so is a last number right after a closing one, as in (3)2.
      if (k + 1 < count && stok[k + 1] == 1000) parser_fatal(196);
      if (k == count - 1 && k > 0 && stok[k - 1] == 1001) parser_fatal(197);
    }
  }

  int counter = 0;
  init_function_stack_2(stok, sval, count, block, fs.length[static_cast<size_t>(f - 1)], counter,
                        offsets);
  // Comes last, when the records and their count are in place.
  expr_program_changed(f);
}

}  // namespace

void init_function_stack(int function_id, char* text, int first, int last, int& cls,
                         int32_t* arg_flags, int curve_flag, int transform_id, int rewrite,
                         int text_length) {
  // The flags are cleared before the tokeniser gets them, so the caller's array must hold ten
  // words.
  for (int k = 0; k < 10; ++k) arg_flags[k] = 0;
  int32_t offsets[5];
  parser_transform_offsets(transform_id, offsets);
  compile_into(function_id, text, first, last, cls, arg_flags, curve_flag, offsets, rewrite,
               text_length);
  // If one of the first three flags is set and cls is above 1, the flags are dropped and cls is
  // raised to at least 3: 2 becomes 3, 5 stays 5.
  if ((arg_flags[0] != 0 || arg_flags[1] != 0 || arg_flags[2] != 0) && cls > 1) {
    for (int k = 0; k < 10; ++k) arg_flags[k] = 0;
    cls = std::max(cls, 3);
  }
}
