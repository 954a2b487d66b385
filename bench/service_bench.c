// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* The service's benchmarks: telvarod holding many sets, against a private
 * mosquitto started here on a free port of 127.0.0.1.
 *
 *   service_bench idle TELVAROD TVSIM SETS SECONDS
 *       telvarod holding SETS simulated televisions with polls off, once all
 *       are online: its CPU time over SECONDS (every thread, from
 *       schedstat, in ns: the clock ticks of /proc/PID/stat are too coarse
 *       for a thousandth of a core).
 *   service_bench memory TELVAROD TVSIM SETS
 *       its resident set with one set and with SETS + 1, each once all are
 *       online and a second after: the growth per set.
 *   service_bench latency TELVAROD COUNT
 *       publish -> last byte of the frame at the far end, for a set of
 *       telvarod's; the floor is a client of the same broker that subscribes
 *       and writes the frame to a pty of its own (same broker hop, no
 *       service). Runs alternate.
 *   service_bench group TELVAROD SETS ROUNDS
 *       a group command to SETS sets: publish -> the last set's frame, and
 *       the CPU time the command costs, against the C floor doing the same
 *       for SETS lines of its own (one write() a set); one set's command
 *       beside it for reference. Rounds alternate.
 *   service_bench http TELVAROD COUNT
 *       the same command over HTTP (POST /api/sets/tv0/cmd on a kept
 *       connection) and over MQTT, alternating: request -> last byte of the
 *       frame at the far end.
 *   service_bench websockets TELVAROD CLIENTS SECONDS
 *       telvarod's CPU over SECONDS, idle, without and then with CLIENTS
 *       WebSocket clients of /api/events connected.
 *   service_bench page TELVAROD
 *       the bytes a browser receives for the web remote with one set: the
 *       page, its script and style, the words and sets it asks for, and the
 *       first message of its event stream.
 *   service_bench roundtrip TELVAROD ROUNDS COUNT
 *       the result round trip: publish -> the result received by the
 *       client, at QoS 0 and 1, with an MQTT 5 response topic and without
 *       (the set's result topic), against the C floor answering the same
 *       command through the same broker; ROUNDS rounds of COUNT commands of
 *       each kind, telvarod's and the floor's alternating.
 *   service_bench ctl TELVAROD TELVAROCTL ROUNDS [SHELL_BRIDGE] [NODE_BRIDGE]
 *       `telvaroctl --broker --set tv0 mute on` from spawn to exit, against
 *       the C floor client (this program, as a client that connects,
 *       subscribes, publishes with a response topic, waits for the result
 *       and disconnects) and mosquitto_rr, all through the same telvarod;
 *       and the bridges a user might write instead of telvarod (a shell
 *       script around mosquitto_sub and mosquitto_pub, a Node program),
 *       when given, on a line of their own: their result round trip beside
 *       the C floor's.
 *
 * The C floor of group and roundtrip is a process of its own (forked), so
 * that its CPU time is counted as telvarod's is: a libmosquitto client that
 * writes each frame with one write(), reads the reply and publishes the
 * result (QoS 1, to the response topic when there is one), with
 * TCP_NODELAY as telvarod's client.
 *
 * The far ends of latency and group are ptys played here: each frame is
 * answered at once as the set would ("20" to the volume query, "OK"
 * otherwise). Every figure is printed as "key value" lines. */

#define _GNU_SOURCE
#include "benchutil.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static char g_dir[128];
static int g_broker_port;
static int g_http_port; /* 0: no [http] */
static pid_t g_broker = -1;
static pid_t g_daemon = -1;
static pid_t g_floor = -1; /* the forked C floor service */

static void fail(const char* what)
{
  fprintf(stderr, "service_bench: %s\n", what);
  if (g_daemon > 0)
    kill(g_daemon, SIGKILL);
  if (g_floor > 0)
    kill(g_floor, SIGKILL);
  if (g_broker > 0)
    kill(g_broker, SIGKILL);
  exit(1);
}

static void nap_ms(int ms)
{
  const struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static pid_t spawn(char* const argv[], const char* log_path)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (log_path)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

static void stop_process(pid_t* pid)
{
  if (*pid <= 0)
    return;
  kill(*pid, SIGTERM);
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

static int free_port(void)
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0 || getsockname(s, (struct sockaddr*)&a, &len) != 0)
    fail("no free port");
  close(s);
  return ntohs(a.sin_port);
}

static void start_broker(void)
{
  g_broker_port = free_port();
  char conf[300], log[300];
  snprintf(conf, sizeof conf, "%s/mosquitto.conf", g_dir);
  snprintf(log, sizeof log, "%s/mosquitto.log", g_dir);
  FILE* f = fopen(conf, "w");
  if (!f)
    fail("cannot write the broker's configuration");
  /* set_tcp_nodelay: with Debian's default the broker holds a command for
   * telvarod behind its own unacknowledged PUBACK of telvarod's last result
   * (Nagle against the delayed ACK): 44 ms a command instead of about 1. The
   * floor client publishes nothing, so it never meets that. */
  fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n", g_broker_port);
  fclose(f);
  char* argv[] = {(char*)"/usr/sbin/mosquitto", (char*)"-c", conf, NULL};
  g_broker = spawn(argv, log);
  if (g_broker < 0)
    fail("cannot start mosquitto");
  for (int i = 0; i < 500; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {
        .sin_family = AF_INET, .sin_port = htons((uint16_t)g_broker_port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    const int ok = connect(s, (struct sockaddr*)&a, sizeof a) == 0;
    close(s);
    if (ok)
      return;
    nap_ms(10);
  }
  fail("mosquitto does not listen");
}

/* The configuration of `count` sets on `ports`, polls off, all in group "all". */
static void write_config(const char* path, char (*ports)[256], int count)
{
  FILE* f = fopen(path, "w");
  if (!f)
    fail("cannot write telvarod's configuration");
  fprintf(f, "[mqtt]\nhost = 127.0.0.1\nport = %d\nnode = bench\ndiscovery =\n\n", g_broker_port);
  if (g_http_port > 0)
    fprintf(f, "[http]\nlisten = 127.0.0.1:%d\n\n", g_http_port);
  for (int i = 0; i < count; ++i)
    fprintf(f, "[set tv%d]\nport = %s\npoll = 0\ngroups = all\n\n", i, ports[i]);
  fclose(f);
}

static void start_daemon(const char* telvarod, const char* config)
{
  char log[300];
  snprintf(log, sizeof log, "%s/telvarod.log", g_dir);
  char* argv[] = {(char*)telvarod, (char*)"--config", (char*)config, NULL};
  g_daemon = spawn(argv, log);
  if (g_daemon < 0)
    fail("cannot start telvarod");
}

/* The MQTT side: what the sets told, counted under a lock. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static long g_online;     /* sets whose availability reads online */
static long g_results;    /* result messages */
static char* g_online_of; /* one flag per set */
static int g_sets;
static int g_floor_fd = -1;   /* the floor client's own pty */
static char g_rt_topic[256];  /* the topic of the result a round trip waits for */
static long g_rt_count;       /* messages on it */
static uint64_t g_rt_ns;      /* when the last of them came */
static long g_cfloor_results; /* results of the C floor's sets */

static void on_message(struct mosquitto* m, void* user, const struct mosquitto_message* msg)
{
  (void)m;
  (void)user;
  if (strcmp(msg->topic, "bench/floor/cmd") == 0) {
    /* The floor: what a service must at least do, the frame written. */
    if (write(g_floor_fd, "MUTE1   \r", 9) != 9)
      fprintf(stderr, "service_bench: the floor's write failed\n");
    return;
  }
  const uint64_t now = bench_now_ns();
  pthread_mutex_lock(&g_lock);
  if (g_rt_topic[0] && strcmp(msg->topic, g_rt_topic) == 0) {
    ++g_rt_count;
    g_rt_ns = now;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
    return;
  }
  if (strncmp(msg->topic, "bench/cfloor/", 13) == 0) {
    ++g_cfloor_results;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
    return;
  }
  int set = -1;
  if (sscanf(msg->topic, "telvaro/tv%d/", &set) == 1 && set >= 0 && set < g_sets) {
    const char* rest = strchr(msg->topic + 8, '/');
    if (rest && strcmp(rest, "/availability") == 0) {
      const int online = msg->payloadlen == 6 && memcmp(msg->payload, "online", 6) == 0;
      if (online != g_online_of[set]) {
        g_online_of[set] = (char)online;
        g_online += online ? 1 : -1;
      }
    } else if (rest && strcmp(rest, "/result") == 0) {
      ++g_results;
    }
  }
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_lock);
}

static struct mosquitto* client(const char* id)
{
  struct mosquitto* m = mosquitto_new(id, true, NULL);
  if (!m)
    fail("mosquitto_new failed");
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_message_callback_set(m, on_message);
  if (mosquitto_connect(m, "127.0.0.1", g_broker_port, 30) != MOSQ_ERR_SUCCESS)
    fail("cannot connect to the broker");
  if (mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS)
    fail("no client thread");
  return m;
}

static void subscribe(struct mosquitto* m, const char* pattern)
{
  if (mosquitto_subscribe(m, NULL, pattern, 1) != MOSQ_ERR_SUCCESS)
    fail("cannot subscribe");
}

static void publish(struct mosquitto* m, const char* topic, const char* payload)
{
  if (mosquitto_publish(m, NULL, topic, (int)strlen(payload), payload, 1, false) != MOSQ_ERR_SUCCESS)
    fail("cannot publish");
}

static void deadline_in(struct timespec* t, int ms)
{
  clock_gettime(CLOCK_REALTIME, t);
  t->tv_sec += ms / 1000;
  t->tv_nsec += (long)(ms % 1000) * 1000000L;
  if (t->tv_nsec >= 1000000000L) {
    ++t->tv_sec;
    t->tv_nsec -= 1000000000L;
  }
}

/* Waits until the counter `of` (g_online or g_results, under g_lock) has
 * reached `count`; 0 when it has. */
static int wait_count(const long* of, long count, int ms)
{
  struct timespec until;
  deadline_in(&until, ms);
  pthread_mutex_lock(&g_lock);
  int rc = 0;
  while (*of < count && rc == 0)
    rc = pthread_cond_timedwait(&g_changed, &g_lock, &until);
  const int ok = *of >= count;
  pthread_mutex_unlock(&g_lock);
  return ok ? 0 : -1;
}

static int wait_online(int count, int ms)
{
  return wait_count(&g_online, count, ms);
}

static int wait_results(long count, int ms)
{
  return wait_count(&g_results, count, ms);
}

static long results_now(void)
{
  pthread_mutex_lock(&g_lock);
  const long n = g_results;
  pthread_mutex_unlock(&g_lock);
  return n;
}

/* A far end played here: the frames it has seen, answered as the set. */
typedef struct {
  int master;
  int held;
  char path[256];
  char frame[64];
  size_t len;
  uint64_t last_ns; /* when the last frame's CR came */
  long frames;
  long target;     /* frames it must have seen for the wait in hand */
  uint64_t hit_ns; /* when it reached its target */
  int owed;        /* frames seen and not answered yet */
} far_end;

static void far_open(far_end* f)
{
  memset(f, 0, sizeof *f);
  f->master = bench_pty_open(f->path, sizeof f->path, &f->held);
  if (f->master < 0)
    fail("no pty");
}

static void far_answer(far_end* f, int query)
{
  if (write(f->master, query ? "20\r" : "OK\r", 3) != 3)
    fail("a far end's answer was not written");
}

/* Reads what is there; answers every whole frame at once, or with `later`
 * notes it as owed (far_answer_owed), so that answering the first sets does
 * not hold up reading the last ones. The number of frames that came whole. */
static int far_serve(far_end* f, int later)
{
  char buf[256];
  int whole = 0;
  for (;;) {
    const ssize_t n = read(f->master, buf, sizeof buf);
    const uint64_t now = bench_now_ns();
    if (n <= 0)
      return whole;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') {
        if (f->len < sizeof f->frame)
          f->frame[f->len++] = buf[i];
        continue;
      }
      const int query = f->len == 8 && memcmp(f->frame, "VOLM??  ", 8) == 0;
      if (later && !query)
        ++f->owed;
      else
        far_answer(f, query);
      f->len = 0;
      f->last_ns = now;
      if (++f->frames == f->target)
        f->hit_ns = now;
      ++whole;
    }
  }
}

