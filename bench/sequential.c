// The one-connection sequential client: requests one after another on one
// keep-alive connection, as a browser's connection sends them (send one, read
// its whole reply, send the next), or with -c a new connection for each
// request (it sends Connection: close and reads until the server closes).
// bench.py and syscalls.py build it with gcc at run time:
//
//   gcc -O2 -o /tmp/sequential bench/sequential.c
//   /tmp/sequential -w 100 -n 1000 /1k.bin
//   /tmp/sequential -w 100 -n 1000 -s 304 -H 'If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT' /1k.bin
//   /tmp/sequential -w 100 -n 1000 /a.css /js/b.js 404/missing.png
//
// Each target is a path, which may have the status its reply must have in
// front of it (404/missing.png); the requests go through the targets in
// turn.
//
// Options:
//   -w M       warm-up requests first (default 100), on the same connection
//              as the counted ones in keep-alive mode
//   -n N       counted requests (default 1000)
//   -d SECONDS instead of -n: send counted requests for this long
//   -c         a new connection for each request
//   -H LINE    one more request header line (repeatable)
//   -s STATUS  the status of the targets that name none (default 200)
//   -p         after the warm-up, print "warm" and wait for a line on stdin
//              before the counted requests (a counter can be zeroed or
//              attached meanwhile); after them, print the result and wait
//              for another line (or the end of stdin) before closing the
//              keep-alive connection, so that its end falls outside the
//              count as its start does
// Prints "replies N seconds S" for the counted requests. Any other status, a
// reply it cannot frame (a body it cannot tell the end of without the end of
// the stream, on a keep-alive connection), or a keep-alive connection the
// server ends, stops it with an error on stderr and exit status 1. Talks to
// 127.0.0.1:8080.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("sequential: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

static int connect_server(void) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(8080)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) die("connect: %s", strerror(errno));
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server under valgrind is slow, not stuck: wait long before giving up.
  struct timeval t = {.tv_sec = 60};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return s;
}

static void send_all(int s, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(s, p, n, MSG_NOSIGNAL);
    if (k <= 0) die("send: %s", k < 0 ? strerror(errno) : "nothing sent");
    p += k, n -= (size_t)k;
  }
}

static char buf[1 << 20];

// The bytes of buf[*from, *have) after the next CR LF, reading more as
// needed; gives the line's start (its CR replaced by NUL).
static char* next_line(int s, size_t* from, size_t* have) {
  char* eol;
  while (!(eol = memmem(buf + *from, *have - *from, "\r\n", 2))) {
    memmove(buf, buf + *from, *have - *from);
    *have -= *from;
    *from = 0;
    if (*have == sizeof buf) die("a chunk line longer than %zu bytes", sizeof buf);
    const ssize_t k = recv(s, buf + *have, sizeof buf - *have, 0);
    if (k <= 0) die("the server closed the connection inside a chunked body");
    *have += (size_t)k;
  }
  char* line = buf + *from;
  *eol = '\0';
  *from = (size_t)(eol + 2 - buf);
  return line;
}

// Skips `n` bytes of buf[*from, *have), reading more as needed.
static void skip_bytes(int s, size_t* from, size_t* have, unsigned long long n) {
  while (n > 0) {
    if (*from == *have) {
      *from = *have = 0;
      const ssize_t k = recv(s, buf, sizeof buf, 0);
      if (k <= 0) die("the server closed the connection inside a chunked body");
      *have = (size_t)k;
    }
    const size_t take = n < *have - *from ? (size_t)n : *have - *from;
    *from += take;
    n -= take;
  }
}

// A chunked body (RFC 9112 section 7.1) whose first bytes are buf[from, have).
static void read_chunked(int s, size_t from, size_t have) {
  for (;;) {
    const unsigned long long size = strtoull(next_line(s, &from, &have), NULL, 16);
    if (size == 0) break;
    skip_bytes(s, &from, &have, size);
    if (*next_line(s, &from, &have) != '\0') die("no CR LF after a chunk");
  }
  while (*next_line(s, &from, &have) != '\0') {  // trailer fields
  }
  if (from != have) die("bytes after the reply");
}

