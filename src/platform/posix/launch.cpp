// Starting the browser opener on POSIX systems: posix_spawn in a session of
// its own, standard descriptors on /dev/null and nothing else inherited.
#include "platform/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define SITEBOX_SPAWN_CLOSEFROM 1  // posix_spawn_file_actions_addclosefrom_np
#elif defined(__APPLE__)
#define SITEBOX_SPAWN_CLOEXEC_DEFAULT 1  // POSIX_SPAWN_CLOEXEC_DEFAULT
#endif

namespace sitebox::platform {
namespace {

std::error_code fromErrno(int code) { return {code, std::system_category()}; }

// The child is never waited for. SA_NOCLDWAIT with the default action lets
// the kernel reap it; unlike SIG_IGN it is not passed on through exec, so the
// opener starts with an ordinary SIGCHLD (and gets it reset below anyway).
void reapChildrenAutomatically() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NOCLDWAIT;
  sigaction(SIGCHLD, &action, nullptr);
}

struct CStringList {
  std::vector<char*> pointers;
  explicit CStringList(const std::vector<std::string>& strings) {
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
  }
};

bool holdsNul(const std::vector<std::string>& strings) {
  for (const std::string& s : strings) {
    if (s.find('\0') != std::string::npos) return true;
  }
  return false;
}

#if !defined(SITEBOX_SPAWN_CLOSEFROM) && !defined(SITEBOX_SPAWN_CLOEXEC_DEFAULT)
// Without a spawn action that closes the rest, fork and do it by hand. Only
// async-signal-safe calls run between fork and exec.
std::error_code forkAndExec(const char* path, char* const* argv, char* const* envp) {
  const pid_t pid = fork();
  if (pid < 0) return fromErrno(errno);
  if (pid > 0) return {};
  setsid();
  const int in = open("/dev/null", O_RDONLY);
  const int out = open("/dev/null", O_WRONLY);
  const int err = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  execve(path, argv, envp);
  _exit(127);
}
#endif

}  // namespace

UrlOpener urlOpener() {
#if defined(__APPLE__)
  return {"open", {}};
#else
  return {"xdg-open", {}};
#endif
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::error_code fileIdentity(const std::string& path, FileIdentity& out) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fromErrno(errno);
  out.volume = static_cast<std::uint64_t>(st.st_dev);
  out.index = static_cast<std::uint64_t>(st.st_ino);
  return {};
}

std::error_code spawnDetached(const SpawnRequest& request) {
  if (request.program.find('\0') != std::string::npos || holdsNul(request.arguments)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (request.environment && holdsNul(*request.environment)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  CStringList argv(request.arguments);
  std::optional<CStringList> ownEnvironment;
  if (request.environment) ownEnvironment.emplace(*request.environment);
  char* const* envp = ownEnvironment ? ownEnvironment->pointers.data() : environ;

  reapChildrenAutomatically();

#if !defined(SITEBOX_SPAWN_CLOSEFROM) && !defined(SITEBOX_SPAWN_CLOEXEC_DEFAULT)
  return forkAndExec(request.program.c_str(), argv.pointers.data(), envp);
#else
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fromErrno(rc);
  posix_spawnattr_t attributes;
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fromErrno(rc);
  }

  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(SITEBOX_SPAWN_CLOSEFROM)
  // Also closes what this program inherited from its own parent without
  // close-on-exec, which O_CLOEXEC on our own descriptors cannot cover.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // A session of its own: the opener outlives the server, and a Ctrl+C in
  // the server's terminal (sent to the foreground process group) misses it.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(SITEBOX_SPAWN_CLOEXEC_DEFAULT)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The server ignores SIGPIPE; an ignored signal would stay ignored in the child.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);

  if (rc == 0) {
    pid_t pid = 0;
    rc = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.pointers.data(), envp);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? std::error_code{} : fromErrno(rc);
#endif
}

}  // namespace sitebox::platform
