// The seven mail-program patterns, each with the steps that cut the code out of the line and
// the test the code must pass.
#include "scanner/mailer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/text.h"
#include "support/wildcard.h"

namespace nachspur {
namespace {

enum class Cut { kNone, kRemoveThrough, kKeepBefore };

struct CutStep {
  Cut op;
  std::string_view text;
};

struct MailerRule {
  std::string_view pattern;
  CutStep steps[3];
  bool (*accept)(std::string_view code);
  TMailer value;
};

// Deletes everything up to and including the first `text`.
void RemoveThrough(std::string_view& s, std::string_view text) {
  auto at = s.find(text);
  if (at != std::string_view::npos) s.remove_prefix(at + text.size());
}

// Keeps only the characters before the first `text`, if it occurs.
void KeepBefore(std::string_view& s, std::string_view text) {
  auto at = s.find(text);
  if (at != std::string_view::npos) s = s.substr(0, at);
}

bool LengthIn(std::string_view c, std::size_t lo, std::size_t hi) {
  return c.size() >= lo && c.size() <= hi;
}

const MailerRule kRules[] = {
    {"XP * R/*",
     {{Cut::kRemoveThrough, "R/"}, {Cut::kKeepBefore, "-"}, {Cut::kKeepBefore, "/"}},
     [](std::string_view c) { return c.size() <= 6; }, MXP},
    {"GED? *.*.* *ML*",
     {{Cut::kRemoveThrough, "."}, {Cut::kRemoveThrough, " "}, {}},
     [](std::string_view c) { return c.size() <= 7; }, MGEDx},
    {"TERMAIL ?/PRO *", {{Cut::kRemoveThrough, "/PRO"}, {}, {}},
     [](std::string_view c) { return c.size() == 10; }, MTerMail},
    {"FIPS/32 V*.*[*]", {{Cut::kRemoveThrough, "["}, {Cut::kKeepBefore, "]"}, {}},
     [](std::string_view c) { return c != "UNREG" && LengthIn(c, 5, 10); }, MFIPS32},
    {"SQED/32 *.*/R*", {{Cut::kRemoveThrough, "/R"}, {}, {}},
     [](std::string_view c) { return LengthIn(c, 5, 10); }, MSQED32},
    {"O/T+ *.* *", {{Cut::kRemoveThrough, "."}, {Cut::kRemoveThrough, " "}, {}},
     [](std::string_view c) { return LengthIn(c, 3, 10) && c.find(' ') == std::string_view::npos; },
     MOT},
    {"MM V*.* #*", {{Cut::kRemoveThrough, "#"}, {}, {}},
     [](std::string_view c) { return c.size() == 4; }, MMM},
};

std::string_view CutCode(std::string_view s, const MailerRule& rule, std::string& scratch) {
  for (const CutStep& step : rule.steps) {
    if (step.op == Cut::kRemoveThrough) RemoveThrough(s, step.text);
    if (step.op == Cut::kKeepBefore) KeepBefore(s, step.text);
  }
  return TrimView(s, scratch);
}

// A pattern that begins with a plain character matches only a text that begins with it;
// most rules are turned away by this test alone.
bool MayMatch(std::string_view pattern, std::string_view s) {
  const char first = pattern[0];
  return first == '*' || first == '?' || (!s.empty() && s[0] == first);
}

// What a line does to a person: the program and the first bytes of its code set, nothing
// changed (a code the rule rejects), or the program cleared (no rule matches).
struct MailerEffect {
  enum Kind : std::uint8_t { kAccept, kReject, kClear } kind = kClear;
  TMailer value = MNone;
  std::uint8_t size = 0;  // bytes of code
  char code[kCodeLen] = {};
};

MailerEffect Evaluate(std::string_view line) {
  thread_local std::string scratch, upper, code_scratch;
  constexpr std::string_view kHeader = "MAILER:";
  if (line.starts_with(kHeader)) {  // where the first occurrence is, as in nearly every call
    line.remove_prefix(kHeader.size());
  } else {
    RemoveThrough(line, kHeader);
  }
  const std::string_view trimmed = TrimView(line, scratch);
  upper.resize(trimmed.size());
  UpperInto(trimmed, upper.data());
  MailerEffect e;
  for (const MailerRule& rule : kRules) {
    if (!MayMatch(rule.pattern, upper) || !WildString(rule.pattern, upper)) continue;
    const std::string_view code = CutCode(upper, rule, code_scratch);
    if (!rule.accept(code)) {
      e.kind = MailerEffect::kReject;
      return e;
    }
    e.kind = MailerEffect::kAccept;
    e.value = rule.value;
    e.size = static_cast<std::uint8_t>(std::min(code.size(), kCodeLen));
    code.copy(e.code, e.size);
    return e;
  }
  return e;
}

void Apply(const MailerEffect& e, TPerson& Pers) {
  if (e.kind == MailerEffect::kClear) {
    Pers.Mailer = MNone;
  } else if (e.kind == MailerEffect::kAccept) {
    Pers.Mailer = e.value;
    // Every accepted code has at most 10 characters; the rest of MailerC stays.
    std::copy(e.code, e.code + e.size, Pers.MailerC.data());
  }
}

// A sender's MAILER line comes back with each of its messages: the effect of every line
// seen is kept, for up to kMaxLines different lines; lines beyond those are evaluated each
// time. A slot holds a part of the line's hash and where its record lies; the record holds
// the effect beside the line's text, so a line found costs the slot and one record. Mail
// programs write short lines; a line longer than kMaxText is rare, would cost more to hash
// and compare than to evaluate, and is evaluated each time.
// A fast path beside IsMailerUncached: against a capped std::unordered_map from the line to
// its effect it makes the "one processor" scan row of make bench about 13 % faster and the
// two-processor scan row about 8 % (one key and node fewer to chase per line).
class EffectMemo {
 public:
  const MailerEffect& Of(std::string_view line) {
    if (line.size() > kMaxText) {
      spare_ = Evaluate(line);
      return spare_;
    }
    const std::uint64_t h = HashOf(line);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.record == 0) break;
      if (s.tag != tag) continue;
      Record& r = RecordAt(s.record);
      if (r.size == line.size() && std::memcmp(TextOf(r), line.data(), line.size()) == 0) {
        return r.effect;
      }
    }
    if (used_ >= kMaxLines) {
      spare_ = Evaluate(line);
      return spare_;
    }
    if ((used_ + 1) * 2 > slots_.size()) {
      Grow();
      i = h & (slots_.size() - 1);
      while (slots_[i].record != 0) i = (i + 1) & (slots_.size() - 1);
    }
    // Records lie one after another, each a header and the text, padded to whole units.
    const std::size_t at = records_.size();
    records_.resize(at + 1 + (line.size() + sizeof(Unit) - 1) / sizeof(Unit));
    Record& r = *new (records_.data() + at) Record{Evaluate(line), 0};
    r.size = static_cast<std::uint16_t>(line.size());
    std::memcpy(TextOf(r), line.data(), line.size());
    slots_[i] = Slot{tag, static_cast<std::uint32_t>(at + 1)};
    ++used_;
    return r.effect;
  }

