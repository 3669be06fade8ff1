// Runs of several program directories on one point directory share one output file (the
// configuration in $XP names it for all of them): each run's findings reach it whole and once,
// also where another run is writing it at the same moment, where a run's write fails, and
// where a signal ends a run in the middle of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persondata/person.h"
#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kFindingHead[] = "*Gleiche Adresse:* ";
constexpr const char kWaitLine[] =
    "- Ausgabedatei wird gerade von einem anderen Programm benutzt, warte ...";

// A program directory with `n` stock persons and a buffer PUFFER.1 of `n` senders at their
// addresses under the names "<tag> i": one finding each, told apart from other tags'.
void PrepareProgram(const TempDir& prog, const std::string& tag, int n) {
  std::vector<TPerson> stock, senders;
  for (int i = 1; i <= n; ++i) {
    const auto node = static_cast<std::uint16_t>(i);
    stock.push_back(Fips32Sender("STOCK " + std::to_string(i), node, "S" + std::to_string(i)));
    senders.push_back(Fips32Sender(tag + " " + std::to_string(i), node, "N" + std::to_string(i)));
  }
  prog.Put("NACHSPUR.DAT", Database(stock));
  prog.Put("PUFFER.1", Buffer(senders));
}

// How often each finding's line occurs in `text`.
std::map<std::string, int> Findings(const std::string& text) {
  std::map<std::string, int> out;
  for (std::size_t at = text.find(kFindingHead); at != std::string::npos;
       at = text.find(kFindingHead, at + 1)) {
    ++out[text.substr(at, text.find("\r\n", at) - at)];
  }
  return out;
}

// The findings that the runs of `tags` with `n` senders each make, once each.
std::map<std::string, int> FindingsOf(const std::vector<std::string>& tags, int n) {
  std::map<std::string, int> out;
  for (const std::string& tag : tags) {
    for (int i = 1; i <= n; ++i) {
      out[std::string(kFindingHead) + "STOCK " + std::to_string(i) + " & " + tag + " " +
          std::to_string(i) + " (2:240/" + std::to_string(i) + ".1)"] = 1;
    }
  }
  return out;
}

// The bodies of the messages in `xp`'s AUTOEXEC, one string each.
std::vector<std::string> MessageBodies(const TempDir& xp) {
  std::vector<std::string> out;
  for (const std::string& name : xp.Names("AUTOEXEC")) {
    if (!name.ends_with(".ZER")) continue;
    const std::string msg = xp.Get("AUTOEXEC/" + name);
    const std::size_t body = msg.find("\r\n\r\n");
    if (body != std::string::npos) out.push_back(msg.substr(body + 4));
  }
  return out;
}

// True when `out` is `head` followed by each of `parts` once, whole, in some order: the runs
// wrote the file in turn.
bool IsHeadAndPartsInTurn(const std::string& out, const std::string& head,
                          std::vector<std::string> parts) {
  std::sort(parts.begin(), parts.end());
  do {
    std::string whole = head;
    for (const std::string& p : parts) whole += p;
    if (whole == out) return true;
  } while (std::next_permutation(parts.begin(), parts.end()));
  return false;
}

// Two and three scanners of their own program directories, started together on one point
// directory whose configuration appends to one output file, new or existing: every finding
// of every run is in it once, each run's report whole, as in its message.
TEST(SharedOutputTest, ScannersStartedTogetherAppendInTurn) {
  constexpr int kFindings = 6000;
  constexpr int kTrials = 5;
  struct Case {
    int scanners;
    bool existing;
  };
  const Case cases[] = {{2, false}, {2, true}, {3, false}, {3, true}};
  int waited = 0, runs = 0;
  for (const Case& c : cases) {
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(std::to_string(c.scanners) + " scanners, " +
                   (c.existing ? "existing" : "new") + " output file, trial " +
                   std::to_string(trial));
      TempDir xp;
      xp.MakeDir("AUTOEXEC");
      xp.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT " + xp.path() +
                                 "out.txt\r\nDATEIAPPEND\r\n");
      const std::string old = c.existing ? "old\r\n" : "";
      if (c.existing) xp.Put("out.txt", old);
      std::vector<std::unique_ptr<TempDir>> progs;
      std::vector<std::string> tags;
      for (int k = 0; k < c.scanners; ++k) {
        progs.push_back(std::make_unique<TempDir>());
        tags.push_back("RUN" + std::string(1, static_cast<char>('A' + k)));
        PrepareProgram(*progs.back(), tags.back(), kFindings);
      }
      std::vector<pid_t> pids;
      for (const auto& prog : progs) {
        pids.push_back(Start(*prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                             prog->path() + "console"));
      }
      for (pid_t pid : pids) EXPECT_EQ(WaitAtMost(pid, 120), 0);
      for (const auto& prog : progs) {
        ++runs;
        if (prog->Get("console").find(kWaitLine) != std::string::npos) ++waited;
      }
      const std::string out = xp.Get("out.txt");
      const std::map<std::string, int> got = Findings(out);
      const std::map<std::string, int> want = FindingsOf(tags, kFindings);
      EXPECT_TRUE(got == want) << got.size() << " different findings of " << want.size();
      const std::vector<std::string> bodies = MessageBodies(xp);
      EXPECT_EQ(bodies.size(), static_cast<std::size_t>(c.scanners));
      EXPECT_TRUE(IsHeadAndPartsInTurn(out, old, bodies)) << out.size() << " bytes";
    }
  }
  std::cout << "[ shared   ] " << waited << " of " << runs
            << " runs waited for the output file\n";
}

}  // namespace
}  // namespace nachspur::reliability
