// Deck line input of the keyword route: reading, look-ahead, normalisation and
// the merged and repeat line stores.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"

namespace keyword {

namespace {
// Addressed from 1 through scope_data: word 1 is the last scope number given out, word 2 the
// current scope, word 3 its parent, and the words from 4 on hold the parent of each scope. Word
// 1004 is the current object number (0 outside an object) and 1005 the last one given out.
std::array<int32_t, 1005> g_scope{};
int32_t g_object = 0;

bool is_marker(char c) { return c == '*' || c == '~' || c == '#' || c == '$'; }

std::string raw_line(const DeckFile& f, size_t i, size_t width) {
  std::string s = f.lines[i];
  if (s.size() > width) s.resize(width);
  s.resize(width, ' ');
  return s;
}
}  // namespace

// Cuts as well as fills: the result has exactly width columns, which the stores' fixed-size
// records depend on.
std::string pad(std::string_view s, size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

int32_t& scope_data(int word) { return g_scope[static_cast<size_t>(word - 1)]; }
int32_t& object_data() { return g_object; }
// Scope 1 is the outermost and is open from the start, so the first ~begin_scope gets number 2.
void reset_scope_state() {
  g_scope.fill(0);
  g_scope[0] = 1;
  g_scope[1] = 1;
  g_object = 0;
}

// Gives the system's reason why a regular file cannot be read. The result is empty for a readable
// file and also for a path that is no regular file, which open_deck_file then turns down.
std::string deck_file_read_error(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY);
  char probe = 0;
  std::string why;
  // One byte is read because opening can succeed where reading fails. An empty file reads 0 bytes
  // and is no error. The reason is taken before close, which may change errno.
  if (fd < 0 || ::read(fd, &probe, 1) < 0) why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return why;
}

bool open_deck_file(const std::string& path, DeckFile& file) {
  // Only regular files: a device or a pipe could be read forever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  // Both refusals come before lines is cleared, so a failed open leaves the DeckFile as it was.
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  file.lines.clear();
  size_t start = 0;
  // A newline at the end of the text starts no further line: "a\nb\n" gives two lines, and so does
  // "a\nb".
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    file.lines.push_back(std::move(l));
    start = nl + 1;
  }
  file.pos = 0;
  file.open = true;
  return true;
}

// Moves an indented marker to column 1, where the passes test for it. Any other line keeps its
// columns, since fixed-width fields are read by position.
void adjust_left(std::string& line) {
  widen(line);
  const size_t k = line.find_first_not_of(' ');
  if (k == std::string::npos || k == 0 || !is_marker(line[k])) return;
  line.erase(0, k);
  widen(line);
}

// Delivers the next line from the binary buffer while its flag is set, else from the file. counter
// rises only when a line was delivered, so after a successful read it is that line's number. At
// the end the line is blank and eof is 1.
void read_line(std::string& line, DeckFile& file, BinaryBufferState& buffer, int32_t& eof,
               int32_t& counter, int32_t& long_line) {
  eof = 0;
  long_line = 0;
  if (buffer.flag != 0) {
    ++buffer.position;
    // The end of the buffer is reported once as eof and clears the flag, so the next call reads
    // from the file again.
    if (buffer.position > buffer.count) {
      buffer.flag = 0;
      eof = 1;
      line.assign(kLine, ' ');
      return;
    }
    const auto text = db_segment(ip_ckey, kBinaryBuffer);
    const int64_t at = 80 * int64_t{buffer.position - 1};
    line.assign(kLine, ' ');
    if (at + 80 <= text.filled) std::memcpy(line.data(), text.data() + at, 80);
    ++counter;
    return;
  }
  if (file.at_end()) {
    line.assign(kLine, ' ');
    eof = 1;
    return;
  }
  // The whole line, at least kLine columns, in the room the line already has.
  const std::string& raw = file.lines[file.pos++];
  line.assign(raw);
  widen(line);
  adjust_left(line);
  ++counter;
  // A '#' from column 2 on, outside quotes, starts a comment.
  size_t from = 1;
  // The search starts at column 2, so a quote in column 1 is counted here. In "a#b" #c, quotes
  // included, the first # follows one quote and stays; the second follows two and is cut off with
  // the rest.
  int quotes = line[0] == '"' ? 1 : 0;
  for (;;) {
    const void* hit = std::memchr(line.data() + from, '#', line.size() - from);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - line.data());
    quotes += static_cast<int>(std::count(line.begin() + static_cast<std::ptrdiff_t>(from),
                                          line.begin() + static_cast<std::ptrdiff_t>(at), '"'));
    if (quotes % 2 == 0) {
      std::fill(line.begin() + static_cast<std::ptrdiff_t>(at), line.end(), ' ');
      break;
    }
    from = at + 1;
  }
  // The width class of the line as it is stored: 1 for 160 columns, more
  // for a longer line.
  if (line[0] != '#' && line[0] != '$') long_line = width_class(line);
}

