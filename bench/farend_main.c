// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* The far end of the click benchmark in a process of its own, as the
 * simulated television is: makes a pseudo-terminal, prints the slave's path
 * on the first line of standard output, answers frames until SIGTERM, then
 * writes the CLOCK_MONOTONIC time of each frame's last byte, one per line,
 * to TIMES-FILE.
 *
 *   bench-farend poll|spin TIMES-FILE */

#define _GNU_SOURCE
#include "benchutil.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int stop_pipe[2] = {-1, -1};

static void on_stop(int sig)
{
  (void)sig;
  const char c = 0;
  (void)!write(stop_pipe[1], &c, 1);
}

int main(int argc, char** argv)
{
  if (argc != 3 || (strcmp(argv[1], "poll") != 0 && strcmp(argv[1], "spin") != 0)) {
    fprintf(stderr, "usage: bench-farend poll|spin TIMES-FILE\n");
    return 2;
  }
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return 1;
  struct sigaction sa = {0};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  char path[128];
  int held = -1;
  const int master = bench_pty_open(path, sizeof path, &held);
  if (master < 0) {
    perror("bench-farend: pseudo-terminal");
    return 1;
  }
  printf("%s\n", path);
  fflush(stdout);

  enum { kCapacity = 1 << 16 };
  bench_farend_log log = {calloc(kCapacity, sizeof(uint64_t)), kCapacity, 0};
  const int rc = bench_farend_serve(master, stop_pipe[0], strcmp(argv[1], "spin") == 0, &log);

  FILE* out = fopen(argv[2], "w");
  if (!out)
    return 1;
  for (size_t i = 0; i < log.frames && i < log.capacity; ++i)
    fprintf(out, "%llu\n", (unsigned long long)log.last_byte_ns[i]);
  fclose(out);
  return rc == 0 ? 0 : 1;
}
