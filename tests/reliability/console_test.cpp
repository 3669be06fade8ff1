// Standard output and error of the real programs: closed standard descriptors, a reader
// that goes away, a full disk, control bytes from a buffer on a pipe and on a terminal, and
// bad values of the simulated-memory variables.
#include "base/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cp437.h"

#include "persondata/address.h"
#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

// How the child's standard descriptors and environment are set up (NAME=VALUE entries in
// `env` are added): standard output on a pipe unless `out_file` names a file, its reader
// going away after `read_lines` lines where set; descriptors closed before the start.
using Io = testkit::RunOptions;
using Outcome = testkit::RunResult;

// Runs `program args` with `dir` as program directory, XP and current directory, in a UTF-8
// locale, with the simulated-memory variables unset.
Outcome RunWithIo(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                  Io io = {}) {
  io.args = args;
  io.cwd = dir.path();
  io.env.insert(io.env.begin(), {"NACHSPUR_HOME=" + dir.path(), "XP=" + dir.path()});
  return testkit::RunProgram(Bin(program), io);
}

constexpr const char* kConfig = "MAILER\r\nADRESSE\r\nRAM\r\nNACHRICHT\r\n";
constexpr const char* kConfigXms = "MAILER\r\nADRESSE\r\nRAM\r\nXMS\r\nNACHRICHT\r\n";

// Pairs of persons at one address and with one code: STAT and a scan find much to say.
std::vector<TPerson> Stock(int pairs) {
  std::vector<TPerson> persons;
  for (int i = pairs - 1; i >= 0; --i) {  // in reverse order of names, for the sort
    const auto node = static_cast<std::uint16_t>(i + 1);
    const std::string n = std::to_string(1000 + i);
    persons.push_back(Fips32Sender("PERSON A" + n, node, "C" + n));
    persons.push_back(Fips32Sender("PERSON B" + n, node, "C" + n));
  }
  return persons;
}

void Prepare(const TempDir& dir, int pairs) {
  dir.Put("NACHSPUR.CFG", kConfig);
  dir.Put("NACHSPUR.DAT", Database(Stock(pairs)));
  ::mkdir((dir.path() + "AUTOEXEC").c_str(), 0755);
}

// New senders, each at the address of a stored person: one finding each.
std::string FindingBuffer(int count) {
  std::vector<TPerson> senders;
  for (int i = 0; i < count; ++i) {
    senders.push_back(Fips32Sender("NEU " + std::to_string(i), static_cast<std::uint16_t>(i + 1),
                             "N" + std::to_string(i)));
  }
  return Buffer(senders);
}

// The files of AUTOEXEC/ in the order of their names, with the message headers (which hold
// a random id) cut off: what a run delivered.
std::string Delivered(const TempDir& dir) {
  std::string out;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "AUTOEXEC")) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string bytes = dir.Get("AUTOEXEC/" + n);
    const auto body = bytes.find("\r\n\r\n");
    out += n.substr(n.find('.')) + ":" + (body == std::string::npos ? bytes : bytes.substr(body));
  }
  return out;
}

// The standard descriptors closed: the database opened later must not become standard
// output, whose buffer would then be written over its first records.
TEST(ClosedDescriptorsTest, StatAndSortLeaveTheDatabaseAsANormalRunDoes) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const std::vector<Case> commands = {{"nachspur", {"STAT"}}, {"nachspdb", {"SORT", "NAME"}}};
  struct Closed {
    const char* shell;
    Io io;
  };
  std::vector<Closed> closings = {{"<&- >&-", {}}, {"<&- >&- 2>&-", {}}, {">&-", {}}};
  closings[0].io.close_in = closings[0].io.close_out = true;
  closings[1].io.close_in = closings[1].io.close_out = closings[1].io.close_err = true;
  closings[2].io.close_out = true;
  for (const Case& c : commands) {
    TempDir normal;
    Prepare(normal, 300);
    const Outcome reference = RunWithIo(normal, c.program, c.args);
    ASSERT_EQ(reference.status, 0) << c.program << reference.out << reference.err;
    if (c.args[0] == "STAT") {
      ASSERT_GT(reference.out.size(), 8192u) << "fills no buffer";
    }
    for (const Closed& closed : closings) {
      TempDir dir;
      Prepare(dir, 300);
      const Outcome run = RunWithIo(dir, c.program, c.args, closed.io);
      EXPECT_EQ(run.status, 0) << c.program << " " << closed.shell;
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(dir.Get("NACHSPUR.DAT") == normal.Get("NACHSPUR.DAT"))
          << c.program << " " << closed.shell;
    }
  }
  TempDir unsorted;
  Prepare(unsorted, 300);
  TempDir sorted;
  Prepare(sorted, 300);
  RunWithIo(sorted, "nachspdb", {"SORT", "NAME"});
  EXPECT_NE(sorted.Get("NACHSPUR.DAT"), unsorted.Get("NACHSPUR.DAT"));  // the sort did work
}