namespace {
// Line after a title line when title_skip is 1, else the next line; the
// number of lines looked at goes to `looked`.
std::string next_significant(const DeckFile& file, int32_t title_skip, size_t width, size_t& looked) {
  looked = 0;
  if (file.at_end()) return std::string(width, ' ');
  std::string l = raw_line(file, file.pos, width);
  looked = 1;
  if (title_skip == 1) {
    const std::string t = raw_line(file, file.pos, kLine);
    const size_t last = t.find_last_not_of(' ');
    // The test on last keeps a lone quote from passing as a title, since it would be both the
    // opening and the closing one.
    if (t[0] == '"' && last != std::string::npos && last > 0 && t[last] == '"') {
      if (file.pos + 1 < file.lines.size()) {
        l = raw_line(file, file.pos + 1, kLine);
        l.resize(width, ' ');
      } else {
        l.assign(width, ' ');
      }
      looked = 2;
    }
  }
  return l;
}
}  // namespace

// file.pos is not moved, so the same line is still delivered by the next read.
void peek_line(std::string& line, DeckFile& file, int32_t title_skip) {
  size_t looked = 0;
  line = next_significant(file, title_skip, kLine, looked);
  adjust_left(line);
}

// Tells whether the significant part of the next line reaches past column limit, without consuming
// the line. With title_skip 1 a quoted title is passed over and the line after it is measured.
void peek_line_safe(DeckFile& file, int32_t limit, int32_t title_skip, int32_t& too_long) {
  too_long = 0 > limit ? 1 : 0;
  if (file.at_end()) return;
  // The line looked at, as a look-ahead buffer of 1000 columns would hold it
  // but without its blank tail: no searched character is a blank.
  std::string_view v(file.lines[file.pos]);
  if (title_skip == 1) {
    const std::string_view t = v.substr(0, std::min<size_t>(v.size(), kLine));
    const size_t last = t.find_last_not_of(' ');
    if (!t.empty() && t[0] == '"' && last != std::string_view::npos && last > 0 && t[last] == '"') {
      v = file.pos + 1 < file.lines.size() ? std::string_view(file.lines[file.pos + 1]) : std::string_view();
      v = v.substr(0, std::min<size_t>(v.size(), kLine));
    } else if (v.size() > 1000) {
      too_long = 1;
    }
  } else if (v.size() > 1000) {
    too_long = 1;
  }
  if (too_long == 1) {  // beyond the look-ahead buffer
    const size_t h = v.find_first_of("#$");
    // A line beyond the look-ahead still passes when a comment sign stands within the first limit
    // columns.
    if (h != std::string_view::npos && static_cast<int32_t>(h) < limit) too_long = 0;
    return;
  }
  // Markers indented within the first columns count from column 1.
  std::string shifted;
  const size_t k = v.find_first_not_of(' ');
  if (k != std::string_view::npos && k != 0 && k < static_cast<size_t>(kLine) && is_marker(v[k])) {
    // Only the first kLine columns are shifted; text after them keeps its column, as the padding
    // fills the gap.
    shifted = pad(v.substr(k, std::min<size_t>(v.size(), kLine) - k));
    if (v.size() > static_cast<size_t>(kLine)) shifted.append(v.substr(kLine));
    // The view now points into shifted, which is declared outside this block so that it outlives
    // the uses of v below.
    v = shifted;
  }
  auto first = [&](char c) { const size_t p = v.find(c); return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1); };
  const int32_t e = first('='), c = first(','), q = first('"');
  const size_t lastq = v.rfind('"');
  const size_t lastnb = v.find_last_not_of(' ');
  int32_t L = 0;
  // A line such as a=1,b,"text" has its = at 2, first comma at 4 and first quote at 7, and ends
  // with a quote. Only the part up to that comma counts, so L is 4 however long the text is.
  if (e > 0 && e < c && c < q && lastq != std::string_view::npos && lastq == lastnb) {
    L = c;
  } else if (first('#') > 0) {
    L = first('#');
  } else if (first('$') > 0) {
    L = first('$');
  } else {
    L = lastnb == std::string_view::npos ? 0 : static_cast<int32_t>(lastnb + 1);
  }
  too_long = L > limit ? 1 : 0;
}

