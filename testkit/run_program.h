// Runs a real program as a child process with a clean environment: the built programs of
// this tree, a shell script, tmux or an install tool. Standard output and error are
// collected from pipes or go to files; a time limit detects a hang.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nachspur::testkit {

// `text` split at '\n' (without them); a last line without one counts too.
std::vector<std::string> Lines(const std::string& text);

// The built program `name` ("nachspur", "nachspdb", "update"): in $NACHSPUR_BIN, else in
// build/bin.
std::string Bin(const std::string& name);

struct RunOptions {
  std::vector<std::string> args{};  // the arguments after the program's name
  // The child's current directory (it changes there after the fork); empty: the test's.
  std::string cwd{};
  // NAME=VALUE entries over the clean environment: the test's own without the locale
  // (LANG, LANGUAGE, LC_*), the variables the programs read (NACHSPUR_*, XP,
  // XDG_DATA_HOME) and TMUX, with LC_ALL=C.UTF-8 and HOME=TestHome() (temp_dir.h). An
  // entry replaces one of the same name; "NAME" without '=' removes it.
  std::vector<std::string> env{};
  // Standard input: these bytes; nullopt: /dev/null.
  std::optional<std::string> input{};
  // Standard output and error go to these files (created or emptied) instead of being
  // collected; "/dev/null" drops them.
  std::string out_file{}, err_file{};
  bool err_to_out = false;  // standard error on standard output (pipe or file)
  // The descriptor is closed when the program starts.
  bool close_in = false, close_out = false, close_err = false;
  // > 0: the reader of the output pipe goes away after so many lines.
  std::size_t read_lines = 0;
  // Runs as this user and group (setgroups, setgid, setuid in the child).
  std::optional<uid_t> uid{};
  gid_t gid = 0;
  bool own_group = false;   // the child leads a process group of its own
  bool search_path = false; // the program is looked up in PATH
  // > 0: a run still going after so many seconds hangs; it (and its group) is killed.
  int timeout_seconds = 0;
};

struct RunResult {
  int status = -1;    // the exit code; -1 when a signal ended the program
  int signal = 0;     // the signal that ended it; 0 when it exited
  bool hung = false;  // it outlived the time limit and was killed
  std::string out, err;
  // The exit code, or 128 + the signal.
  int code() const { return signal != 0 ? 128 + signal : status; }
  // The collected output split at '\n' (without them).
  std::vector<std::string> lines() const { return Lines(out); }
};

// Runs `program` to its end (or the time limit) and collects what it printed. Throws
// std::runtime_error when the child cannot be made; a program that cannot be executed
// ends with 127.
RunResult RunProgram(const std::string& program, const RunOptions& options = {});

// Starts `program` and returns at once; its output must go to files (out_file, err_file;
// unset: /dev/null). Wait for it with Wait, WaitStatus or WaitAtMost.
pid_t Spawn(const std::string& program, const RunOptions& options = {});
// A program started on a pseudo terminal: its process, and the terminal's master side,
// from which the caller reads what the program draws and which it closes.
struct TerminalChild {
  pid_t pid = -1;
  int master = -1;
};
// Starts `program` as Spawn does, with a new pseudo terminal of `rows` by `cols` as its
// controlling terminal and its standard input, output and error (the options for those are
// not used). Throws std::runtime_error when no terminal or child can be made.
TerminalChild SpawnOnTerminal(const std::string& program, const RunOptions& options, int rows,
                              int cols);
// The raw wait status of the child.
int WaitStatus(pid_t pid);
// The child's exit code, or 128 + the signal that killed it.
int Wait(pid_t pid);
// As Wait, for at most `seconds`; a child still running then hangs: it is killed, and the
// result is -1.
int WaitAtMost(pid_t pid, int seconds);
// Kills the process group `group` and waits for its leader.
void StopGroup(pid_t group);

}  // namespace nachspur::testkit
