// Program entry of nachspur: the real platform and console, and the run-time error report.
#include "scanner/scanner.h"
#include "support/command_line.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/posix_platform.h"
#include "support/process.h"
#include "support/program_run.h"

int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::kProgramVersion,
                                             nachspur::ScannerUsage)) return *code;
  nachspur::PosixPlatform os;
  nachspur::TerminalConsole console(os);
  return nachspur::RunProgram(console, [&] {
    return nachspur::RunScanner(nachspur::CommandTail(argc, argv), os, console);
  });
}
