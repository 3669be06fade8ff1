// The run's work files and what a terminating signal does with them.
//
// Every file the real platform creates with CreateNew is a work file of the run until it is
// renamed, replaced or placed away, or removed. SIGINT, SIGTERM and SIGHUP are blocked in every
// thread and taken by one thread of their own (outside any signal handler): it gives the
// terminal back, removes the work files, and ends the process by the same signal.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nachspur {

// Blocks the terminating signals and starts the thread that waits for them. The platform
// calls it before the first step a signal must not simply cut short: taking the directory
// lock (or waiting for it), creating a work file, starting a thread (which inherits the
// mask), taking the terminal over. Until then the signals keep their default action, which
// ends a run that has nothing to clean up yet, and a run that refuses early (no
// configuration, --help) starts no thread. A signal ignored on entry (nohup) stays ignored.
// Calling it again does nothing.
void HandleTerminatingSignals();

// The lock that the registry and the signal thread share. Holding it keeps a signal's
// clean-up from running (it waits for the lock), so a file operation and its registration,
// or the set-up and tear-down of the screen, happen as one step for the clean-up.
std::recursive_mutex& WorkFileMutex();

// Registration; the caller holds WorkFileMutex() around the file operation and the call.
void AddWorkFile(const std::string& path);
void DropWorkFile(const std::string& path);
// The work files registered now (for tests).
std::vector<std::string> WorkFiles();

// Open files that a terminating signal deals with by their descriptor, so that a rename
// loses none: an output file during a delivery is cut back to its length before it, a
// report body is removed where it is empty then (`path` its name now). Whoever closes the
// descriptor drops it first. The caller holds WorkFileMutex() as for the work files.
void AddCutBack(int fd, std::uint64_t length);
void AddRemoveIfEmpty(int fd, const std::string& path);
void DropSignalCare(int fd);

// Gives the terminal back before a signal ends the program; an empty function clears it.
void SetTerminalRestore(std::function<void()> restore);

}  // namespace nachspur