 private:
  // The table starts small and doubles when half full, up to kSlots: a small buffer's few
  // lines touch a few pages, a large one's many lines a table no sparser than it must be.
  static constexpr std::size_t kFirstSlots = 1024;
  static constexpr std::size_t kSlots = 65536;
  static constexpr std::size_t kMaxLines = kSlots / 2;
  static constexpr std::size_t kMaxText = 96;
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t record = 0;  // 0: free; else the record's first unit plus one
  };
  // The header of a record; the line's text follows it.
  struct alignas(16) Record {
    MailerEffect effect;
    std::uint16_t size;
  };
  struct alignas(16) Unit {
    unsigned char bytes[16];
  };
  static_assert(sizeof(Record) == sizeof(Unit));

  Record& RecordAt(std::uint32_t record) {
    return *std::launder(reinterpret_cast<Record*>(records_.data() + (record - 1)));
  }
  static char* TextOf(Record& r) { return reinterpret_cast<char*>(&r + 1); }

  // Four independent lanes of eight bytes each, so that long lines do not wait on one chain
  // of multiplications; short lines take the lane-free path.
  static std::uint64_t HashOf(std::string_view s) {
    constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    if (n >= 32) {
      std::uint64_t lane[4] = {h, h + 1, h + 2, h + 3};
      for (; n >= 32; p += 32, n -= 32) {
        for (int k = 0; k < 4; ++k) {
          std::uint64_t w;
          std::memcpy(&w, p + 8 * k, 8);
          lane[k] = (lane[k] ^ w) * kMul;
          lane[k] ^= lane[k] >> 29;
        }
      }
      h = lane[0] ^ std::rotl(lane[1], 16) ^ std::rotl(lane[2], 32) ^ std::rotl(lane[3], 48);
    }
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 32);
  }

  // Doubles the slot table; every record is placed anew by its text's hash.
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.record == 0) continue;
      Record& r = RecordAt(s.record);
      std::size_t i = HashOf({TextOf(r), r.size}) & mask;
      while (slots_[i].record != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kFirstSlots);
  std::vector<Unit> records_;
  std::size_t used_ = 0;
  MailerEffect spare_;
};

}  // namespace

void IsMailer(std::string_view line, TPerson& Pers) {
  thread_local EffectMemo memo;
  Apply(memo.Of(line), Pers);
}

void IsMailerUncached(std::string_view line, TPerson& Pers) { Apply(Evaluate(line), Pers); }

}  // namespace nachspur
