// The delivery: the message and the output file, each a target with write, commit and undo.
#include "scanner/delivery.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/console.h"
#include "base/run_error.h"

#include "persondata/config.h"

namespace nachspur {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The message is wanted with NACHRICHT, the output file with DATEIOUT.
bool WantsMessage(const ScannerConfig& cfg) { return cfg.Mail; }
bool WantsOutputFile(const ScannerConfig& cfg) { return !cfg.FOutput.empty(); }

// The files are read through the descriptors that hold their locks.
void CopySequence(const std::vector<SequencePart>& parts, File& to) {
  std::string buf(65536, '\0');
  for (const SequencePart& p : parts) {
    p.file->Seek(0);
    for (std::uint64_t left = p.size; left > 0;) {
      const std::size_t n = p.file->Read(buf.data(), std::min<std::uint64_t>(left, buf.size()));
      if (n == 0) throw RunError(100, "read " + p.file->path());
      to.Write(buf.data(), n);
      left -= n;
    }
    if (!p.end.empty()) to.Write(p.end.data(), p.end.size());
  }
}

// The message, where the sequence holds at least 10 bytes: written under a work name that
// the point software does not import, with the sequence copied byte for byte so that it
// holds exactly the LEN: bytes, flushed, and kept open (and locked) until it is renamed to
// <NAME>.ZER, or another name where that is taken: a message is never replaced.
class MessageTarget : public DeliveryTarget {
 public:
  MessageTarget(Platform& os, ReportBody& body, const ScannerConfig& cfg,
                std::string_view subject)
      : os_(os), files_(body.files()), base_(body.base()), cfg_(cfg), subject_(subject) {}

  void Write(const std::vector<SequencePart>& parts, std::uint64_t size) override {
    if (size < 10) return;
    std::string base = base_;
    file_ = files_.CreateLocked(base).file;
    std::string head = ZERHeader(cfg_.Brett, subject_, os_.Today(), files_.NewMessageId());
    head.append(std::to_string(size)).append(kCrLf).append(kCrLf);
    file_->Write(head.data(), head.size());
    CopySequence(parts, *file_);
    file_->Sync();
  }

  void Commit() override {
    if (!file_) return;
    std::string target = files_.PathFor(base_, ".ZER");
    while (!file_->RenameNew(target)) target = files_.PathFor(files_.NewBase(), ".ZER");
    path_ = target;
    file_->Close();
  }

  // A message in place stays; a work file goes.
  void Undo() override {
    if (file_ && path_.empty()) DropUnfinished(*file_);
  }

  const std::string& path() const { return path_; }

 private:
  Platform& os_;
  AutoexecFiles& files_;
  const std::string& base_;
  const ScannerConfig& cfg_;
  std::string_view subject_;
  std::unique_ptr<File> file_;
  std::string path_;  // where the message was placed
};

// The output file, replaced, or with DATEIAPPEND appended at the end found under the file's
// lock: runs of other program directories that share the output file (through the
// configuration in the point directory) write it in turn, each its whole sequence. An append
// that fails, or that a terminating signal ends before the message is in place, is cut back
// to that end, so that the next run's delivery does not follow a part of the same sequence
// and what another run appended before stays; the signal's clean-up cuts back while the lock
// is still held. A FIFO or a device is written where it stands; where the file system cannot
// lock, the end is the one found at the open.
class OutputTarget : public DeliveryTarget {
 public:
  OutputTarget(Platform& os, const ScannerConfig& cfg, Console& console)
      : os_(os), cfg_(cfg), console_(console) {}

  void Write(const std::vector<SequencePart>& parts, std::uint64_t) override {
    file_ = OpenLocked(cfg_.FOutput);
    File& f = *file_;
    if (f.IsRegular()) {
      const std::uint64_t end = f.Size();
      if (cfg_.FAppend) {
        before_ = end;
        f.Seek(end);
        f.CutBackOnSignal(end);
      } else {
        if (end > 0) f.Truncate(0);
        f.Seek(0);
      }
    }
    CopySequence(parts, f);
  }

  // The lock goes with the close; from the commit on the append is never cut back.
  void Commit() override {
    if (!file_) return;
    if (std::exchange(before_, std::nullopt)) file_->CutBackOnSignal(std::nullopt);
    file_->Close();
  }

  // Cuts an append back to the file's length before it.
  void Undo() override {
    if (!file_ || !before_) return;
    try {
      file_->Truncate(*before_);
    } catch (const RunError&) {
    }
  }

