// A whole scanner run on a configuration, a database and a buffer made from the input, in
// RAM, XMS and file mode. RAM and XMS mode must agree in every byte; file mode must agree
// with them wherever its meaning is the same. Every sender comes with one fixed mail program
// and code, so that the modes' different rules for a changed code never apply; the listing
// of cached persons in a shared-code block exists only with a cache.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/run_error.h"
#include "base/text.h"

#include "persondata/address.h"

#include "scanner/scanner.h"

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"

#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> Split(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + sep.size()) {
    parts.push_back(s.substr(start, pos - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

// The sender's fixed mail-program line, or "" for a sender without one. A few codes are
// shared among senders, so the shared-code reports are reached.
std::string MailerLineFor(const nachspur::TPerson& p) {
  unsigned h = 0;
  for (char c : p.Name) h = h * 31 + static_cast<unsigned char>(c);
  h = h * 31 + p.Adresse.net + p.Adresse.zone * 7 + p.Adresse.box * 13 + p.Adresse.point * 17;
  if (h % 5 == 0) return "";
  return "MAILER: FIPS/32 V1.0[C" + std::to_string(10000 + h % 7) + "]";
}

struct Outcome {
  std::vector<std::string> console;
  // Every file's directory and bytes, MID lines left out, in sorted order: the report files'
  // names are random, so their order among other files is no property of the run.
  std::vector<std::string> files;
  int code = 0;
};

// The capacity report and the cache's fill line, which name the mode.
bool IsCacheLine(const std::string& line) {
  return line.rfind("- Hauptspe", 0) == 0 || line.rfind("- XMS", 0) == 0 ||
         line.rfind("  Pufferung", 0) == 0 ||
         (line.rfind("- ", 0) == 0 && line.find(" gelesen (") != std::string::npos);
}

Outcome Run(const std::string& cfg, const std::string& db, const std::string& buffer,
            const std::string& mode, unsigned processors = 1) {
  nachspur::MemoryPlatform os;
  os.processors = processors;
  os.free_memory = 8 << 20;  // less than the second-level store offers, so XMS is used
  os.env["NACHSPUR_HOME"] = "/prog/";
  os.env["XP"] = "/xp/";
  os.directories.insert("/xp/AUTOEXEC/");
  os.files["/xp/NACHSPUR.CFG"] = cfg + "\r\n" + mode + "\r\n";
  os.files["/prog/NACHSPUR.DAT"] = db;
  os.files["/buf"] = buffer;
  nachspur::RecordingConsole console;
  Outcome out;
  try {
    out.code = nachspur::RunScanner(" /buf", os, console);
  } catch (const nachspur::RunError& e) {
    out.code = e.code();
  }
  for (const std::string& line : console.lines) {
    if (!IsCacheLine(line)) out.console.push_back(line);
  }
  for (const auto& [path, bytes] : os.files) {
    if (path == "/buf" || path == "/xp/NACHSPUR.CFG") continue;
    std::string kept;
    for (const std::string& line : Split(bytes, "\r\n")) {
      if (line.rfind("MID: ", 0) != 0) kept += line + "\r\n";
    }
    out.files.push_back(path.substr(0, path.rfind('/')) + " " + path.substr(path.size() - 1) +
                        "\n" + kept);
  }
  std::sort(out.files.begin(), out.files.end());
  return out;
}

// The body and message lines that only a cache can give: the persons of a shared code.
std::vector<std::string> WithoutCachedListing(std::vector<std::string> files) {
  for (std::string& f : files) {
    std::string kept;
    for (const std::string& line : Split(f, "\r\n")) {
      if (line.rfind("   ", 0) != 0 && line.rfind("LEN:", 0) != 0) kept += line + "\r\n";
    }
    f = kept;
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts =
      Split(std::string(reinterpret_cast<const char*>(data), size), "\xFF\xFF");
  parts.resize(3);
  const std::string& cfg = parts[0];

  // The database: one record for each line of the second part that names a sender.
  std::string db;
  auto add = [&db](const nachspur::TPerson& p) {
    nachspur::PersonBytes b = nachspur::EncodePerson(p);
    db.append(reinterpret_cast<const char*>(b.data()), b.size());
  };
  add(nachspur::DBVersionstext());
  for (const std::string& line : Split(parts[1], "\n")) {
    nachspur::TPerson p;
    if (!nachspur::MakePerson(line, p)) continue;
    std::string m = MailerLineFor(p);
    if (!m.empty()) {
      p.Mailer = nachspur::MFIPS32;
      std::string code = m.substr(m.find('[') + 1, 6);
      std::copy(code.begin(), code.end(), p.MailerC.begin());
    }
    add(p);
  }

  // The buffer: the third part's lines, MAILER lines replaced by each sender's fixed one.
  std::string buffer;
  for (const std::string& line : Split(parts[2], "\r\n")) {
    if (line.rfind("MAILER:", 0) == 0) continue;
    buffer += line + "\r\n";
    nachspur::TPerson p;
    if (line.rfind("ABS:", 0) == 0) {
      if (nachspur::MakePerson(nachspur::Trimmed(line.substr(4)), p)) {
        std::string m = MailerLineFor(p);
        if (!m.empty()) buffer += m + "\r\n";
      }
    }
  }

  Outcome ram = Run(cfg, db, buffer, "RAM");
  Outcome xms = Run(cfg, db, buffer, "XMS");
  Outcome file = Run(cfg, db, buffer, "");
  // The buffer read by a thread of its own gives the same run.
  Outcome threaded = Run(cfg, db, buffer, "RAM", 2);
  if (std::getenv("FUZZ_SCANNER_SHOW")) {
    for (const Outcome* o : {&ram, &xms, &file}) {
      std::fprintf(stderr, "== code %d\n", o->code);
      for (const std::string& l : o->console) std::fprintf(stderr, "%s\n", l.c_str());
      for (const std::string& f : o->files) std::fprintf(stderr, "-- %s\n", f.c_str());
    }
  }
  FUZZ_CHECK(ram.code == xms.code && ram.console == xms.console && ram.files == xms.files);
  FUZZ_CHECK(ram.code == threaded.code && ram.console == threaded.console &&
             ram.files == threaded.files);
  FUZZ_CHECK(ram.code == file.code && ram.console == file.console);
  FUZZ_CHECK(WithoutCachedListing(ram.files) == WithoutCachedListing(file.files));
  return 0;
}
