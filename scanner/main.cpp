// Program entry: prints the banner until the program's work is built.
#include "support/console.h"

int main() {
  nachspur::TerminalConsole console;
  console.WriteLine("Nachspur V2.1");
  return 1;
}