constexpr const char* kWriteError =
    "\nFehlerklartext: Schreibfehler auf Datentr\xC3\xA4ger\n"
    "Runtime error 101 at write standard output.\n";

// A full disk behind standard output: the work is done whole, then error 101 on standard
// error.
TEST(StandardOutputTest, FullDiskFinishesTheWorkThenEndsWithError101) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  for (const Case& c : std::vector<Case>{{"nachspur", {"PUFFER"}},
                                         {"nachspur", {"STAT"}},
                                         {"nachspdb", {"DB"}}}) {
    const std::string what = std::string(c.program) + " " + c.args[0];
    TempDir normal, full;
    for (const TempDir* d : {&normal, &full}) {
      Prepare(*d, 200);
      d->Put("PUFFER", FindingBuffer(200));
    }
    const Outcome reference = RunWithIo(normal, c.program, c.args);
    ASSERT_EQ(reference.status, 0) << what << reference.err;
    Io io;
    io.out_file = "/dev/full";
    const Outcome run = RunWithIo(full, c.program, c.args, io);
    EXPECT_EQ(run.status, 101) << what;
    EXPECT_EQ(run.err, kWriteError) << what;
    EXPECT_TRUE(full.Get("NACHSPUR.DAT") == normal.Get("NACHSPUR.DAT")) << what;
    EXPECT_EQ(Delivered(full), Delivered(normal)) << what;
    EXPECT_EQ(full.Names().size(), normal.Names().size()) << what;  // no work file left
  }
}

// --help and --version end as any run does where standard output cannot take them.
TEST(StandardOutputTest, HelpAndVersionOnAFullDiskEndWithError101) {
  for (const char* program : {"nachspur", "nachspdb", "update"}) {
    for (const char* option : {"--help", "--version"}) {
      const std::string what = std::string(program) + " " + option;
      TempDir dir;
      Io io;
      io.out_file = "/dev/full";
      const Outcome run = RunWithIo(dir, program, {option}, io);
      EXPECT_EQ(run.status, 101) << what;
      EXPECT_EQ(run.err, kWriteError) << what;
      EXPECT_TRUE(dir.Names().empty()) << what;
    }
  }
}

// `nachspur PUFFER | head -1`: the reader goes after one line; the scan goes on quietly and
// delivers its report.
TEST(StandardOutputTest, ReaderThatGoesAwayIsNoErrorAndTheReportIsDelivered) {
  TempDir normal, cut;
  for (const TempDir* d : {&normal, &cut}) {
    Prepare(*d, 2000);
    d->Put("PUFFER", FindingBuffer(2000));
  }
  const Outcome reference = RunWithIo(normal, "nachspur", {"PUFFER"});
  ASSERT_EQ(reference.status, 0);
  ASSERT_GT(reference.out.size(), 100000u) << "more than a pipe and the console buffer hold";
  Io io;
  io.read_lines = 1;
  const Outcome run = RunWithIo(cut, "nachspur", {"PUFFER"}, io);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_LT(run.out.size(), reference.out.size());
  EXPECT_TRUE(cut.Get("NACHSPUR.DAT") == normal.Get("NACHSPUR.DAT"));
  EXPECT_NE(Delivered(cut).find("NEU 1999"), std::string::npos);
  EXPECT_EQ(Delivered(cut), Delivered(normal));
}

