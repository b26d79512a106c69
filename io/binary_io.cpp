// Result archive writer and reader (see binary_io.h).
#include "io/binary_io.h"
#include "solver/report/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// These numbers are stored in the archive as record types, so changing one makes existing archives
// unreadable.
constexpr int32_t kHeader = 1;
constexpr int32_t kText = 2;
constexpr int32_t kBinary = 3;
constexpr int32_t kIdentity = 4;
// Bytes between a record's length field and its content; the 8 bytes of the length itself are not
// counted.
constexpr std::uint64_t kHead = 4 + BinaryIO::kNameField;  // type and name
// The identity hashes the dump in 64-bit words; archives of earlier builds
// carry a byte-wise hash under the first name.
constexpr const char* kIdentityBytesName = "korvane dump identity";
constexpr const char* kIdentityName = "korvane dump identity, words";

// Lowest byte first, whatever the machine's own order: 0x0102 is stored as 02 01 followed by six
// zero bytes.
void put_u64(std::string& s, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xffu));
}
std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}
int32_t get_i32(const unsigned char* p) {
  // Built up unsigned, because shifting bits into the sign of a signed value is not portable; the
  // cast at the end restores negative numbers.
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | p[k];
  return static_cast<int32_t>(v);
}

void say(const std::string& text) { std::cerr << text << '\n'; }

// Writes all bytes to fd; an interrupted write is retried, one that writes
// nothing fails.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A write may take fewer bytes than asked for, so the loop goes on behind those already taken.
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A member name as a message shows it: bytes outside printable ASCII as
// "\xNN", at most 127 of them.
std::string quoted_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name.substr(0, 127)) {
    // The double quote is escaped as well because messages put the name between quotes. A line
    // feed comes out as "\x0A".
    if (c >= 0x20 && c < 0x7f && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// What the first pass of unpack keeps of a member. The content stays in the archive and is found
// again by offset, so large members cost no memory.
struct Record {
  int32_t type = 0;
  std::string name;
  std::uint64_t offset = 0;  // of the content
  std::uint64_t bytes = 0;   // content length
};


// Both values enter the stored checksums and dump identities; with another value existing archives
// would no longer verify.
constexpr std::uint64_t kFnvBasis = 1469598103934665603ull, kFnvPrime = 1099511628211ull;

// Four independent lanes over 32-byte blocks, each word read little-endian.
struct WordHash {
  // The different starting values keep the lanes apart even when all four are fed the same words.
  std::uint64_t lane[4] = {kFnvBasis, kFnvBasis ^ 1u, kFnvBasis ^ 2u, kFnvBasis ^ 3u};
  void blocks(const unsigned char* p, std::size_t n) {
    // Only whole blocks are taken: of 70 bytes, 64 are hashed here and the caller must pass the
    // last 6 to finish.
    for (std::size_t k = 0; k + 32 <= n; k += 32)
      for (int i = 0; i < 4; ++i) {
        std::uint64_t w = 0;
        // The copy avoids an unaligned read. The other branch builds the same value on a
        // big-endian machine, so both kinds of machine compute the same hash.
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(&w, p + k + 8 * i, 8);
        } else {
          for (int b = 7; b >= 0; --b) w = (w << 8) | p[k + 8 * i + b];
        }
        const std::uint64_t h = (lane[i] ^ w) * kFnvPrime;
        // A multiplication carries changes only towards higher bits; the shift brings them back
        // down into the low ones.
        lane[i] = h ^ (h >> 29);
      }
  }
  // Folds the lanes in a fixed order, then the total size, then the bytes left over from the last
  // block one at a time.
  std::uint64_t finish(const unsigned char* tail, std::size_t n, std::uint64_t size) const {
    std::uint64_t h = kFnvBasis;
    for (std::uint64_t v : {lane[0], lane[1], lane[2], lane[3], size}) h = (h ^ v) * kFnvPrime;
    for (std::size_t k = 0; k < n; ++k) h = (h ^ tail[k]) * kFnvPrime;
    return h;
  }
};


// The word hash over bytes that come in pieces.
struct StreamHash {
  WordHash words;
  unsigned char pending[32];
  std::size_t held = 0;
  std::uint64_t total = 0;
  // The result does not depend on how the bytes are cut into pieces. Between calls pending holds
  // the last total % 32 bytes. After 20 bytes and then 50, the first 12 of the 50 complete a
  // block, 32 are hashed directly and 6 are held.
  void update(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    total += n;
    if (held > 0) {
      const std::size_t take = std::min(n, sizeof pending - held);
      std::memcpy(pending + held, p, take);
      held += take;
      p += take;
      n -= take;
      // The block is still not full. Going on would set held to zero and lose the bytes gathered
      // so far.
      if (held < sizeof pending) return;
      words.blocks(pending, sizeof pending);
      held = 0;
    }
    const std::size_t whole = n - n % 32;
    words.blocks(p, whole);
    std::memcpy(pending, p + whole, n - whole);
    held = n - whole;
  }
  std::uint64_t finish() const { return words.finish(pending, held, total); }
};
}  // namespace