/* Waits up to 10 ms for any far end's input (p: one entry a far end) and
 * serves each that has some. */
static void far_serve_ready(far_end* ends, int count, struct pollfd* p, int later)
{
  for (int i = 0; i < count; ++i)
    p[i] = (struct pollfd){ends[i].master, POLLIN, 0};
  if (poll(p, (nfds_t)count, 10) <= 0)
    return;
  for (int i = 0; i < count; ++i)
    if (p[i].revents & POLLIN)
      (void)far_serve(&ends[i], later);
}

/* Serves every far end until each has seen one frame more than it had, or
 * `ms` has passed; 0 when they have. Counted for each line, not in all: a
 * line may see a frame twice (the service resends a frame whose answer it
 * was too busy to read in time, as when it opens 200 ports at start), and
 * that must not stand for another line's frame. */
static int far_serve_until(far_end* ends, int count, int ms, int later)
{
  struct pollfd* p = calloc((size_t)count, sizeof *p);
  const uint64_t until = bench_now_ns() + (uint64_t)ms * 1000000u;
  for (int i = 0; i < count; ++i) {
    ends[i].target = ends[i].frames + 1;
    ends[i].hit_ns = 0;
  }
  int done = 0;
  while (bench_now_ns() < until) {
    done = 1;
    for (int i = 0; i < count && done; ++i)
      done = ends[i].frames >= ends[i].target;
    if (done)
      break;
    far_serve_ready(ends, count, p, later);
  }
  free(p);
  return done ? 0 : -1;
}