// For every control byte: a sender's name and a registration code that hold it.
std::string ControlByteBuffer() {
  std::string out;
  std::vector<int> bytes;
  for (int b = 0; b < 0x20; ++b) bytes.push_back(b);
  bytes.push_back(0x7F);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string c(1, static_cast<char>(bytes[i]));
    const std::string node = std::to_string(i + 1), other = std::to_string(i + 101);
    // A CR is part of the line as long as no LF follows it.
    out += "ABS: Otto X" + c + "Y Meier@2:240/" + node + ".1\r\n";
    const std::string code = "K" + c + "000" + node;
    out += "MAILER: FIPS/32 V1.0[" + code + "]\r\n\r\nText\r\n";
    out += "ABS: Eva@2:240/" + node + ".1\r\nMAILER: FIPS/32 V1.0[E000" + node + "]\r\n\r\nText\r\n";
    out += "ABS: Karl@2:240/" + other + ".1\r\n";
    out += "MAILER: FIPS/32 V1.0[" + code + "]\r\n\r\nText\r\n";
  }
  // A name that would set the terminal's title and clear its screen.
  out += "ABS: Otto \x1B]0;owned\x07\x1B[2J@2:240/200.1\r\n\r\nText\r\n";
  out += "ABS: Eva@2:240/200.1\r\n\r\nText\r\n";
  return out;
}

// Output bytes that a terminal would take as commands: all below 0x20 but LF, and 0x7F.
std::string ControlBytesIn(const std::string& out) {
  std::string found;
  for (char c : out) {
    if (c != '\n' && IsControlByte(static_cast<unsigned char>(c))) found.push_back(c);
  }
  return found;
}

void PrepareControlBytes(const TempDir& dir) {
  dir.Put("NACHSPUR.CFG", kConfig);
  ::mkdir((dir.path() + "AUTOEXEC").c_str(), 0755);
  dir.Put("PUFFER", ControlByteBuffer());
}

// Every finding shows its control byte as the symbol of the DOS screen; the database keeps
// the bytes.
void ExpectFindingsWithSymbols(const std::string& out, const TempDir& dir) {
  int names = 0, codes = 0;
  for (int b = 0; b <= 0x7F; b = b == 0x1F ? 0x7F : b + 1) {
    const std::string symbol = Cp437ToUtf8Glyphs(std::string(1, static_cast<char>(b)));
    names += out.find("Gleiche Adresse: OTTO X" + symbol + "Y MEIER & EVA") != std::string::npos;
    codes += out.find("Reg.Nr.mehrfach: KARL@2:240/") != std::string::npos &&
             out.find("FIPS/32 (K" + symbol + "000") != std::string::npos;
  }
  EXPECT_EQ(names, 33) << out;
  EXPECT_NE(out.find("Gleiche Adresse: OTTO ←]0;OWNED•←[2J & EVA"), std::string::npos) << out;
  EXPECT_EQ(codes, 33) << out;
  const std::string db = dir.Get("NACHSPUR.DAT");
  EXPECT_NE(db.find("OTTO X\x1BY MEIER"), std::string::npos);
  EXPECT_NE(db.find(std::string("OTTO X\0Y MEIER", 14)), std::string::npos);
}

