// The seven mail-program patterns, each with the steps that cut the code out of the line and
// the test the code must pass.
#include "scanner/mailer.h"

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
  bool (*accept)(const std::string& code);
  TMailer value;
};

// Deletes everything up to and including the first `text`.
void RemoveThrough(std::string& s, std::string_view text) {
  auto at = s.find(text);
  if (at != std::string::npos) s.erase(0, at + text.size());
}

// Keeps only the characters before the first `text`, if it occurs.
void KeepBefore(std::string& s, std::string_view text) {
  auto at = s.find(text);
  if (at != std::string::npos) s.resize(at);
}

bool LengthIn(const std::string& c, std::size_t lo, std::size_t hi) {
  return c.size() >= lo && c.size() <= hi;
}

const MailerRule kRules[] = {
    {"XP * R/*",
     {{Cut::kRemoveThrough, "R/"}, {Cut::kKeepBefore, "-"}, {Cut::kKeepBefore, "/"}},
     [](const std::string& c) { return c.size() <= 6; }, MXP},
    {"GED? *.*.* *ML*",
     {{Cut::kRemoveThrough, "."}, {Cut::kRemoveThrough, " "}, {}},
     [](const std::string& c) { return c.size() <= 7; }, MGEDx},
    {"TERMAIL ?/PRO *", {{Cut::kRemoveThrough, "/PRO"}, {}, {}},
     [](const std::string& c) { return c.size() == 10; }, MTerMail},
    {"FIPS/32 V*.*[*]", {{Cut::kRemoveThrough, "["}, {Cut::kKeepBefore, "]"}, {}},
     [](const std::string& c) { return c != "UNREG" && LengthIn(c, 5, 10); }, MFIPS32},
    {"SQED/32 *.*/R*", {{Cut::kRemoveThrough, "/R"}, {}, {}},
     [](const std::string& c) { return LengthIn(c, 5, 10); }, MSQED32},
    {"O/T+ *.* *", {{Cut::kRemoveThrough, "."}, {Cut::kRemoveThrough, " "}, {}},
     [](const std::string& c) { return LengthIn(c, 3, 10) && c.find(' ') == std::string::npos; },
     MOT},
    {"MM V*.* #*", {{Cut::kRemoveThrough, "#"}, {}, {}},
     [](const std::string& c) { return c.size() == 4; }, MMM},
};

std::string CutCode(std::string s, const MailerRule& rule) {
  for (const CutStep& step : rule.steps) {
    if (step.op == Cut::kRemoveThrough) RemoveThrough(s, step.text);
    if (step.op == Cut::kKeepBefore) KeepBefore(s, step.text);
  }
  TRIM(s);
  return s;
}

}  // namespace

void IsMailer(std::string_view line, TPerson& Pers) {
  std::string s(line);
  RemoveThrough(s, "MAILER:");
  TRIM(s);
  s = UpCases(s);
  for (const MailerRule& rule : kRules) {
    if (!WildString(rule.pattern, s)) continue;
    const std::string code = CutCode(s, rule);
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