void read_line_safe(std::string& line, DeckFile& file, int32_t limit, int32_t& too_long) {
  too_long = 0;
  if (file.at_end()) return;
  // The check looks at the line at file.pos, so it has to run before the position moves on.
  peek_line_safe(file, limit, 0, too_long);
  line = raw_line(file, file.pos++, kLine);
}

namespace {
void read_store_line(int32_t store, int64_t record, std::string& line, int32_t& file,
                     int32_t& line_number, int32_t& width, bool restore_scope, bool untab) {
  line.assign(kLine, ' ');
  const auto rec = db_segment(ip_ikey, store);
  // Records count from 1. Reading past the last one gives a blank line at position 0 and no error,
  // so callers must compare their line number with the count.
  if (record < 1 || 9 * record > rec.filled) {
    file = line_number = width = 0;
    return;
  }
  const int32_t* r = rec.data() + 9 * (record - 1);
  file = r[0];
  line_number = r[1];
  width = r[2];
  // Merged lines bring back the scope they were written under, which the second pass needs. Repeat
  // lines do not, because write_repeat opens scopes of its own for every cycle.
  if (restore_scope) {
    scope_data(2) = r[5];
    scope_data(1004) = r[6];
  }
  object_data() = r[7];
  iglobal(w::secret_flag) = r[8];
  // The offset is split so that each part fits 32 bits: 4500000000 is stored as 500000000 and 2.
  // write_input_line splits it with the same base.
  const int64_t at = int64_t{r[3]} + int64_t{r[4]} * 2000000000LL;
  const int64_t n = 80 * int64_t{std::max(width, 0) + 1};
  auto text = db_segment(ip_ckey, store);
  if (at < 0 || at + n > text.filled) return;
  char* p = text.data() + at;
  // Tabs are replaced in the store itself, not just in the copy handed out.
  if (untab) std::replace(p, p + n, '\t', ' ');
  if (n > kLine) line.resize(static_cast<size_t>(n), ' ');
  std::memcpy(line.data(), p, static_cast<size_t>(n));
}
}  // namespace

void read_input_line(std::string& line, int32_t& file, int32_t& line_number, int32_t& width) {
  // Advanced even past the last line; read_keyword ends its loop when this number exceeds the line
  // count.
  const int64_t k = ++iglobal(w::deck_line);
  read_store_line(kMergedStore, k, line, file, line_number, width, true, true);
}

void read_repeat_input_line(std::string& line, int32_t& file, int32_t& line_number, int32_t k,
                            int32_t& width) {
  read_store_line(kRepeatStore, k, line, file, line_number, width, false, false);
}