BinaryIO::BinaryIO(int32_t mode) : mode_(mode) {}
BinaryIO::~BinaryIO() = default;

// Replaces the last four characters, whatever they are: "run_0001.zel" gives "run_0001.dat". A
// shorter path gives an empty string, which pack and unpack treat as a failure.
std::string BinaryIO::archivePath(const std::string& dump_path) {
  if (dump_path.size() < 4) return {};
  return dump_path.substr(0, dump_path.size() - 4) + ".dat";
}

std::string BinaryIO::rtrim(const std::string& s) {
  const std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
std::string BinaryIO::ltrim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Accepts a single path component only. Separators of either kind, colons, NUL bytes, "." and ".."
// are refused, so the name adds no further folder step to the folder it is joined to.
bool BinaryIO::isSafeMemberName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  const fs::path p(name);
  if (p.has_root_name() || p.has_root_directory()) return false;
  if (std::distance(p.begin(), p.end()) != 1) return false;
  return *p.begin() != "..";
}

// One folder level is allowed, and only a folder listed in kOutputSubfolders. The rest must pass
// as a plain name, so a second slash is refused.
bool BinaryIO::isSafeMemberPath(const std::string& name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) return isSafeMemberName(name);
  const std::string folder = name.substr(0, slash);
  for (const char* sub : kOutputSubfolders)
    if (folder == sub) return isSafeMemberName(name.substr(slash + 1));
  return false;
}

// The field must hold a NUL, otherwise the name has no end and is refused. The stream moves on by
// the whole field even when the name is not accepted.
bool BinaryIO::readMemberName(std::istream& in, std::string& name) {
  char field[kNameField];
  if (!in.read(field, kNameField)) return false;
  const void* nul = std::memchr(field, '\0', kNameField);
  if (!nul) return false;
  name.assign(field, static_cast<std::size_t>(static_cast<const char*>(nul) - field));
  return isSafeMemberPath(name);
}

