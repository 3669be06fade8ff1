// The senders of a message buffer, read in the scanning thread or split by a thread of their
// own.
#include "scanner/sender_stream.h"

#include <optional>
#include <utility>

#include "persondata/address.h"

#include "scanner/header_keys.h"
#include "scanner/mailer.h"
#include "scanner/tfile.h"

namespace nachspur {

// Turns header lines into finished senders, either directly or on a second thread. A sender is
// finished only when the next "ABS:" line or the end of the buffer arrives, because "MAILER:"
// lines in between still change it; absender_ holds the growing one and sender_ the finished copy.
// The parallel reader runs a SenderReader on its thread and passes batches through the bounded
// queue batches_, guarded by m_, while emptied vectors travel back through spare_. Its end state
// arrives with the last batch, so it is to be read only after Next has returned nullptr.
SenderReader::SenderReader(TFile& f, const TPerson& start,
                           const std::vector<TMusterList>& muster, std::uint64_t memo_warm_up)
    : f_(f), mailer_(muster, memo_warm_up), senders_(memo_warm_up), absender_(start) {}

const TPerson* SenderReader::Next() {
  std::string_view line;
  while (!done_) {
    // A line is examined only when the reader delivered one: the call after the last line
    // of a file of whole 32768-byte blocks delivers nothing.
    if (f_.eof() || !f_.ReadLineStartingWith(line, kSenderKey, kMailerKey)) {
      done_ = true;
      if (!recognized_) return nullptr;
      sender_ = absender_;
      return &sender_;
    }
    if (line.starts_with(kSenderKey)) {
      const bool complete = recognized_;
      // Copied before Parse works on absender_ for the new line; later "MAILER:" lines then leave
      // the sender handed out unchanged.
      if (complete) sender_ = absender_;
      ++messages_;
      recognized_ = senders_.Parse(line.substr(kSenderKey.size()), absender_);
      if (complete) return &sender_;
    } else {
      mailer_.IsMailer(line, absender_);
    }
  }
  return nullptr;
}

ParallelSenderReader::ParallelSenderReader(Platform& os, TFile& f, const TPerson& start,
                                           const std::vector<TMusterList>& muster)
    : f_(f), start_(start), muster_(muster), memo_warm_up_(os.MemoWarmUp()) {
  // Started last, when the members Read uses are all initialised.
  reader_ = os.StartThread([this] { Read(); });
}

ParallelSenderReader::~ParallelSenderReader() {
  {
    std::lock_guard lock(m_);
    // Set under the lock, so that Post cannot miss it between testing its condition and going to
    // sleep.
    cancel_ = true;
  }
  to_reader_.notify_all();
  reader_->Join();
}

void ParallelSenderReader::Read() {
  Batch b;
  b.senders.reserve(kBatchSize);
  // Ends after the last batch is posted: the end of its memos is no part of the wait for it.
  std::optional<SenderReader> reading;
  try {
    SenderReader& reader = reading.emplace(f_, start_, muster_, memo_warm_up_);
    while (const TPerson* s = reader.Next()) {
      b.senders.push_back(*s);
      // With 64 to 511 senders the batch goes only if the caller waits. A stale flag merely delays
      // it, as the senders themselves pass under m_.
      if (b.senders.size() < kBatchSize &&
          (b.senders.size() < kWaitedBatchSize || !caller_waits_.load(std::memory_order_relaxed))) {
        continue;
      }
      Post(std::move(b));
      b = Batch{};
      std::lock_guard lock(m_);
      if (!spare_.empty()) {
        b.senders = std::move(spare_.back());
        spare_.pop_back();
      } else {
        b.senders.reserve(kBatchSize);
      }
    }
    b.messages = reader.messages();
    b.last = reader.last();
    b.recognized = reader.recognized();
  } catch (const Cancelled&) {
    return;
  } catch (...) {
    // b still holds the senders read before the error, so Next gives those first.
    b.error = std::current_exception();
  }
  b.end = true;
  try {
    Post(std::move(b));
  } catch (const Cancelled&) {
  }
}

void ParallelSenderReader::Post(Batch&& b) {
  {
    std::unique_lock lock(m_);
    to_reader_.wait(lock, [this] { return cancel_ || batches_.size() < kBatchesAhead; });
    if (cancel_) throw Cancelled{};
    batches_.push_back(std::move(b));
  }
  to_caller_.notify_one();
}

const TPerson* ParallelSenderReader::Next() {
  // A loop, since a batch may be empty: 512 senders make one full batch and an end batch without
  // any.
  while (next_ == current_.senders.size()) {
    if (current_.end) {
      // Cleared as it is thrown, so a further call returns nullptr.
      if (current_.error) std::rethrow_exception(std::exchange(current_.error, nullptr));
      return nullptr;
    }
    {
      std::unique_lock lock(m_);
      // Clearing keeps the capacity for the reading thread to fill again.
      current_.senders.clear();
      spare_.push_back(std::move(current_.senders));
      if (batches_.empty()) {
        caller_waits_.store(true, std::memory_order_relaxed);
        to_caller_.wait(lock, [this] { return !batches_.empty(); });
        caller_waits_.store(false, std::memory_order_relaxed);
      }
      current_ = std::move(batches_.front());
      batches_.pop_front();
    }
    to_reader_.notify_one();
    next_ = 0;
  }
  return &current_.senders[next_++];
}

}  // namespace nachspur
