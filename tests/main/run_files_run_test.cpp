// What a run leaves in its output folder when it cannot go on: every input
// error of either deck route is a record of korvane.err at its file and line,
// and the run report ends with the run summary; one run holds the folder at
// a time; the run's inputs are never written, not by deck code either; a
// file that cannot be written (a file-size limit) stops the run with the file
// and the reason, and no part of a file stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/health/thin_bar_06.k";
const char* const kRoutes[] = {"", "--disable-new-parser "};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The deck with `text` in place of its *END line.
std::string before_end(const std::string& text) { return replaced(read_file_text(kDeck), "*END\n", text + "*END\n"); }

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_run_files_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The records of a message file: the fields between the "#" of each line.
std::vector<std::vector<std::string>> records(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t hash; (hash = line.find('#', at)) != std::string::npos; at = hash + 1)
      fields.push_back(line.substr(at, hash - at));
    out.push_back(fields);
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

struct ErrorKind {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // writes deck.k (and what it needs) into the folder
  const char* file;                              // the file the record names
  int line;                                      // its line on both routes
  const char* text;                              // part of the message
};

const ErrorKind kErrorKinds[] = {
    {"missing node", [](const fs::path& d) {
       write_text(d / "deck.k", replaced(read_file_text(kDeck), "10, 1, 10, 11, 22, 21, 32, 33, 44, 43",
                                         "10, 1, 10, 11, 22, 21, 32, 33, 44, 99"));
     }, "deck.k", 63, "node ID"},
    {"node id 0", [](const fs::path& d) {
       write_text(d / "deck.k", replaced(read_file_text(kDeck), "\n1, 0.0000, 0, 0\n", "\n0, 0.0000, 0, 0\n"));
     }, "deck.k", 9, "Invalid node ID"},
    {"constraint code 9", [](const fs::path& d) {
       write_text(d / "deck.k", replaced(read_file_text(kDeck), "\n1, 0.0000, 0, 0\n", "\n1, 0.0000, 0, 0, 9\n"));
     }, "deck.k", 9, "= 9"},
    {"include of a folder", [](const fs::path& d) {
       fs::create_directories(d / "adir");
       write_text(d / "deck.k", before_end("*INCLUDE\nadir\n"));
     }, "deck.k", 81, "file"},
    {"include of a device", [](const fs::path& d) { write_text(d / "deck.k", before_end("*INCLUDE\n/dev/zero\n")); },
     "deck.k", 81, "file"},
    {"unclosed ~if", [](const fs::path& d) { write_text(d / "deck.k", before_end("~if (1)\n")); }, "deck.k", 80,
     "~if"},
    {"byte-order mark", [](const fs::path& d) { write_text(d / "deck.k", "\xEF\xBB\xBF" + read_file_text(kDeck)); },
     "deck.k", 1, "byte-order mark"},
    {"script module that does not load", [](const fs::path& d) {
       write_text(d / "broken.py", "def f(x:\n    return 1\n");
       write_text(d / "deck.k", before_end("*SCRIPT_PYTHON\nbroken.py\n"));
     }, "deck.k", 81, "could not be loaded"},
    {"unknown command", [](const fs::path& d) { write_text(d / "deck.k", before_end("*NOT_A_COMMAND\n")); },
     "deck.k", 80, "ommand"},
    {"negative density", [](const fs::path& d) {
       write_text(d / "deck.k", replaced(read_file_text(kDeck), "1, 7800.0, 210.0e9", "1, -7800.0, 210.0e9"));
     }, "deck.k", 68, "density"},
};

