// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* The floors of the line benchmarks: the least a program can do for one
 * command, on the same kind of line to the same far end. It opens the
 * pseudo-terminal as a raw 9600 8N1 port and writes the nine bytes of
 * "MUTE1   " and its CR in one write(); no toolkit, no event loop, no ticks.
 *
 *   floor_cycle cycle TVSIM paced|unpaced COUNT
 *       against the simulated television: from the write to the reply's CR
 *       read back (blocking in poll() meanwhile)
 *   floor_cycle wire FARPROG poll|spin COUNT
 *       against bench-farend in a process of its own: from just before the
 *       write to the last byte at the far end
 *
 * Prints "median_ms", "p99_ms" and "count" lines. */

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
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char kFrame[] = "MUTE1   \r";

static int read_reply(int fd)
{
  char reply[8];
  return bench_read_reply(fd, reply, sizeof reply) >= 0 ? 0 : -1;
}

static int send_frame(int fd, const char* frame)
{
  const ssize_t len = (ssize_t)strlen(frame);
  return write(fd, frame, (size_t)len) == len ? 0 : -1;
}

static int open_line(const char* path)
{
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0 && bench_tty_raw_9600(fd) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static void report(double* ms, int count)
{
  printf("count %d\n", count);
  printf("median_ms %.4f\n", bench_quantile(ms, (size_t)count, 0.5));
  printf("p99_ms %.4f\n", bench_quantile(ms, (size_t)count, 0.99));
}

static int cycle(const char* tvsim, int paced, int count)
{
  char link[64];
  snprintf(link, sizeof link, "/tmp/telvaro-floor-cycle-%d", (int)getpid());
  const pid_t sim = bench_sim_start(tvsim, link, paced);
  if (sim < 0)
    return 1;
  const int fd = open_line(link);
  /* The set starts in standby and takes only the power-on command there. */
  int rc = fd >= 0 && send_frame(fd, "POWR1   \r") == 0 && read_reply(fd) == 0 ? 0 : 1;
  double* ms = calloc((size_t)count, sizeof *ms);
  for (int i = 0; rc == 0 && i < count; ++i) {
    const uint64_t t0 = bench_now_ns();
    if (send_frame(fd, kFrame) != 0 || read_reply(fd) != 0) {
      fprintf(stderr, "floor_cycle: no reply to cycle %d\n", i);
      rc = 1;
      break;
    }
    ms[i] = (double)(bench_now_ns() - t0) / 1e6;
  }
  if (fd >= 0)
    close(fd);
  bench_sim_stop(sim);
  if (rc == 0)
    report(ms, count);
  free(ms);
  return rc;
}

static int wire(const char* farprog, const char* mode, int count)
{
  char times[64];
  snprintf(times, sizeof times, "/tmp/telvaro-floor-wire-%d", (int)getpid());
  int out[2];
  if (pipe(out) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {(char*)farprog, (char*)mode, times, NULL};
  pid_t far = -1;
  const int spawned = posix_spawn(&far, farprog, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char path[128] = {0};
  size_t used = 0;
  while (spawned == 0 && used + 1 < sizeof path && read(out[0], path + used, 1) == 1 && path[used] != '\n')
    ++used;
  path[used] = 0;
  close(out[0]);
  if (spawned != 0 || used == 0)
    return 1;

  const int fd = open_line(path);
  int rc = fd >= 0 ? 0 : 1;
  uint64_t* sent = calloc((size_t)count, sizeof *sent);
  unsigned seed = 12345;
  for (int i = 0; rc == 0 && i < count; ++i) {
    /* The far end waits as long as it does between the harness's clicks:
     * 3 to 10 ms left alone, then 0 to 4 ms between press and release. How
     * deeply an idle reader sleeps decides how long waking it takes. */
    const long wait_ns = (3 + (long)(rand_r(&seed) % 8)) * 1000000L + (long)(rand_r(&seed) % 4000001);
    const struct timespec pause = {0, wait_ns};
    nanosleep(&pause, NULL);
    sent[i] = bench_now_ns();
    if (send_frame(fd, kFrame) != 0 || read_reply(fd) != 0)
      rc = 1;
  }
  if (fd >= 0)
    close(fd);
  bench_sim_stop(far);
  double* ms = calloc((size_t)count, sizeof *ms);
  FILE* in = fopen(times, "r");
  int got = 0;
  unsigned long long t = 0;
  while (in && got < count && fscanf(in, "%llu", &t) == 1) {
    ms[got] = (double)(t - sent[got]) / 1e6;
    ++got;
  }
  if (in)
    fclose(in);
  unlink(times);
  if (rc == 0 && got == count)
    report(ms, count);
  else
    rc = 1;
  free(ms);
  free(sent);
  return rc;
}

int main(int argc, char** argv)
{
  signal(SIGPIPE, SIG_IGN);
  if (argc == 5 && strcmp(argv[1], "cycle") == 0)
    return cycle(argv[2], strcmp(argv[3], "paced") == 0, atoi(argv[4]));
  if (argc == 5 && strcmp(argv[1], "wire") == 0)
    return wire(argv[2], argv[3], atoi(argv[4]));
  fprintf(stderr, "usage: floor_cycle cycle TVSIM paced|unpaced COUNT | wire FARPROG poll|spin COUNT\n");
  return 2;
}