TEST(ControlBytesTest, ScanOnAPipeWritesNoControlByte) {
  TempDir dir;
  PrepareControlBytes(dir);
  const Outcome run = RunWithIo(dir, "nachspur", {"PUFFER"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ControlBytesIn(run.out), "");
  ExpectFindingsWithSymbols(run.out, dir);
}

// The body of the one message in AUTOEXEC, checked against its length header.
std::string MessageBody(const TempDir& dir) {
  std::string msg;
  for (const std::string& n : dir.Names("AUTOEXEC")) {
    if (n.ends_with(".ZER")) msg += dir.Get("AUTOEXEC/" + n);
  }
  const std::size_t len = msg.find("\r\nLEN:");
  const std::size_t body = msg.find("\r\n\r\n", len);
  if (len == std::string::npos || body == std::string::npos) return "(no message)";
  EXPECT_EQ(std::stoul(msg.substr(len + 6)), msg.size() - body - 4) << "LEN: is wrong";
  return msg.substr(body + 4);
}

// The report files of a scan and of STAT: every control byte of a name or a code is a blank
// in the output file and the message, the lines end with CR LF, and the database keeps the
// bytes.
TEST(ControlBytesTest, ReportFilesHoldBlanksForControlBytes) {
  TempDir dir;
  PrepareControlBytes(dir);
  dir.Put("NACHSPUR.CFG", std::string(kConfig) + "DATEIOUT out.txt\r\n");
  for (const std::string command : {"PUFFER", "STAT"}) {
    SCOPED_TRACE(command);
    for (const std::string& n : dir.Names("AUTOEXEC")) ::unlink((dir / ("AUTOEXEC/" + n)).c_str());
    ASSERT_EQ(RunWithIo(dir, "nachspur", {command}).status, 0);
    for (const std::string& report : {dir.Get("out.txt"), MessageBody(dir)}) {
      ASSERT_TRUE(report.ends_with("\r\n")) << report;
      std::string lines = report;
      for (std::size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at)) {
        lines.replace(at, 2, "|");
      }
      std::string found;
      for (char c : lines) {
        if (IsControlByte(static_cast<unsigned char>(c))) found.push_back(c);
      }
      EXPECT_EQ(found, "") << report;
      int names = 0;
      for (std::size_t at = lines.find("OTTO X Y MEIER"); at != std::string::npos;
           at = lines.find("OTTO X Y MEIER", at + 1)) {
        ++names;
      }
      // Two for each control byte (NUL to 0x1F, and 0x7F): at its address and with its code.
      EXPECT_EQ(names, 66) << report;
      EXPECT_NE(lines.find("OTTO  ]0;OWNED  [2J"), std::string::npos) << report;
      EXPECT_NE(lines.find(" mit Nr. K 00028"), std::string::npos) << report;  // ESC
    }
    const std::string db = dir.Get("NACHSPUR.DAT");
    for (const std::string raw : {"OTTO X\x1BY MEIER", "OTTO X\x07Y MEIER", "OTTO X\rY MEIER",
                                  "OTTO X\nY MEIER", "K\x1B" "00028", "OTTO \x1B]0;OWNED\x07\x1B[2J"}) {
      EXPECT_NE(db.find(raw), std::string::npos) << raw;
    }
  }
}

// Runs `argv` (looked up in PATH) and returns its standard output, which goes through a
// file: a tmux server started by the command keeps the descriptors it inherited.
std::string Output(const std::vector<std::string>& argv, const std::string& out_file) {
  testkit::RunProgram(argv[0], {.args = {argv.begin() + 1, argv.end()},
                                .out_file = out_file,
                                .err_file = "/dev/null",
                                .search_path = true});
  return testkit::ReadBytes(out_file);
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

// The same scan on a terminal (a tmux pane): the bytes the program wrote, recorded by tmux,
// hold no control byte, and the terminal's title is what it was.
TEST(ControlBytesTest, ScanOnATerminalLeavesTheTerminalAlone) {
  TempDir dir, side;
  PrepareControlBytes(dir);
  const auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-S", side.path() + "socket", "-f",
                               side.path() + "tmux.conf"});
    std::string out = Output(args, side.path() + "tmux.out");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  if (tmux({"-V"}).empty()) GTEST_SKIP() << "tmux is not installed";
  side.Put("tmux.conf", "set -g remain-on-exit on\n");
  // The terminal sends the program's LF as it is (no CR added), and the scan waits for a
  // line on its input, so that tmux records its output from the first byte.
  const std::string command = "stty -onlcr -echo; read go; env LC_ALL=C.UTF-8 NACHSPUR_HOME=" +
                              dir.path() + " XP=" + dir.path() + " " + Bin("nachspur") +
                              " PUFFER; rc=$?; echo; echo rc=$rc";
  tmux({"new-session", "-d", "-s", "t", "-x", "120", "-y", "40", "-c", dir.path(), "sh", "-c",
        command});
  ASSERT_TRUE(WaitUntil([&] { return tmux({"display", "-p", "-t", "t", "#{session_name}"}) == "t"; }));
  const std::string title = tmux({"display", "-p", "-t", "t", "#{pane_title}"});
  tmux({"pipe-pane", "-o", "-t", "t", "cat > " + side.path() + "raw"});
  tmux({"send-keys", "-t", "t", "Enter"});
  const bool ended = WaitUntil([&] { return side.Get("raw").find("rc=") != std::string::npos; });
  const std::string title_after = tmux({"display", "-p", "-t", "t", "#{pane_title}"});
  const std::string raw = side.Get("raw");
  tmux({"kill-server"});
  ASSERT_TRUE(ended) << raw;
  ASSERT_NE(raw.find("\nrc=0"), std::string::npos) << raw;
  const std::string scan = raw.substr(0, raw.find("\nrc=0"));
  EXPECT_EQ(ControlBytesIn(scan), "");
  ExpectFindingsWithSymbols(scan, dir);
  EXPECT_EQ(title_after, title);
  EXPECT_NE(title, "");
}

