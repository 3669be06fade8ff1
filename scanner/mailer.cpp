// The seven mail-program patterns, each with the steps that cut the code out of the line and
// the test the code must pass.
#include "scanner/mailer.h"

#include <algorithm>
#include <string>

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

}  // namespace

void IsMailer(std::string_view line, TPerson& Pers) {
  thread_local std::string scratch, upper, code_scratch;
  constexpr std::string_view kHeader = "MAILER:";
  if (line.starts_with(kHeader)) {  // where the first occurrence is, as in nearly every call
    line.remove_prefix(kHeader.size());
  } else {
    RemoveThrough(line, kHeader);
  }
  const std::string_view trimmed = TrimView(line, scratch);
  upper.resize(trimmed.size());
  std::transform(trimmed.begin(), trimmed.end(), upper.begin(),
                 [](char c) { return static_cast<char>(Upper(static_cast<unsigned char>(c))); });
  for (const MailerRule& rule : kRules) {
    if (!MayMatch(rule.pattern, upper) || !WildString(rule.pattern, upper)) continue;
    const std::string_view code = CutCode(upper, rule, code_scratch);
    if (rule.accept(code)) {
      Pers.Mailer = rule.value;
      // Every accepted code has at most 10 characters; the rest of MailerC stays.
      code.copy(Pers.MailerC.data(), std::min(code.size(), Pers.MailerC.size()));
    }
    return;
  }
  Pers.Mailer = MNone;
}

}  // namespace nachspur
