// The lines of the statistics: same-address lines with later partners in front, and code
// groups whose names and addresses stand in one column.
#include "scanner/statistik_lines.h"

#include "persondata/address.h"
#include "scanner/report.h"
#include "base/console.h"
#include "base/text.h"

namespace nachspur {

// Words the findings of the statistics and writes them to the console and the report, where the
// headings are set between asterisks. StatistikJoin builds up the text of one address group call
// by call, and StatistikAddressLine prints it.
void StatistikJoin(std::string& s2, const TPerson& head, const TPerson& partner) {
  if (s2.empty()) {
    s2 = std::string(NameText(head)) + " & " + std::string(NameText(partner)) + " (" +
         AdrString(head.Adresse) + ")";
  } else {
    s2 = std::string(NameText(partner)) + " & " + s2;
  }
  // The cut takes the end of the text, so a large group loses its address first. It comes before
  // TRIM, so blanks filling up the new name count towards the 255 and the trimmed result can be
  // shorter.
  s2 = Cap(s2, 255);
  TRIM(s2);
}

// Each same-address line and each code group is one finding: the body is written between
// them only.
void StatistikAddressLine(const StatistikOut& out, const std::string& s2) {
  out.body.BetweenFindings();
  out.console.WriteLine("Gleiche Adresse: " + s2);
  out.body.WriteLine("*Gleiche Adresse:* " + s2);
}

void StatistikCodeHead(const StatistikOut& out, const TPerson& head, bool fake) {
  std::string s2 = std::string(MailerText(head.Mailer)) + " mit Nr. " + std::string(CodeText(head));
  if (fake) s2 += kFakeSuffix;
  TRIM(s2);
  out.body.BetweenFindings();
  out.console.WriteLine("");
  out.console.WriteLine(s2);
  out.body.WriteLine("");
  out.body.WriteLine("*" + s2 + "*");
}

void StatistikPersonLine(const StatistikOut& out, const TPerson& p) {
  const std::string line = "   " + std::string(NameText(p)) + AdrString(p.Adresse);
  out.console.WriteLine(line);
  out.body.WriteLine(line);
}

}  // namespace nachspur