// A simulated-memory variable that is no plain decimal number up to 2^64 - 1 is reported
// once on standard error and not used; an empty one counts as unset.
TEST(EnvironmentTest, BadMemoryVariablesAreReportedAndIgnored) {
  const std::string warning = ": ung\xC3\xBCltiger Wert \"";
  struct Case {
    std::string value;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"abc", false}, {"-5", false}, {"1e9", false}, {"0x100", false}, {" 100", false},
      {"100 ", false}, {"184467440737095516150", false}, {"18446744073709551616", false},
      {"18446744073709551615", true}, {"", true}};
  for (const char* name : {"NACHSPUR_FREE_MEMORY", "NACHSPUR_XMS_KB"}) {
    for (const Case& c : cases) {
      TempDir dir;
      Prepare(dir, 10);
      dir.Put("NACHSPUR.CFG", kConfigXms);
      Io io;
      io.env = {std::string(name) + "=" + c.value};
      const Outcome run = RunWithIo(dir, "nachspur", {"STAT"}, io);
      const std::string what = std::string(name) + "=\"" + c.value + "\"";
      EXPECT_EQ(run.status, 0) << what << run.out;
      EXPECT_EQ(run.err, c.valid ? "" : name + warning + c.value + "\", wird nicht beachtet\n")
          << what;
      if (c.valid) continue;
      // The real figures: nothing is turned off for want of memory, the store is there.
      EXPECT_EQ(run.out.find("deaktiviert"), std::string::npos) << what << run.out;
      EXPECT_EQ(run.out.find("XMS nicht aktiv"), std::string::npos) << what << run.out;
    }
    // The largest figure is taken, and the store's is capped to 16 bits.
    TempDir dir;
    Prepare(dir, 10);
    dir.Put("NACHSPUR.CFG", kConfigXms);
    Io io;
    io.env = {std::string(name) + "=18446744073709551615"};
    const Outcome run = RunWithIo(dir, "nachspur", {"STAT"}, io);
    if (std::string(name) == "NACHSPUR_XMS_KB") {
      EXPECT_NE(run.out.find("- XMS:            65535 KB"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("- Hauptspeicher: 18014398509481983 KB"), std::string::npos)
          << run.out;
    }
  }
  // A figure that is used: no store at all.
  TempDir dir;
  Prepare(dir, 10);
  dir.Put("NACHSPUR.CFG", kConfigXms);
  Io io;
  io.env = {"NACHSPUR_XMS_KB=0"};
  EXPECT_NE(RunWithIo(dir, "nachspur", {"STAT"}, io).out.find("XMS nicht aktiv"), std::string::npos);
}

}  // namespace
}  // namespace nachspur::reliability
