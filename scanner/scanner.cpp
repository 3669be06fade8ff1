// The scanner's main sequence, in its fixed order: configuration, run mode, database test,
// capacity tests, cache, report file (and the findings an interrupted run left), scan or
// statistics, output.
#include "scanner/scanner.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

#include "base/console.h"
#include "base/run_error.h"
#include "base/text.h"

#include "platform/files.h"

#include "common/hints.h"
#include "common/paths.h"

#include "persondata/database.h"
#include "persondata/stale_work_files.h"

#include "scanner/chunked_sender_reader.h"
#include "scanner/delivery.h"
#include "scanner/known_senders.h"
#include "scanner/save_person.h"
#include "scanner/sender_stream.h"
#include "scanner/store_lines.h"
#include "scanner/tfile.h"

namespace nachspur {

void ScannerUsage(Console& c) {
  c.WriteLine("");
  c.WriteLine("*****" + RightAlign(kProgramVersion, 42) + RightAlign("*****", 32));
  for (int k = 0; k < 4; ++k) c.WriteLine("");
  c.WriteLine("Aufruf: NACHSPUR <Puffername>  (Beispiel: NACHSPUR PUFFER.1)");
  for (int k = 0; k < 3; ++k) c.WriteLine("");
  c.WriteLine("Parameter f\x81r Sonderfunktionen (ANSTELLE eines Puffernamens!)");
  c.WriteLine("     STAT : Statistik \x81" "ber komplette Datenbank");
}

namespace {

// The program's name in its hints.
constexpr std::string_view kName = "nachspur";

// The tail without its outer blanks: a file name as the user typed it.
std::string TypedName(const std::string& tail) {
  auto b = tail.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return tail.substr(b, tail.find_last_not_of(' ') - b + 1);
}

// The buffer named on the command line: the name as typed, else a file whose last
// component matches it ignoring case; empty when there is none.
std::string BufferFile(Platform& os, const std::string& tail) {
  const std::string typed = TypedName(tail);
  if (exist(os, typed)) return typed;
  const std::string resolved = ResolveUserPath(os, typed);
  return exist(os, resolved) ? resolved : "";
}

std::string Figure(std::int64_t n) { return RightAlign(std::to_string(n), 6); }

void RamCapacityTest(ScannerState& st, std::uint64_t free) {
  if (!st.Cfg.RAM) {
    // "Hauptspeciher" is how the program has always spelt this line.
    st.console.WriteLine("- Hauptspeciher-Pufferung deaktiv (ausgeschaltet in der CFG)");
    return;
  }
  const std::int64_t c = static_cast<std::int64_t>(
      std::min<std::uint64_t>(free / kPersonSize, kRamCapacity));
  st.console.WriteLine("- Hauptspeicher: " + Figure(static_cast<std::int64_t>(free / 1024)) +
                       " KB, das entspricht " + Figure(c) + " Datens\x84tzen");
  if (c - 500 < st.AnzahlSaetze) {
    st.console.WriteLine("  Pufferung im RAM deaktiviert");
    st.Cfg.RAM = false;
  }
}

void XmsCapacityTest(ScannerState& st, std::uint64_t free) {
  if (!st.Cfg.XMS) {
    st.console.WriteLine("- XMS nicht aktiv (CFG bzw. keins vorhanden)");
    return;
  }
  const std::int64_t k = st.store.second_level().BlockXMS();
  // Below the 10 KB reserve the block holds nothing.
  const std::int64_t cx = k > kXmsReserveKB ? (k - kXmsReserveKB) * 1024 / kSlotLength : 0;
  const std::int64_t shown = k < kXmsMaxKB ? cx : std::int64_t{kXmsMaxKB} * 1024 / kSlotLength;
  st.console.WriteLine("- XMS:           " + Figure(k) + " KB, das entspricht " + Figure(shown) +
                       " Datens\x84tzen");
  // Cache indexes end at 32767: a larger database could not be held whole.
  const std::int64_t usable = std::min<std::int64_t>(cx, kMaxCacheIndex + 1);
  // A store that offers no more than the free memory is of no use beside it, unless it is
  // that memory itself: then its size is the free memory, and the test would refuse it always.
  const bool no_gain = !st.os.SecondLevelSharesFreeMemory() &&
                       static_cast<std::uint64_t>(k) * 1024 <= free;
  if (usable - 500 < st.AnzahlSaetze || no_gain) {
    st.console.WriteLine("  Pufferung im XMS deaktiviert");
    st.Cfg.XMS = false;
  }
}

// Buffering in RAM or XMS: the store is a cache of the database rather than its records.
bool Buffered(const ScannerConfig& cfg) { return cfg.RAM || cfg.XMS; }

}  // namespace

void DBEinlesen(ScannerState& st) {
  st.dbf = st.os.Open(st.db_path, OpenMode::kReadWrite);
  st.dbf->MapForReading();
  // The version record is the sender state before the first "ABS:" line (never registered).
  st.Absender = ReadRecord(*st.dbf, 0);
  if (!Buffered(st.Cfg) && st.Cfg.DoStatistik) return;
  // The scan's store writes every record it is given to the file; the statistics mark
  // records in the store alone, so they work on a copy.
  st.store.Fill(*st.dbf,
                st.Cfg.RAM ? Buffering::kRam : st.Cfg.XMS ? Buffering::kXms : Buffering::kNone,
                /*writes_records=*/!st.Cfg.DoStatistik);
  ReportFill(st.console, st.store);
}

namespace {

// Registers the senders in the order they come; the messages there were. The memo of known
// senders goes with the program's finder; a run with another one (the plain walks the tests
// compare with) registers every sender in full.
template <class Reader>
std::int64_t RegisterSenders(ScannerState& st, Reader& reader, ConflictFinder& finder) {
  KnownSenders known(st.os.MemoWarmUp());
  const Registration r{st.os, st.Cfg, st.store, st.findings, finder, st.console,
                       &finder == &IndexedFinder() ? &known : nullptr};
  while (const TPerson* s = reader.Next()) SavePerson(r, *s);
  return reader.messages();
}

// Reading threads for a buffer of several chunks on `processors` processors: one for each
// processor beside the registering one, up to the number from which more do not pay
// (`make bench`: "poll buffer ... vs grep -c").
constexpr unsigned kMaxReadingThreads = 4;
constexpr std::uint64_t kChunkedReadFrom = 4 * ChunkedSenderReader::kChunkSize;

// The readers of a buffer that read it in threads of their own, where one was started.
struct ReadingThreads {
  std::optional<ChunkedSenderReader> chunked;
  std::optional<ParallelSenderReader> parallel;
  bool started() const { return chunked || parallel; }
};

// With a second processor a buffer large enough to pay for a thread is read by a thread of
// its own while this one registers, and with more processors a buffer of several chunks by
// several threads; not a pipe's, whose reading thread could wait on its writer for ever
// after this one had stopped. Started as soon as the sender state before the first line is
// known, so that the threads read while this one makes the report file; from then on only
// they use `F`, until `threads` ends.
void StartReading(ScannerState& st, TFile& F, ReadingThreads& threads) {
  const unsigned processors = st.os.Processors();
  if (processors < 2 || !F.is_regular() || F.size() < st.os.ThreadedReadFrom()) return;
  try {
    if (processors >= 3 && F.size() >= kChunkedReadFrom && F.file().CanReadAt()) {
      threads.chunked.emplace(st.os, F, st.Absender, st.Cfg.Muster,
                              std::min(processors - 1, kMaxReadingThreads));
    } else {
      threads.parallel.emplace(st.os, F, st.Absender, st.Cfg.Muster);
    }
  } catch (const std::system_error&) {
    // No thread to be had: the lines are split in Scan.
  }
}

// Reads the buffer line by line: an "ABS:" line starts a new sender (the one before is
// registered), a "MAILER:" line describes the sender seen last; through the reading threads
// StartReading started, else here.
void Scan(ScannerState& st, TFile& F, ReadingThreads& threads, ConflictFinder& finder) {
  // While the reading threads read the first senders, this one builds the index that the
  // program's finder searches for the first of them.
  if (threads.started() && &finder == &IndexedFinder()) st.store.PrepareIndex();
  std::int64_t messages = 0;
  if (threads.chunked) {
    messages = RegisterSenders(st, *threads.chunked, finder);
  } else if (threads.parallel) {
    messages = RegisterSenders(st, *threads.parallel, finder);
  } else {
    SenderReader reader(F, st.Absender, st.Cfg.Muster, st.os.MemoWarmUp());
    messages = RegisterSenders(st, reader, finder);
  }
  threads.chunked.reset();
  threads.parallel.reset();
  st.console.WriteLine("- " + std::to_string(messages) + " Nachricht(en) bearbeitet");
  F.Close();
}

// The findings of an interrupted run go wherever this run's go; a run with neither an output
// file nor a message leaves them for one that has an output (another program directory's
// run on the same AUTOEXEC may be one).
void TakeLeftOvers(ScannerState& st) {
  if (st.Message.TakeLeftOvers(HasOutput(st.Cfg)) > 0) {
    st.console.WriteLine("- Befunde eines abgebrochenen Laufs \x81" "bernommen");
  }
}

int Run(const std::string& tail, ScannerState& st, ConflictFinder& finder) {
  Platform& os = st.os;
  Console& console = st.console;
  st.Cfg = ScannerConfig{};
  st.Cfg.XPDir = DirWithSlash(os.GetEnv("XP").value_or(""));
  st.Cfg.Path = ProgramDirectory(os);
  const std::string config = LocateConfig(os, st.Cfg.XPDir, st.Cfg.Path);
  if (!ReadScannerConfig(os, console, config, st.Cfg)) {
    console.WriteLine("CFG-DATEI nicht gefunden (NACHSPUR.CFG)");
    HintConfigNotRead(os, console, kName, ConfigDirectories(st.Cfg.XPDir, st.Cfg.Path), config);
    return 1;
  }
  st.Cfg.XMS = st.Cfg.XMS && st.store.second_level().IsXMS();

  std::string buffer;
  if (Trimmed(UpCases(tail)) == "STAT") {
    st.Cfg.DoStatistik = true;
  } else if (!Trimmed(UpCases(tail)).empty()) {
    buffer = BufferFile(os, tail);
  }
  if (!st.Cfg.DoStatistik && buffer.empty()) {
    if (const std::string typed = TypedName(tail); os.IsDirectory(typed)) {
      console.Hint("nachspur: \"" + typed + "\" ist ein Verzeichnis");
    } else if (!typed.empty()) {
      console.Hint("nachspur: Puffer \"" + typed + "\" nicht gefunden");
    }
    ScannerUsage(console);
    return 1;
  }
  console.WriteLine(kProgramVersion);

  HintHomeNotDirectory(os, console, kName, st.Cfg.Path);
  // Held until the run ends: no other program changes or replaces the database meanwhile.
  const auto lock = LockProgramDirectoryAndSweep(os, console, st.Cfg.Path);
  st.db_path = DatabasePath(os, st.Cfg.Path);
  // Created before the buffer is opened, so that a refusal of the reader (too little
  // memory) finds it already made, as the start-up order has it. A buffer that exists but
  // cannot be opened ends the run at its open, with the open's error, before the database
  // is tested.
  if (!exist(os, st.db_path)) {
    CreateDatabaseIfMissing(os, st.db_path);
    HintOlderDatabase(os, console, kName, st.Cfg.Path);
  }
  TFile F(os, console);
  if (!st.Cfg.DoStatistik) {
    const OrExit<bool> opened = F.ResetOrThrow(buffer);
    if (opened.exits()) return opened.exit_code();
  }
  const OrExit<std::int64_t> tested = OpenAndTestDatabase(os, console, st.db_path);
  if (tested.exits()) return tested.exit_code();
  st.AnzahlSaetze = *tested;

  const std::uint64_t free = os.FreeMemory();
  RamCapacityTest(st, free);
  XmsCapacityTest(st, free);
  DBEinlesen(st);
  ReadingThreads threads;
  if (!st.Cfg.DoStatistik) StartReading(st, F, threads);
  st.Message.Create(st.Cfg.XPDir);

  if (st.Cfg.DoStatistik && !Buffered(st.Cfg)) {
    console.WriteLine("- Statistik leider nur bei gepufferter Datenbank (RAM/XMS) m\x94glich!");
    st.Message.Discard();
    return 0;
  }
  TakeLeftOvers(st);

  if (st.Cfg.DoStatistik) {
    finder.Statistik(st.store, st.Cfg, st.findings);
    Deliver(st.Message, st.Cfg, kSubjectStatistik, console);
  } else {
    Scan(st, F, threads, finder);
    if (F.read_bytes_without_cr()) {
      console.Hint("nachspur: " + TypedName(tail) +
                   ": keine CR-LF-Zeilenenden, ZConnect-Puffer enden mit CR LF");
    }
    Deliver(st.Message, st.Cfg, kSubjectScan, console);
  }
  return 0;
}

}  // namespace

int RunScanner(const std::string& command_tail, Platform& os, Console& console,
               ConflictFinder& finder) {
  try {
    ScannerState st(os, console);
    return Run(command_tail, st, finder);
  } catch (const std::bad_alloc&) {
    throw RunError(203, "allocate memory");
  }
}

int RunScanner(const std::string& command_tail, Platform& os, Console& console) {
  return RunScanner(command_tail, os, console, IndexedFinder());
}

}  // namespace nachspur
