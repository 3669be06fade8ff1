// The command DB: the database as a text listing, one line per person record, written to a
// work file in the program directory and shown in the lister, or written to the console
// where standard output is not a terminal.
#include <algorithm>

#include "dbtool/commands.h"
#include "dbtool/lister.h"
#include "dbtool/record_stream.h"
#include "dbtool/work_file.h"
#include "persondata/address.h"
#include "persondata/database.h"
#include "support/console.h"
#include "support/files.h"
#include "support/text.h"

namespace nachspur {
namespace {

constexpr std::size_t kWriteChunk = 16384;

// A NUL byte showed as an empty cell on the screen; on a pipe it would make the listing
// binary data for tools such as grep, so it goes out as a blank.
std::string ForConsole(std::string line) {
  std::ranges::replace(line, '\0', ' ');
  return line;
}

}  // namespace

std::string ListingLine(const TPerson& p) {
  std::string line = KSTR(Trimmed(std::string(NameText(p))), 21) + "(" +
                     KSTR(AdrString(p.Adresse) + ")", 20);
  if (p.Mailer != MNone) {
    line += " ";
    line += MailerText(p.Mailer);
    line += ":";
    line += CodeText(p);
  }
  return line;
}

int ListDatabase(DbTool& tool, Platform& os, Console& console, Screen* screen) {
  const bool show = screen != nullptr && console.IsTerminal();
  auto database = os.Open(tool.db, OpenMode::kRead);
  ReadRecord(*database, 0);
  auto text = CreateWorkFile(os, tool.Cfg.Path);
  const std::string name = text->path();
  RecordReader in(*database, kPersonSize);
  std::string out;
  TPerson p;
  while (in.Next(p)) {
    std::string line = ListingLine(p);
    if (!show) console.WriteLine(ForConsole(line));
    out += line;
    out += "\r\n";
    if (out.size() >= kWriteChunk) {
      text->Write(out.data(), out.size());
      out.clear();
    }
  }
  text->Write(out.data(), out.size());
  text->Close();
  database->Close();
  tool.lock.reset();  // the lister may stay open for long; the database is not needed
  if (show) Listfile(os, *screen, name);
  Del(os, name);
  return 0;
}

}  // namespace nachspur