// Appends the text to one store and a nine-integer record to the other, in the order
// read_store_line takes them apart. A selector above 0 means the repeat store. A negative
// keep_secret takes the secrecy from the current secret_depth.
void write_input_line(const std::string& line, int32_t file, int32_t line_number, int32_t width,
                      int32_t selector, int32_t keep_secret) {
  const bool repeat = selector > 0;
  const int32_t store = repeat ? kRepeatStore : kMergedStore;
  int64_t& length = long_global(repeat ? 2 : 1);
  // The offset is the length before this line is added, so length may only be raised once the
  // record has been built.
  const int64_t at = length;
  // 80 columns for width class 0, 160 for 1, 80 (k + 1) for a longer line.
  const int32_t n = 80 * (std::max(width, 0) + 1);
  std::string text = pad(line, static_cast<size_t>(n));
  db_append(ip_ckey, store, text.data(), n);
  const int32_t secret = keep_secret >= 0 ? keep_secret : (iglobal(w::secret_depth) > 0 ? 1 : 0);
  iglobal(w::secret_flag) = secret;
  const int32_t rec[9] = {file,
                          line_number,
                          std::max(width, 0),
                          static_cast<int32_t>(at % 2000000000LL),
                          static_cast<int32_t>(at / 2000000000LL),
                          scope_data(2),
                          scope_data(1004),
                          object_data(),
                          secret};
  db_append(ip_ikey, store, rec, 9);
  ++iglobal(repeat ? 368 : 202);
  length += n;
}

// Works field by field between commas. A field that looks like an expression keeps its case, as do
// columns set in the mask. abc,1.5e-3,a+b becomes ABC,1.5E-3,a+b: the minus follows an e and
// belongs to a number, the plus does not.
void convert_from_lower_to_upper_case(std::string& text, int n, const Mask& mask) {
  auto excluded = [](char c) { return c == '%' || c == '(' || c == '[' || c == '/' || c == '*'; };
  widen(text);
  int start = 1;
  bool convertible = true;
  const char c1 = col(text, 1);
  // Column 1 has its own test, in which * does not count as an expression sign, so a keyword line
  // can be converted.
  if (c1 == '%' || c1 == '(' || c1 == '[') convertible = false;
  else if (c1 == ',') start = 2;
  auto finish = [&](int last) {
    if (convertible)
      for (int j = start; j <= last; ++j) {
        char& c = text[static_cast<size_t>(j - 1)];
        if (mask[static_cast<size_t>(j - 1)] == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
  };
  const int last = std::min(n, static_cast<int>(text.size()));
  for (int i = 2; i <= last; ++i) {
    const char c = col(text, i);
    if (excluded(c)) convertible = false;
    else if ((c == '+' || c == '-') && col(text, i - 1) != 'E' && col(text, i - 1) != 'e') convertible = false;
    else if (c == ',') {
      finish(i - 1);
      start = i + 1;
      convertible = true;
      continue;
    }
    if (i == std::max(last, kLine)) finish(i);
  }
}

void convert_from_upper_to_lower_case(std::string& text, int n) {
  for (int j = 1; j <= std::min<int>(n, static_cast<int>(text.size())); ++j) {
    char& c = text[static_cast<size_t>(j - 1)];
    // Stops at the first %, so a parameter reference and what follows it keep their case.
    if (c == '%') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// Tells how an element line is laid out: -1 when it holds a ], 0 when it is read by commas, 1 when
// it is read in fixed columns. Commas within quotes do not count, while a % does mark the line as
// free.
int32_t line_struct(const std::string& line) {
  int quotes = 0;
  bool marked = false;
  for (int j = 1; j <= 80; ++j) {
    const char c = col(line, j);
    if (c == '"') ++quotes;
    if (c == ']') return -1;
    if ((c == ',' && quotes % 2 == 0) || c == '%') marked = true;
  }
  if (marked) return 0;
  // Without a comma, text confined to the first 15 columns is still no fixed card: a lone 12 gives
  // 0, whereas two numbers right-aligned in eight columns each reach column 16 and give 1.
  for (int j = 16; j <= 80; ++j)
    if (col(line, j) != ' ') return 1;
  return 0;
}

int32_t record_count(int32_t keyword) { return ip_pointer_count(keyword); }

}  // namespace keyword