// Reads one whole reply from s and returns its status. With until_eof, also
// reads on until the server closes the connection, and nothing may come
// after the reply.
static int read_reply(int s, int until_eof) {
  size_t have = 0;
  char* end = NULL;
  while (!(end = memmem(buf, have, "\r\n\r\n", 4))) {
    if (have == sizeof buf) die("reply head larger than %zu bytes", sizeof buf);
    const ssize_t k = recv(s, buf + have, sizeof buf - have, 0);
    if (k < 0) die("recv: %s", strerror(errno));
    if (k == 0) die("the server closed the connection before a whole reply head");
    have += (size_t)k;
  }
  const size_t head = (size_t)(end - buf) + 4;
  int status = 0;
  if (sscanf(buf, "HTTP/1.%*1d %3d", &status) != 1) die("not an HTTP/1 reply: %.40s", buf);
  long long length = -1;
  int chunked = 0;
  for (char* line = strstr(buf, "\r\n") + 2; line < end; line = strstr(line, "\r\n") + 2) {
    if (strncasecmp(line, "Content-Length:", 15) == 0) length = atoll(line + 15);
    if (strncasecmp(line, "Transfer-Encoding:", 18) == 0) chunked = 1;
  }
  if (status == 304 || status == 204 || status < 200) length = 0, chunked = 0;
  if (chunked) {
    read_chunked(s, head, have);
  } else {
    if (length < 0 && !until_eof) die("a keep-alive reply without Content-Length");
    // The body: what came with the head, then the rest.
    unsigned long long body = have - head;
    while (length < 0 || body < (unsigned long long)length) {
      const ssize_t k = recv(s, buf, sizeof buf, 0);
      if (k < 0) die("recv: %s", strerror(errno));
      if (k == 0) {
        if (length < 0) return status;
        die("the server closed the connection inside a body");
      }
      body += (size_t)k;
    }
    if (length >= 0 && body > (unsigned long long)length) die("more bytes than the reply announced");
  }
  if (until_eof) {
    const ssize_t k = recv(s, buf, sizeof buf, 0);
    if (k < 0) die("recv after the reply: %s", strerror(errno));
    if (k > 0) die("bytes after the reply");
  }
  return status;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  long warm = 100, count = 1000;
  double seconds = 0;
  int close_each = 0, pause = 0, expect = 200;
  char extra[8192] = "";
  size_t extra_len = 0;
  for (int c; (c = getopt(argc, argv, "w:n:d:cH:s:p")) != -1;) {
    switch (c) {
      case 'w': warm = atol(optarg); break;
      case 'n': count = atol(optarg); break;
      case 'd': seconds = atof(optarg); break;
      case 'c': close_each = 1; break;
      case 's': expect = atoi(optarg); break;
      case 'p': pause = 1; break;
      case 'H':
        extra_len += (size_t)snprintf(extra + extra_len, sizeof extra - extra_len, "%s\r\n", optarg);
        if (extra_len >= sizeof extra) die("header lines too long");
        break;
      default: return 2;
    }
  }
  const int targets = argc - optind;
  if (targets < 1) die("usage: sequential [-w M] [-n N | -d S] [-c] [-H LINE]... [-s STATUS] [-p] [STATUS]/PATH...");
  // Each target's request, whole, and the status its reply must have.
  char** requests = calloc((size_t)targets, sizeof *requests);
  int* lengths = calloc((size_t)targets, sizeof *lengths);
  int* statuses = calloc((size_t)targets, sizeof *statuses);
  if (!requests || !lengths || !statuses) die("out of memory");
  for (int t = 0; t < targets; ++t) {
    const char* target = argv[optind + t];
    const char* path = strchr(target, '/');
    if (!path) die("a target is a path, with its status in front or not: %s", target);
    statuses[t] = path == target ? expect : atoi(target);
    requests[t] = malloc(16384);
    if (!requests[t]) die("out of memory");
    lengths[t] = snprintf(requests[t], 16384, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n%s%s\r\n", path, extra,
                          close_each ? "Connection: close\r\n" : "");
    if (lengths[t] >= 16384) die("request too long");
  }

  int s = close_each ? -1 : connect_server();
  double start = 0, stop_at = 0;
  long done = 0;
  for (long i = 0;; ++i) {
    if (i == warm) {
      if (pause) {
        printf("warm\n");
        fflush(stdout);
        char line[64];
        if (!fgets(line, sizeof line, stdin)) die("no go-ahead on stdin");
      }
      start = now();
      stop_at = start + seconds;
    }
    if (i >= warm) {
      if (seconds > 0 ? (done % 64 == 0 && now() >= stop_at) : done == count) break;
    }
    if (close_each) s = connect_server();
    const int t = (int)(i % targets);
    send_all(s, requests[t], (size_t)lengths[t]);
    const int status = read_reply(s, close_each);
    if (status != statuses[t]) die("status %d, not %d, for request %ld (%s)", status, statuses[t], i + 1, argv[optind + t]);
    if (close_each) close(s);
    if (i >= warm) ++done;
  }
  const double took = now() - start;
  printf("replies %ld seconds %.6f\n", done, took);
  fflush(stdout);
  if (pause) {  // the keep-alive connection stays open until the counter has stopped
    char line[64];
    (void)!fgets(line, sizeof line, stdin);
  }
  if (!close_each) close(s);
  return 0;
}
