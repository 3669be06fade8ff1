// The senders of a message buffer, in the order the scan registers them: an "ABS:" line
// starts a new sender and completes the one before, a "MAILER:" line describes the sender
// seen last. Read in the scanning thread, or split from the buffer's lines by a thread of
// its own while the scanning thread registers the senders already found.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

#include "persondata/config.h"
#include "persondata/person.h"

#include "scanner/mailer.h"
#include "scanner/sender_memo.h"

namespace nachspur {

class TFile;

// Reads the senders from the lines of `f`.
class SenderReader {
 public:
  // `start` is the sender state before the first line (a "MAILER:" line before any "ABS:"
  // line changes it, though it is never registered). `muster`: the configuration's MUSTER
  // patterns. `memo_warm_up`: the lines of each kind its memos read without keeping them.
  SenderReader(TFile& f, const TPerson& start, const std::vector<TMusterList>& muster,
               std::uint64_t memo_warm_up = 0);

  // The next sender to register, valid until the next call; nullptr after the last one.
  const TPerson* Next();

  // After the end: the "ABS:" lines read, and the sender state after the last line.
  std::int64_t messages() const { return messages_; }
  const TPerson& last() const { return absender_; }
  bool recognized() const { return recognized_; }

 private:
  TFile& f_;
  MailerMemo mailer_;  // this buffer's MAILER lines, recognised with this run's patterns
  SenderMemo senders_;  // this buffer's ABS: line texts, read
  TPerson absender_;
  bool recognized_ = false;  // absender_ is a valid sender, to be registered
  bool done_ = false;
  std::int64_t messages_ = 0;
  TPerson sender_;  // the one Next gave last
};

// The same senders as SenderReader gives for the same buffer, read by a thread of the
// reader's own while the calling thread registers the senders found before. From the start
// to the end of this object the buffer's reader `f` belongs to that thread: it reads the
// buffer and splits its lines, and the calling thread meanwhile does every other file
// operation. A read error reaches the calling thread after the senders read before it, as
// it would if the calling thread had read the buffer itself.
class ParallelSenderReader {
 public:
  // Starts the reading thread through `os`; std::system_error when none can be started.
  ParallelSenderReader(Platform& os, TFile& f, const TPerson& start,
                       const std::vector<TMusterList>& muster);
  // Stops the reading thread wherever it is.
  ~ParallelSenderReader();
  ParallelSenderReader(const ParallelSenderReader&) = delete;
  ParallelSenderReader& operator=(const ParallelSenderReader&) = delete;

  // As SenderReader::Next; an error of the reading thread is thrown here, in its place.
  const TPerson* Next();

  std::int64_t messages() const { return current_.messages; }
  const TPerson& last() const { return current_.last; }
  bool recognized() const { return current_.recognized; }

  // Senders handed over at a time, and batches the reading thread may be ahead. While the
  // calling thread waits for senders, a batch goes as soon as it holds kWaitedBatchSize: the
  // registration then follows the reading closely, and the senders left to register after the
  // last line are few ("2 MB buffer ... vs grep -c" in `make bench`).
  static constexpr std::size_t kBatchSize = 512;
  static constexpr std::size_t kWaitedBatchSize = 64;
  static constexpr std::size_t kBatchesAhead = 8;

 private:
  struct Cancelled {};
  // Senders in the order read; the last batch also carries the end state.
  struct Batch {
    std::vector<TPerson> senders;
    bool end = false;
    std::exception_ptr error;
    std::int64_t messages = 0;
    TPerson last;
    bool recognized = false;
  };

  void Read();
  // Reading thread: queues `b`, waiting while the calling thread is far enough behind.
  void Post(Batch&& b);

  TFile& f_;
  const TPerson start_;
  const std::vector<TMusterList> muster_;  // the reading thread's own copy
  const std::uint64_t memo_warm_up_;
  Batch current_;  // the batch Next is handing out
  std::size_t next_ = 0;

  std::mutex m_;
  std::condition_variable to_reader_, to_caller_;
  std::deque<Batch> batches_;
  std::vector<std::vector<TPerson>> spare_;  // emptied batches, for their storage
  bool cancel_ = false;
  // The calling thread waits for a batch: set and cleared under the lock, read without it.
  std::atomic<bool> caller_waits_{false};
  std::unique_ptr<Thread> reader_;
};

}  // namespace nachspur
