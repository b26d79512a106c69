// Node marking by logical expression: parts, part sets and geometries
// combined with + - && || and parentheses.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/expr/parser.h"
#include "solver/geometry/set_definitions.h"

namespace {

// tok_list replaces an operand once its nodes are known and tok_none blanks a token that has been
// used up, so positions in the token array do not shift.
constexpr int tok_list = 12, tok_none = 0, tok_open = 1000, tok_close = 1001, tok_plus = 100, tok_minus = 101,
              tok_and = 900, tok_or = 901;

// Node lists of one evaluation; the store holds at most 4 x node count entries.
struct Lists {
    // Handles are positions counted from 1. A released list keeps its empty slot, so the other
    // handles stay valid.
    std::vector<std::vector<int>> lists;
    int64_t live = 0, capacity = 0;
    // A reference obtained from at() must not be held across this call, because push_back may move
    // the outer vector.
    int add(std::vector<int> nodes) {
        live += static_cast<int64_t>(nodes.size());
        if (live > capacity) error0(kw_logical_expression, -1, -1, -1, 48, 1);
        lists.push_back(std::move(nodes));
        return static_cast<int>(lists.size());
    }
    void release(int k) {
        live -= static_cast<int64_t>(lists[k - 1].size());
        lists[k - 1].clear();
        lists[k - 1].shrink_to_fit();
    }
    const std::vector<int>& at(int k) const { return lists[k - 1]; }
};

std::vector<int> marked(const std::vector<int>& marks, int value) {
    std::vector<int> out;
    for (size_t n = 0; n < marks.size(); ++n)
        if (marks[n] == value) out.push_back(static_cast<int>(n) + 1);
    return out;
}

// Evaluates tokens first..last (0-based, inclusive); returns the result list.
int segment(int first, int last, int32_t* codes, int32_t* vals, Lists& lists, std::vector<int>& eval) {
    // && and || first, left to right, with equal precedence.
    int prev = -1, op = tok_none;
    // op holds the latest operator since the last list. In A - B && C the minus stands between A
    // and B, so A is passed over and B is merged with C.
    for (int j = first; j <= last; ++j) {
        if (codes[j] == tok_list) {
            if (prev >= 0 && (op == tok_and || op == tok_or)) {
                std::fill(eval.begin(), eval.end(), 0);
                for (int n : lists.at(vals[prev])) eval[n - 1] += 1;
                for (int n : lists.at(vals[j])) eval[n - 1] += 1;
                std::vector<int> out;
                for (size_t n = 0; n < eval.size(); ++n)
                    if (op == tok_and ? eval[n] == 2 : eval[n] >= 1) out.push_back(static_cast<int>(n) + 1);
                // Both inputs are dropped before the result is added. The result is no longer than
                // the two together, so a merge cannot raise live.
                lists.release(vals[prev]);
                lists.release(vals[j]);
                // Signs are left standing, so in A - B && C the minus in front of B now applies to
                // the merged list. That list sits at j and can be the left side of a further && or
                // ||.
                for (int k = prev; k < j; ++k)
                    if (codes[k] == tok_list || codes[k] == tok_and || codes[k] == tok_or) codes[k] = tok_none;
                vals[j] = lists.add(std::move(out));
            }
            prev = j;
            op = tok_none;
        } else if (codes[j] != tok_none) {
            op = codes[j];
        }
    }
    // Then the signs: + adds a list's nodes, - removes them.
    std::fill(eval.begin(), eval.end(), 0);
    int sign = 1;
    // A sign holds until the next one, and later lists overwrite earlier ones. With A = {1,2}, B =
    // {2,3} and C = {3}, A - B + C leaves nodes 1 and 3.
    for (int j = first; j <= last; ++j) {
        if (codes[j] == tok_plus) sign = 1;
        else if (codes[j] == tok_minus) sign = 0;
        else if (codes[j] == tok_list)
            for (int n : lists.at(vals[j])) eval[n - 1] = sign;
    }
    return lists.add(marked(eval, 1));
}

}  // namespace

// node_marks needs room for node_count entries. It is scratch space for the operands until the
// final copy puts the 0 and 1 marks in it.
void mark_nodes_in_logical_expression_1(const char* text, int* node_marks) {
    const int nn = std::max(0, iglobal(w::node_count));
    char line[81];
    std::memset(line, ' ', 80);
    line[80] = '\0';
    // Shorter text stays padded with blanks, and anything past the 80th character is ignored.
    for (int c = 0; c < 80 && text[c] != '\0'; ++c) line[c] = text[c];
    int32_t codes[kParserSlots] = {}, vals[kParserSlots] = {}, flags[kParserSlots] = {}, args[3] = {};
    double reals[kParserSlots] = {};
    const int32_t offsets[5] = {0, 0, 0, 0, 0};
    int count = 0, cls = 0;
    parse_logical_expression(1, 80, codes, vals, reals, flags, count, line, cls, args, 0, offsets, 0, 80);
    count = std::clamp(count, 0, kParserSlots);

    Lists lists;
    lists.capacity = 4LL * nn;
    std::vector<int> eval(static_cast<size_t>(nn), 0);
    // Operands to node lists.
    for (int j = 0; j < count; ++j) {
        const int code = codes[j];
        if (code != 6 && code != 7 && code != 9) continue;
        std::fill(node_marks, node_marks + nn, 0);
        int id = vals[j];
        if (code == 6)
            mark_nodes_in_part(id, node_marks);
        else if (code == 7)
            mark_nodes_in_set(7, id, node_marks, kw_logical_expression);
        else
            mark_nodes_in_geometry(id, node_marks, kw_logical_expression);
        std::vector<int> nodes;
        for (int n = 0; n < nn; ++n)
            if (node_marks[n] == 1) nodes.push_back(n + 1);
        codes[j] = tok_list;
        vals[j] = lists.add(std::move(nodes));
    }
    // Groups, innermost and rightmost first; a missing ')' closes at the end.
    for (;;) {
        int open = -1;
        // The last ( has no other ( after it, so the first ) that follows is its partner. Each
        // round turns one ( into a list, which ends the loop.
        for (int j = 0; j < count; ++j)
            if (codes[j] == tok_open) open = j;
        if (open < 0) break;
        int close = count;
        for (int j = open + 1; j < count; ++j)
            if (codes[j] == tok_close) {
                close = j;
                break;
            }
        // An empty pair of parentheses gives an empty range here and so an empty list.
        const int result = segment(open + 1, close - 1, codes, vals, lists, eval);
        for (int j = open + 1; j <= std::min(close, count - 1); ++j) codes[j] = tok_none;
        // The result takes the place of the (, so an operator in front of the group applies to the
        // group as a whole.
        codes[open] = tok_list;
        vals[open] = result;
    }
    // This call leaves its marks in eval, which is why the returned handle is not used.
    segment(0, count - 1, codes, vals, lists, eval);
    std::copy(eval.begin(), eval.end(), node_marks);
}

void mark_nodes_in_logical_expression(int user_id, int* node_marks, int command) {
    // No command defines logical expressions (keyword slot 67 holds rigid-body
    // inertia records), so every reference names an undefined one.
    (void)node_marks;
    error1(command, -1, -1, -1, 47, 1, user_id, 0, 0);
}
