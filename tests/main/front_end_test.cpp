/*
 * Runs the korvane program as a separate process through run_korvane and checks what a user sees:
 * the exit status, the text on stdout and stderr, and the files a run leaves or removes. The first
 * tests walk tables of command lines and compare the printed text exactly, so the constants at the
 * top must change together with the program's own wording. The later tests build a scratch folder
 * under the system temp path, named with the process id, pass it as the second argument of
 * run_korvane, look at the files afterwards and delete it. The tests share nothing but the
 * constant texts, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace fs = std::filesystem;

namespace {

// Expected help text, compared character for character with stdout, so a changed blank or line
// break in the program's help fails InformationalRequests. The limits quoted here also appear in
// the refusals further down: 1 to 1048576 for --python-write-limit is probed there with 0 and
// 1048577.
const char* const kHelp =
    "Usage: korvane [OPTIONS]\n"
    "\n"
    "General options:\n"
    "  -h, --help                  Show this help message\n"
    "                              (also -?)\n"
    "  -v, --version               Show version information\n"
    "                              (also -V)\n"
    "\n"
    "Input and output:\n"
    "  -i, --input <file>          Add input file (can be used multiple times)\n"
    "                              (also i=<file>)\n"
    "  -d, --data <file>           Add database file\n"
    "                              (also d=<file>): continue from this dump\n"
    "                              (korvane_database01.bin of an earlier run)\n"
    "  -o, --output <directory>    Set output directory\n"
    "                              (also o=<directory>); made when missing\n"
    "  --compress                  Compress ZEL output\n"
    "  --disable-new-parser        Disable the new parser\n"
    "                              (read the decks by the keyword route)\n"
    "  x=<n>                       1 (default) reads the decks by the deck reader,\n"
    "                              another value by the keyword route\n"
    "\n"
    "Execution options:\n"
    "  --user-mat <file>           Load user material dynamic library\n"
    "                              (also dll=<file>)\n"
    "  --python-mode <mode>        Set Python mode (default = sandboxed):\n"
    "                              disabled, sandboxed, unrestricted\n"
    "                              sandboxed requires the platform OS confinement backend\n"
    "  --python-time-limit <s>     Stop a sandboxed script call after s seconds\n"
    "                              of wall-clock time (1 to 86400; default 60)\n"
    "  --python-write-limit <MiB>  Stop a run whose deck code leaves more than this in\n"
    "                              its files in the output folder (korvane.write_file;\n"
    "                              1 to 1048576; default 64)\n"
    "  --python-file-limit <count> Stop a run whose deck code writes more files than\n"
    "                              this (1 to 10000000; default 1000)\n"
    "  --max-steps <count>         Refuse a run that needs more steps than this at its\n"
    "                              first step (end time over first step); default 1e9\n"
    "  m=<word>                    Model check: 1 reads and checks the decks only,\n"
    "                              4 sets the model up, writes the run report and ends;\n"
    "                              a word above 0 switches the progress bar off\n"
    "\n"
    "Output and diagnostics:\n"
    "  --fail-on <policy>          Set parser failure policy:\n"
    "                              0 never, 1 error (at once), 2 error (deferred),\n"
    "                              3 any (at once), 4 any (deferred); default 2\n"
    "  --log-level <level>         Set parser log level:\n"
    "                              0 silent, 1 errors, 2 warnings, 3 summary; default 2\n"
    "  --log-limit <limit>         Set maximum parser logs\n"
    "  --list-attr                 List the attributes of the result database that\n"
    "                              _attr.conf in the working directory selects\n"
    "                              (alone: list them and end)\n"
    "  --list-out                  Write list_out.txt in the output folder when the\n"
    "                              time loop starts: the files of the text series\n"
    "                              the run has open, one name a line\n"
    "  --verbose, --quiet, --debug (also -verbose, --verb, -q, --silent, --dbg)\n"
    "                              Accepted for launch scripts; they change nothing\n"
    "                              in the run or in what it writes\n"
    "\n"
    "Benchmark options:\n"
    "  --benchmark <name>          Run benchmark test\n"
    "                              (also bm=<name>)\n"
    "  --list-bm                   List available benchmark tests\n"
    "\n"
    "Hardware information:\n"
    "  --gpu <device>              Select GPU device\n"
    "                              and run on the GPU path; without a GPU, --gpu 0\n"
    "                              runs the engine on host threads\n"
    "                              (KORVANE_GPU_EMULATION=\"threads=8\" sets them)\n"
    "  --list-gpu                  List available GPUs\n"
    "\n"
    "The keyword manual is docs/keywords/ in the source tree.\n"
    "\n"
    "Examples:\n"
    "  korvane -i deck.k -o out\n"
    "  korvane --gpu 0 -i deck.k -o out\n"
    "  korvane -i input.k -d korvane_database01.bin\n"
    "  korvane --input input.k --data korvane_database01.bin\n";

// Expected answer to --list-bm, also compared in full. The highest test id listed is 8, which is
// why RefusedCommandLines uses t0 and t9 as ids just outside the list.
const char* const kList =
    "Usage: korvane --benchmark [options]\n"
    "\n"
    "Options:\n"
    "  t<id>            Start test <id>\n"
    "  gt<id>           Start test <id> with GPU acceleration\n"
    "  g<device>t<id>   Start test <id> with GPU acceleration on device <device>\n"
    "\n"
    "Tests (8):\n"
    "  1: Linear elements\n"
    "  2: Quadratic elements\n"
    "  3: Cubic elements\n"
    "  4: Particle blast with element structure\n"
    "  5: Particle blast without element structure\n"
    "  6: Smoothed-particle hydrodynamics\n"
    "  7: Contact test 1\n"
    "  8: Contact test 2\n";

// Requests that print something and end with status 0. Where two of them are combined, the text of
// the first is expected: "-V --help" gives the version and "--list-bm --list-gpu" gives the
// benchmark list. "--help --gpu x" must print the help although "--gpu x" with an input file is
// refused as an invalid device ID in RefusedCommandLines.
TEST(FrontEnd, InformationalRequests) {
  struct Case {
    std::string args;
    std::string out;
  } cases[] = {
      {"", kHelp},
      {"--help", kHelp},
      {"-h", kHelp},
      {"-?", kHelp},
      {"--version", "korvane version 11.0.2\n"},
      {"-v", "korvane version 11.0.2\n"},
      {"-V --help", "korvane version 11.0.2\n"},
      {"--help --gpu x", kHelp},
      {"--list-bm", kList},
      {"--list-bm --list-gpu", kList},
      {"--list-gpu", " Available GPUs:\n\n  Device 0:  8192 MB [Korvane emulated device 0] \n"},
  };
  // The expectations do not stop the loop, so one run of the test reports all failing command
  // lines; the args text in the message tells which one it was.
  for (const auto& c : cases) {
    RunResult r = run_korvane(c.args);
    EXPECT_EQ(r.status, 0) << "args '" << c.args << "': " << r.err;
    // The whole of stdout must match. A new version number therefore means editing the three
    // version cases, and the --list-gpu case passes only where the program reports exactly the one
    // emulated device with 8192 MB.
    EXPECT_EQ(r.out, c.out) << "args '" << c.args << "'";
    EXPECT_EQ(r.err, "") << "args '" << c.args << "'";
  }
}

// Guards against an option that is accepted but not documented. The list of forms is kept by hand:
// a new option has to be added here as well, or the test cannot notice that the help leaves it
// out.
TEST(FrontEnd, TheHelpNamesEveryOptionTheProgramTakes) {
  // Every form the command line accepts, as an analyst would look it up.
  const char* const forms[] = {"-h",  "--help", "-?",     "-v",           "--version", "-V",     "-i",   "--input",
                               "i=",  "-d",     "--data", "d=",           "-o",        "--output", "o=", "--compress",
                               "--disable-new-parser",    "x=",           "--user-mat", "dll=", "--python-mode",
                               "--python-time-limit",     "--python-write-limit",      "--python-file-limit",
                               "--max-steps", "m=",       "--fail-on",    "--log-level", "--log-limit", "--list-attr",
                               "--list-out",  "--verbose", "-verbose",    "--verb",    "--quiet", "-q", "--silent",
                               "--debug",     "--dbg",    "--benchmark",  "bm=",       "--list-bm", "--gpu",
                               "--list-gpu"};
  // Searches what the program prints, not kHelp, so the result does not depend on the constant
  // being up to date.
  const std::string help = run_korvane("--help").out;
  for (const char* form : forms) {
    // A whole word of the help text: not inside a longer option.
    bool found = false;
    // Goes through the occurrences of the form until one stands as a whole word. The first hit is
    // often part of a longer option: "-q" is first met inside "--quiet", where the character
    // before it is a dash, and is accepted only later at "-q," in the list of aliases. Restarting
    // at at + 1 makes the search move on.
    for (std::size_t at = help.find(form); at != std::string::npos && !found; at = help.find(form, at + 1)) {
      const std::size_t after = at + std::string(form).size();
      // The start and the end of the text count as a blank, which also keeps both index accesses
      // inside the string.
      const char before = at == 0 ? ' ' : help[at - 1];
      const char next = after < help.size() ? help[after] : ' ';
      // Rejects a short form found inside a long one, such as "-verbose" within "--verbose", where
      // the character before is a dash.
      const bool starts = before == ' ' || before == '(' || before == ',';
      const bool ends = form[std::string(form).size() - 1] == '=' || next == ' ' || next == ',' || next == ')' ||
                        next == '\n';
      found = starts && ends;
    }
    EXPECT_TRUE(found) << form << " is not in the help text";
  }
}

// Appended to the refusals that also remind the user of the usage. It equals the first line of
// kHelp and has to stay equal to what the program prints after such messages.
const std::string kUsage = "Usage: korvane [OPTIONS]\n";

// Command lines that must end with status 1 and exactly the given stderr text. Unknown options, a
// missing input file and bad --log-level or --fail-on choices are followed by the usage line,
// while GPU, Python limit, number format, benchmark and length errors stand alone. A missing value
// is followed by the usage line for -i and -o but not for --gpu.
TEST(FrontEnd, RefusedCommandLines) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string args;
    // Complete stderr text, final line break included. Number errors quote the option as it was
    // typed, so the form with an equals sign keeps it: "--python-write-limit=1048577" is reported
    // as "--python-write-limit=: '1048577'", the spaced form without the sign.
    std::string err;
  } cases[] = {
      {"deck.k", "unknown option deck.k\n" + kUsage},
      {"--ouput out/ -i a.k", "unknown option --ouput\n" + kUsage},
      {"-q", "No input file(s) defined\n" + kUsage},
      {"--disable-new-parser", "No input file(s) defined\n" + kUsage},
      {"-i", "missing value for -i\n" + kUsage},
      {"-i a.k -o", "missing value for -o\n" + kUsage},
      {"-o .", "No input file(s) defined\n" + kUsage},
      {"--log-level 7 -i a.k", "invalid log level 7; accepted: 0 silent, 1 errors, 2 warnings, 3 summary\n" + kUsage},
      {"--fail-on=9 -i a.k",
       "invalid fail-on policy 9; accepted: 0 never, 1 error (at once), 2 error (deferred), 3 any (at once), "
       "4 any (deferred)\n" + kUsage},
      {"--gpu 1 --gpu 2 -i a.k", "--gpu may only be specified once\n"},
      {"--gpu -q -i a.k", "missing value for --gpu\n"},
      {"-i a.k --gpu", "missing value for --gpu\n"},
      {"--gpu -3 -i a.k", "invalid GPU device ID -3\n"},
      {"--gpu 2x -i a.k", "invalid GPU device ID 2x\n"},
      {"--gpu=1 -i a.k", "invalid --gpu syntax; use --gpu <device>\n"},
      {"--python-write-limit 0 -i a.k",
       "invalid value for --python-write-limit: '0'; accepted: whole MiB from 1 to 1048576\n"},
      {"--python-write-limit=1048577 -i a.k",
       "invalid value for --python-write-limit=: '1048577'; accepted: whole MiB from 1 to 1048576\n"},
      {"--python-file-limit 2x -i a.k",
       "invalid value for --python-file-limit: '2x'; accepted: whole files from 1 to 10000000\n"},
      {"--python-file-limit=-3 -i a.k",
       "invalid value for --python-file-limit=: '-3'; accepted: whole files from 1 to 10000000\n"},
      {"--gpu x -o /no/such/folder -i a.k", "invalid GPU device ID x\n"},
      {"-o " + std::string(1001, 'a') + " -i a.k", "output folder cannot be represented by the solver ABI\n"},
      {"--log-limit -1 -i a.k", "log limit must be non-negative\n"},
      {"--log-limit=-5 -i a.k", "log limit must be non-negative\n"},
      {"--log-level=abc -i a.k", "invalid number for --log-level=: 'abc'\n"},
      {"--log-level= -i a.k", "invalid number for --log-level=: ''\n"},
      {"--fail-on x -i a.k", "invalid number for --fail-on: 'x'\n"},
      {"m=q -i a.k", "invalid number for m=: 'q'\n"},
      {"x=99999999999 -i a.k", "number out of range for x=: '99999999999'\n"},
      {"--benchmark t9", "Invalid benchmark test id\n"},
      {"--benchmark t0", "Invalid benchmark test id\n"},
      {"bm=tq", "Invalid benchmark test id\n"},
      {"bm=g1", "Invalid benchmark test id\n"},
      {"--benchmark 1", "Invalid benchmark test id\n"},
      {"bm=t", "No benchmark test selected\n"},
      {"bm=gt", "No benchmark test selected\n"},
      {"bm=t1g", "Invalid benchmark device configuration\n"},
      {"bm=gxt1", "Invalid benchmark device configuration\n"},
      {"-i " + std::string(201, 'k'), "input file cannot be represented by the solver ABI: " + std::string(201, 'k') + "\n"},
      {"-d " + std::string(201, 'd') + " -i a.k", "data file cannot be represented by the solver ABI: " + std::string(201, 'd') + "\n"},
      {"--user-mat " + std::string(301, 'u') + " -i a.k",
       "user material library cannot be represented by the solver ABI: " + std::string(301, 'u') + "\n"},
      {"'-i' 'a.k ' ", "input file cannot be represented by the solver ABI: a.k \n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_korvane(c.args);
    // Some cases hold names of 201 to 1001 characters, so the failure message shows only the first
    // 80 characters of the command line.
    EXPECT_EQ(r.status, 1) << "args '" << c.args.substr(0, 80) << "'";
    EXPECT_EQ(r.err, c.err) << "args '" << c.args.substr(0, 80) << "'";
  }
  std::string many;
  // Builds " -i f0.k" up to " -i f50.k", which is 51 input files. The names are short, so the
  // refusal comes from their number and not from the length check tested in the table above.
  for (int k = 0; k < 51; ++k) many += " -i f" + std::to_string(k) + ".k";
  RunResult r = run_korvane(many);
  EXPECT_EQ(r.status, 1);
  // The count is refused with its own message and without the usage line; none of these files
  // exists, yet no complaint about opening one may appear.
  EXPECT_EQ(r.err, "Too many input arguments for the solver interface\n");
  (void)cwd;
}

// Gives -o twice, first with a folder that cannot be used and then with a good one. The last one
// counts: the run must succeed and put its report there, so the unusable first folder must not
// decide the exit status.
TEST(FrontEnd, LaterOutputFolderClearsEarlierMessage) {
  // The list-attributes request alone reaches the solver core, which stops
  // quietly without decks.
  fs::path dir = fs::temp_directory_path() / ("korvane_later_" + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left, for example after a test that
  // ended before its own clean-up. The same step opens the other tests that use a scratch folder.
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  // The relative name "out" is meant inside the scratch folder, which is handed over as the second
  // argument; the check for out/korvane.info below relies on that.
  RunResult r = run_korvane("-o /no/such/folder -o out --list-attr", dir.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir / "out/korvane.info")) << "the run report belongs in the last output folder";
  fs::remove_all(dir);
}

// Runs a benchmark in an empty folder and then lists what is there, so any file the run forgets
// shows up. The exit status is not checked, as the test is about leftovers only.
TEST(FrontEnd, BenchmarkDeckIsGoneAfterRunAndNoOtherFileIsTouched) {
  fs::path dir = fs::temp_directory_path() / ("korvane_bm_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A model check of the benchmark: the whole set-up and one pass of the time loop.
  RunResult r = run_korvane("--benchmark t1 m=4 -i ignored.k", dir.string());
  // Only the message file of a stopped run and the memory report of a
  // benchmark run may stay; the generated deck goes.
  std::vector<std::string> left;
  // Looks at the top level of the folder only; a subfolder left behind is itself an entry and
  // would be reported by name.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "korvane.err" && e.path().filename() != "korvane.mem")
      left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left[0]) << "\n" << r.out << r.err;
  // ignored.k was never created. An ordinary run would complain that it could not open the file,
  // so a stderr without its name shows that -i is not followed when a benchmark is chosen.
  EXPECT_EQ(r.err.find("ignored.k"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Plants old files under the names the program uses, then checks that a start removes them and
// writes a new korvane.info. The command file lies in the working directory and the other three in
// the output folder, so both places are covered.
TEST(FrontEnd, StartUpRemovesStaleFilesAndOpensTheRunReport) {
  fs::path dir = fs::temp_directory_path() / ("korvane_start_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the program starts. The folder "out" must exist by then, because an ofstream
  // does not create folders.
  for (const char* f : {"out/korvane.err", "out/eroded_elements.info", "out/korvane.idx"})
    std::ofstream(dir / f) << "old";
  std::ofstream(dir / ".korvane.command") << "k";
  RunResult r = run_korvane("--list-attr -o out", dir.string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Must name the same files as the set-up above: a name that was not planted would pass here
  // without testing anything.
  for (const char* f : {".korvane.command", "out/korvane.err", "out/eroded_elements.info", "out/korvane.idx"})
    EXPECT_FALSE(fs::exists(dir / f)) << f << " survived the start-up";
  const std::string info = read_file_text((dir / "out/korvane.info").string());
  // 81 is the first line of 80 characters plus its line break, the least that the two checks below
  // need. ASSERT leaves the test here, so a missing report gives one clear failure instead of
  // several.
  ASSERT_GE(info.size(), 81u) << "run report missing or empty";
  // The report opens with a ruled line: 29 dashes at positions 0 to 28 and a bar at position 29.
  EXPECT_EQ(info.substr(0, 30), std::string(29, '-') + "|");
  // The first line break at position 80 means that the ruled line is exactly 80 characters wide.
  EXPECT_EQ(info.find('\n'), 80u) << info;
  fs::remove_all(dir);
}

// A benchmark run must not leave the report files of an ordinary run. No -o is given, so they are
// looked for in the working directory itself.
TEST(FrontEnd, BenchmarkRunStopsWithAClearMessageAndKeepsNoReport) {
  fs::path dir = fs::temp_directory_path() / ("korvane_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  RunResult r = run_korvane("--benchmark t1 m=4", dir.string());
  EXPECT_FALSE(fs::exists(dir / "korvane.info"));
  EXPECT_FALSE(fs::exists(dir / "korvane.attn"));
  EXPECT_FALSE(fs::exists(dir / "korvane.bnfo"));
  // Both outcomes are accepted, but a run that fails must say so on stdout with the word " Error".
  if (r.status != 0) {
    EXPECT_NE(r.out.find(" Error"), std::string::npos) << r.out << r.err;
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(FrontEnd, DecksGoThroughTheDeckReaderAndModelCheck) {
  fs::path dir = fs::temp_directory_path() / ("korvane_decks_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The deck defines the parameter term and uses it as [%term] under *TIME, so the accepted cases
  // also take the parameter route.
  std::ofstream(dir / "good.k") << "*PARAMETER\nterm = 0.2\n*TIME\n[%term]\n*END\n";
  // *FOO is no known command, and the refusal must repeat that name so that the user can find it
  // in the deck.
  std::ofstream(dir / "bad.k") << "*FOO\n1\n";
  struct Case {
    std::string args;
    int status;
    // Fragments to be found somewhere in stdout and stderr, not whole texts, because the full
    // messages contain paths that differ from run to run. An empty fragment is found in any text
    // and so checks nothing.
    std::string in_out, in_err;
  } cases[] = {
      {"-i bad.k", 1, "", "Unsupported command *FOO"},
      {"-i missing.k", 1, "", "Could not open file"},
      {"m=1 -i good.k", 0, "", ""},                         // deck check only
      {"--user-mat /no/such.so -i good.k", 1, " Error loading /no/such.so\n", " Error: "},
      // A bare library name is a file of the working directory: the loader's
      // search path is never used.
      {"--user-mat libm.so.6 m=1 -i good.k", 1, "/libm.so.6\n", " Error: no such file\n"},
      {"--python-mode bogus -i good.k", 1, " Error: invalid Python mode\n", ""},
      {"'--python-mode= UnRestricted ' m=1 -i good.k", 0, "", ""},
      {"m=1 x=0 -i good.k", 0, "", ""},  // no deck reader: the model check ends after one pass
  };
  for (const auto& c : cases) {
    RunResult r = run_korvane(c.args, dir.string());
    // Both streams are added to the failure message, since a wrong status is explained by
    // whichever of them holds the program's error.
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.args << "\n" << r.err;
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Unlike the deck checks above, this test runs a small model through its time loop, because the
// list is written when that loop starts.
TEST(FrontEnd, ListOutNamesTheTextSeriesTheRunHasOpen) {
  // A ball against a block under a contact: the run opens the energy, part,
  // time-step, contact and node series, and list_out.txt in the output
  // folder names them as they lie there.
  fs::path dir = fs::temp_directory_path() / ("korvane_list_out_" + std::to_string(getpid()));
  fs::remove_all(dir);
  // The folder is created beforehand under a long name, and the same name is repeated in out
  // below; the two must stay equal.
  fs::create_directories(dir / "a_rather_long_output_folder_name_for_the_list");
  // The deck decides which series are opened, so the names expected in the loop at the end have to
  // be changed along with it.
  std::ofstream(dir / "deck.k") << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6\n"
                                   "*COMPONENT_SPHERE\n1, 1, 2, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
                                   "*COMPONENT_BOX\n2, 2, 4, 4, 1, 0\n-0.01, -0.01, -0.002, 0.01, 0.01, 0.0\n"
                                   "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n2, 1\n"
                                   "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n"
                                   "*CONTACT\n1, 0, 0\nP, 1, P, 2\n0\n0\n*OUTPUT_NODE\nN, 1\n*END\n";
  const std::string out = "a_rather_long_output_folder_name_for_the_list";
  RunResult r = run_korvane("--list-out -i deck.k -o " + out, dir.string());
  // Without a successful run there is no list to read, so the test stops here and shows the
  // program's output.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir / "list_out.txt")) << "written outside the output folder";
  std::istringstream list(read_file_text((dir / out / "list_out.txt").string()));
  std::vector<std::string> names;
  // Takes the file line by line and compares whole lines below, so a name listed with its folder
  // in front, or two names on one line, would not match.
  for (std::string line; std::getline(list, line);) names.push_back(line);
  // Each series must be both listed and present in the output folder. Further names in the list
  // are allowed, so a new series does not break the test.
  for (const char* series : {"energy.out", "part.out", "dt.out", "contact.out", "node.out"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), series), names.end()) << series << " not listed";
    EXPECT_TRUE(fs::exists(dir / out / series)) << series;
  }
  fs::remove_all(dir);
}

}  // namespace
