// SavePerson: a sender is checked against the EXCLUDE and FAKE lists and the database,
// findings are reported on the console and in the report body, and the person is appended
// or its record rewritten.
#include "scanner/save_person.h"

#include <string>

#include "persondata/address.h"
#include "scanner/conflict_finder.h"
#include "scanner/scanner_state.h"
#include "base/console.h"
#include "base/text.h"

namespace nachspur {
namespace {

constexpr std::string_view kFakeSuffix = " / Bekannte FAKE-Reg.!";

bool SameCode(const TPerson& a, const TPerson& b) {
  return a.Mailer == b.Mailer && a.MailerC == b.MailerC;
}

// "NAME@address  Mailer (code)", the code as its 11 bytes.
std::string SenderText(const TPerson& A) {
  return Trimmed(std::string(NameText(A))) + "@" + AdrString(A.Adresse) + "  " +
         std::string(MailerText(A.Mailer)) + " (" + std::string(CodeText(A)) + ")";
}

void ReportSameAddress(ScannerState& st, const TPerson& A, const TPerson& D2) {
  const std::string x = Trimmed(std::string(NameText(D2))) + " & " +
                        Trimmed(std::string(NameText(A))) + " (" + AdrString(D2.Adresse) + ")";
  st.console.WriteLine("Gleiche Adresse: " + x);
  st.Message.WriteLine("*Gleiche Adresse:* " + x);
  st.Message.WriteLine("");
}

void ReportSameCode(ScannerState& st, const TPerson& A, ConflictFinder& finder) {
  std::string y = Cap(Trimmed(SenderText(A)), 255);
  if (st.Ergebnisse.FakeReg) y = Cap(y + std::string(kFakeSuffix), 255);
  st.console.WriteLine("Reg.Nr.mehrfach: " + y);
  std::string z = Trimmed("Registrierung f\x81r " + std::string(MailerText(A.Mailer)) +
                          " mit Nr. " + std::string(CodeText(A)));
  if (st.Ergebnisse.FakeReg) z += kFakeSuffix;
  st.Ergebnisse.FakeReg = false;
  st.Message.WriteLine("*" + z + "*");
  // The earlier holders of the code are listed from a cache only.
  if (st.store.is_cache()) {
    for (std::int64_t n : finder.SameCode(st, A)) {
      const TPerson r = st.store.Get(static_cast<PersonStore::Position>(n));
      st.Message.WriteLine("   " + std::string(NameText(r)) + AdrString(r.Adresse));
    }
  }
  st.Message.WriteLine(">  " + std::string(NameText(A)) + AdrString(A.Adresse));
  st.Message.WriteLine("");
}

void ReportKnownFake(ScannerState& st, const TPerson& A) {
  const std::string w = SenderText(A);
  st.console.WriteLine("Bekannte FAKE-Reg : " + w);
  st.Message.WriteLine("*Bekannte FAKE-Reg* : " + w);
  st.Message.WriteLine("");
}

// The store writes the record to the database file as well.
void Store(ScannerState& st, const TPerson& A, std::int64_t DBPos) {
  const ScanResults& E = st.Ergebnisse;
  if (!E.Erfasst) {
    st.store.Append(A);
  } else if (E.AdrChanged) {
    st.store.Put(static_cast<PersonStore::Position>(DBPos), A);
  }
}

}  // namespace

void SavePerson(ScannerState& st, TPerson A, ConflictFinder& finder) {
  ScanResults& E = st.Ergebnisse;
  E.Faker = false;
  E.FakeReg = false;
  if (ExcludeMatches(st.Cfg.Exclude, A)) return;
  if (A.Mailer != MNone && FakeMatches(st.Cfg.Fake, A)) {
    E.FakeReg = true;
    E.Faker = true;
  }
  const SearchOutcome s = finder.Search(st, A);
  E.Erfasst = s.Erfasst;
  E.AdrChanged = s.AdrChanged;
  if (s.conflict) E.Faker = true;

  if (E.Faker && (!E.Erfasst || E.AdrChanged)) {
    if (st.Cfg.Adresse && s.conflict && AdresseGleich(A.Adresse, s.D2.Adresse)) {
      ReportSameAddress(st, A, s.D2);
    } else if (st.Cfg.Mailer && s.conflict && A.Mailer != MNone && SameCode(A, s.D2)) {
      ReportSameCode(st, A, finder);
    }
    if (E.FakeReg) ReportKnownFake(st, A);
  }
  // The findings reach the body file before the person is stored: a rerun after a crash
  // knows the person, so this body is the only place its findings are still found.
  st.Message.WriteThrough();
  Store(st, A, s.DBPos);
}

}  // namespace nachspur
