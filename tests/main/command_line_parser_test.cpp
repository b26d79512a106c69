/*
 * Checks how the command line parser turns an argument list into public fields, error text and a
 * printed summary. Args owns the strings and hands the parser a C-style argv; each test builds
 * one, calls parse() and compares the resulting fields. The first test looks at the request flag
 * alone, one short command line per row. The others cover mixed and repeated options, the summary
 * text and the two static helpers.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "main/command_line_parser.h"

using korvane::CommandLineParser;

namespace {

// Builds argv for the parser ("korvane" first).
struct Args {
  // argv points into these strings, so a copied Args would still refer to the strings of its
  // source.
  std::vector<std::string> texts;
  std::vector<char*> argv;
  Args(std::initializer_list<const char*> list) {
    texts.emplace_back("korvane");
    for (const char* a : list) texts.emplace_back(a);
    // Pointers are taken only once texts is complete: a later emplace_back could reallocate it and
    // leave them dangling.
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
  }
  // The count comes from texts, so the closing null in argv is not included: {"-i", "a.k"} gives
  // 3.
  CommandLineParser parse() { return CommandLineParser(static_cast<int>(texts.size()), argv.data()); }
};

TEST(CommandLineParser, RequestFlagByRow) {
  // An empty separate value leaves request false ("-i", ""), while the joined form sets it even
  // with nothing after the sign ("i=").
  struct Case {
    Args args;
    bool request;
  } cases[] = {
      {{"-i", ""}, false},          {{"-i", "a.k"}, true},       {{"i="}, true},
      {{"d="}, true},               {{"-o", ""}, false},         {{"o="}, true},
      {{"m=0"}, true},              {{"--gpu", "1"}, false},     {{"--gpu=1"}, false},
      {{"--benchmark", ""}, false}, {{"bm="}, true},             {{"--user-mat", ""}, false},
      {{"dll="}, true},             {{"x=1"}, true},             {{"--log-level", ""}, false},
      {{"--log-level=3"}, true},    {{"--fail-on", "1"}, true},  {{"--log-limit=0"}, true},
      {{"--python-mode", ""}, false}, {{"--python-mode="}, true}, {{"--list-out"}, true},
      {{"--list-attr"}, true},      {{"--list-bm"}, true},       {{"--list-gpu"}, true},
      {{"--compress"}, true},       {{"--disable-new-parser"}, false}, {{"-v"}, false},
      {{"-?"}, false},              {{"--verb"}, false},         {{"--silent"}, false},
      {{"--dbg"}, false},           {{"deck.k"}, false},         {{"-i"}, false},
  };
  for (auto& c : cases) {
    // texts[0] is the program name, so the label is the first real argument; "-i" heads three rows
    // and does not tell them apart.
    const std::string shown = c.args.texts.size() > 1 ? c.args.texts[1] : "";
    EXPECT_EQ(c.args.parse().request, c.request) << shown;
  }
}

TEST(CommandLineParser, ValuesFlagsAndLists) {
  Args a{"-i", "a.k", "i=b.k", "--input", "", "-d", "x.bin", "d=y.bin", "-d", "-q", "--gpu", "-q", "m=12abc",
         "x=0", "--log-level=3", "--fail-on", "4", "--log-limit", "7", "dll=lib.so", "--python-mode=disabled",
         "bm=gt2", "--compress", "--debug", "unknown", "-verbose"};
  CommandLineParser p = a.parse();
  EXPECT_EQ(p.inputFiles, (std::vector<std::string>{"a.k", "b.k"}));
  EXPECT_EQ(p.dataFiles, (std::vector<std::string>{"x.bin", "y.bin", "-q"})) << "-d takes the next argument";
  EXPECT_TRUE(p.quiet) << "-q after --gpu is an option of its own";
  // The error does not stop parsing: m=12abc and the options after it still take effect.
  EXPECT_EQ(p.errorText, "missing value for --gpu");
  // Leading digits count and the trailing letters are dropped.
  EXPECT_EQ(p.modelCheckWord, 12);
  EXPECT_TRUE(p.modelCheckGiven);
  EXPECT_EQ(p.newParserSelector, 0);
  EXPECT_EQ(p.logLevel, 3);
  EXPECT_EQ(p.failOnPolicy, 4);
  EXPECT_EQ(p.logLimit, 7);
  EXPECT_EQ(p.userMaterialLibrary, "lib.so");
  EXPECT_EQ(p.scriptMode, "disabled");
  EXPECT_EQ(p.benchmarkSelection, "gt2");
  EXPECT_TRUE(p.compress);
  EXPECT_TRUE(p.debug);
  EXPECT_TRUE(p.verbose);
  // Args passes "korvane" as argv[0], so this name does not come from the argument list.
  EXPECT_EQ(p.programName, "test_main");
  EXPECT_FALSE(p.workingDirectory.empty());

  Args g{"--gpu", "3", "--gpu", "5"};
  CommandLineParser q = g.parse();
  EXPECT_EQ(q.gpuDevice, 3) << "the first --gpu is kept";
  EXPECT_EQ(q.errorText, "--gpu may only be specified once");
}

TEST(CommandLineParser, SummaryShowsListsAndFlags) {
  Args a{"-i", "a.k", "-d", "x.bin", "--verbose", "-q"};
  CommandLineParser p = a.parse();
  testing::internal::CaptureStdout();
  p.printSummary();
  const std::string out = testing::internal::GetCapturedStdout();
  // The match is exact, including the space after the last flag; the directory is read from the
  // parser because it varies with where the test runs.
  EXPECT_EQ(out, "Program: test_main\nWorking Directory: " + p.workingDirectory +
                     "\nInput Files (1):\n  - a.k\nData Files (1):\n  - x.bin\nFlags: verbose quiet \n");
  EXPECT_EQ(CommandLineParser::extractValue("bm=", "bm="), "");
  EXPECT_EQ(CommandLineParser::extractValue("bm=t1", "bm="), "t1");
  EXPECT_TRUE(CommandLineParser::isFlag("-V", {"--version", "-v", "-V"}));
  // The whole argument must match, so beginning with "-V" is not enough.
  EXPECT_FALSE(CommandLineParser::isFlag("-VV", {"--version", "-v", "-V"}));
}

}  // namespace
