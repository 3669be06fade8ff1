// The command DB: the database as a text listing, one line per person record, written to a
// work file in the program directory and shown in the lister, or, for a reader of standard
// output, written to the console straight from the database.
#include <algorithm>

#include "base/console.h"
#include "base/text.h"

#include "platform/files.h"

#include "common/paths.h"

#include "persondata/address.h"
#include "persondata/database.h"
#include "persondata/record_stream.h"
#include "persondata/stale_work_files.h"

#include "dbtool/commands.h"
#include "dbtool/lister.h"

namespace nachspur {
namespace {

constexpr std::size_t kWriteChunk = 16384;

// The bytes that would end a line (CR, LF) or the text (Ctrl-Z) of the listing, and NUL,
// which the screen showed as an empty cell and which makes a text binary for tools.
bool ShownAsBlank(char c) { return c == '\r' || c == '\n' || c == '\x1A' || c == '\0'; }

}  // namespace

std::string ListingLine(const TPerson& p) {
  std::string line = KSTR(Trimmed(std::string(NameText(p))), kListingNameColumns) + "(" +
                     KSTR(AdrString(p.Adresse) + ")", kListingAddressColumns);
  if (p.Mailer != MNone) {
    line += " ";
    line += MailerText(p.Mailer);
    line += ":";
    line += CodeText(p);
  }
  std::ranges::replace_if(line, ShownAsBlank, ' ');
  return line;
}

namespace {

// On a terminal: the listing is written to a work file in the program directory and shown
// in the lister; the work file is removed after.
int ListDatabase(DbTool& tool, Platform& os, Screen& screen) {
  auto database = os.Open(tool.db, OpenMode::kRead);
  // The listing holds every record of the database: readable by the user alone, whatever
  // the database's own mode.
  std::unique_ptr<File> text;
  {
    CreateModeScope private_file(os, 0600);
    text = CreateWorkFile(os, tool.Cfg.Path);
  }
  RecordReader in(*database, kPersonSize);
  std::string out;
  TPerson p;
  while (in.Next(p)) {
    out += ListingLine(p);
    out += "\r\n";
    if (out.size() >= kWriteChunk) {
      text->Write(out.data(), out.size());
      out.clear();
    }
  }
  text->Write(out.data(), out.size());
  database->Close();
  tool.lock.reset();  // the lister may stay open for long; the database is not needed
  // Read through the descriptor that was written and holds the file's lock, kept until the
  // file is gone, so that no other run takes the listing shown for a stale one. It is shown
  // as the database it lists, not as its work file's random name.
  text->Seek(0);
  Listfile(*text, screen, HomeAsTilde(os, tool.db));
  text->RemoveName();
  text->Close();
  return 0;
}

// For a reader: the records of the database open in `tool.reading`, up to its count, one
// line each on the console, until the reader has gone. No file is written.
int PrintDatabase(DbTool& tool, Console& console) {
  RecordReader in(*tool.reading->file, kPersonSize,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(tool.reading->count, 0)));
  TPerson p;
  while (!console.ReaderGone() && in.Next(p)) console.WriteLine(ListingLine(p));
  tool.reading->file->Close();
  return 0;
}

}  // namespace

int ShowDatabase(const CommandCall& call) {
  if (call.tool.reading) return PrintDatabase(call.tool, call.console);
  return ListDatabase(call.tool, call.os, *call.screen);
}

}  // namespace nachspur
