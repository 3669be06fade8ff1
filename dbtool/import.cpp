// The command IMPORT <format>, of which SL1 is the one format: the foreign list SPURLIST.DAT,
// two lines per entry (the person as name@address, then "R/" and the XP registration code),
// appended to the database. Every record is written as soon as it is made, so what was
// imported stays if a later step fails; a database that another program cuts short meanwhile
// ends the import at its next record.
// Before the first record is written, a copy of the database as it was becomes NACHSPUR.BAK;
// a list that gives no record leaves the database, and the backup before, as they were.
#include "base/console.h"
#include "base/text.h"

#include "platform/files.h"

#include "common/paths.h"
#include "common/text_reader.h"

#include "persondata/address.h"
#include "persondata/backup.h"
#include "persondata/database.h"

#include "dbtool/commands.h"

namespace nachspur {
namespace {

constexpr std::size_t kListLineCap = 200;
// Lines are read whole up to this bound and cut to kListLineCap only after the UTF-8
// conversion, so a character is never cut in half.
constexpr std::size_t kRawLineLimit = 65536;

// The next line as CP437, cut to kListLineCap characters; false at the end of the list.
bool NextListLine(TextReader& reader, std::string& line) {
  if (!reader.ReadLine(line)) return false;
  line = Cap(EditedLineToCp437(line), kListLineCap);
  return true;
}

// Builds the record of one entry; false when the entry is to be skipped.
bool MakeEntry(const std::string& person, const std::string& code, TPerson& p) {
  if (!MakePerson(person, p) || !code.starts_with("R/")) return false;
  p.Mailer = MXP;
  StringArray(std::string_view(code).substr(2), p.MailerC.data(), 10);
  return true;
}

int ImportSL1(DbTool& tool, Platform& os, Console& console) {
  auto database = os.Open(tool.db, OpenMode::kReadWrite);
  InPlaceWriter records(*database, database->Size());
  const std::string list = FindCaseBlind(os, "./", "SPURLIST.DAT");
  if (!exist(os, list)) {
    console.WriteLine("- SPURLIST.DAT nicht gefunden, bitte in aktuelles Verzeichnis kopieren!");
    database->Close();
    return 0;
  }
  TextReader reader(os.Open(list, OpenMode::kRead), kRawLineLimit);
  std::int32_t imported = 0;
  std::string person, code;
  TPerson p;
  while (NextListLine(reader, person)) {
    NextListLine(reader, code);  // a missing second line reads as empty
    if (MakeEntry(person, code, p)) {
      if (imported == 0) KeepBackupCopy(os, tool.db);
      records.Append(p);
      ++imported;
    }
  }
  console.WriteLine("- " + std::to_string(imported) + " Datens\x84tze importiert");
  database->Close();
  reader.Close();
  console.WriteLine("- Ein Dupekill wird empfohlen!");
  return 0;
}

}  // namespace

// The format is SL1 wherever " SL1" stands in "IMPORT <argument>".
int Import(const CommandCall& call) {
  call.console.WriteLine("- Importfilter gestartet");
  if (("IMPORT " + std::string(call.argument)).find(" SL1") == std::string::npos) {
    call.console.WriteLine("- Kein g\x81ltiger Importfilter gew\x84hlt");
    return 0;
  }
  call.console.WriteLine("- Format: Spurlist 1.0x");
  return ImportSL1(call.tool, call.os, call.console);
}

}  // namespace nachspur
