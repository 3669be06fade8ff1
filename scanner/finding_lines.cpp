// The words of the findings. A name in the scan's lines is trimmed; the statistics and the
// body's columns show names as stored, their 30 characters with the fill.
#include "scanner/finding_lines.h"

#include "persondata/address.h"
#include "base/text.h"

namespace nachspur {
namespace {

// "NAME@address  Mailer (code)", the code as its 11 bytes.
std::string SenderText(const TPerson& A) {
  return Trimmed(std::string(NameText(A))) + "@" + AdrString(A.Adresse) + "  " +
         std::string(MailerText(A.Mailer)) + " (" + std::string(CodeText(A)) + ")";
}

// A person in a column: its name as stored and its address.
std::string Column(std::string_view lead, const TPerson& p) {
  return std::string(lead) + std::string(NameText(p)) + AdrString(p.Adresse);
}

std::vector<std::string> SameAddress(const Finding& f, LinesFor to) {
  const TPerson& D2 = *f.partner;
  const std::string x = Trimmed(std::string(NameText(D2))) + " & " +
                        Trimmed(std::string(NameText(f.sender))) + " (" +
                        AdrString(D2.Adresse) + ")";
  if (to == LinesFor::kConsole) return {"Gleiche Adresse: " + x};
  return {"*Gleiche Adresse:* " + x, ""};
}

// The body lists the code's earlier holders, then the sender.
std::vector<std::string> SameCode(const Finding& f, LinesFor to) {
  const TPerson& A = f.sender;
  if (to == LinesFor::kConsole) {
    std::string y = Cap(Trimmed(SenderText(A)), 255);
    if (f.fake) y = Cap(y + std::string(kFakeSuffix), 255);
    return {"Reg.Nr.mehrfach: " + y};
  }
  std::string z = Trimmed("Registrierung f\x81r " + std::string(MailerText(A.Mailer)) +
                          " mit Nr. " + std::string(CodeText(A)));
  if (f.fake) z += kFakeSuffix;
  std::vector<std::string> lines{"*" + z + "*"};
  for (const TPerson& r : f.holders) lines.push_back(Column("   ", r));
  lines.push_back(Column(">  ", A));
  lines.push_back("");
  return lines;
}

std::vector<std::string> KnownFake(const Finding& f, LinesFor to) {
  const std::string w = SenderText(f.sender);
  if (to == LinesFor::kConsole) return {"Bekannte FAKE-Reg : " + w};
  return {"*Bekannte FAKE-Reg* : " + w, ""};
}

// The partners joined in front of the head, later ones first, the address behind the head's
// pair; the line is cut to 255 characters at every join, so that a long group loses its
// address and then its earliest names.
std::string JoinedAddressGroup(const GroupFinding& g) {
  std::string s2;
  for (const TPerson& partner : g.partners) {
    if (s2.empty()) {
      s2 = std::string(NameText(g.head)) + " & " + std::string(NameText(partner)) + " (" +
           AdrString(g.head.Adresse) + ")";
    } else {
      s2 = std::string(NameText(partner)) + " & " + s2;
    }
    s2 = Cap(s2, 255);
    TRIM(s2);
  }
  return s2;
}

// A head line with the mail program and the code, then every member in the column.
std::vector<std::string> CodeGroup(const GroupFinding& g, LinesFor to) {
  std::string s2 =
      std::string(MailerText(g.head.Mailer)) + " mit Nr. " + std::string(CodeText(g.head));
  if (g.fake) s2 += kFakeSuffix;
  TRIM(s2);
  std::vector<std::string> lines{"", to == LinesFor::kConsole ? s2 : "*" + s2 + "*"};
  lines.push_back(Column("   ", g.head));
  for (const TPerson& p : g.partners) lines.push_back(Column("   ", p));
  return lines;
}

}  // namespace

std::vector<std::string> FindingLines(const Finding& f, LinesFor to) {
  switch (f.kind) {
    case FindingKind::kSameAddress:
      return SameAddress(f, to);
    case FindingKind::kSameCode:
      return SameCode(f, to);
    case FindingKind::kKnownFake:
      return KnownFake(f, to);
  }
  return {};
}

std::vector<std::string> FindingLines(const GroupFinding& g, LinesFor to) {
  if (g.kind == GroupFinding::Kind::kSharedCode) return CodeGroup(g, to);
  const std::string s2 = JoinedAddressGroup(g);
  return {(to == LinesFor::kConsole ? "Gleiche Adresse: " : "*Gleiche Adresse:* ") + s2};
}

}  // namespace nachspur
