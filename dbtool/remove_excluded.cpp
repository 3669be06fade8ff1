// The command DELEXC: every record that an EXCLUDE statement matches (its text inside the
// name, the code field or the address text) is left out of the rewritten database.
#include "dbtool/commands.h"
#include "dbtool/record_stream.h"
#include "dbtool/work_file.h"
#include "persondata/address.h"
#include "persondata/database.h"
#include "support/console.h"
#include "support/text.h"

namespace nachspur {

int DelExc(DbTool& tool, Platform& os, Console& console) {
  auto database = os.Open(tool.db, OpenMode::kRead);
  auto work = CreateWorkFile(os, DirectoryOf(tool.db));  // beside the file it replaces
  RecordWriter out(*work);
  out.Put(ReadRecord(*database, 0));  // the version record, copied as it stands
  RecordReader in(*database, kPersonSize);
  TPerson p;
  while (in.Next(p)) {
    if (ExcludeMatches(tool.Exclude, p)) {
      console.WriteLine("Gel\x94scht: " + Trimmed(std::string(NameText(p))) + "@" +
                        AdrString(p.Adresse));
    } else {
      out.Put(p);
    }
  }
  out.Flush();
  database->Close();
  work->Close();
  os.Replace(work->path(), tool.db);
  return 0;
}

}  // namespace nachspur
