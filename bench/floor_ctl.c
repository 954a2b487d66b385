// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* The floor of telvaroctl powering off many sets at once: only the system
 * calls a port's session cannot do without, one thread a port, all started
 * at once by the main thread, each at work as soon as it runs (holding them
 * at a barrier until the last has started made 64 sets about 2 ms slower).
 * No toolkit, no event loop, no time-out timers.
 *
 *   floor_ctl [--no-lock] [--threads N] PORT...
 *                                      (PORT: a device path or tcp://HOST:PORT)
 *
 * --threads N runs the sessions on N threads instead, each taking the next
 * port as it finishes one, as telvaroctl does beyond its own thread count.
 *
 * For each port (a path, possibly a symbolic link to the device) its thread
 * takes the port's lock file as QSerialPort takes it on Linux, which is the
 * part that costs on a disk with a journal: /var/lock/LCK..<device name>
 * created with O_EXCL, flock()ed, given the pid, the program's name, the host
 * name, the machine id and the boot id, one per line, and fdatasync()ed. It
 * then opens the device, holds it exclusively, makes it raw 9600 8N1, writes
 * "POWR0   " and its CR in one write(), reads until the reply's CR, and
 * closes the device and the lock file and removes the lock. --no-lock leaves
 * the lock files out, to show what they cost on this machine's /var/lock.
 *
 * A port given as tcp://HOST:PORT is a raw TCP connection to a device server
 * instead, as telvaroctl makes it: the name resolved, a non-blocking connect
 * waited for in poll(), TCP_NODELAY, then the settle that a tcp:// port must
 * wait through before it counts as open (250 ms, kSettleTime in
 * src/net/NetworkPortControl.h: a server that refuses a client accepts, says
 * why and closes, and that close must be seen first), the frame, the reply,
 * and the close. No lock file: there is no device to lock.
 *
 * Prints nothing on success; exits 0 when every set answered "OK", 1 with a
 * line on standard error for each port that did not. */

#define _GNU_SOURCE
#include "benchutil.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char kFrame[] = "POWR0   \r";
static const char kLockDir[] = "/var/lock";
static const char kTcpScheme[] = "tcp://";
enum { kSettleMs = 250, kConnectMs = 5000 };

typedef struct {
  const char* port;
  const char* lock_contents; /* NULL: no lock file */
  const char* failure;
} session;

/* What QLockFile writes; the same for every lock of the process, so it is
 * made once, before the threads start. */
static char* lock_contents(void)
{
  char host[HOST_NAME_MAX + 1] = "";
  gethostname(host, sizeof host);
  char ids[2][64] = {"", ""};
  const char* files[2] = {"/var/lib/dbus/machine-id", "/proc/sys/kernel/random/boot_id"};
  for (int i = 0; i < 2; ++i) {
    FILE* f = fopen(files[i], "r");
    if (!f && i == 0)
      f = fopen("/etc/machine-id", "r");
    if (f) {
      if (fgets(ids[i], sizeof ids[i], f))
        ids[i][strcspn(ids[i], "\n")] = 0;
      fclose(f);
    }
  }
  char* text = NULL;
  if (asprintf(&text, "%d\nfloor_ctl\n%s\n%s\n%s\n", (int)getpid(), host, ids[0], ids[1]) < 0)
    return NULL;
  return text;
}

/* QSerialPort names the lock after the device path below /dev, with its
 * slashes made underscores: /dev/pts/3 is LCK..pts_3. */
static void lock_path(const char* device, char* path, size_t size)
{
  const char* name = strncmp(device, "/dev/", 5) == 0 ? device + 5 : device;
  int used = snprintf(path, size, "%s/LCK..", kLockDir);
  for (; *name && used + 1 < (int)size; ++name)
    path[used++] = *name == '/' ? '_' : *name;
  path[used] = 0;
}

static int take_lock(const char* path, const char* contents)
{
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return -1;
  const ssize_t len = (ssize_t)strlen(contents);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || write(fd, contents, (size_t)len) != len || fdatasync(fd) != 0) {
    close(fd);
    unlink(path);
    return -1;
  }
  return fd;
}

static int await_ok(int fd)
{
  char reply[2];
  return bench_read_reply(fd, reply, sizeof reply) == 2 && memcmp(reply, "OK", 2) == 0 ? 0 : -1;
}

static int ms_since(uint64_t start_ns)
{
  return (int)((bench_now_ns() - start_ns) / 1000000u);
}

