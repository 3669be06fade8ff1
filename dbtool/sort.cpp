// The database sort. Reading: the records go into a run buffer of 400; each full buffer is
// sorted stably and appended to "Dest.TM2" as one run. Merging: groups of runs are merged,
// the earlier run winning ties, until one group is left, which is merged behind the version
// record into the other work file ("Dest.TMP" unless the runs ended there). A database of at
// most 400 records goes straight into "Dest.TMP".
// The result is the stable sort of the database, record for record the same as merging
// every run into the whole file sorted so far. The command SORT <kind> runs it on the
// program's database.
#include "dbtool/sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/files.h"
#include "platform/platform.h"

#include "common/paths.h"

#include "persondata/database.h"
#include "persondata/record_stream.h"
#include "persondata/replacement.h"

#include "dbtool/commands.h"

namespace nachspur {
namespace {

constexpr int kCounterColumn = 23;  // just behind "- Datensätze gelesen: "
constexpr std::uint64_t kCounterStep = 100;

template <std::size_t N>
bool BytesLess(const std::array<char, N>& x, const std::array<char, N>& y) {
  return std::memcmp(x.data(), y.data(), N) < 0;  // memcmp compares unsigned bytes
}

bool AdresseLess(const TAdresse& x, const TAdresse& y) {
  return std::tie(x.net, x.zone, x.box, x.point) < std::tie(y.net, y.zone, y.box, y.point);
}

const char* KeyWord(TSortTyp typ) {
  switch (typ) {
    case SName: return "Name";
    case SAdresse: return "Adresse";
    case SMailer: return "SMailer";
    case SNone: break;
  }
  return "";
}

class Sorter {
 public:
  Sorter(Platform& os, Console& console, const std::string& dir, const std::string& db,
         TSortTyp typ, const SortTuning& tuning)
      : os_(os),
        console_(console),
        db_(db),
        target_(FindCaseBlind(os, dir, kSortTarget)),
        source_(FindCaseBlind(os, dir, kSortSource)),
        typ_(typ),
        fan_in_(std::clamp<std::size_t>(tuning.fan_in, 2, kRunRecords)) {}
  ~Sorter();
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;

  OrExit<bool> Run();
  // Leaves the sorted file in place of replacing the database with it.
  void KeepDatabase() { replace_ = false; }
  // The sorted file: "Dest.TMP", or "Dest.TM2" where the last merge left the runs in
  // "Dest.TMP" (a work file is never renamed: a renamed file is no longer a work file).
  const std::string& sorted() const { return sorted_; }

 private:
  bool Before(const TPerson& x, const TPerson& y) const { return SortsBefore(x, y, typ_); }
  void ReadDatabase(File& database);
  void WriteRun();
  void SortBuffer();
  std::unique_ptr<File> CreateFresh(const std::string& path);
  void RemoveRuns(const std::string& path);
  void ReduceRuns();
  void MergeRange(File& src, std::uint64_t first, std::uint64_t run_len, std::uint64_t end,
                  RecordWriter& out);

  Platform& os_;
  Console& console_;
  const std::string db_;
  const std::string target_;  // "Dest.TMP": the sorted database
  const std::string source_;  // "Dest.TM2": the runs
  std::string runs_path_;     // the work file that holds the runs
  std::vector<std::string> run_files_;  // the run files made and not removed yet
  std::string sorted_;        // the work file the sorted database is written to
  const TSortTyp typ_;
  const std::size_t fan_in_;
  bool replace_ = true;

