// The lines of the statistics: same-address lines with later partners in front, and code
// groups whose names and addresses stand in one column.
#include "scanner/statistik_lines.h"

#include "persondata/address.h"
#include "scanner/scanner_state.h"
#include "base/console.h"
#include "base/text.h"

namespace nachspur {

void StatistikJoin(std::string& s2, const TPerson& head, const TPerson& partner) {
  if (s2.empty()) {
    s2 = std::string(NameText(head)) + " & " + std::string(NameText(partner)) + " (" +
         AdrString(head.Adresse) + ")";
  } else {
    s2 = std::string(NameText(partner)) + " & " + s2;
  }
  s2 = Cap(s2, 255);
  TRIM(s2);
}

void StatistikAddressLine(ScannerState& st, const std::string& s2) {
  st.console.WriteLine("Gleiche Adresse: " + s2);
  st.Message.WriteLine("*Gleiche Adresse:* " + s2);
}

void StatistikCodeHead(ScannerState& st, const TPerson& head, bool fake) {
  std::string s2 = std::string(MailerText(head.Mailer)) + " mit Nr. " + std::string(CodeText(head));
  if (fake) s2 += " / Bekannte FAKE-Reg.!";
  TRIM(s2);
  st.console.WriteLine("");
  st.console.WriteLine(s2);
  st.Message.WriteLine("");
  st.Message.WriteLine("*" + s2 + "*");
}

void StatistikPersonLine(ScannerState& st, const TPerson& p) {
  const std::string line = "   " + std::string(NameText(p)) + AdrString(p.Adresse);
  st.console.WriteLine(line);
  st.Message.WriteLine(line);
}

}  // namespace nachspur
