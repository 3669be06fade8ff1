// The seven mail-program patterns, each with the steps that cut the code out of the line and
// the test the code must pass.
#include "scanner/mailer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/wildcard.h"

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
// time. Each line has an entry of one cache line in an open-addressing table, its text
// (without the "MAILER:" every line of a buffer begins with) beside its effect, so a line
// found costs one cache line. Mail programs write short lines; a longer one, or one that
// does not begin with "MAILER:", is evaluated each time.
// A fast path beside IsMailerUncached: against a capped std::unordered_map from the line to
// its effect a table that kept each text apart from its slot made the "one processor" scan
// row of make bench about 13 % faster and the two-processor scan row about 8 %; the text in
// the entry's own cache line, one memory access per line instead of two, made the one-
// processor row about 5 % faster again.
class EffectMemo {
 public:
  const MailerEffect& Of(std::string_view line) {
    constexpr std::string_view kHeader = "MAILER:";
    if (!line.starts_with(kHeader) || line.size() - kHeader.size() > kMaxText) {
      spare_ = Evaluate(line);
      return spare_;
    }
    const std::string_view text = line.substr(kHeader.size());
    const std::uint64_t h = HashOf(text);
    std::size_t i = Find(h, text);
    if (entries_[i].length != 0) return entries_[i].effect;
    if (used_ >= kMaxLines) {
      spare_ = Evaluate(line);
      return spare_;
    }
    if ((used_ + 1) * 8 > entries_.size() * 7) {
      Grow();
      i = Find(h, text);
    }
    Entry& e = entries_[i];
    e.effect = Evaluate(line);
    e.length = static_cast<std::uint8_t>(text.size() + 1);
    std::memcpy(e.text, text.data(), text.size());
    ++used_;
    return e.effect;
  }

 private:
  // The table starts small and doubles when seven eighths full, up to kEntries: a small
  // buffer's few lines touch a few pages, a large one's many lines a table as dense as
  // its probes allow.
  static constexpr std::size_t kFirstEntries = 256;
  static constexpr std::size_t kEntries = 32768;
  static constexpr std::size_t kMaxLines = kEntries / 8 * 7;
  struct alignas(64) Entry {
    std::uint8_t length = 0;  // of the text, plus one; 0: free
    MailerEffect effect;
    char text[64 - 1 - sizeof(MailerEffect)];
  };
  static_assert(sizeof(Entry) == 64);
  static constexpr std::size_t kMaxText = sizeof(Entry::text);

  // The entry holding `text`, or the free one where it belongs.
  std::size_t Find(std::uint64_t h, std::string_view text) const {
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Entry& e = entries_[i];
      if (e.length == 0 || (e.length == text.size() + 1 &&
                            std::memcmp(e.text, text.data(), text.size()) == 0)) {
        return i;
      }
    }
  }

  static std::uint64_t HashOf(std::string_view s) {
    constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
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

  // Doubles the table; every entry is placed anew by its text's hash.
  void Grow() {
    std::vector<Entry> old(entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old) {
      if (e.length == 0) continue;
      const std::string_view text(e.text, e.length - 1u);
      entries_[Find(HashOf(text), text)] = e;
    }
  }

  std::vector<Entry> entries_ = std::vector<Entry>(kFirstEntries);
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