/* Answers whatever comes for `ms`: resent volume checks after the start. */
static void far_drain(far_end* ends, int count, int ms)
{
  struct pollfd* p = calloc((size_t)count, sizeof *p);
  const uint64_t until = bench_now_ns() + (uint64_t)ms * 1000000u;
  while (bench_now_ns() < until) {
    far_serve_ready(ends, count, p, 0);
  }
  free(p);
}

static void far_answer_owed(far_end* ends, int count)
{
  for (int i = 0; i < count; ++i)
    for (; ends[i].owed > 0; --ends[i].owed)
      far_answer(&ends[i], 0);
}

static void make_dir(void)
{
  snprintf(g_dir, sizeof g_dir, "/tmp/telvaro-bench-service-XXXXXX");
  if (!mkdtemp(g_dir))
    fail("no scratch folder");
}

static void remove_dir(void)
{
  char cmd[300];
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", g_dir);
  if (system(cmd) != 0)
    fprintf(stderr, "service_bench: %s left behind\n", g_dir);
}

static void sets_begin(int count)
{
  g_sets = count;
  g_online = 0;
  g_results = 0;
  free(g_online_of);
  g_online_of = calloc((size_t)count, 1);
}

/* CPU time of every thread of `pid` so far, in ns (schedstat's first field). */
static uint64_t process_cpu_ns(pid_t pid)
{
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* d = opendir(path);
  if (!d)
    fail("cannot read telvarod's threads");
  uint64_t total = 0;
  const struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.')
      continue;
    char file[320];
    snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)pid, e->d_name);
    FILE* f = fopen(file, "r");
    unsigned long long ns = 0;
    if (f && fscanf(f, "%llu", &ns) == 1)
      total += ns;
    if (f)
      fclose(f);
  }
  closedir(d);
  return total;
}

static long process_rss_kb(pid_t pid)
{
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0)
      kb = atol(line + 6);
  if (f)
    fclose(f);
  return kb;
}

/* telvarod on `count` simulated televisions (links in the scratch folder),
 * every one online. */
static void daemon_on_sims(const char* telvarod, int count, struct mosquitto* watcher)
{
  char(*ports)[256] = calloc((size_t)count, sizeof *ports);
  for (int i = 0; i < count; ++i)
    snprintf(ports[i], sizeof ports[i], "%s/tv%d", g_dir, i);
  char config[300];
  snprintf(config, sizeof config, "%s/telvaro-%d.conf", g_dir, count);
  write_config(config, ports, count);
  free(ports);
  sets_begin(count);
  (void)watcher;
  start_daemon(telvarod, config);
  if (wait_online(count, 60000) != 0)
    fail("the sets did not all come online (see telvarod.log in the scratch folder)");
}

static pid_t* start_sims(const char* tvsim, int count)
{
  pid_t* sims = calloc((size_t)count, sizeof *sims);
  for (int i = 0; i < count; ++i) {
    char link[300];
    snprintf(link, sizeof link, "%s/tv%d", g_dir, i);
    sims[i] = bench_sim_start(tvsim, link, 0);
    if (sims[i] < 0)
      fail("a simulated television did not start");
  }
  return sims;
}

static void stop_sims(pid_t* sims, int count)
{
  for (int i = 0; i < count; ++i)
    if (sims[i] > 0)
      kill(sims[i], SIGTERM);
  for (int i = 0; i < count; ++i)
    bench_sim_stop(sims[i]);
  free(sims);
}

static int idle(const char* telvarod, const char* tvsim, int count, int seconds)
{
  pid_t* sims = start_sims(tvsim, count);
  struct mosquitto* watcher = client("bench-watcher");
  subscribe(watcher, "telvaro/+/availability");
  daemon_on_sims(telvarod, count, watcher);
  nap_ms(1000);
  const uint64_t cpu0 = process_cpu_ns(g_daemon), t0 = bench_now_ns();
  nap_ms(seconds * 1000);
  const uint64_t cpu1 = process_cpu_ns(g_daemon), t1 = bench_now_ns();
  printf("sets %d\ncpu_share %.6f\ncpu_ms %.3f\n", count, (double)(cpu1 - cpu0) / (double)(t1 - t0),
         (double)(cpu1 - cpu0) / 1e6);
  stop_process(&g_daemon);
  mosquitto_loop_stop(watcher, true);
  mosquitto_destroy(watcher);
  stop_sims(sims, count);
  return 0;
}

static int memory(const char* telvarod, const char* tvsim, int count)
{
  pid_t* sims = start_sims(tvsim, count + 1);
  struct mosquitto* watcher = client("bench-watcher");
  subscribe(watcher, "telvaro/+/availability");
  long rss[2];
  const int sizes[2] = {1, count + 1};
  for (int k = 0; k < 2; ++k) {
    daemon_on_sims(telvarod, sizes[k], watcher);
    nap_ms(1000);
    rss[k] = process_rss_kb(g_daemon);
    stop_process(&g_daemon);
    /* The retained availability of the last run says offline now. */
    nap_ms(200);
  }
  printf("rss_one_kb %ld\nrss_many_kb %ld\nsets %d\nper_set_kb %.2f\n", rss[0], rss[1], count,
         (double)(rss[1] - rss[0]) / count);
  mosquitto_loop_stop(watcher, true);
  mosquitto_destroy(watcher);
  stop_sims(sims, count + 1);
  return 0;
}

/* telvarod on `count` far ends played here, each past its volume check. */
static far_end* daemon_on_far_ends(const char* telvarod, int count)
{
  far_end* ends = calloc((size_t)count, sizeof *ends);
  char(*ports)[256] = calloc((size_t)count, sizeof *ports);
  for (int i = 0; i < count; ++i) {
    far_open(&ends[i]);
    memcpy(ports[i], ends[i].path, sizeof ports[i]);
  }
  char config[300];
  snprintf(config, sizeof config, "%s/telvaro.conf", g_dir);
  write_config(config, ports, count);
  free(ports);
  sets_begin(count);
  start_daemon(telvarod, config);
  if (far_serve_until(ends, count, 30000, 0) != 0)
    fail("not every set was checked (see telvarod.log in the scratch folder)");
  if (wait_online(count, 10000) != 0)
    fail("the sets did not all come online");
  far_drain(ends, count, 2500);
  return ends;
}

static double ms_between(uint64_t from, uint64_t to)
{
  return (double)(to - from) / 1e6;
}

