// The command DUPEAUTO: the database sorted by name, then one record kept of every run of
// equal names. The survivor is the first record of the run that names a mail program, with
// all its fields; where none does, the last record of the run.
#include "base/console.h"

#include "platform/files.h"

#include "persondata/database.h"
#include "persondata/replacement.h"

#include "dbtool/commands.h"
#include "dbtool/sort.h"

namespace nachspur {

// The sorted file is read and the result replaces the database in one step, so that a run
// that fails or is killed on the way leaves the old database, never a merely sorted one.
int DupeAuto(const CommandCall& call) {
  DbTool& tool = call.tool;
  Platform& os = call.os;
  Console& console = call.console;
  // The work files go beside the file the database names, which they replace.
  const std::string dir = DirectoryOf(tool.db);
  const OrExit<std::string> sorted_to = SortDBToFile(os, console, dir, tool.db, SName);
  if (sorted_to.exits()) return sorted_to.exit_code();
  const std::string& sorted = *sorted_to;
  // A rewrite that fails takes the sorted copy with it, as it does its own work file.
  struct DropSorted {
    Platform& os;
    const std::string& path;
    bool done = false;
    ~DropSorted() {
      if (done || path.empty()) return;
      try {
        os.Remove(path);
      } catch (...) {
      }
    }
  } drop{os, sorted};
  RewriteDatabase(os, sorted.empty() ? tool.db : sorted, tool.db,
                  [&console](RecordReader& in, RecordWriter& out) {
                    std::int32_t deleted = 0;
                    TPerson b;  // the survivor candidate of the current run of names
                    if (in.Next(b)) {
                      TPerson next;
                      while (in.Next(next)) {
                        TPerson a = b;
                        b = next;
                        if (a.Name == b.Name) {
                          console.WriteLine("L\x94sche: " + std::string(NameText(a)));
                          if (a.Mailer != MNone) b = a;
                          ++deleted;
                        } else {
                          out.Put(a);
                        }
                      }
                      out.Put(b);
                    }
                    console.WriteLine("- " + std::to_string(deleted) + " Dupes gel\x94scht");
                  });
  drop.done = true;
  if (!sorted.empty()) os.Remove(sorted);
  return 0;
}

}  // namespace nachspur
