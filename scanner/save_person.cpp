// SavePerson: a sender is checked against the EXCLUDE and FAKE lists and the database,
// findings are reported on the console and in the report body, and the person is appended
// or its record rewritten.
#include <string>

#include "persondata/address.h"
#include "persondata/database.h"
#include "scanner/scanner.h"
#include "support/console.h"
#include "support/run_error.h"
#include "support/text.h"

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
  if (st.DB.Mode == DMRam || st.DB.Mode == DMXMS) {
    for (std::int64_t n : finder.SameCode(st, A)) {
      const TPerson r = RecordAt(st, n);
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

[[noreturn]] void PositionLost(ScannerState& st) {
  st.console.WriteLine("Datenbank-Position verloren");
  throw ProgramExit(1);
}

void Store(ScannerState& st, const TPerson& A, std::int64_t DBPos) {
  const ScanResults& E = st.Ergebnisse;
  if (!E.Erfasst) {
    const std::int64_t pos = PersonCount(*st.dbf);
    AppendRecord(*st.dbf, A);
    if (st.DB.Mode == DMNone) {
      st.file_records.push_back(A);
      st.index.Add(static_cast<PersonIndex::Position>(pos), A);
    } else if (st.DB.Add(A, st.console)) {
      st.index.Add(static_cast<PersonIndex::Position>(st.DB.i), A);
    }
    return;
  }
  if (!E.AdrChanged) return;
  if (st.DB.Mode != DMNone && st.DB.Mode != DMRam && st.DB.Mode != DMXMS) PositionLost(st);
  WriteRecord(*st.dbf, DBPos + 1, A);
  const TPerson before = RecordAt(st, DBPos);
  if (st.DB.Mode == DMNone) {
    st.file_records[static_cast<std::size_t>(DBPos)] = A;
  } else {
    st.DB.Put(static_cast<std::int32_t>(DBPos), A);
  }
  st.index.Change(static_cast<PersonIndex::Position>(DBPos), before, A);
}

}  // namespace

TPerson ScannerState::IndexRecords::At(PersonIndex::Position pos) const {
  return RecordAt(st, pos);
}

TPerson RecordAt(ScannerState& st, std::int64_t pos) {
  if (st.DB.Mode == DMNone) return st.file_records[static_cast<std::size_t>(pos)];
  return st.DB.Get(static_cast<std::int32_t>(pos));
}

void SavePerson(ScannerState& st, TPerson A, ConflictFinder& finder) {
  ScanResults& E = st.Ergebnisse;
  E.Faker = false;
  E.FakeReg = false;
  if (ExcludeMatches(st.Cfg.Exclude, A)) return;
  if (A.Mailer != MNone && FakeMatches(st.Cfg.Fake, A)) {
    E.FakeReg = true;
    E.Faker = true;
  }
  if (st.DB.Mode != DMNone && st.DB.Mode != DMRam && st.DB.Mode != DMXMS) PositionLost(st);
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
