// The mail programs' patterns, each with the steps that cut the code out of the line and
// the test the code must pass, and the configuration's MUSTER patterns behind them, which
// borrow the steps and the test of their program's row.
#include "scanner/mailer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/wildcard.h"

#include "scanner/header_keys.h"
#include "scanner/memo_text.h"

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

// Deletes everything up to and including the first `text`; false when it does not occur.
bool RemoveThrough(std::string_view& s, std::string_view text) {
  auto at = s.find(text);
  if (at == std::string_view::npos) return false;
  s.remove_prefix(at + text.size());
  return true;
}

// Keeps only the characters before the first `text`, if it occurs.
void KeepBefore(std::string_view& s, std::string_view text) {
  auto at = s.find(text);
  if (at != std::string_view::npos) s = s.substr(0, at);
}

bool LengthIn(std::string_view c, std::size_t lo, std::size_t hi) {
  return c.size() >= lo && c.size() <= hi;
}

// In the order they are tested; the row of program n is kRules[n - 1].
constexpr MailerRule kRules[] = {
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
static_assert(std::size(kRules) == kMailPrograms, "one rule for every mail program");
static_assert([] {
  for (std::size_t n = 1; n <= std::size(kRules); ++n) {
    if (kRules[n - 1].value != n) return false;
  }
  return true;
}(), "the row of program n is kRules[n - 1]");

// Cuts the code out of `s` with the rule's steps into `code`. A line that matches a built-in
// pattern holds every text its remove steps look for; a MUSTER pattern need not, and with
// `strict` a remove step whose text does not occur rejects the code (false), so that such a
// pattern never takes the whole line for a code.
// The steps keep a piece of `s`, so where `s` holds no pair to collapse (`collapsed`), the
// code's TRIM only strips.
bool CutCode(std::string_view s, const MailerRule& rule, bool strict, bool collapsed,
             std::string& scratch, std::string_view& code) {
  for (const CutStep& step : rule.steps) {
    if (step.op == Cut::kRemoveThrough && !RemoveThrough(s, step.text) && strict) return false;
    if (step.op == Cut::kKeepBefore) KeepBefore(s, step.text);
  }
  code = collapsed ? StripView(s) : TrimView(s, scratch);
  return true;
}

// A pattern that begins with a plain character matches only a text that begins with it.
// Every built-in pattern begins with a plain character of its own, so of the rows tested in
// order the only one that can match a text is the one its first character names.
constexpr std::array<std::uint8_t, 256> MakeRuleByFirst() {
  std::array<std::uint8_t, 256> by_first{};
  for (std::size_t n = 0; n < std::size(kRules); ++n) {
    by_first[static_cast<unsigned char>(kRules[n].pattern[0])] = static_cast<std::uint8_t>(n + 1);
  }
  return by_first;
}
constexpr std::array<std::uint8_t, 256> kRuleByFirst = MakeRuleByFirst();  // row + 1, or 0
static_assert([] {
  for (std::size_t n = 0; n < std::size(kRules); ++n) {
    const char first = kRules[n].pattern[0];
    if (first == '*' || first == '?') return false;
    if (kRuleByFirst[static_cast<unsigned char>(first)] != n + 1) return false;
  }
  return true;
}(), "every built-in pattern begins with a plain character no other one begins with");

// The only built-in row that can match `s`, or nullptr.
const MailerRule* CandidateRule(std::string_view s) {
  if (s.empty()) return nullptr;
  const std::uint8_t row = kRuleByFirst[static_cast<unsigned char>(s[0])];
  return row == 0 ? nullptr : &kRules[row - 1];
}

// True when the pattern of `rule` matches `s`, by the row's pattern split beforehand.
bool RuleMatches(const MailerRule& rule, std::string_view s) {
  static const std::array<WildPattern, std::size(kRules)> patterns = [] {
    return [&]<std::size_t... n>(std::index_sequence<n...>) {
      return std::array<WildPattern, sizeof...(n)>{WildPattern(kRules[n].pattern)...};
    }(std::make_index_sequence<std::size(kRules)>());
  }();
  return patterns[static_cast<std::size_t>(&rule - kRules)].Matches(s);
}

// What a line does to a person: the program and the first bytes of its code set, nothing
// changed (a code the rule rejects), or the program cleared (no rule matches).
struct MailerEffect {
  enum Kind : std::uint8_t { kAccept, kReject, kClear } kind = kClear;
  TMailer value = MNone;
  std::uint8_t size = 0;  // bytes of code
  char code[kCodeLen] = {};
};

// A MUSTER entry left unused by a faulty statement matches nothing.
bool InUse(const TMusterList& m) {
  return m.Typ >= MXP && m.Typ <= kMailPrograms && !m.Muster.empty();
}

// The effect of `rule` on the prepared text `s` that its pattern (or a MUSTER pattern of its
// program, `strict`) matches; `collapsed`: `s` holds no pair that TRIM collapses.
MailerEffect Decide(std::string_view s, const MailerRule& rule, bool strict, bool collapsed) {
  thread_local std::string code_scratch;
  MailerEffect e;
  std::string_view code;
  if (!CutCode(s, rule, strict, collapsed, code_scratch, code) || !rule.accept(code)) {
    e.kind = MailerEffect::kReject;
    return e;
  }
  e.kind = MailerEffect::kAccept;
  e.value = rule.value;
  e.size = static_cast<std::uint8_t>(std::min(code.size(), kCodeLen));
  code.copy(e.code, e.size);
  return e;
}

// The effect of a header line: the built-in rows are tested first, then `first_muster(s)`
// gives the first MUSTER entry whose pattern matches the prepared text s, or nullptr.
template <class FirstMuster>
MailerEffect Evaluate(std::string_view line, const FirstMuster& first_muster) {
  thread_local std::string scratch, buffer;
  if (line.starts_with(kMailerKey)) {  // where the first occurrence is, as in nearly every call
    line.remove_prefix(kMailerKey.size());
  } else {
    RemoveThrough(line, kMailerKey);
  }
  // The buffer only grows: a shorter line leaves it as it is, with no fill of the rest.
  if (buffer.size() < line.size() + 16) buffer.resize(line.size() + 16);
  std::size_t size = TrimUpperInto(line, buffer.data());
  const bool collapsed = size != kInnerNul;
  if (!collapsed) {  // a NUL inside: TRIM's steps for NULs, then upper-casing
    const std::string_view trimmed = TrimView(line, scratch);
    size = trimmed.size();
    UpperInto(trimmed, buffer.data());
  }
  const std::string_view upper(buffer.data(), size);
  if (const MailerRule* rule = CandidateRule(upper); rule && RuleMatches(*rule, upper)) {
    return Decide(upper, *rule, /*strict=*/false, collapsed);
  }
  if (const TMusterList* m = first_muster(upper)) {
    return Decide(upper, kRules[m->Typ - 1], /*strict=*/true, collapsed);
  }
  return MailerEffect{};
}

// The MUSTER patterns in the file's order, tested one after the other.
struct EveryMuster {
  std::span<const TMusterList> muster;
  const TMusterList* operator()(std::string_view s) const {
    for (const TMusterList& m : muster) {
      if (InUse(m) && WildString(m.Muster, s)) return &m;
    }
    return nullptr;
  }
};

// The pairs of neighbouring characters in a text, as bits of a small table: two plain
// characters side by side in a pattern stand side by side in every text it matches, so a
// pattern with a pair the text lacks cannot match it.
class CharPairs {
 public:
  static std::uint16_t Of(char a, char b) {
    return static_cast<std::uint16_t>(((static_cast<unsigned char>(a) << 5) ^
                                       static_cast<unsigned char>(b)) % kBits);
  }
  void Fill(std::string_view s) {
    bits_.fill(0);
    for (std::size_t i = 1; i < s.size(); ++i) {
      const std::uint16_t b = Of(s[i - 1], s[i]);
      bits_[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }
  bool HasAll(const std::vector<std::uint16_t>& pairs) const {
    for (const std::uint16_t b : pairs) {
      if ((bits_[b / 64] >> (b % 64) & 1) == 0) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBits = 4096;
  std::array<std::uint64_t, kBits / 64> bits_;
};

// The MUSTER patterns in use, each listed under the first characters a text may begin with
// to match it: a pattern that begins with a plain character under that one, a pattern that
// begins with a wildcard under all. Before the matcher runs, a text must begin with the
// plain characters before a pattern's first wildcard, or, for a pattern that begins with a
// wildcard, hold its pairs of neighbouring plain characters. Each list keeps the file's
// order, so a text's first matching pattern is the one the walk over every pattern finds,
// and a line that matches none is turned away by most patterns without a call of the
// matcher.
// A fast path beside EveryMuster: on the "50 MUSTER lines vs none" row of make bench (whose
// unmatched long lines are tried against every pattern each time) it took the scan from
// about 1.10 to about 1.04 times the time without MUSTER lines.
class MusterIndex {
 public:
  explicit MusterIndex(const std::vector<TMusterList>& muster) {
    for (const TMusterList& m : muster) {
      if (!InUse(m)) continue;
      const auto at = static_cast<std::uint32_t>(patterns_.size());
      const std::size_t head = std::min(m.Muster.find_first_of("*?"), m.Muster.size());
      patterns_.push_back({m, head, head > 0 ? std::vector<std::uint16_t>() : PairsOf(m.Muster)});
      if (head > 0) {
        by_first_[static_cast<unsigned char>(m.Muster[0])].push_back(at);
        continue;
      }
      for (auto& list : by_first_) list.push_back(at);
      open_.push_back(at);
    }
  }

  const TMusterList* operator()(std::string_view s) const {
    CharPairs text_pairs;  // filled for the first pattern that begins with a wildcard
    bool filled = false;
    for (const std::uint32_t at : s.empty() ? open_ : by_first_[static_cast<unsigned char>(s[0])]) {
      const Pattern& p = patterns_[at];
      if (p.head > 0) {
        if (s.size() < p.head || std::memcmp(s.data(), p.m.Muster.data(), p.head) != 0) continue;
      } else if (!p.pairs.empty()) {
        if (!filled) text_pairs.Fill(s);
        filled = true;
        if (!text_pairs.HasAll(p.pairs)) continue;
      }
      if (WildString(p.m.Muster, s)) return &p.m;
    }
    return nullptr;
  }

 private:
  struct Pattern {
    TMusterList m;
    std::size_t head;                   // plain characters before the first wildcard
    std::vector<std::uint16_t> pairs;  // where there are none: the neighbouring plain ones
  };

  static std::vector<std::uint16_t> PairsOf(std::string_view pattern) {
    std::vector<std::uint16_t> pairs;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
      const char a = pattern[i - 1], b = pattern[i];
      if (a != '*' && a != '?' && b != '*' && b != '?') pairs.push_back(CharPairs::Of(a, b));
    }
    return pairs;
  }

  std::vector<Pattern> patterns_;
  std::array<std::vector<std::uint32_t>, 256> by_first_;
  std::vector<std::uint32_t> open_;  // those beginning with a wildcard, for the empty text
};

// Writes the first `n` bytes of the 11 at `code` over those at `to`, the rest of `to` kept:
// two word-wide blends (bytes 0..7, then 7..10) in place of a copy of variable length.
void OverwriteCode(const char* code, std::size_t n, char* to) {
  static_assert(kCodeLen == 11);
  std::uint64_t lo_new, lo_old;
  std::memcpy(&lo_new, code, 8);
  std::memcpy(&lo_old, to, 8);
  const std::uint64_t lo_mask = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  const std::uint64_t lo = (lo_old & ~lo_mask) | (lo_new & lo_mask);
  std::memcpy(to, &lo, 8);
  std::uint32_t hi_new, hi_old;
  std::memcpy(&hi_new, code + 7, 4);
  std::memcpy(&hi_old, to + 7, 4);
  const std::uint32_t hi_mask =
      n <= 7 ? 0 : n >= 11 ? ~std::uint32_t{0} : (std::uint32_t{1} << (8 * (n - 7))) - 1;
  const std::uint32_t hi = (hi_old & ~hi_mask) | (hi_new & hi_mask);
  std::memcpy(to + 7, &hi, 4);
}

void Apply(const MailerEffect& e, TPerson& Pers) {
  if (e.kind == MailerEffect::kClear) {
    Pers.Mailer = MNone;
  } else if (e.kind == MailerEffect::kAccept) {
    Pers.Mailer = e.value;
    // Every accepted code has at most 10 characters; the rest of MailerC stays.
    OverwriteCode(e.code, e.size, Pers.MailerC.data());
  }
}

}  // namespace

// A sender's MAILER line comes back with each of its messages: the effect of every line
// seen is kept in a memo_text::Table, for up to its kMaxTexts different lines; lines beyond
// those are evaluated each time. The table keeps a line's text (without the "MAILER:" every
// line of a buffer begins with) beside its effect, so a line found costs one cache line. Mail programs write short lines; a longer one, or one that
// does not begin with "MAILER:", is evaluated each time.
// A fast path beside the plain IsMailer: against a capped std::unordered_map from the line to
// its effect a table that kept each text apart from its slot made the "one processor" scan
// row of make bench about 13 % faster and the two-processor scan row about 8 %; the text in
// the entry's own cache line, one memory access per line instead of two, made the one-
// processor row about 5 % faster again.
class MailerMemo::Table {
 public:
  Table(const std::vector<TMusterList>& muster, std::uint64_t warm_up)
      : muster_(muster), plain_left_(warm_up), lines_(/*empty=*/warm_up != 0) {}

  const MailerEffect& Of(std::string_view line) {
    if (plain_left_ != 0) [[unlikely]] return WarmingUp(line);
    if (!line.starts_with(kMailerKey) || line.size() - kMailerKey.size() > Lines::kMaxText) {
      return Spare(line);
    }
    const std::string_view text = line.substr(kMailerKey.size());
    const std::uint64_t h = memo_text::Hash(text);
    if (const MailerEffect* e = lines_.Find(h, text)) return *e;
    return Insert(h, text, line);
  }

 private:
  using Lines = memo_text::Table<MailerEffect>;

  // The lines the table does not keep, and the lines not seen before, out of line, so that
  // the lookup of a line seen before stays a short function.
  [[gnu::noinline]] const MailerEffect& Spare(std::string_view line) {
    spare_ = Evaluate(line, muster_);
    return spare_;
  }

  // A line of the warm-up: recognised the plain way; the table is made after the last one.
  [[gnu::noinline]] const MailerEffect& WarmingUp(std::string_view line) {
    if (--plain_left_ == 0) lines_.Open();
    return Spare(line);
  }

  [[gnu::noinline]] const MailerEffect& Insert(std::uint64_t h, std::string_view text,
                                               std::string_view line) {
    const MailerEffect& e = Spare(line);
    lines_.Keep(h, text, e);
    return e;
  }

  MusterIndex muster_;
  std::uint64_t plain_left_;  // lines still to recognise without the table
  Lines lines_;               // opened when the warm-up ends
  MailerEffect spare_;
};

void IsMailer(std::string_view line, TPerson& Pers, const std::vector<TMusterList>& muster) {
  Apply(Evaluate(line, EveryMuster{muster}), Pers);
}

MailerMemo::MailerMemo(const std::vector<TMusterList>& muster, std::uint64_t warm_up)
    : table_(std::make_unique<Table>(muster, warm_up)) {}

MailerMemo::~MailerMemo() = default;

void MailerMemo::IsMailer(std::string_view line, TPerson& Pers) {
  Apply(table_->Of(line), Pers);
}

}  // namespace nachspur
