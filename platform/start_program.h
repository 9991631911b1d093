#pragma once
// Starting another program and leaving it to run on its own.

#include <string>
#include <vector>

namespace platform {

// Starts `program` with `arguments`, in the caller's working directory and
// environment, and returns without waiting for it. The new process is not
// the caller's child: it goes on running after the caller has ended and
// nobody has to reap it. A name without a "/" names a file in the working
// directory, never one found on PATH. False when it could not be started.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments);

// The same for the program open as `programFd`, started as `name` (its
// argv[0]): the very file behind the descriptor runs, whatever the name has
// come to mean since it was opened.
bool startProgramFile(int programFd, const std::string& name, const std::vector<std::string>& arguments);

}  // namespace platform
