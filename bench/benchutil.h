// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

/* Small C helpers shared by the benchmark programs: clocks, memory figures,
 * pseudo-terminals, the simulated television, and order statistics. Plain C
 * so that the floor programs carry no Qt and no C++ runtime. */

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CLOCK_MONOTONIC is one clock for every process on the machine, so a time
 * taken in one process can be compared with a time taken in another. */
uint64_t bench_now_ns(void);
/* CPU time of the whole process, all threads, user and system. */
uint64_t bench_cpu_ns(void);

/* A "VmHWM:"-style field of /proc/self/status in kB, or -1. */
long bench_status_kb(const char* field);

/* A raw pseudo-terminal. Returns the master (non-blocking) or -1; the slave's
 * path goes to slave_path. The slave is also opened and kept open in
 * *held_slave, so that the master never reports a hang-up while the program
 * under test has its end closed (between the port scan and the first frame). */
int bench_pty_open(char* slave_path, size_t size, int* held_slave);

/* Sets a tty to raw 9600 8N1, as the program configures its port. */
int bench_tty_raw_9600(int fd);

/* Reads a reply up to its CR from a non-blocking line, waiting in poll()
 * (at most 2 s for each read). The characters before the CR go to reply, as
 * many as fit. Returns how many came before the CR, or -1. */
int bench_read_reply(int fd, char* reply, size_t size);
/* Starts the simulated television with its output thrown away; it makes
 * link_path a symbolic link to its pseudo-terminal. Waits up to 5 s for the
 * link. paced = 0 adds --no-pacing. Returns the pid or -1. */
pid_t bench_sim_start(const char* tvsim, const char* link_path, int paced);
/* SIGTERM, then waits. */
void bench_sim_stop(pid_t pid);

/* Sorts v and returns the p-quantile (0..1) by linear interpolation. */
double bench_quantile(double* v, size_t n, double p);

/* The far end of a line for the click benchmark. Notes the CLOCK_MONOTONIC
 * time at which each frame is there whole on the master (its last byte, the
 * CR, has come), and answers each frame as the set would ("OK", or a volume for the volume
 * query). Returns when stop_fd becomes readable (or on an I/O error).
 * spin = 0 sleeps in poll() between bytes, as the simulator does, so each
 * time includes the far end's own wake-up; spin = 1 keeps reading without
 * sleeping (one core busy), so the time is when the byte reached the line. */
typedef struct {
  uint64_t* last_byte_ns; /* one entry per frame, in order */
  size_t capacity;
  size_t frames;
} bench_farend_log;
int bench_farend_serve(int master, int stop_fd, int spin, bench_farend_log* log);

#ifdef __cplusplus
}
#endif