  std::vector<TPerson> data_;    // the run buffer
  std::unique_ptr<File> runs_;   // open on source_ once the first run is written
  std::uint64_t run_count_ = 0;  // runs written to runs_ while reading
  std::uint64_t run_len_ = kRunRecords;  // records per run in runs_ (the last may be shorter)
  std::uint64_t records_ = 0;    // persons read from the database
};

OrExit<bool> Sorter::Run() {
  if (os_.FreeMemory() < kRunBufferBytes) {
    console_.WriteLine("Nicht gen\x81gend Speicher f\x81r Sortieroperation frei");
    return Exit{0};
  }
  console_.WriteLine(std::string("- Sortiere Datenbank nach ") + KeyWord(typ_));
  MemoryCharge charge(os_, kRunBufferBytes);
  data_.reserve(kRunRecords);
  // The runs hold the database's records as well: they are as private as its work file.
  CreateModeScope private_files(os_, PrivateWorkFileMode(os_.OwnershipOf(db_)));
  auto database = os_.Open(db_, OpenMode::kRead);
  console_.Write("- Datens\x84tze gelesen: ");
  ReadDatabase(*database);

  if (run_count_ > 0) ReduceRuns();
  sorted_ = runs_ && runs_path_ == target_ ? source_ : target_;
  DatabaseReplacement out(os_, db_, sorted_);
  out.WriteVersionRecord();
  RecordWriter writer(out.file());
  if (runs_) {
    MergeRange(*runs_, 0, run_len_, records_, writer);
    runs_->Close();
    RemoveRuns(runs_path_);
  } else {
    SortBuffer();
    for (const TPerson& p : data_) writer.Put(p);
  }
  writer.Flush();
  const std::uint64_t sorted_records = WholeRecords(out.file().Size());
  // Measured now, not after reading: a record appended to the database while the sort ran
  // must not be lost by the replacement.
  const std::uint64_t db_records = WholeRecords(database->Size());
  database->Close();

  if (sorted_records != db_records) {
    console_.WriteLine("Fehler beim Sortieren - Wahrscheinlich Plattenfehler (z.B. Platte voll)");
    out.Abandon();
    return false;
  }
  if (replace_) {
    out.CommitKeepingBackup();
  } else {
    out.Keep();
  }
  console_.WriteLine("- Datenbank sortiert!");
  return true;
}

// Reads every person record after the version record. On a terminal the counter rewrites
// itself at every hundred; elsewhere only the total is printed.
void Sorter::ReadDatabase(File& database) {
  ReadRecord(database, 0);  // the version record; the sorted file gets DBVersionstext
  const bool terminal = console_.IsTerminal();
  RecordReader in(database, RecordOffset(1));
  TPerson p;
  while (in.Next(p)) {
    if (terminal && records_ % kCounterStep == 0) {
      console_.GotoColumn(kCounterColumn);
      console_.Write(std::to_string(records_));
    }
    if (data_.size() == kRunRecords) WriteRun();
    data_.push_back(p);
    ++records_;
  }
  if (terminal) console_.GotoColumn(kCounterColumn);
  console_.WriteLine(std::to_string(records_));
}

void Sorter::SortBuffer() {
  std::stable_sort(data_.begin(), data_.end(),
                   [this](const TPerson& x, const TPerson& y) { return Before(x, y); });
}

void Sorter::WriteRun() {
  if (!runs_) {
    runs_ = CreateFresh(source_);
    runs_path_ = source_;
  }
  SortBuffer();
  RecordWriter w(*runs_);
  for (const TPerson& p : data_) w.Put(p);
  w.Flush();
  data_.clear();
  ++run_count_;
}

// An error that ends the sort (a full disk, a file size limit) takes the run files with it:
// their records are the database's, and the error that led here is the one reported.
Sorter::~Sorter() {
  runs_.reset();
  for (const std::string& path : run_files_) {
    try {
      os_.Remove(path);
    } catch (const RunError&) {
    }
  }
}

std::unique_ptr<File> Sorter::CreateFresh(const std::string& path) {
  auto f = CreateFreshWorkFile(os_, path);
  run_files_.push_back(path);
  return f;
}

void Sorter::RemoveRuns(const std::string& path) {
  os_.Remove(path);
  std::erase(run_files_, path);
}

// Merges groups of fan_in runs into longer runs, switching between the two work files,
// until at most fan_in runs are left.
void Sorter::ReduceRuns() {
  if (!data_.empty()) WriteRun();
  data_ = {};  // the merge reads the runs through buffers of the same total size
  std::string src_path = source_;
  std::string other = target_;
  std::uint64_t runs = run_count_;
  while (runs > fan_in_) {
    auto dst = CreateFresh(other);
    RecordWriter w(*dst);
    const std::uint64_t group = run_len_ * fan_in_;
    for (std::uint64_t first = 0; first < records_; first += group) {
      MergeRange(*runs_, first, run_len_, std::min(records_, first + group), w);
    }
    w.Flush();
    runs_->Close();
    RemoveRuns(src_path);
    runs_ = std::move(dst);
    std::swap(src_path, other);
    run_len_ = group;
    runs = (runs + fan_in_ - 1) / fan_in_;
  }
  runs_path_ = src_path;
}

// Merges the runs of `run_len` records that make up records [first, end) of `src`. On equal
// keys the record of the earlier run, which came earlier from the database, goes first.
void Sorter::MergeRange(File& src, std::uint64_t first, std::uint64_t run_len,
                        std::uint64_t end, RecordWriter& out) {
  const std::size_t block = std::max<std::size_t>(1, kRunRecords / fan_in_);
  std::vector<RecordReader> cursors;
  std::vector<TPerson> heads;
  for (std::uint64_t r = first; r < end; r += run_len) {
    cursors.emplace_back(src, RecordOffset(r), std::min(run_len, end - r), block);
    heads.emplace_back();
    if (!cursors.back().Next(heads.back())) throw RunError(100, "read " + src.path());
  }
  while (!cursors.empty()) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < cursors.size(); ++i) {
      if (Before(heads[i], heads[best])) best = i;
    }
    out.Put(heads[best]);
    if (!cursors[best].Next(heads[best])) {
      cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(best));
      heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
}

}  // namespace