// Every kind of input error, on both deck routes: status 1, a "#E#" record
// in korvane.err at the file and line of the fault with the message, and
// the run report ends as the console does.
TEST_F(RunFiles, EveryInputErrorIsRecordedAtItsLineOnBothRoutes) {
  for (const ErrorKind& kind : kErrorKinds)
    for (const char* route : kRoutes) {
      SCOPED_TRACE(std::string(kind.name) + (route[0] ? ", keyword route" : ", deck reader"));
      const fs::path d = dir_ / "case";
      fs::remove_all(d);
      fs::create_directories(d);
      kind.prepare(d);
      const RunResult r = run_korvane(std::string(route) + "-i deck.k -o out", d.string());
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string messages = read_file_text((d / "out/korvane.err").string());
      bool found = false;
      for (const auto& f : records(messages)) {
        if (f.size() < 6 || f[1] != "E" || fs::path(f[3]).filename() != kind.file) continue;
        const std::string at = trimmed(f[4]);
        if (at.substr(0, at.find(',')) != std::to_string(kind.line)) continue;
        found = found || (f[2] + f[5]).find(kind.text) != std::string::npos;
      }
      EXPECT_TRUE(found) << "no error record at " << kind.file << " line " << kind.line << " with \"" << kind.text
                         << "\" in korvane.err:\n" << messages << "\nconsole:\n" << r.out << r.err;
      const std::string report = read_file_text((d / "out/korvane.info").string());
      EXPECT_NE(report.find(" Error termination"), std::string::npos) << report.substr(report.size() > 600 ? report.size() - 600 : 0);
      EXPECT_NE(report.find(" Exit status:                1"), std::string::npos);
      EXPECT_NE(r.out.find(" Exit status:                1"), std::string::npos) << r.out;
    }
}

// A deck with the end time and result intervals of a run that lasts a few
// seconds.
std::string long_deck() {
  std::string d = replaced(read_file_text(kDeck), "1.0e-4, 0.6\n", "2.0e-2, 0.6\n");
  return replaced(d, "1.0e-4, 1.0e-7, 0, 0\n", "2.0e-2, 2.0e-4, 0, 0\n");
}

// A second run into a folder that a run holds stops at once with 15908,
// naming the folder and the lock file, and writes nothing there; the first
// run ends whole and leaves no lock file.
TEST_F(RunFiles, ASecondRunIntoAHeldFolderIsRefused) {
  write_text(dir_ / "long.k", long_deck());
  fs::create_directories(dir_ / "out");
  RunResult first;
  std::thread holder([&] { first = run_korvane("-i long.k -o out", dir_.string()); });
  // The first run holds the folder once its process id is in the lock file.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file_text((dir_ / "out/korvane.lock").string()).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const RunResult second = run_korvane("-i long.k -o out", dir_.string());
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.out.find(" Error: The output folder is in use by another run"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("out/korvane.lock"), std::string::npos) << second.out;
  holder.join();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_FALSE(fs::exists(dir_ / "out/korvane.err")) << read_file_text((dir_ / "out/korvane.err").string());
  EXPECT_FALSE(fs::exists(dir_ / "out/korvane.lock"));
  // The series is the first run's alone: one row per text interval to its end.
  const auto rows = text_series_rows(read_file_text((dir_ / "out/energy.out").string()));
  ASSERT_FALSE(rows.empty());
  // (The last row is that of the last step's start, within its step of
  // 1.46e-7 s of the end time.)
  EXPECT_NEAR(rows.back()[0], 2.0e-2, 2.0e-7) << "the last row of energy.out";
  for (std::size_t k = 1; k < rows.size(); ++k) ASSERT_GT(rows[k][0], rows[k - 1][0]) << "row " << k;
  // While the lock file is locked (here by this test, as a run holds it)
  // every run into the folder is refused on both routes, naming the holder;
  // a lock file that nobody holds (a run that was killed left it) is taken.
  write_text(dir_ / "out/korvane.lock", "12345\n");
  const int fd = ::open((dir_ / "out/korvane.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route[0] ? "keyword route" : "deck reader");
    const RunResult r = run_korvane(std::string(route) + "-i " + kDeck + " -o out", dir_.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("   held by the run of process 12345 through out/korvane.lock"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "out/korvane.err")) << "the refused run wrote into the held folder";
  }
  ::close(fd);
  EXPECT_EQ(run_korvane("-i " + kDeck + " -o out", dir_.string()).status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "out/korvane.lock"));
}

// A file of the lock file's name that is no lock file (a deck of that name
// in the folder of the run, -o .) is neither emptied nor removed: the run
// stops with 15909 before it writes anything.
TEST_F(RunFiles, AFileOfTheLockNameThatIsNoLockFileStaysWhole) {
  const std::string text = read_file_text(kDeck);
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route[0] ? "keyword route" : "deck reader");
    write_text(dir_ / "korvane.lock", text);
    const RunResult r = run_korvane(std::string(route) + "-i korvane.lock -o .", dir_.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Error: The lock file of the output folder can not be made"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("it is no lock file of this program"), std::string::npos) << r.out;
    EXPECT_EQ(read_file_text((dir_ / "korvane.lock").string()), text) << "the deck named korvane.lock was changed";
    EXPECT_FALSE(fs::exists(dir_ / "korvane.err"));
  }
}

