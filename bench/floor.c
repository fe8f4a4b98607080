// The floor for the new-connection workload: the least a server can do per
// connection and still open the file for each request, as the rules ask of
// sitebox. One thread, blocking calls, no event loop: accept4, recv, openat,
// fstat, pread, close, sendmsg, close. It answers GET /NAME for a file of
// up to 64 KiB in the public_html beside it, and nothing else, so measure
// only that workload with it:
//
//   gcc -O2 -o /tmp/floor bench/floor.c
//   bench.py --exe build/release/sitebox --old-exe floor=/tmp/floor -k "new connection"
//
// Build with -DEVENT_LOOP_CALLS to add the calls Asio makes for every socket
// it is given, whatever the server does: registering it with epoll, setting
// its non-blocking mode, and removing it again on close (Asio removes a
// given descriptor explicitly, as it may be a duplicate).
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <libgen.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

int main(void) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return 1;
  exe[n] = 0;
  char root[4200];
  snprintf(root, sizeof root, "%s/public_html", dirname(exe));
  const int dir = open(root, O_DIRECTORY | O_RDONLY);
  const int loop = epoll_create1(0);
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(8080)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (dir < 0 || loop < 0 || bind(l, (struct sockaddr*)&a, sizeof a) || listen(l, 4096)) {
    perror("floor");
    return 1;
  }
  static char req[8192], body[65536];
  char head[128];
  for (;;) {
    const int s = accept4(l, 0, 0, SOCK_CLOEXEC);
    if (s < 0) continue;
#ifdef EVENT_LOOP_CALLS
    struct epoll_event e = {.events = EPOLLIN | EPOLLET};
    epoll_ctl(loop, EPOLL_CTL_ADD, s, &e);
    int off = 0;
    ioctl(s, FIONBIO, &off);  // the same call as Asio's; the reads below block
#endif
    const ssize_t got = recv(s, req, sizeof req - 1, 0);
    if (got > 0) {
      req[got] = 0;
      char* path = strchr(req, ' ');
      char* end = path ? strchr(path + 1, ' ') : 0;
      int f = -1;
      if (end && path[1] == '/') {
        *end = 0;
        f = openat(dir, path + 2, O_RDONLY | O_CLOEXEC);
      }
      struct stat st;
      ssize_t len = 0;
      if (f >= 0 && fstat(f, &st) == 0 && st.st_size <= (off_t)sizeof body) len = pread(f, body, st.st_size, 0);
      if (f >= 0) close(f);
      const int h = f >= 0 && len >= 0
                        ? snprintf(head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Length: %zd\r\nConnection: close\r\n\r\n", len)
                        : snprintf(head, sizeof head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      struct iovec v[2] = {{head, (size_t)h}, {body, f >= 0 && len > 0 ? (size_t)len : 0}};
      struct msghdr m = {.msg_iov = v, .msg_iovlen = 2};
      sendmsg(s, &m, MSG_NOSIGNAL);
    }
#ifdef EVENT_LOOP_CALLS
    epoll_ctl(loop, EPOLL_CTL_DEL, s, 0);
#endif
    close(s);
  }
}