static int latency(const char* telvarod, int count)
{
  struct mosquitto* pub = client("bench-publisher");
  subscribe(pub, "telvaro/+/availability");
  subscribe(pub, "telvaro/+/result");
  far_end* ends = daemon_on_far_ends(telvarod, 1);

  /* The floor's own line: it writes to the slave, the far end is read here. */
  far_end floor_end;
  far_open(&floor_end);
  g_floor_fd = open(floor_end.path, O_RDWR | O_NOCTTY);
  if (g_floor_fd < 0 || bench_tty_raw_9600(g_floor_fd) != 0)
    fail("the floor's pty does not open");
  struct mosquitto* floor_client = client("bench-floor");
  subscribe(floor_client, "bench/floor/cmd");
  nap_ms(300); /* the subscriptions are in place */

  double* floor_ms = calloc((size_t)count, sizeof(double));
  double* telvaro_ms = calloc((size_t)count, sizeof(double));
  for (int i = 0; i < count; ++i) {
    uint64_t t0 = bench_now_ns();
    publish(pub, "bench/floor/cmd", "mute on");
    if (far_serve_until(&floor_end, 1, 2000, 0) != 0)
      fail("the floor's frame did not come");
    floor_ms[i] = ms_between(t0, floor_end.hit_ns);

    const long before = results_now();
    t0 = bench_now_ns();
    publish(pub, "telvaro/tv0/cmd", i % 2 ? "mute off" : "mute on");
    if (far_serve_until(ends, 1, 5000, 0) != 0)
      fail("telvarod's frame did not come");
    telvaro_ms[i] = ms_between(t0, ends[0].hit_ns);
    if (wait_results(before + 1, 5000) != 0)
      fail("telvarod's result did not come");
  }
  printf("commands %d\n", count);
  printf("floor_median_ms %.4f\nfloor_p99_ms %.4f\n", bench_quantile(floor_ms, (size_t)count, 0.5),
         bench_quantile(floor_ms, (size_t)count, 0.99));
  printf("median_ms %.4f\np99_ms %.4f\n", bench_quantile(telvaro_ms, (size_t)count, 0.5),
         bench_quantile(telvaro_ms, (size_t)count, 0.99));
  stop_process(&g_daemon);
  mosquitto_loop_stop(floor_client, true);
  mosquitto_destroy(floor_client);
  mosquitto_loop_stop(pub, true);
  mosquitto_destroy(pub);
  free(floor_ms);
  free(telvaro_ms);
  free(ends);
  return 0;
}

/* ---- The C floor service: a process of its own ---- */

typedef struct {
  int* fds; /* the slave side of each of its lines */
  int count;
  int epoll_fd;
  int ready_fd; /* a byte once subscribed */
} floor_lines;

static void floor_on_subscribe(struct mosquitto* m, void* user, int mid, int count, const int* granted)
{
  (void)m;
  (void)mid;
  (void)count;
  (void)granted;
  const floor_lines* L = user;
  if (write(L->ready_fd, "r", 1) != 1)
    _exit(1);
}

/* One command for `n` of the floor's lines: each frame with one write(), then
 * each reply read as it comes and its result published (QoS 1), to the
 * response topic when the command has one. What a service must do for it. */
static void floor_on_message(struct mosquitto* m, void* user, const struct mosquitto_message* msg,
                             const mosquitto_property* props)
{
  const floor_lines* L = user;
  const int n = strcmp(msg->topic, "bench/cfloor/group") == 0 ? L->count : 1;
  const int off = msg->payloadlen == 8 && memcmp(msg->payload, "mute off", 8) == 0;
  const char* frame = off ? "MUTE2   \r" : "MUTE1   \r";
  char* response = NULL;
  void* correlation = NULL;
  uint16_t correlation_len = 0;
  mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false);
  mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &correlation_len, false);
  for (int i = 0; i < n; ++i)
    if (write(L->fds[i], frame, 9) != 9)
      _exit(1);
  char* seen = calloc(n > 0 ? (size_t)n : 1u, 1);
  int left = n;
  while (left > 0) {
    struct epoll_event ev[64];
    const int k = epoll_wait(L->epoll_fd, ev, 64, 5000);
    if (k <= 0)
      break;
    for (int e = 0; e < k; ++e) {
      const int line = (int)ev[e].data.u32;
      char buf[64];
      const ssize_t got = read(L->fds[line], buf, sizeof buf);
      if (got <= 0 || line >= n || seen[line] || memchr(buf, '\r', (size_t)got) == NULL)
        continue;
      seen[line] = 1;
      --left;
      char topic[300], json[300];
      if (response)
        snprintf(topic, sizeof topic, "%s", response);
      else
        snprintf(topic, sizeof topic, "bench/cfloor/tv%d/result", line);
      const int len = snprintf(json, sizeof json,
                               "{\"set\":\"tv%d\",\"command\":\"%.*s\",\"frame\":\"%.8s\",\"status\":0,"
                               "\"outcome\":\"ok\",\"reply\":\"OK\"}",
                               line, msg->payloadlen < 64 ? msg->payloadlen : 64, (const char*)msg->payload, frame);
      mosquitto_property* out = NULL;
      if (correlation)
        mosquitto_property_add_binary(&out, MQTT_PROP_CORRELATION_DATA, correlation, correlation_len);
      mosquitto_publish_v5(m, NULL, topic, len, json, 1, false, out);
      mosquitto_property_free_all(&out);
    }
  }
  free(seen);
  free(response);
  free(correlation);
}

/* Forks the floor service on `count` lines (slave paths); returns once it
 * has subscribed. */
static pid_t start_floor_service(far_end* ends, int count)
{
  int ready[2];
  if (pipe(ready) != 0)
    fail("no pipe");
  const pid_t pid = fork();
  if (pid < 0)
    fail("no fork");
  if (pid == 0) {
    /* Goes with the bench, however the bench ends. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ready[0]);
    floor_lines L = {calloc((size_t)count, sizeof(int)), count, epoll_create1(0), ready[1]};
    for (int i = 0; i < count; ++i) {
      L.fds[i] = open(ends[i].path, O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (L.fds[i] < 0 || bench_tty_raw_9600(L.fds[i]) != 0)
        _exit(1);
      struct epoll_event ev = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
      epoll_ctl(L.epoll_fd, EPOLL_CTL_ADD, L.fds[i], &ev);
    }
    struct mosquitto* m = mosquitto_new("bench-cfloor", true, &L);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_v5_callback_set(m, floor_on_message);
    mosquitto_subscribe_callback_set(m, floor_on_subscribe);
    if (mosquitto_connect(m, "127.0.0.1", g_broker_port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(m, NULL, "bench/cfloor/+", 1) != MOSQ_ERR_SUCCESS)
      _exit(1);
    mosquitto_loop_forever(m, -1, 1);
    _exit(0);
  }
  close(ready[1]);
  g_floor = pid;
  struct pollfd p = {ready[0], POLLIN, 0};
  char c;
  if (poll(&p, 1, 10000) != 1 || read(ready[0], &c, 1) != 1)
    fail("the C floor did not start");
  close(ready[0]);
  return pid;
}

static void stop_floor_service(pid_t* pid)
{
  if (*pid <= 0)
    return;
  kill(*pid, SIGKILL);
  while (waitpid(*pid, NULL, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
  g_floor = -1;
}

static far_end* far_ends_open(int count)
{
  far_end* ends = calloc((size_t)count, sizeof *ends);
  for (int i = 0; i < count; ++i)
    far_open(&ends[i]);
  return ends;
}

static long cfloor_results_now(void)
{
  pthread_mutex_lock(&g_lock);
  const long n = g_cfloor_results;
  pthread_mutex_unlock(&g_lock);
  return n;
}

/* Publishes `words` to `topic` (with a response topic if `respond`) and
 * waits for the frame on `end` (answered at once) and for the result on
 * `result_topic` (the response topic if `respond`). The ms from just before
 * the publish to the result's arrival here. */
static double round_trip(struct mosquitto* pub, const char* topic, const char* result_topic, int qos, int respond,
                         const char* words, far_end* end)
{
  pthread_mutex_lock(&g_lock);
  snprintf(g_rt_topic, sizeof g_rt_topic, "%s", respond ? "bench/rt/response" : result_topic);
  const long before = g_rt_count;
  pthread_mutex_unlock(&g_lock);
  mosquitto_property* props = NULL;
  if (respond) {
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, "bench/rt/response");
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, "rt", 2);
  }
  const uint64_t t0 = bench_now_ns();
  if (mosquitto_publish_v5(pub, NULL, topic, (int)strlen(words), words, qos, false, props) != MOSQ_ERR_SUCCESS)
    fail("cannot publish");
  mosquitto_property_free_all(&props);
  if (far_serve_until(end, 1, 5000, 0) != 0)
    fail("a round trip's frame did not come");
  if (wait_count(&g_rt_count, before + 1, 5000) != 0)
    fail("a round trip's result did not come");
  pthread_mutex_lock(&g_lock);
  const uint64_t t1 = g_rt_ns;
  pthread_mutex_unlock(&g_lock);
  return ms_between(t0, t1);
}