 private:
  // The output file, open and, where it is a file on a disk, locked. Where another run holds
  // the lock this one says so once and waits; where the name leads to another file once the
  // lock is had (the file was replaced meanwhile), that one is opened.
  std::unique_ptr<File> OpenLocked(const std::string& path) {
    for (bool said = false;;) {
      std::unique_ptr<File> f = os_.OpenOutput(path);
      if (!f->IsRegular()) return f;
      FileLock lock = f->TryLockExclusive();
      if (lock == FileLock::kBusy) {
        if (!said) {
          console_.WriteLine(
              "- Ausgabedatei wird gerade von einem anderen Programm benutzt, warte ...");
          console_.Flush();
          said = true;
        }
        lock = f->WaitLockExclusive();
      }
      if (lock != FileLock::kBusy) return f;
    }
  }

  Platform& os_;
  const ScannerConfig& cfg_;
  Console& console_;
  std::unique_ptr<File> file_;
  std::optional<std::uint64_t> before_;  // the length an append is cut back to
};

// On the way out of a delivery, undoes every target that is not committed by then, the last
// written first: the one whose write or commit failed and those not come to.
class UndoUncommitted {
 public:
  UndoUncommitted(const std::vector<DeliveryTarget*>& targets, const std::size_t& committed)
      : targets_(targets), committed_(committed) {}
  ~UndoUncommitted() {
    for (std::size_t k = targets_.size(); k > committed_; --k) targets_[k - 1]->Undo();
  }
  UndoUncommitted(const UndoUncommitted&) = delete;
  UndoUncommitted& operator=(const UndoUncommitted&) = delete;

 private:
  const std::vector<DeliveryTarget*>& targets_;
  const std::size_t& committed_;
};

}  // namespace

std::string ZERHeader(std::string_view brett, std::string_view subject, LocalDate date,
                      std::string_view mid_suffix) {
  std::string h;
  auto line = [&h](std::string_view a, std::string_view b = {}) {
    h.append(a).append(b).append(kCrLf);
  };
  line("EMP: /", brett);
  line("BET: ", subject);
  line("ABS: Nachspur@0:0/0.0");
  line("EDA: ", ZERO(date.year, 4) + ZERO(date.month, 2) + ZERO(date.day, 2) + "000000W+0");
  line("MID: ", std::string(kMessageIdBase) + " " + std::string(mid_suffix));
  line("ROT:");
  line("MAILER: ", kProgramVersion);
  line("Antwort-An: ", kReplyAddress);
  h += "LEN:";
  return h;
}

bool HasOutput(const ScannerConfig& cfg) { return WantsMessage(cfg) || WantsOutputFile(cfg); }

// The order of the delivery:
//  1. the message is written whole under its work name, before the output file is touched,
//     so that a message that cannot be written never has the output file get the same
//     left-overs again at every later run;
//  2. the output file receives the sequence under its own lock;
//  3. the message is renamed to <NAME>.ZER and the output file's lock let go;
//  4. the left-overs are removed, then the body.
// Steps 3 and 4 are one step for a terminating signal: before it, the signal cuts the output
// file back and the bodies stay for the next run; after it, they are gone. Between the two
// it would leave the findings delivered and still in a body. A failing write or commit
// undoes every target not committed yet and leaves the left-overs and the body for the next
// run.
std::string Deliver(ReportBody& body, const ScannerConfig& cfg, std::string_view subject,
                    Console& console) {
  Platform& os = body.platform();
  body.WriteThrough();
  const std::vector<SequencePart> parts = body.Sequence();
  std::uint64_t size = 0;
  for (const SequencePart& p : parts) size += p.size + p.end.size();

  std::optional<MessageTarget> message;
  std::optional<OutputTarget> output;
  std::vector<DeliveryTarget*> targets;
  if (WantsMessage(cfg)) targets.push_back(&message.emplace(os, body, cfg, subject));
  if (WantsOutputFile(cfg)) targets.push_back(&output.emplace(os, cfg, console));

  std::optional<SignalStep> step;  // declared first, so that an undo in it happens inside it
  std::size_t committed = 0;
  const UndoUncommitted undo(targets, committed);
  for (DeliveryTarget* t : targets) t->Write(parts, size);
  step.emplace(os);
  for (; committed < targets.size(); ++committed) targets[committed]->Commit();
  body.RemoveDelivered();
  return message ? message->path() : std::string();
}

}  // namespace nachspur
