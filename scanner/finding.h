// A finding as a value, and the sinks it is handed to. The scan finds things about one sender
// (Finding); the statistics find groups of records (GroupFinding). finding_lines.h turns
// either into its lines; each output (the console, the report body) is a FindingSink.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "persondata/person.h"

namespace nachspur {

// What the scan found about a sender it registers.
enum class FindingKind {
  kSameAddress,  // another name at the sender's address
  kSameCode,     // another person with the sender's mail program and code
  kKnownFake,    // the sender's code matches a FAKE statement
};

// One finding of the scan. It refers to the persons it names, so that it lives only for the
// hand-over to the sinks.
struct Finding {
  FindingKind kind;
  const TPerson& sender;
  // kSameAddress: the record at the sender's address under another name.
  const TPerson* partner = nullptr;
  // kSameCode: the records that hold the code already, in store order (read from a cache
  // only; empty in file mode).
  std::vector<TPerson> holders = {};
  // kSameCode: the code matches a FAKE statement as well, so that the line says so.
  bool fake = false;
};

// A finding of the statistics: a group of records, its first member and the later ones that
// are its partners, in store order (held by the finder, which reuses its room group after
// group).
struct GroupFinding {
  enum class Kind {
    kSameAddress,  // the partners have other names at the head's address
    kSharedCode,   // the partners hold the head's mail program and code at other addresses
  };
  Kind kind;
  const TPerson& head;
  std::span<const TPerson> partners;
  // kSharedCode: the head's code matches a FAKE statement.
  bool fake = false;
};

class FindingText;

// An output of findings. Each finding comes with its lines (FindingText), made once for all
// outputs. The scan hands each finding of a sender over before it stores the sender, and
// then brings the sinks' held-back findings and the store into one step: WriteThrough, the
// store, and TakeBack where the store failed.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual void Add(const Finding& f, const FindingText& text) = 0;
  virtual void Add(const GroupFinding& g, const FindingText& text) = 0;
  // Writes what this sink holds back of the sender's findings; a failing write leaves none of
  // them written and throws. A sink that shows each finding as it comes (the console) holds
  // nothing back, so doing nothing is right for it.
  virtual void WriteThrough() {}
  // Takes back what the last WriteThrough wrote: the sender it was about was not stored.
  // Nothing to take back for a sink that holds nothing back.
  virtual void TakeBack() {}
};

// The outputs of a run, in the order they are registered: each finding goes to each of them,
// with its lines.
class FindingSinks {
 public:
  FindingSinks();
  ~FindingSinks();
  FindingSinks(const FindingSinks&) = delete;
  FindingSinks& operator=(const FindingSinks&) = delete;

  void Register(FindingSink& sink) { sinks_.push_back(&sink); }
  // A sink that the list keeps for the run.
  void Register(std::unique_ptr<FindingSink> sink) {
    owned_.push_back(std::move(sink));
    Register(*owned_.back());
  }

  void Add(const Finding& f);
  void Add(const GroupFinding& g);
  // Where one sink's write fails, the sinks written before it take theirs back, so that the
  // failure leaves the sender's findings in none of them.
  void WriteThrough();
  void TakeBack() {
    for (FindingSink* s : sinks_) s->TakeBack();
  }

 private:
  std::vector<FindingSink*> sinks_;
  std::vector<std::unique_ptr<FindingSink>> owned_;
  std::unique_ptr<FindingText> text_;  // the lines of the finding at hand, its room reused
};

}  // namespace nachspur