static void print_list(const char* key, const double* v, int n)
{
  printf("%s ", key);
  for (int i = 0; i < n; ++i)
    printf("%s%.4f", i ? "," : "", v[i]);
  printf("\n");
}

/* A bridge script a user might write instead (shell or Node), on a line of
 * its own: started with the broker's port, its command and result topics and
 * its line; ready once it answers a command. */
static pid_t start_bridge(const char* program, const char* name, far_end* end, struct mosquitto* pub)
{
  char port[16], cmd[64], result[64];
  snprintf(port, sizeof port, "%d", g_broker_port);
  snprintf(cmd, sizeof cmd, "bench/%s/cmd", name);
  snprintf(result, sizeof result, "bench/%s/result", name);
  const size_t length = strlen(program);
  const int script = length > 3 && strcmp(program + length - 3, ".js") == 0;
  char* plain[] = {(char*)program, port, cmd, result, end->path, NULL};
  char* node[] = {(char*)"node", (char*)program, port, cmd, result, end->path, NULL};
  char** argv = script ? node : plain;
  char log[300];
  snprintf(log, sizeof log, "%s/%s.log", g_dir, name);
  /* A process group of its own: a shell bridge is a pipeline, and all of it
   * goes at the end. */
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    fail("a bridge did not start");
  /* Until it has subscribed: commands published before are lost. */
  for (int i = 0; i < 100; ++i) {
    pthread_mutex_lock(&g_lock);
    snprintf(g_rt_topic, sizeof g_rt_topic, "%s", result);
    const long before = g_rt_count;
    pthread_mutex_unlock(&g_lock);
    publish(pub, cmd, "mute on");
    (void)far_serve_until(end, 1, 300, 0);
    if (wait_count(&g_rt_count, before + 1, 300) == 0)
      return pid;
  }
  fprintf(stderr, "service_bench: the bridge %s never answered\n", program);
  kill(-pid, SIGTERM);
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

static int roundtrip(const char* telvarod, int rounds, int count, const char* shell_bridge, const char* node_bridge)
{
  far_end* floor_ends = far_ends_open(1);
  pid_t floor_pid = start_floor_service(floor_ends, 1);
  struct mosquitto* pub = client("bench-publisher");
  subscribe(pub, "telvaro/+/availability");
  subscribe(pub, "telvaro/+/result");
  subscribe(pub, "bench/rt/response");
  subscribe(pub, "bench/+/result");
  subscribe(pub, "bench/cfloor/+/result");
  far_end* ends = daemon_on_far_ends(telvarod, 1);
  nap_ms(300);

  struct {
    const char* key;
    int qos, respond;
  } kinds[4] = {{"q1_response", 1, 1}, {"q1_result", 1, 0}, {"q0_response", 0, 1}, {"q0_result", 0, 0}};
  struct {
    const char* name;
    const char* program;
    far_end end;
    pid_t pid;
  } bridges[2] = {{"shell", shell_bridge, {0}, -1}, {"node", node_bridge, {0}, -1}};
  for (int b = 0; b < 2; ++b) {
    if (!bridges[b].program || !*bridges[b].program)
      continue;
    far_open(&bridges[b].end);
    bridges[b].pid = start_bridge(bridges[b].program, bridges[b].name, &bridges[b].end, pub);
  }

  const int samples = rounds * count;
  double* floor_all = calloc((size_t)samples, sizeof(double));
  double* telvaro_all = calloc((size_t)samples, sizeof(double));
  double* bridge_all = calloc((size_t)samples, sizeof(double));
  double* floor_round = calloc((size_t)rounds, sizeof(double));
  double* telvaro_round = calloc((size_t)rounds, sizeof(double));
  double* bridge_round = calloc((size_t)rounds, sizeof(double));
  double* tmp = calloc((size_t)count, sizeof(double));
  double* tmp2 = calloc((size_t)count, sizeof(double));
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < count; ++i) {
        const char* words = i % 2 ? "mute off" : "mute on";
        tmp[i] = round_trip(pub, "bench/cfloor/cmd", "bench/cfloor/tv0/result", kinds[k].qos, kinds[k].respond, words,
                            &floor_ends[0]);
        tmp2[i] =
            round_trip(pub, "telvaro/tv0/cmd", "telvaro/tv0/result", kinds[k].qos, kinds[k].respond, words, &ends[0]);
        floor_all[r * count + i] = tmp[i];
        telvaro_all[r * count + i] = tmp2[i];
      }
      floor_round[r] = bench_quantile(tmp, (size_t)count, 0.5);
      telvaro_round[r] = bench_quantile(tmp2, (size_t)count, 0.5);
    }
    char key[96];
    snprintf(key, sizeof key, "rt_%s_floor_ms", kinds[k].key);
    print_list(key, floor_round, rounds);
    snprintf(key, sizeof key, "rt_%s_ms", kinds[k].key);
    print_list(key, telvaro_round, rounds);
    printf("rt_%s_floor_p99_ms %.4f\nrt_%s_p99_ms %.4f\n", kinds[k].key,
           bench_quantile(floor_all, (size_t)samples, 0.99), kinds[k].key,
           bench_quantile(telvaro_all, (size_t)samples, 0.99));
  }
  /* The bridges answer on their result topics only (QoS 1 commands): each
   * beside the C floor doing the same. */
  for (int b = 0; b < 2; ++b) {
    if (bridges[b].pid <= 0)
      continue;
    char topic[64], result[64];
    snprintf(topic, sizeof topic, "bench/%s/cmd", bridges[b].name);
    snprintf(result, sizeof result, "bench/%s/result", bridges[b].name);
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < count; ++i) {
        const char* words = i % 2 ? "mute off" : "mute on";
        tmp[i] = round_trip(pub, "bench/cfloor/cmd", "bench/cfloor/tv0/result", 1, 0, words, &floor_ends[0]);
        tmp2[i] = round_trip(pub, topic, result, 1, 0, words, &bridges[b].end);
      }
      floor_round[r] = bench_quantile(tmp, (size_t)count, 0.5);
      bridge_round[r] = bench_quantile(tmp2, (size_t)count, 0.5);
    }
    char key[96];
    snprintf(key, sizeof key, "rt_%s_floor_ms", bridges[b].name);
    print_list(key, floor_round, rounds);
    snprintf(key, sizeof key, "rt_%s_ms", bridges[b].name);
    print_list(key, bridge_round, rounds);
    kill(-bridges[b].pid, SIGTERM);
    while (waitpid(bridges[b].pid, NULL, 0) < 0 && errno == EINTR) {
    }
  }
  (void)bridge_all;
  printf("rounds %d\ncommands_a_round %d\n", rounds, count);
  g_rt_topic[0] = '\0';
  stop_process(&g_daemon);
  stop_floor_service(&floor_pid);
  mosquitto_loop_stop(pub, true);
  mosquitto_destroy(pub);
  free(floor_all);
  free(telvaro_all);
  free(bridge_all);
  free(floor_round);
  free(telvaro_round);
  free(bridge_round);
  free(tmp);
  free(tmp2);
  free(ends);
  free(floor_ends);
  return 0;
}

