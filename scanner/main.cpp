// Program entry of nachspur: the real platform and console, and the run-time error report.
#include "platform/posix_platform.h"
#include "platform/process.h"
#include "platform/terminal_console.h"

#include "common/command_line.h"
#include "common/paths.h"
#include "common/program_run.h"

#include "scanner/scanner.h"

int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::kProgramVersion,
                                             nachspur::ScannerUsage)) return *code;
  nachspur::PosixPlatform os;
  os.SimulateMemory(nachspur::SimulatedMemoryOf(os));
  nachspur::TerminalConsole console(os);
  return nachspur::RunProgram(console, [&] {
    return nachspur::RunScanner(nachspur::CommandTail(argc, argv), os, console);
  });
}
