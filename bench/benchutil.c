// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#define _GNU_SOURCE
#include "benchutil.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// Gives the benchmark programs their clocks, memory figures, raw pseudo-terminals and quantiles,
// and both ends of a test line. A benchmark either spawns the simulator and waits for its link, or
// opens a pseudo-terminal here and lets the serve loop answer frames until a stop descriptor
// fires. Replies and frames both end at a CR, which is the only framing on the line. Apart from
// the environment passed to the spawned simulator, state lives with the caller.
extern char** environ;

static uint64_t ns_of(clockid_t clock)
{
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint64_t bench_now_ns(void)
{
  return ns_of(CLOCK_MONOTONIC);
}

uint64_t bench_cpu_ns(void)
{
  return ns_of(CLOCK_PROCESS_CPUTIME_ID);
}

long bench_status_kb(const char* field)
{
  FILE* f = fopen("/proc/self/status", "r");
  if (!f)
    return -1;
  char line[256];
  const size_t len = strlen(field);
  long kb = -1;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, len) == 0) {
      // strtol skips the padding and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
      kb = strtol(line + len, NULL, 10);
      break;
    }
  }
  fclose(f);
  return kb;
}

int bench_tty_raw_9600(int fd)
{
  struct termios t;
  if (tcgetattr(fd, &t) != 0)
    return -1;
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(tcflag_t)(CSTOPB | PARENB | CRTSCTS);
  return tcsetattr(fd, TCSANOW, &t);
}

// Bytes after the CR in the same read are dropped, so a caller must have only one command
// outstanding. The reply gets no terminating NUL.
int bench_read_reply(int fd, char* reply, size_t size)
{
  size_t used = 0;
  int length = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
      return -1;
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (n <= 0)
      return -1;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\r')
        return length;
      // Counted even when the buffer is full, so a two-byte buffer given "OKAY" still returns 4
      // and can't pass for "OK".
      ++length;
      if (used < size)
        reply[used++] = buf[i];
    }
  }
}

int bench_pty_open(char* slave_path, size_t size, int* held_slave)
{
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0)
    return -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave_path, size) != 0) {
    close(master);
    return -1;
  }
  // On Linux, settings made through the master apply to the slave's line, so echo and CR
  // translation are off before a program opens it.
  bench_tty_raw_9600(master);
  *held_slave = open(slave_path, O_RDWR | O_NOCTTY);
  if (*held_slave < 0) {
    close(master);
    return -1;
  }
  return master;
}

pid_t bench_sim_start(const char* tvsim, const char* link_path, int paced)
{
  // A link left from an earlier run could satisfy the stat() below before the new simulator is
  // ready.
  unlink(link_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // When paced, the first NULL ends the list early and the option is never seen.
  char* argv[] = {(char*)tvsim, (char*)"--link", (char*)link_path, paced ? NULL : (char*)"--no-pacing", NULL};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, tvsim, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fprintf(stderr, "bench: cannot start %s: %s\n", tvsim, strerror(rc));
    return -1;
  }
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (stat(link_path, &st) == 0)
      return pid;
    int status = 0;
    // This also reaps the child, so the pid must not be stopped or waited for afterwards.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "bench: %s exited before making %s\n", tvsim, link_path);
      return -1;
    }
    const struct timespec nap = {0, 10000000};
    nanosleep(&nap, NULL);
  }
  fprintf(stderr, "bench: %s made no link at %s\n", tvsim, link_path);
  bench_sim_stop(pid);
  return -1;
}

void bench_sim_stop(pid_t pid)
{
  // kill() treats 0 and negative values as process groups or every process, so a failed start's -1
  // must not reach it.
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

static int compare_doubles(const void* a, const void* b)
{
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

double bench_quantile(double* v, size_t n, double p)
{
  if (n == 0)
    return 0.0;
  qsort(v, n, sizeof *v, compare_doubles);
  // For sorted 1, 2, 4, 8 and p = 0.5, pos is 1.5 and the result is 2 + 0.5 * (4 - 2) = 3.
  const double pos = p * (double)(n - 1);
  const size_t lo = (size_t)pos;
  if (lo + 1 >= n)
    return v[n - 1];
  return v[lo] + (pos - (double)lo) * (v[lo + 1] - v[lo]);
}

static int write_all(int fd, const char* bytes, size_t n)
{
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 10);
        continue;
      }
      return -1;
    }
    bytes += w;
    n -= (size_t)w;
  }
  return 0;
}

int bench_farend_serve(int master, int stop_fd, int spin, bench_farend_log* log)
{
  char frame[64];
  size_t frame_len = 0;
  for (unsigned idle = 0;; ++idle) {
    // Spinning checks the stop descriptor once in 4096 passes, which keeps poll() out of most
    // reads.
    if (!spin || idle % 4096 == 0) {
      struct pollfd p[2] = {{master, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(p, 2, spin ? 0 : -1) < 0) {
        if (errno == EINTR)
          continue;
        return -1;
      }
      if (p[1].revents)
        return 0;
      if (!spin && !(p[0].revents & POLLIN))
        continue;
    }
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    /* Taken as soon as the bytes are in hand: in spin mode at most one read
     * after they arrived, in poll mode one wake-up and one read after. */
    const uint64_t now = bench_now_ns();
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      continue;
    // A frame may span several reads, and frames that end in one read share its time.
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') {
        if (frame_len < sizeof frame)
          frame[frame_len++] = buf[i];
        continue;
      }
      // Frames past capacity are still answered and counted, so readers must bound the index by
      // both fields.
      if (log->frames < log->capacity)
        log->last_byte_ns[log->frames] = now;
      const int query = frame_len == 8 && memcmp(frame, "VOLM??  ", 8) == 0;
      // Both answers are three bytes long, hence the fixed length.
      if (write_all(master, query ? "20\r" : "OK\r", 3) != 0)
        return -1;
      ++log->frames;
      frame_len = 0;
    }
  }
}
