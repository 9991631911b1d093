#include "platform/start_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {
namespace {

// Runs `exec` in a grandchild that init adopts; true when it did not fail.
template <typename Exec>
bool startDetached(const std::string& name, const std::vector<std::string>& arguments, const Exec& exec) {
  // Everything the children need is built now: between fork and exec only
  // async-signal-safe calls are allowed, so no allocation happens there.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful one
  // closes it (close-on-exec) without a byte.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // The intermediate child ends at once, so the program is handed to init
    // (or the nearest subreaper) and never lingers as our zombie.
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild > 0) ::_exit(0);
    if (grandchild == 0) exec(argv.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t got;
  while ((got = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  return got == 0;
}

}  // namespace

bool startProgram(const std::string& program, const std::vector<std::string>& arguments) {
  if (program.empty()) return false;
  const std::string path = program.find('/') == std::string::npos ? "./" + program : program;
  return startDetached(program, arguments, [&path](char** argv) { ::execv(path.c_str(), argv); });
}

bool startProgramFile(int programFd, const std::string& name, const std::vector<std::string>& arguments) {
  if (programFd < 0) return false;
  // Only in the grandchild does the descriptor lose close-on-exec: a script
  // is read by its interpreter through /dev/fd/N after the exec, so the
  // descriptor must outlive it there, and nowhere else.
  return startDetached(name, arguments, [programFd](char** argv) {
    if (::fcntl(programFd, F_SETFD, 0) == 0) ::execveat(programFd, "", argv, environ, AT_EMPTY_PATH);
  });
}

}  // namespace platform