// Deck code of a run into the folder of its inputs (-o .) writes over none
// of them: the module that tries to rewrite itself stops the run at the
// line that names it, and every input keeps its text.
TEST_F(RunFiles, InputsStayUntouchedWithTheWorkingFolderAsOutput) {
  const std::string module = "import korvane\nkorvane.write_file('self.py', '# gone\\n')\ndef f(x):\n    return 1.0\n";
  const std::string material = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
  const std::string deck =
      replaced(before_end("*SCRIPT_PYTHON\nself.py\n"), material, "*INCLUDE\nmaterial.k\n");
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route[0] ? "keyword route" : "deck reader");
    write_text(dir_ / "self.py", module);
    write_text(dir_ / "material.k", material);
    write_text(dir_ / "deck.k", deck);
    const RunResult r = run_korvane(std::string(route) + "-i deck.k -o .", dir_.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("it is not overwritten"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_file_text((dir_ / "self.py").string()), module);
    EXPECT_EQ(read_file_text((dir_ / "material.k").string()), material);
    EXPECT_EQ(read_file_text((dir_ / "deck.k").string()), deck);
  }
}

// Runs the program in a child with a file-size limit and the signal of the
// limit at its default action: the program ignores the signal itself.
RunResult run_with_file_limit(const std::string& args, const fs::path& dir, rlim_t bytes) {
  const std::string out = (dir / "run.out").string(), err = (dir / "run.err").string();
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string cmd = "cd '" + dir.string() + "' && exec '" + std::string(KORVANE_BINARY) + "' " + args + " >'" +
                            out + "' 2>'" + err + "' </dev/null";
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  RunResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file_text(out);
  r.err = read_file_text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Under a file-size limit of 200 KiB the run stops with status 1, 15911 with
// the file and the system's reason, and leaves no temporary or hidden file;
// every text file ends with a whole line and the binary run report holds
// whole records.
TEST_F(RunFiles, AFileSizeLimitStopsTheRunWithTheFileAndNoPartialFile) {
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route[0] ? "keyword route" : "deck reader");
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    const RunResult r = run_with_file_limit(std::string(route) + "-i " + kDeck + " -o out", dir_, 200 * 1024);
    EXPECT_EQ(r.status, 1) << "a signal ended the run when above 128\n" << r.out << r.err;
    EXPECT_NE(r.out.find(" Error: Can not write file\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": File too large"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Error termination"), std::string::npos) << r.out;
    EXPECT_NE(read_file_text((out / "korvane.err").string()).find("Can not write file"), std::string::npos);
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".part") || name.starts_with(".")) << name << " left";
      EXPECT_LE(fs::file_size(e.path()), 200u * 1024) << name;
      if (name.ends_with(".out") || name.ends_with(".info") || name == "korvane.err") {
        const std::string text = read_file_text(e.path().string());
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends in a cut line";
      }
    }
    // Records of the binary run report: length, kind, id, values, length.
    const std::string bnfo = read_file_text((out / "korvane.bnfo").string());
    std::size_t at = 0;
    while (at + 4 <= bnfo.size()) {
      std::uint32_t n = 0, tail = 0;
      std::memcpy(&n, bnfo.data() + at, 4);
      ASSERT_LE(at + 8 + n, bnfo.size()) << "record at " << at << " is cut";
      std::memcpy(&tail, bnfo.data() + at + 4 + n, 4);
      ASSERT_EQ(tail, n) << "record at " << at;
      at += 8 + n;
    }
    EXPECT_EQ(at, bnfo.size());
  }
}

// A file that is no store dump is refused as such before an archive is
// looked for beside it.
TEST_F(RunFiles, ContinuingFromAFileThatIsNoDumpNamesIt) {
  write_text(dir_ / "deck.k", read_file_text(kDeck));
  for (const char* route : kRoutes)
    for (const char* file : {"/dev/null", "deck.k", "missing.bin"}) {
      SCOPED_TRACE(std::string(route) + file);
      const RunResult r = run_korvane(std::string(route) + "-d " + file + " -o out", dir_.string());
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(" Error: The file to continue from is no store dump of this program\n   " +
                           std::string(file) + ": "),
                std::string::npos)
          << r.out;
      EXPECT_EQ((r.out + r.err).find(".dat"), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