/* Connects to HOST:PORT; returns the connected socket or -1. */
static int tcp_connect(const char* host_port, const char** failure)
{
  char host[256];
  const char* colon = strrchr(host_port, ':');
  if (!colon || (size_t)(colon - host_port) >= sizeof host) {
    *failure = "no HOST:PORT";
    return -1;
  }
  memcpy(host, host_port, (size_t)(colon - host_port));
  host[colon - host_port] = 0;
  struct addrinfo hints = {0};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = NULL;
  if (getaddrinfo(host, colon + 1, &hints, &found) != 0 || !found) {
    *failure = "cannot resolve the host";
    return -1;
  }
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int ok = fd >= 0;
  if (ok && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    struct pollfd p = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    ok = errno == EINPROGRESS && poll(&p, 1, kConnectMs) == 1 &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  freeaddrinfo(found);
  const int one = 1;
  if (ok)
    ok = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
  if (!ok) {
    *failure = "cannot connect";
    if (fd >= 0)
      close(fd);
    return -1;
  }
  return fd;
}

/* The settle: the connection must stay for kSettleMs before it counts as
 * open. The set sends nothing unasked, so any byte or close here means the
 * server refused the client. */
static int tcp_settle(int fd)
{
  const uint64_t start = bench_now_ns();
  for (int left = kSettleMs; left > 0; left = kSettleMs - ms_since(start)) {
    struct pollfd p = {fd, POLLIN, 0};
    const int n = poll(&p, 1, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 0)
      return -1;
  }
  return 0;
}

static void run_tcp_session(session* s)
{
  const int fd = tcp_connect(s->port + strlen(kTcpScheme), &s->failure);
  if (fd < 0)
    return;
  const ssize_t len = (ssize_t)sizeof kFrame - 1;
  if (tcp_settle(fd) != 0)
    s->failure = "the server closed the connection or spoke first";
  else if (write(fd, kFrame, (size_t)len) != len)
    s->failure = "cannot write the frame";
  else if (await_ok(fd) != 0)
    s->failure = "no OK in reply";
  close(fd);
}

static void* run_session(void* arg)
{
  session* s = arg;
  if (strncmp(s->port, kTcpScheme, strlen(kTcpScheme)) == 0) {
    run_tcp_session(s);
    return NULL;
  }
  char device[PATH_MAX];
  if (!realpath(s->port, device)) {
    s->failure = "cannot resolve the path";
    return NULL;
  }
  char lock[PATH_MAX];
  lock_path(device, lock, sizeof lock);
  const int lock_fd = s->lock_contents ? take_lock(lock, s->lock_contents) : -1;
  if (s->lock_contents && lock_fd < 0) {
    s->failure = "cannot take the lock file";
    return NULL;
  }
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    s->failure = "cannot open the device";
  } else {
    const ssize_t len = (ssize_t)sizeof kFrame - 1;
    if (ioctl(fd, TIOCEXCL) != 0 || bench_tty_raw_9600(fd) != 0)
      s->failure = "cannot set the line up";
    else if (write(fd, kFrame, (size_t)len) != len)
      s->failure = "cannot write the frame";
    else if (await_ok(fd) != 0)
      s->failure = "no OK in reply";
    /* The exclusive flag outlives the descriptor on a pty whose other end
     * stays open, and would keep the next run out. */
    ioctl(fd, TIOCNXCL);
    close(fd);
  }
  if (lock_fd >= 0) {
    close(lock_fd);
    unlink(lock);
  }
  return NULL;
}

typedef struct {
  session* sessions;
  int count;
  int next; /* taken with __atomic_fetch_add */
} port_queue;

static void* run_sessions(void* arg)
{
  port_queue* q = arg;
  for (;;) {
    const int i = __atomic_fetch_add(&q->next, 1, __ATOMIC_RELAXED);
    if (i >= q->count)
      return NULL;
    run_session(&q->sessions[i]);
  }
}

int main(int argc, char** argv)
{
  signal(SIGPIPE, SIG_IGN);
  int locks = 1;
  int thread_limit = 0;
  int first = 1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    if (strcmp(argv[first], "--no-lock") == 0)
      locks = 0;
    else if (strcmp(argv[first], "--threads") == 0 && first + 1 < argc && atoi(argv[first + 1]) > 0)
      thread_limit = atoi(argv[++first]);
    else
      break;
  }
  char** ports = argv + first;
  const int count = argc - first;
  if (count < 1 || strncmp(ports[0], "--", 2) == 0) {
    fprintf(stderr, "usage: floor_ctl [--no-lock] [--threads N] PORT...\n");
    return 2;
  }
  const int thread_count = thread_limit > 0 && thread_limit < count ? thread_limit : count;
  char* contents = locks ? lock_contents() : NULL;
  session* sessions = calloc((size_t)count, sizeof *sessions);
  pthread_t* threads = calloc((size_t)thread_count, sizeof *threads);
  if ((locks && !contents) || !sessions || !threads)
    return 1;
  for (int i = 0; i < count; ++i)
    sessions[i] = (session){ports[i], contents, NULL};
  port_queue queue = {sessions, count, 0};
  int started = 0;
  for (; started < thread_count; ++started) {
    if (pthread_create(&threads[started], NULL, run_sessions, &queue) != 0)
      break;
  }
  int rc = 0;
  if (started < thread_count) {
    fprintf(stderr, "floor_ctl: cannot start thread %d of %d\n", started + 1, thread_count);
    rc = 1;
  }
  for (int i = 0; i < started; ++i)
    pthread_join(threads[i], NULL);
  for (int i = 0; i < count; ++i) {
    if (sessions[i].failure) {
      fprintf(stderr, "floor_ctl: %s: %s\n", sessions[i].port, sessions[i].failure);
      rc = 1;
    }
  }
  free(threads);
  free(sessions);
  free(contents);
  return rc;
}
