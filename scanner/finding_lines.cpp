// The words of the findings. A name in the scan's lines is trimmed; the statistics and the
// body's columns show names as stored, their 30 characters with the fill.
#include "scanner/finding_lines.h"

#include "base/text.h"

#include "persondata/address.h"

namespace nachspur {
namespace {

// "NAME@address  Mailer (code)", the code as its 11 bytes.
std::string SenderText(const TPerson& A) {
  return Trimmed(std::string(NameText(A))) + "@" + AdrString(A.Adresse) + "  " +
         std::string(MailerText(A.Mailer)) + " (" + std::string(CodeText(A)) + ")";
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

// A person in a column: its name as stored and its address.
std::string Column(std::string_view lead, const TPerson& p) {
  std::string line;
  line.reserve(lead.size() + p.Name.size() + 24);
  line.append(lead).append(NameText(p)).append(AdrString(p.Adresse));
  return line;
}

void SameAddress(const Finding& f, FindingText& out) {
  const TPerson& D2 = *f.partner;
  const std::string x = Trimmed(std::string(NameText(D2))) + " & " +
                        Trimmed(std::string(NameText(f.sender))) + " (" +
                        AdrString(D2.Adresse) + ")";
  out.Console("Gleiche Adresse: " + x);
  out.Body("*Gleiche Adresse:* " + x);
  out.Body("");
}

// The body lists the code's earlier holders, then the sender.
void SameCode(const Finding& f, FindingText& out) {
  const TPerson& A = f.sender;
  std::string y = Cap(Trimmed(SenderText(A)), 255);
  if (f.fake) y = Cap(y + std::string(kFakeSuffix), 255);
  out.Console("Reg.Nr.mehrfach: " + y);
  std::string z = Trimmed("Registrierung f\x81r " + std::string(MailerText(A.Mailer)) +
                          " mit Nr. " + std::string(CodeText(A)));
  if (f.fake) z += kFakeSuffix;
  out.Body("*" + z + "*");
  for (const TPerson& r : f.holders) out.Body(Column("   ", r));
  out.Body(Column(">  ", A));
  out.Body("");
}

void KnownFake(const Finding& f, FindingText& out) {
  const std::string w = SenderText(f.sender);
  out.Console("Bekannte FAKE-Reg : " + w);
  out.Body("*Bekannte FAKE-Reg* : " + w);
  out.Body("");
}

// A head line with the mail program and the code, then every member in the column.
void CodeGroup(const GroupFinding& g, FindingText& out) {
  std::string s2 =
      std::string(MailerText(g.head.Mailer)) + " mit Nr. " + std::string(CodeText(g.head));
  if (g.fake) s2 += kFakeSuffix;
  TRIM(s2);
  out.Both("");
  out.Body("*" + s2 + "*");
  out.Console(std::move(s2));
  out.Both(Column("   ", g.head));
  for (const TPerson& p : g.partners) out.Both(Column("   ", p));
}

}  // namespace

void FindingText::Set(const Finding& f) {
  lines_.clear();
  switch (f.kind) {
    case FindingKind::kSameAddress:
      SameAddress(f, *this);
      break;
    case FindingKind::kSameCode:
      SameCode(f, *this);
      break;
    case FindingKind::kKnownFake:
      KnownFake(f, *this);
      break;
  }
}

void FindingText::Set(const GroupFinding& g) {
  lines_.clear();
  if (g.kind == GroupFinding::Kind::kSharedCode) {
    CodeGroup(g, *this);
    return;
  }
  const std::string s2 = JoinedAddressGroup(g);
  Console("Gleiche Adresse: " + s2);
  Body("*Gleiche Adresse:* " + s2);
}

}  // namespace nachspur