static int group(const char* telvarod, int count, int rounds)
{
  far_end* floor_ends = far_ends_open(count);
  pid_t floor_pid = start_floor_service(floor_ends, count);
  struct mosquitto* pub = client("bench-publisher");
  subscribe(pub, "telvaro/+/availability");
  subscribe(pub, "telvaro/+/result");
  subscribe(pub, "bench/cfloor/+/result");
  far_end* ends = daemon_on_far_ends(telvarod, count);
  nap_ms(300);
  double* one_ms = calloc((size_t)rounds, sizeof(double));
  double* all_ms = calloc((size_t)rounds, sizeof(double));
  double* ratio = calloc((size_t)rounds, sizeof(double));
  double* floor_ms = calloc((size_t)rounds, sizeof(double));
  double* cpu_ms = calloc((size_t)rounds, sizeof(double));
  double* floor_cpu_ms = calloc((size_t)rounds, sizeof(double));
  for (int i = 0; i < rounds; ++i) {
    const char* words = i % 2 ? "mute off" : "mute on";
    long before = results_now();
    uint64_t t0 = bench_now_ns();
    publish(pub, "telvaro/tv0/cmd", words);
    if (far_serve_until(ends, 1, 5000, 1) != 0)
      fail("the one set's frame did not come");
    far_answer_owed(ends, 1);
    one_ms[i] = ms_between(t0, ends[0].hit_ns);
    if (wait_results(before + 1, 5000) != 0)
      fail("the one set's result did not come");
    nap_ms(50);

    /* The floor's group command: its CPU time from the publish until every
     * result is in. */
    long floor_before = cfloor_results_now();
    uint64_t cpu0 = process_cpu_ns(floor_pid);
    t0 = bench_now_ns();
    publish(pub, "bench/cfloor/group", words);
    if (far_serve_until(floor_ends, count, 10000, 1) != 0)
      fail("not every line of the floor's group got its frame");
    far_answer_owed(floor_ends, count);
    uint64_t last = 0;
    for (int k = 0; k < count; ++k)
      if (floor_ends[k].hit_ns > last)
        last = floor_ends[k].hit_ns;
    floor_ms[i] = ms_between(t0, last);
    if (wait_count(&g_cfloor_results, floor_before + count, 10000) != 0)
      fail("not every line of the floor's group answered");
    nap_ms(50);
    floor_cpu_ms[i] = (double)(process_cpu_ns(floor_pid) - cpu0) / 1e6;

    before = results_now();
    cpu0 = process_cpu_ns(g_daemon);
    t0 = bench_now_ns();
    publish(pub, "telvaro/group/all/cmd", words);
    if (far_serve_until(ends, count, 10000, 1) != 0)
      fail("not every set of the group got its frame");
    far_answer_owed(ends, count);
    last = 0;
    for (int k = 0; k < count; ++k)
      if (ends[k].hit_ns > last)
        last = ends[k].hit_ns;
    all_ms[i] = ms_between(t0, last);
    ratio[i] = all_ms[i] / floor_ms[i];
    if (wait_results(before + count, 10000) != 0)
      fail("not every set of the group answered");
    /* The states follow the results. */
    nap_ms(50);
    cpu_ms[i] = (double)(process_cpu_ns(g_daemon) - cpu0) / 1e6;
  }
  printf("sets %d\nrounds %d\n", count, rounds);
  print_list("group_one_ms", one_ms, rounds);
  print_list("group_ms", all_ms, rounds);
  print_list("group_floor_ms", floor_ms, rounds);
  print_list("group_cpu_ms", cpu_ms, rounds);
  print_list("group_floor_cpu_ms", floor_cpu_ms, rounds);
  stop_process(&g_daemon);
  stop_floor_service(&floor_pid);
  mosquitto_loop_stop(pub, true);
  mosquitto_destroy(pub);
  free(one_ms);
  free(all_ms);
  free(ratio);
  free(floor_ms);
  free(cpu_ms);
  free(floor_cpu_ms);
  free(ends);
  free(floor_ends);
  return 0;
}

/* ---- telvaroctl --broker, from spawn to exit ---- */

static int g_floor_client_done;

static void on_floor_client_message(struct mosquitto* m, void* user, const struct mosquitto_message* msg)
{
  (void)m;
  (void)user;
  (void)msg;
  g_floor_client_done = 1;
}

/* The floor client: connect, subscribe to its response topic, publish the
 * command there (QoS 1), wait for the result, disconnect. */
static int floor_client_run(int port, const char* topic, const char* words)
{
  struct mosquitto* m = mosquitto_new(NULL, true, NULL);
  if (!m)
    return 1;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_message_callback_set(m, on_floor_client_message);
  char response[64];
  snprintf(response, sizeof response, "bench/client/%d", (int)getpid());
  if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_subscribe(m, NULL, response, 1) != MOSQ_ERR_SUCCESS)
    return 1;
  mosquitto_property* props = NULL;
  mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, response);
  mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, "c", 1);
  if (mosquitto_publish_v5(m, NULL, topic, (int)strlen(words), words, 1, false, props) != MOSQ_ERR_SUCCESS)
    return 1;
  mosquitto_property_free_all(&props);
  const uint64_t until = bench_now_ns() + 10000000000ull;
  while (!g_floor_client_done && bench_now_ns() < until)
    if (mosquitto_loop(m, 1000, 1) != MOSQ_ERR_SUCCESS)
      return 1;
  mosquitto_disconnect(m);
  mosquitto_loop(m, 0, 1);
  mosquitto_destroy(m);
  return g_floor_client_done ? 0 : 1;
}

