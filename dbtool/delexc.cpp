// The command DELEXC: every record that an EXCLUDE statement matches (its text inside the
// name, the code field or the address text) is left out of the rewritten database.
#include "base/console.h"
#include "base/text.h"

#include "persondata/address.h"
#include "persondata/database.h"
#include "persondata/replacement.h"

#include "dbtool/commands.h"

namespace nachspur {

int DelExc(const CommandCall& call) {
  DbTool& tool = call.tool;
  Console& console = call.console;
  RewriteDatabase(call.os, tool.db, tool.db, [&](RecordReader& in, RecordWriter& out) {
    TPerson p;
    while (in.Next(p)) {
      if (ExcludeMatches(tool.Exclude, p)) {
        console.WriteLine("Gel\x94scht: " + Trimmed(std::string(NameText(p))) + "@" +
                          AdrString(p.Adresse));
      } else {
        out.Put(p);
      }
    }
  });
  return 0;
}

}  // namespace nachspur