namespace {

// Regular files of the folder whose names the test takes, sorted by name;
// names too long for the member field are left out with a warning.
template <class Test>
void folder_members(const std::string& base, Test take, std::vector<std::string>& list) {
  std::error_code ec;
  std::vector<std::string> names;
  // With the error code forms, a folder that is missing gives no names instead of an exception,
  // and an error on the way ends the scan with the names found so far.
  for (fs::directory_iterator it(base.empty() ? "." : base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (!take(n)) continue;
    std::error_code tc;
    if (!it->is_regular_file(tc)) continue;
    // One byte of the field is kept for the closing NUL, so a name of exactly kNameField
    // characters is already too long.
    if (n.size() >= BinaryIO::kNameField) {
      say("Warning: result archive: file name longer than " + std::to_string(BinaryIO::kNameField - 1) +
          " characters left out: " + n);
      continue;
    }
    names.push_back(n);
  }
  // Directory order is unspecified; sorting gives the same member order for the same set of files.
  // The names are then joined to base as it stands, so base must end in a slash unless it is
  // empty.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) list.push_back(base + n);
}

}  // namespace

// The marks may stand anywhere in the name, so "a.out.1" is taken too.
void BinaryIO::getAsciiFileList(const std::string& folder, std::vector<std::string>& list) {
  folder_members(
      rtrim(folder),
      [](const std::string& n) { return n.find(".out") != std::string::npos || n.find(".info") != std::string::npos; },
      list);
}

// Here the name must end in ".bout" and have something before it. Such an ending does not contain
// ".out", so by itself it does not also put the file on the text list.
void BinaryIO::getBinarySeriesList(const std::string& folder, std::vector<std::string>& list) {
  folder_members(
      rtrim(folder), [](const std::string& n) { return n.size() > 5 && n.compare(n.size() - 5, 5, ".bout") == 0; },
      list);
}

std::uint64_t BinaryIO::recordChecksum(const char* bytes, std::size_t n) {
  StreamHash h;
  h.update(bytes, n);
  return h.finish();
}

// A record is its length, type, name field, content and checksum, in that order. The length counts
// what follows it, checksum included, while the checksum covers the length, type, name and
// content.
void BinaryIO::writeRecord(int32_t type, const std::string& name, const char* data, std::uint64_t bytes) {
  std::string head;
  put_u64(head, kHead + bytes + kChecksumBytes);
  for (int k = 0; k < 4; ++k) head.push_back(static_cast<char>((static_cast<std::uint32_t>(type) >> (8 * k)) & 0xffu));
  std::string field(kNameField, '\0');
  // The field starts as zeros and at most kNameField - 1 bytes are copied in, so a NUL always
  // closes the name.
  std::memcpy(field.data(), name.data(), std::min(name.size(), kNameField - 1));
  StreamHash h;
  h.update(head.data(), head.size());
  h.update(field.data(), field.size());
  if (bytes > 0) h.update(data, static_cast<std::size_t>(bytes));
  std::string sum;
  put_u64(sum, h.finish());
  archive_.write(head.data(), static_cast<std::streamsize>(head.size()));
  archive_.write(field.data(), static_cast<std::streamsize>(field.size()));
  if (bytes > 0) archive_.write(data, static_cast<std::streamsize>(bytes));
  archive_.write(sum.data(), static_cast<std::streamsize>(sum.size()));
}

// Has to be the first record, because unpack learns from its content whether the records carry
// checksums.
int BinaryIO::setHeader() {
  const char v[4] = {static_cast<char>(kFormat), 0, 0, 0};
  writeRecord(kHeader, kHeaderName, v, 4);
  return 0;
}

namespace {

// Besides the read size, this is the grain at which zeros are looked for: one other byte in a
// piece makes the whole piece count as data.
constexpr std::size_t kCopyChunk = 1u << 20;

bool all_zero(const char* p, std::size_t n) {
  if (n == 0 || p[0] != 0) return n == 0;
  // Compared with itself shifted by one byte: every byte equals the first.
  return std::memcmp(p, p + 1, n - 1) == 0;
}

}  // namespace

// Streams a file into a record of the same layout as writeRecord, without holding it in memory. A
// failure can leave a partial record behind and returns 1 with failure_ set; pack then removes the
// archive.
int BinaryIO::packMember(int32_t type, const std::string& path, const std::string& name, bool text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The type and size are asked of the open descriptor, so they belong to the very file that is
  // read below.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    failure_ = "can not read " + path + (fd < 0 ? std::string(": ") + std::strerror(errno) : std::string(": not a file"));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  // The member's bytes are the file's as it stands now; a text member whose
  // last line has no line feed gets one.
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Preset to a line feed, so an empty file, a binary member or a failed read of the last byte
  // adds nothing.
  char last = '\n';
  if (text && size > 0 && ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) != 1) last = '\n';
  const bool line_feed = text && size > 0 && last != '\n';
  // The length goes out before the content, so the added line feed must be counted now: 10 bytes
  // of text without one give 11.
  const std::uint64_t bytes = size + (line_feed ? 1 : 0);