/* Spawns argv and serves `end` until the process has exited: the ms from
 * just before the spawn to its exit, or -1 when it failed. */
static double timed_run(char* const argv[], far_end* end)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const uint64_t t0 = bench_now_ns();
  const int rc = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0)
    fail("no pidfd_open");
  int status = 0;
  for (;;) {
    struct pollfd p[2] = {{pidfd, POLLIN, 0}, {end ? end->master : -1, POLLIN, 0}};
    if (poll(p, end ? 2 : 1, 10000) <= 0)
      fail("a client did not end");
    if (end && (p[1].revents & POLLIN))
      (void)far_serve(end, 0);
    if (p[0].revents & POLLIN)
      break;
  }
  const uint64_t t1 = bench_now_ns();
  close(pidfd);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms_between(t0, t1) : -1;
}

static int ctl(const char* self, const char* telvarod, const char* telvaroctl, int rounds)
{
  struct mosquitto* watcher = client("bench-watcher");
  subscribe(watcher, "telvaro/+/availability");
  far_end* ends = daemon_on_far_ends(telvarod, 1);
  char config[300], port[16], rr_response[64];
  snprintf(config, sizeof config, "%s/telvaro.conf", g_dir);
  snprintf(port, sizeof port, "%d", g_broker_port);
  snprintf(rr_response, sizeof rr_response, "bench/rr/%d", (int)getpid());
  char* ctl_argv[] = {(char*)telvaroctl, (char*)"--config", config, (char*)"--broker", (char*)"--set", (char*)"tv0",
                      (char*)"mute",     (char*)"on",       NULL};
  char* version_argv[] = {(char*)telvaroctl, (char*)"--version", NULL};
  char* floor_argv[] = {(char*)self, (char*)"client", port, (char*)"telvaro/tv0/cmd", (char*)"mute on", NULL};
  char* floor_noop_argv[] = {(char*)self, (char*)"noop", NULL};
  char* rr_argv[] = {(char*)"/usr/bin/mosquitto_rr",
                     (char*)"-V",
                     (char*)"5",
                     (char*)"-h",
                     (char*)"127.0.0.1",
                     (char*)"-p",
                     port,
                     (char*)"-q",
                     (char*)"1",
                     (char*)"-t",
                     (char*)"telvaro/tv0/cmd",
                     (char*)"-e",
                     rr_response,
                     (char*)"-m",
                     (char*)"mute on",
                     NULL};
  const int have_rr = access(rr_argv[0], X_OK) == 0;
  double* v[5];
  for (int k = 0; k < 5; ++k)
    v[k] = calloc((size_t)rounds, sizeof(double));
  /* One warm-up of each. */
  (void)timed_run(floor_argv, &ends[0]);
  (void)timed_run(ctl_argv, &ends[0]);
  for (int r = 0; r < rounds; ++r) {
    v[0][r] = timed_run(floor_argv, &ends[0]);
    v[1][r] = timed_run(ctl_argv, &ends[0]);
    v[2][r] = have_rr ? timed_run(rr_argv, &ends[0]) : -1;
    v[3][r] = timed_run(floor_noop_argv, NULL);
    v[4][r] = timed_run(version_argv, NULL);
    if (v[0][r] < 0 || v[1][r] < 0 || v[3][r] < 0 || v[4][r] < 0)
      fail("a client run failed (telvaroctl --broker, the floor client or --version)");
  }
  print_list("ctl_floor_ms", v[0], rounds);
  print_list("ctl_ms", v[1], rounds);
  if (have_rr)
    print_list("ctl_mosquitto_rr_ms", v[2], rounds);
  print_list("ctl_floor_start_ms", v[3], rounds);
  print_list("ctl_version_ms", v[4], rounds);
  printf("rounds %d\n", rounds);
  stop_process(&g_daemon);
  mosquitto_loop_stop(watcher, true);
  mosquitto_destroy(watcher);
  for (int k = 0; k < 5; ++k)
    free(v[k]);
  free(ends);
  return 0;
}

