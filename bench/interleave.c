/* Times commands in turn (A, B, C, A, B, C, ...), so that a change in the
 * machine's load falls on every command alike, and prints each command's
 * median wall time in milliseconds, one line each.
 *   interleave [-b SETUP] RUNS WARMUP command... [:: command...]...
 * Each command runs with standard output and error on /dev/null. With -b,
 * the shell command SETUP runs before each timed run, untimed (to empty a
 * target folder, say). Every run starts from a synced disk: what an
 * earlier run left to write never lands on the next one's time. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { MAX_COMMANDS = 16 };

static int compare_doubles(const void* left, const void* right) {
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

/* Runs one command to its end; returns its wall time in milliseconds. */
static double run_once(char** argv, posix_spawn_file_actions_t* actions) {
    struct timespec start;
    struct timespec end;
    pid_t child;
    int status;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawnp(&child, argv[0], actions, NULL, argv, environ) != 0) {
        fprintf(stderr, "interleave: cannot start %s\n", argv[0]);
        exit(1);
    }
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        fprintf(stderr, "interleave: %s did not end normally\n", argv[0]);
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
}

int main(int argc, char** argv) {
    char** commands[MAX_COMMANDS];
    int count = 0;
    int runs;
    int warmup;
    double* times;
    posix_spawn_file_actions_t actions;
    const char* setup = NULL;
    if (argc > 2 && strcmp(argv[1], "-b") == 0) {
        setup = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: interleave [-b SETUP] RUNS WARMUP command... [:: command...]...\n");
        return 2;
    }
    runs = atoi(argv[1]);
    warmup = atoi(argv[2]);
    commands[count++] = &argv[3];
    for (int at = 3; at < argc; ++at) {
        if (strcmp(argv[at], "::") == 0) {
            argv[at] = NULL;
            if (count == MAX_COMMANDS || at + 1 == argc) {
                fprintf(stderr, "interleave: too many commands, or an empty one\n");
                return 2;
            }
            commands[count++] = &argv[at + 1];
        }
    }
    times = calloc((size_t)(runs * count), sizeof *times);
    if (times == NULL || runs < 1) {
        return 2;
    }
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int round = -warmup; round < runs; ++round) {
        for (int command = 0; command < count; ++command) {
            double took;
            if (setup != NULL && system(setup) != 0) {
                fprintf(stderr, "interleave: the setup failed\n");
                return 1;
            }
            sync();
            took = run_once(commands[command], &actions);
            if (round >= 0) {
                times[command * runs + round] = took;
            }
        }
    }
    for (int command = 0; command < count; ++command) {
        double* mine = &times[command * runs];
        qsort(mine, (size_t)runs, sizeof *mine, compare_doubles);
        printf("%.4f\n", runs % 2 == 1 ? mine[runs / 2] : (mine[runs / 2 - 1] + mine[runs / 2]) / 2);
    }
    free(times);
    return 0;
}