  std::string head;
  put_u64(head, kHead + bytes + kChecksumBytes);
  for (int k = 0; k < 4; ++k) head.push_back(static_cast<char>((static_cast<std::uint32_t>(type) >> (8 * k)) & 0xffu));
  std::string field(kNameField, '\0');
  std::memcpy(field.data(), name.data(), std::min(name.size(), kNameField - 1));
  StreamHash h;
  h.update(head.data(), head.size());
  h.update(field.data(), field.size());
  archive_.write(head.data(), static_cast<std::streamsize>(head.size()));
  archive_.write(field.data(), static_cast<std::streamsize>(field.size()));
  // Sized to the file for small ones, and at least one byte, so that an empty file still has a
  // valid buffer.
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kCopyChunk)));
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    const ssize_t got = ::read(fd, chunk.data(), want);
    if (got < 0 && errno == EINTR) continue;
    // The record length is already written, so a file that ends early can not be packed. Bytes
    // added to the file meanwhile are ignored, since left counts down from the size taken at the
    // start.
    if (got <= 0) {
      failure_ = "can not read " + path + ": " + (got < 0 ? std::strerror(errno) : "it became shorter while it was packed");
      ::close(fd);
      return 1;
    }
    const auto n = static_cast<std::size_t>(got);
    // Zeros are hashed like other bytes before they are skipped, because the checksum covers the
    // content as it reads back.
    h.update(chunk.data(), n);
    if (all_zero(chunk.data(), n)) archive_.skip(n);
    else archive_.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  ::close(fd);
  if (line_feed) {
    static const char kLineFeed[32] = {'\n'};
    h.update(kLineFeed, 1);
    archive_.write(kLineFeed, 1);
  }
  std::string sum;
  put_u64(sum, h.finish());
  archive_.write(sum.data(), static_cast<std::streamsize>(sum.size()));
  return 0;
}
namespace {
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

int BinaryIO::packAscii(const std::string& path) { return packMember(kText, path, base_name(path), true); }
int BinaryIO::packBinary(const std::string& path) { return packMember(kBinary, path, base_name(path), false); }

// Ties the archive to one dump by storing its size and hash in 16 bytes, which unpack compares
// with the dump it is given. The word hash is asked for here because kIdentityName announces that
// kind.
int BinaryIO::packIdentity(const std::string& dump_path) {
  std::uint64_t size = 0, hash = 0;
  if (!dump_identity(dump_path, size, hash, true)) {
    failure_ = "can not read the dump " + dump_path;
    return 1;
  }
  std::string v;
  put_u64(v, size);
  put_u64(v, hash);
  writeRecord(kIdentity, kIdentityName, v.data(), v.size());
  return 0;
}

// Writes the header, the text files, those of the subfolders, the binary files, the time series
// and finally the dump identity. The dump must be complete before the call, as its content is
// hashed. After the first failure no further member is packed and the archive is removed.
int BinaryIO::pack(const std::string& folder_in, const std::string& dump_path) {
  failure_.clear();
  const std::string archive = archivePath(dump_path);
  if (archive.empty()) {
    failure_ = "dump path too short: " + dump_path;
    return 1;
  }
  std::error_code ec;
  std::string folder = rtrim(folder_in);
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string init = folder + "korvane.zel";
  std::vector<std::string> texts;
  getAsciiFileList(folder, texts);
  if (!fs::is_regular_file(init, ec) && texts.empty()) {
    // Nothing to keep; an archive of an earlier dump of this number must not
    // be taken for this one.
    fs::remove(archive, ec);
    return 0;
  }
  int status = 0;
  // Cleared so that the message in the handler does not show an error number from before the
  // packing.
  errno = 0;
  try {
    // Stream failures are thrown from here on, so the many writes below need no check of their
    // own.
    archive_.exceptions(std::ios::failbit | std::ios::badbit);
    archive_.open(archive, std::ios::binary | std::ios::trunc | std::ios::out);
    setHeader();
    for (const auto& t : texts)
      if ((status = packAscii(t)) != 0) break;
    // Text files that features write into their own folders (a folder that
    // is a link is not followed).
    for (const char* sub : kOutputSubfolders) {
      if (status != 0) break;
      if (!fs::is_directory(fs::symlink_status(folder + sub, ec))) continue;
      std::vector<std::string> files;
      getAsciiFileList(folder + sub + "/", files);
      for (const auto& t : files) {
        // The subfolder is part of the member name, which is how unpack knows where to put the
        // file.
        const std::string member = std::string(sub) + "/" + base_name(t);
        // The list checked the bare file name only; with the folder in front it can still be too
        // long.
        if (member.size() >= kNameField) {
          say("Warning: result archive: file name longer than " + std::to_string(kNameField - 1) +
              " characters left out: " + member);
          continue;
        }
        // This leaves the inner loop only; the status test at the top of the outer loop ends that
        // one.
        if ((status = packMember(kText, t, member, true)) != 0) break;
      }
    }
    // The init file, the first state file and the binary run report, those
    // that the run has written (a continued run checks for the init file).
    for (const char* n : {"korvane.zel", "korvane_0000.zel", "korvane.bnfo"}) {
      if (status != 0) break;
      const std::string p = folder + n;
      if (!fs::exists(p, ec)) continue;
      status = packBinary(p);
    }
    // Binary time series, which a continued run appends to.
    std::vector<std::string> series;
    getBinarySeriesList(folder, series);
    for (const auto& p : series)
      if (status == 0) status = packBinary(p);
    // Written last and only after success, so an archive that was cut short between records has no
    // identity and unpack refuses it.
    if (status == 0) status = packIdentity(dump_path);
    // Closed inside the try block, so a failure in the last flush is still caught and reported.
    archive_.close();
  } catch (const std::exception&) {
    if (failure_.empty()) failure_ = "can not write " + archive + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    status = 1;
  }
  if (status != 0) {
    // Exceptions are switched off first; otherwise closing a failed stream could throw out of the
    // cleanup and leave the partial archive behind.
    archive_.exceptions(std::ios::goodbit);
    if (archive_.is_open()) archive_.close();
    fs::remove(archive, ec);
  }
  return status;
}

// Works in two passes: the first checks the records and the match with the dump, the second writes
// the files. A refusal in the first pass therefore leaves the output folder untouched.
int BinaryIO::unpack(const std::string& folder_in, const std::string& data_path) {
  refusal_.clear();
  const std::string archive = archivePath(data_path);
  if (archive.empty()) return 1;
  // Stores and prints the reason and returns 1, so a caller can refuse and leave in one statement.
  auto refuse = [&](const std::string& why) {
    refusal_ = archive + ": " + why;
    say("Error: result archive " + archive + ": " + why);
    return 1;
  };
  std::ifstream in(archive, std::ios::binary);
  if (!in) return refuse("can not be opened");
  std::error_code ec;
  const std::uint64_t size = fs::file_size(archive, ec);
  if (ec) return refuse("can not be opened");

  // Pass 1: walk the records, checking every length against the file and,
  // in an archive with checksums, every record's checksum, before anything
  // is written.
  std::vector<Record> records;
  std::uint64_t pos = 0;
  bool header = false, identity = false, words = false;
  std::uint64_t dump_size = 0, dump_hash = 0;
  // Stays zero until the header has been read, since only the header tells whether checksums
  // follow.
  std::uint64_t tail = 0;  // checksum bytes behind each content
  std::vector<char> chunk(1 << 20);
  while (pos < size) {
    unsigned char lb[8];
    if (size - pos < 8 || !in.read(reinterpret_cast<char*>(lb), 8)) return refuse("truncated record length");
    const std::uint64_t at = pos;
    pos += 8;
    const std::uint64_t L = get_u64(lb);
    // In an archive without checksums a zero length behind the header is passed over as eight
    // empty bytes; with checksums it fails the next test.
    if (L == 0 && header && tail == 0) continue;
    if (L < kHead + tail) return refuse("record length " + std::to_string(L) + " too small");
    // Compared with what is left rather than by adding pos, because a huge length would make the
    // sum wrap around and pass.
    if (L > size - pos) return refuse("record length " + std::to_string(L) + " beyond the end of the archive");
    unsigned char tb[4];
    in.read(reinterpret_cast<char*>(tb), 4);
    Record r;
    r.type = get_i32(tb);
    char field[kNameField];
    if (!in.read(field, kNameField)) return refuse("read error");
    {
      const void* nul = std::memchr(field, '\0', kNameField);
      // A name without a NUL becomes empty, which the name tests below refuse.
      r.name = nul ? std::string(field, static_cast<std::size_t>(static_cast<const char*>(nul) - field)) : std::string();
    }
    // At this point pos is already behind the length field, so type and name are all that comes
    // before the content.
    r.offset = pos + kHead;
    if (!header) {
      // The header: its format tells whether records carry checksums.
      unsigned char fb[4] = {};
      if (L < kHead + 4 || !in.read(reinterpret_cast<char*>(fb), 4) || r.type != kHeader) return refuse("no header record");
      format_ = get_i32(fb);
      if (r.name != kHeaderName) return refuse("no header record: its name is not \"" + std::string(kHeaderName) + "\"");
      if (format_ != kFormat && format_ != kFormatUnchecked)
        return refuse("archive format " + std::to_string(format_) + ", this build reads " + std::to_string(kFormat) +
                      " (and " + std::to_string(kFormatUnchecked) + " of earlier builds)");
      tail = format_ == kFormat ? kChecksumBytes : 0;
      // The length was first tested with tail still zero. This exact test also keeps the
      // subtraction that gives the content length from wrapping below zero.
      if (L != kHead + 4 + tail) return refuse("malformed header record");
      in.seekg(static_cast<std::streamoff>(at));
    }
    // The checksum over the record's bytes, read in pieces.
    r.bytes = L - kHead - tail;
    if (tail != 0) {
      in.seekg(static_cast<std::streamoff>(at));
      StreamHash h;
      // Covers the length field, type, name and content, and stops before the stored checksum,
      // which is read next. For the header that is 8 + kHead + 4 bytes.
      for (std::uint64_t left = 8 + L - tail; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!in.read(chunk.data(), static_cast<std::streamsize>(n))) return refuse("read error");
        h.update(chunk.data(), n);
        left -= n;
      }
      unsigned char sb[8];
      if (!in.read(reinterpret_cast<char*>(sb), 8)) return refuse("read error");
      if (get_u64(sb) != h.finish())
        return refuse("damaged record at byte " + std::to_string(at) + " (member \"" +
                      quoted_name(r.name) + "\"): its checksum does not match");
    }
    // Tested after the checksum, so a damaged name is reported as damage. The header is exempt
    // because its name has already been compared with kHeaderName.
    if (!isSafeMemberPath(r.name) && r.type != kHeader) return refuse("unsafe or malformed member name");
    if (r.type == kHeader) {
      if (header) return refuse("a second header record");
      header = true;
    } else if (r.type == kIdentity) {
      if (r.bytes != 16 || (r.name != kIdentityName && r.name != kIdentityBytesName))
        return refuse("malformed dump identity");
      // The identity's name tells which of the two hashes was stored, and the dump must be hashed
      // the same way for the comparison to hold.
      words = r.name == kIdentityName;
      unsigned char ib[16];
      // The stream has moved past the content during the checksum, so it goes back to read it.
      in.seekg(static_cast<std::streamoff>(r.offset));
      in.read(reinterpret_cast<char*>(ib), 16);
      dump_size = get_u64(ib);
      dump_hash = get_u64(ib + 8);
      identity = true;
    } else if (r.type == kText || r.type == kBinary) {
      records.push_back(r);
    } else {
      return refuse("unknown record type " + std::to_string(r.type));
    }
    pos += L;
    // A failed or final read can leave flags set that would make the seek fail, so they are
    // cleared first.
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in) return refuse("read error");
  }
  if (!header) return refuse("no header record");
  std::uint64_t have_size = 0, have_hash = 0;
  if (!identity) return refuse("no dump identity");
  // The dump is read in full here, once the records have been walked and before a member is
  // written.
  if (!dump_identity(data_path, have_size, have_hash, words) || have_size != dump_size || have_hash != dump_hash)
    return refuse("does not belong to the dump " + data_path);

  // The extraction root.
  std::string folder = rtrim(folder_in);
  // An empty folder means the current directory. Resolving the path fails if it does not exist, so
  // the output folder must be there beforehand.
  const fs::path root_path = fs::canonical(folder.empty() ? fs::current_path(ec) : fs::path(folder), ec);
  if (ec || !fs::is_directory(root_path, ec)) return refuse("output folder not found: " + folder);
  binary_io_detail::ExtractionRoot root;
  // Members are created relative to this descriptor, so they land in the folder opened here even
  // if its path is renamed meanwhile.
  root.fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root.fd < 0) return refuse("output folder can not be opened: " + folder);

  // Pass 2: restore the members in archive order.
  int status = 0;
  for (const Record& r : records) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(r.offset));
    // A member of a feature's folder: the folder is made (or an existing one,
    // never a link, is taken) inside the root.
    int at = root.fd;
    std::string leaf = r.name;
    const std::size_t slash = r.name.find('/');
    if (slash != std::string::npos) {
      const std::string sub = r.name.substr(0, slash);
      leaf = r.name.substr(slash + 1);
      // A folder that exists already is fine; the open below finds out whether it can be used.
      if (::mkdirat(root.fd, sub.c_str(), 0777) != 0 && errno != EEXIST) {
        status = refuse("can not make the folder of member " + r.name);
        break;
      }
      at = ::openat(root.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (at < 0) {
        status = refuse("can not write member " + r.name);
        break;
      }
    }
    korvane::ResultDescriptor file;
    const bool created = file.create(at, leaf);
    // The subfolder's descriptor is done with whether or not the file was created; the root's is
    // still needed for the next members.
    if (at != root.fd) ::close(at);
    if (!created) {
      status = refuse("can not write member " + r.name);
      break;
    }
    // Copied through the buffer, runs of zero bytes left as holes.
    bool ok = true, hole = false;
    for (std::uint64_t left = r.bytes; ok && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      if (!in.read(chunk.data(), static_cast<std::streamsize>(n))) {
        status = refuse("read error in member " + r.name);
        ok = false;
        break;
      }
      hole = all_zero(chunk.data(), n);
      // A piece of zeros only moves the file position forward, which leaves a gap that reads back
      // as zeros.
      ok = hole ? ::lseek(file.fd(), static_cast<off_t>(n), SEEK_CUR) >= 0 : write_all(file.fd(), chunk.data(), n);
      left -= n;
    }
    if (status != 0) break;
    // Moving the position does not lengthen a file. A 3 MiB member whose last MiB is zero would
    // end at 2 MiB without this, so the length is set when the last piece was a hole.
    if (ok && hole) ok = ::ftruncate(file.fd(), static_cast<off_t>(r.bytes)) == 0;
    if (!ok || !file.commit()) {
      status = refuse("can not write member " + r.name);
      break;
    }
  }
  ::close(root.fd);
  (void)mode_;
  return status;
}