/* An HTTP connection to telvarod, kept alive, Nagle off as a browser has it. */
static int http_connect(void)
{
  struct sockaddr_in a = {
      .sin_family = AF_INET, .sin_port = htons((uint16_t)g_http_port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  for (int i = 0; i < 500; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, (struct sockaddr*)&a, sizeof a) == 0) {
      const int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    nap_ms(10);
  }
  fail("telvarod does not listen for HTTP");
  return -1;
}

static void http_send(int s, const char* method, const char* path, const char* body, const char* extra)
{
  char req[1024];
  const int n =
      snprintf(req, sizeof req,
               "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n%s\r\n%s",
               method, path, g_http_port, strlen(body), extra ? extra : "", body);
  if (write(s, req, (size_t)n) != n)
    fail("an HTTP request was not written");
}

/* Reads one whole response; its size in bytes (head and body), its status in *status. */
static long http_response(int s, int* status)
{
  static char buf[1 << 20];
  size_t have = 0;
  for (;;) {
    const ssize_t n = read(s, buf + have, sizeof buf - 1 - have);
    if (n <= 0)
      fail("an HTTP response was cut short");
    have += (size_t)n;
    buf[have] = 0;
    const char* end = strstr(buf, "\r\n\r\n");
    if (!end)
      continue;
    const char* length = strcasestr(buf, "\r\nContent-Length:");
    const size_t head = (size_t)(end + 4 - buf);
    const size_t body = length && length < end ? (size_t)atol(length + 17) : 0;
    if (have >= head + body) {
      *status = atoi(buf + 9);
      return (long)(head + body);
    }
  }
}

static int http_latency(const char* telvarod, int count)
{
  g_http_port = free_port();
  struct mosquitto* pub = client("bench-publisher");
  subscribe(pub, "telvaro/+/availability");
  subscribe(pub, "telvaro/+/result");
  far_end* ends = daemon_on_far_ends(telvarod, 1);
  const int s = http_connect();
  nap_ms(300);
  double* mqtt_ms = calloc((size_t)count, sizeof(double));
  double* http_ms = calloc((size_t)count, sizeof(double));
  for (int i = 0; i < count; ++i) {
    const char* words = i % 2 ? "mute off" : "mute on";
    const long before = results_now();
    uint64_t t0 = bench_now_ns();
    publish(pub, "telvaro/tv0/cmd", words);
    if (far_serve_until(ends, 1, 5000, 0) != 0)
      fail("the MQTT command's frame did not come");
    mqtt_ms[i] = ms_between(t0, ends[0].hit_ns);
    if (wait_results(before + 1, 5000) != 0)
      fail("the MQTT command's result did not come");

    t0 = bench_now_ns();
    http_send(s, "POST", "/api/sets/tv0/cmd", words, NULL);
    if (far_serve_until(ends, 1, 5000, 0) != 0)
      fail("the HTTP command's frame did not come");
    http_ms[i] = ms_between(t0, ends[0].hit_ns);
    int status = 0;
    (void)http_response(s, &status);
    if (status != 200)
      fail("the HTTP command was not answered 200");
  }
  printf("commands %d\n", count);
  printf("mqtt_median_ms %.4f\nmqtt_p99_ms %.4f\n", bench_quantile(mqtt_ms, (size_t)count, 0.5),
         bench_quantile(mqtt_ms, (size_t)count, 0.99));
  printf("http_median_ms %.4f\nhttp_p99_ms %.4f\n", bench_quantile(http_ms, (size_t)count, 0.5),
         bench_quantile(http_ms, (size_t)count, 0.99));
  close(s);
  stop_process(&g_daemon);
  mosquitto_loop_stop(pub, true);
  mosquitto_destroy(pub);
  free(mqtt_ms);
  free(http_ms);
  free(ends);
  return 0;
}

/* A WebSocket client of /api/events: the upgrade done and its first message read. The bytes it got. */
static long ws_open(int* fd)
{
  const int s = http_connect();
  http_send(s, "GET", "/api/events", "",
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n");
  char buf[65536];
  size_t have = 0;
  const uint64_t until = bench_now_ns() + 10000000000ull;
  /* The 101, then one text frame (its length after the first two bytes). */
  while (bench_now_ns() < until) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    const ssize_t n = read(s, buf + have, sizeof buf - have);
    if (n <= 0)
      break;
    have += (size_t)n;
    const char* end = memmem(buf, have, "\r\n\r\n", 4);
    if (!end || strncmp(buf, "HTTP/1.1 101", 12) != 0)
      continue;
    const size_t head = (size_t)(end + 4 - buf);
    if (have < head + 2)
      continue;
    const unsigned char* frame = (const unsigned char*)buf + head;
    size_t len = frame[1] & 0x7f, at = 2;
    if (len == 126) {
      if (have < head + 4)
        continue;
      len = ((size_t)frame[2] << 8) | frame[3];
      at = 4;
    } else if (len == 127) {
      fail("an event larger than 64 KiB");
    }
    if (have >= head + at + len) {
      *fd = s;
      return (long)have;
    }
  }
  fail("the event stream did not open");
  return -1;
}

static int websockets(const char* telvarod, int clients, int seconds)
{
  g_http_port = free_port();
  struct mosquitto* watcher = client("bench-watcher");
  subscribe(watcher, "telvaro/+/availability");
  subscribe(watcher, "telvaro/+/result");
  far_end* ends = daemon_on_far_ends(telvarod, 1);
  nap_ms(1000);
  uint64_t cpu0 = process_cpu_ns(g_daemon), t0 = bench_now_ns();
  nap_ms(seconds * 1000);
  const double none = (double)(process_cpu_ns(g_daemon) - cpu0) / (double)(bench_now_ns() - t0);
  int* fds = calloc((size_t)clients, sizeof *fds);
  for (int i = 0; i < clients; ++i)
    (void)ws_open(&fds[i]);
  nap_ms(1000);
  cpu0 = process_cpu_ns(g_daemon);
  t0 = bench_now_ns();
  nap_ms(seconds * 1000);
  const double with = (double)(process_cpu_ns(g_daemon) - cpu0) / (double)(bench_now_ns() - t0);
  printf("clients %d\ncpu_share_none %.6f\ncpu_share_clients %.6f\nextra_share %.6f\n", clients, none, with,
         with - none);
  for (int i = 0; i < clients; ++i)
    close(fds[i]);
  free(fds);
  stop_process(&g_daemon);
  mosquitto_loop_stop(watcher, true);
  mosquitto_destroy(watcher);
  free(ends);
  return 0;
}

static int page(const char* telvarod)
{
  g_http_port = free_port();
  struct mosquitto* watcher = client("bench-watcher");
  subscribe(watcher, "telvaro/+/availability");
  far_end* ends = daemon_on_far_ends(telvarod, 1);
  const int s = http_connect();
  long total = 0;
  for (const char* const* path =
           (const char* const[]){"/", "/remote.css", "/remote.js", "/api/vocabulary", "/api/sets", NULL};
       *path; ++path) {
    int status = 0;
    http_send(s, "GET", *path, "", NULL);
    const long bytes = http_response(s, &status);
    if (status != 200)
      fail("a file of the page was not served");
    printf("bytes %s %ld\n", *path, bytes);
    total += bytes;
  }
  close(s);
  int ws = -1;
  const long events = ws_open(&ws);
  close(ws);
  printf("bytes /api/events %ld\npage_bytes %ld\n", events, total + events);
  stop_process(&g_daemon);
  mosquitto_loop_stop(watcher, true);
  mosquitto_destroy(watcher);
  free(ends);
  return 0;
}

int main(int argc, char** argv)
{
  signal(SIGPIPE, SIG_IGN);
  /* The floor's own client and start, as processes of their own. */
  if (argc == 2 && strcmp(argv[1], "noop") == 0)
    return 0;
  if (argc == 5 && strcmp(argv[1], "client") == 0) {
    mosquitto_lib_init();
    const int rc = floor_client_run(atoi(argv[2]), argv[3], argv[4]);
    mosquitto_lib_cleanup();
    return rc;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: service_bench idle|memory|latency|group|roundtrip|ctl|http|websockets|page TELVAROD ...\n");
    return 2;
  }
  mosquitto_lib_init();
  make_dir();
  start_broker();
  int rc = 2;
  const char* mode = argv[1];
  if (strcmp(mode, "idle") == 0 && argc == 6)
    rc = idle(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]));
  else if (strcmp(mode, "memory") == 0 && argc == 5)
    rc = memory(argv[2], argv[3], atoi(argv[4]));
  else if (strcmp(mode, "latency") == 0 && argc == 4)
    rc = latency(argv[2], atoi(argv[3]));
  else if (strcmp(mode, "group") == 0 && argc == 5)
    rc = group(argv[2], atoi(argv[3]), atoi(argv[4]));
  else if (strcmp(mode, "roundtrip") == 0 && argc >= 5 && argc <= 7)
    rc = roundtrip(argv[2], atoi(argv[3]), atoi(argv[4]), argc > 5 ? argv[5] : NULL, argc > 6 ? argv[6] : NULL);
  else if (strcmp(mode, "ctl") == 0 && argc == 5)
    rc = ctl("/proc/self/exe", argv[2], argv[3], atoi(argv[4]));
  else if (strcmp(mode, "http") == 0 && argc == 4)
    rc = http_latency(argv[2], atoi(argv[3]));
  else if (strcmp(mode, "websockets") == 0 && argc == 5)
    rc = websockets(argv[2], atoi(argv[3]), atoi(argv[4]));
  else if (strcmp(mode, "page") == 0 && argc == 3)
    rc = page(argv[2]);
  else
    fprintf(stderr, "service_bench: bad arguments for %s\n", mode);
  stop_process(&g_daemon);
  stop_process(&g_broker);
  mosquitto_lib_cleanup();
  remove_dir();
  return rc;
}
