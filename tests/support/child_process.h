// Test code run in a child process, optionally as the unprivileged user, with its result passed
// back as text.
#ifndef HUSHCUT_TESTS_CHILD_PROCESS_H
#define HUSHCUT_TESTS_CHILD_PROCESS_H

#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534;

// Everything a pipe brings until its writer closes it; closes the descriptor.
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Runs fn in a child process and hands back the text it returns. As root the child first becomes
// the unprivileged user, since permission bits do not stop root. Any setup failure comes back as
// a text starting with "child:".
inline std::string in_child(const std::function<std::string()> &fn, bool drop_root,
                            const std::function<void()> &setup = std::function<void()>()) {
  int fds[2];
  if (pipe(fds) != 0) return "child: no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "child: no fork";
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (drop_root && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      out = "child: cannot drop privileges";
    } else {
      if (setup) setup();
      out = fn();
    }
    const char *p = out.data();
    for (size_t left = out.size(); left > 0;) {
      const ssize_t w = write(fds[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    _exit(0);
  }
  close(fds[1]);
  const std::string out = read_to_end(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: crashed";
  return out;
}

#endif
