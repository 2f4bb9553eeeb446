/* The floor of the whole job, with the checks cut to the bone: lock the
 * directory, list it once, stage the five outputs as new files, copy each
 * present resource into the volume through one 64 KiB block, write the
 * directory files, and swap each new file with the earlier one (or move
 * it into place), then remove the earlier ones. No case folding, no
 * limits, no messages beyond a nonzero exit. Linux only (renameat2).
 *   floor_job [durable]
 * With "durable", the same job done durably in the cheapest sound way:
 * each new file synced through its own descriptor before the moves, and
 * the folder synced after them. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { SLOTS = 251, KINDS = 4, BLOCK = 65536 };

static const char* const BASES[KINDS] = {"SOUND", "PICTURE", "VIEW", "LOGIC"};
static const char* const OUTPUTS[KINDS + 1] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

static unsigned char present[KINDS][SLOTS];
static unsigned char block[BLOCK];
static size_t buffered;
static unsigned long position;

static int flush_block(int fd) {
    if (buffered > 0 && write(fd, block, buffered) != (ssize_t)buffered) {
        return -1;
    }
    buffered = 0;
    return 0;
}

static int put(int fd, const void* data, size_t size) {
    const unsigned char* bytes = data;
    while (size > 0) {
        size_t room = BLOCK - buffered;
        size_t taken = size < room ? size : room;
        memcpy(block + buffered, bytes, taken);
        buffered += taken;
        bytes += taken;
        size -= taken;
        position += taken;
        if (buffered == BLOCK && flush_block(fd) != 0) {
            return -1;
        }
    }
    return 0;
}

static void note_name(const char* name) {
    for (int kind = 0; kind < KINDS; ++kind) {
        size_t length = strlen(BASES[kind]);
        if (strncmp(name, BASES[kind], length) == 0 && name[length] == '.') {
            int slot = 0;
            for (const char* digit = name + length + 1; *digit >= '0' && *digit <= '9'; ++digit) {
                slot = slot * 10 + (*digit - '0');
            }
            if (slot < SLOTS) {
                present[kind][slot] = 1;
            }
        }
    }
}

int main(int argc, char** argv) {
    const int durable = argc > 1 && strcmp(argv[1], "durable") == 0;
    char temporaries[KINDS + 1][64];
    int files[KINDS + 1];
    static unsigned char content[65536];
    int lock = open(".", O_RDONLY | O_DIRECTORY);
    DIR* directory;
    struct dirent* entry;
    if (lock < 0 || flock(lock, LOCK_EX) != 0 || (directory = opendir(".")) == NULL) {
        return 1;
    }
    while ((entry = readdir(directory)) != NULL) {
        note_name(entry->d_name);
    }
    closedir(directory);
    for (int output = 0; output <= KINDS; ++output) {
        snprintf(temporaries[output], sizeof temporaries[output], ".floor-%d-%s", (int)getpid(), OUTPUTS[output]);
        files[output] = open(temporaries[output], O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (files[output] < 0) {
            return 1;
        }
    }
    for (int kind = 0; kind < KINDS; ++kind) {
        unsigned char entries[SLOTS * 3];
        memset(entries, 0xFF, sizeof entries);
        for (int slot = 0; slot < SLOTS; ++slot) {
            char name[16];
            struct stat status;
            int source;
            unsigned char header[5] = {0x12, 0x34, 0, 0, 0};
            if (!present[kind][slot]) {
                continue;
            }
            snprintf(name, sizeof name, "%s.%d", BASES[kind], slot);
            source = open(name, O_RDONLY);
            if (source < 0 || fstat(source, &status) != 0 ||
                read(source, content, (size_t)status.st_size) != status.st_size || close(source) != 0) {
                return 1;
            }
            entries[slot * 3] = (unsigned char)((position >> 16) & 0x0F);
            entries[slot * 3 + 1] = (unsigned char)(position >> 8);
            entries[slot * 3 + 2] = (unsigned char)position;
            header[3] = (unsigned char)status.st_size;
            header[4] = (unsigned char)(status.st_size >> 8);
            if (put(files[0], header, sizeof header) != 0 || put(files[0], content, (size_t)status.st_size) != 0) {
                return 1;
            }
        }
        if (write(files[kind + 1], entries, sizeof entries) != (ssize_t)sizeof entries ||
            (durable && fsync(files[kind + 1]) != 0) || close(files[kind + 1]) != 0) {
            return 1;
        }
    }
    if (flush_block(files[0]) != 0 || (durable && fsync(files[0]) != 0) || close(files[0]) != 0) {
        return 1;
    }
    for (int output = 0; output <= KINDS; ++output) {
        if (renameat2(AT_FDCWD, temporaries[output], AT_FDCWD, OUTPUTS[output], RENAME_EXCHANGE) != 0 &&
            rename(temporaries[output], OUTPUTS[output]) != 0) {
            return 1;
        }
    }
    if (durable && fsync(lock) != 0) {
        return 1; /* the new names on disk */
    }
    for (int output = 0; output <= KINDS; ++output) {
        unlink(temporaries[output]); /* the earlier file, where there was one */
    }
    return 0;
}
