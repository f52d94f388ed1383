// Runs a command a number of times, one after another, and prints for each run its wall
// time in microseconds, its peak resident set in KB, its exit status and its processor time
// (user and system) in microseconds. Written in C and
// kept small: the child's peak includes what this process held when it started the child.
//
//   launch_probe RUNS COMMAND [ARGUMENT]...
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: launch_probe RUNS COMMAND [ARGUMENT]...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  for (int i = 0; i < runs; ++i) {
    const long long start = now_us();
    // The command's output would mix with the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int failed = posix_spawn(&pid, argv[2], &quiet, NULL, argv + 2, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (failed != 0) {
      fprintf(stderr, "cannot run %s: %s\n", argv[2], strerror(failed));
      return 1;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
      perror("wait4");
      return 1;
    }
    const long long wall = now_us() - start;
    const long long cpu = (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
                          usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    printf("%lld %ld %d %lld\n", wall, usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : -1, cpu);
  }
  return 0;
}