// Gives the size and hash of a whole file, by words or, for older archives, byte by byte. If the
// file can not be opened, neither output is set; after a read error both are set but the result is
// false.
bool dump_identity(const std::string& path, std::uint64_t& size, std::uint64_t& hash, bool words) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> buf(1 << 20);
  std::uint64_t h = kFnvBasis, n = 0;
  WordHash wh;
  std::size_t got, tail = 0;
  // fread fills the whole buffer until the end of the file, so only the last
  // read can leave a part block.
  while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    n += got;
    if (words) {
      wh.blocks(buf.data(), got);
      tail = got % 32;
      // The leftover bytes move to the front because finish reads them from the start of the
      // buffer. A full buffer is a multiple of 32 bytes, so it leaves none.
      if (tail != 0) std::memmove(buf.data(), buf.data() + got - tail, tail);
      if (got < buf.size()) break;
    } else {
      for (std::size_t k = 0; k < got; ++k) h = (h ^ buf[k]) * kFnvPrime;
    }
  }
  // Asked before the close, after which the stream may no longer be used.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  size = n;
  hash = words ? wh.finish(buf.data(), tail, n) : h;
  return ok;
}

// Exceptions end here and become status 1 with a message. A null folder becomes the empty string,
// which means the current directory; a null dump path becomes an empty one, which pack rejects as
// too short.
void db_archive_output_status_(const char* folder, const char* dump_path, const int32_t& mode, int32_t& status) {
  try {
    BinaryIO io(mode);
    status = io.pack(folder ? folder : "", dump_path ? dump_path : "");
  } catch (const std::exception& e) {
    say(std::string("Error: result archive: ") + e.what());
    status = 1;
  }
}

// For callers that do not need the outcome: the status is dropped.
void db_archive_output_(const char* folder, const char* dump_path, const int32_t& mode) {
  int32_t status = 0;
  db_archive_output_status_(folder, dump_path, mode, status);
}

// Turns exceptions into status 1 in the same way, so the caller needs to look at the status only.
void db_extract_output_status_(const char* folder, const char* data_path, const int32_t& mode, int32_t& status) {
  try {
    BinaryIO io(mode);
    status = io.unpack(folder ? folder : "", data_path ? data_path : "");
  } catch (const std::exception& e) {
    say(std::string("Error: result archive: ") + e.what());
    status = 1;
  }
}

// The status is dropped here too; a refusal shows only in the message that unpack prints.
void db_extract_output_(const char* folder, const char* data_path, const int32_t& mode) {
  int32_t status = 1;
  db_extract_output_status_(folder, data_path, mode, status);
}