bool SortsBefore(const TPerson& x, const TPerson& y, TSortTyp typ) {
  switch (typ) {
    case SName:
      return BytesLess(x.Name, y.Name);
    case SAdresse:
      return AdresseLess(x.Adresse, y.Adresse);
    case SMailer:
      if (y.Mailer == MNone) return x.Mailer != MNone;
      if (y.Mailer == x.Mailer) return BytesLess(x.MailerC, y.MailerC);
      if (x.Mailer == MNone) return false;
      return x.Mailer < y.Mailer;
    case SNone:
      break;
  }
  return false;
}

OrExit<bool> SortDB(Platform& os, Console& console, const std::string& dir,
                    const std::string& db, TSortTyp typ, const SortTuning& tuning) {
  return Sorter(os, console, dir, db, typ, tuning).Run();
}

OrExit<std::string> SortDBToFile(Platform& os, Console& console, const std::string& dir,
                                 const std::string& db, TSortTyp typ,
                                 const SortTuning& tuning) {
  Sorter sorter(os, console, dir, db, typ, tuning);
  sorter.KeepDatabase();
  const OrExit<bool> sorted = sorter.Run();
  if (sorted.exits()) return Exit{sorted.exit_code()};
  return *sorted ? sorter.sorted() : std::string();
}

// The kind is one of the three words exactly; any other is refused with exit code 0.
int Sort(const CommandCall& call) {
  const std::string_view kind = call.argument;
  const TSortTyp typ = kind == "NAME"      ? SName
                       : kind == "MAILER"  ? SMailer
                       : kind == "ADRESSE" ? SAdresse
                                           : SNone;
  if (typ == SNone) {
    call.console.WriteLine("Fehler im Aufruf-Parameter: Unbekannte Sortierart " +
                           std::string(kind));
    return 0;
  }
  const OrExit<bool> sorted =
      SortDB(call.os, call.console, DirectoryOf(call.tool.db), call.tool.db, typ);
  return sorted.exits() ? sorted.exit_code() : 0;
}

}  // namespace nachspur
