/* The floor of testing a packed set: read the directory files and each
 * volume their entries name once, and look at the header of every record
 * an entry points at, with no messages.
 *   floor_test [FOLDER]   (default: the working directory) */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { SLOTS = 251, ENTRY_BYTES = SLOTS * 3, VOLUMES = 16 };

/* Maps the file `name` whole, as the cheapest read of its scattered
 * headers; its size in `size`, or -1. */
static const unsigned char* map_whole(const char* name, long* size) {
    struct stat facts;
    int fd = open(name, O_RDONLY);
    const unsigned char* bytes = NULL;
    *size = -1;
    if (fd < 0 || fstat(fd, &facts) != 0) {
        return NULL;
    }
    *size = (long)facts.st_size;
    if (facts.st_size > 0) {
        void* mapped = mmap(NULL, (size_t)facts.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        bytes = mapped == MAP_FAILED ? NULL : mapped;
        *size = mapped == MAP_FAILED ? -1 : *size;
    }
    close(fd);
    return bytes;
}

static long read_file(const char* name, unsigned char* into, long room) {
    long total = 0;
    long got;
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    while (total < room && (got = read(fd, into + total, (size_t)(room - total))) > 0) {
        total += got;
    }
    close(fd);
    return total;
}

int main(int argc, char** argv) {
    static const char* const directories[] = {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};
    unsigned char entries[4][ENTRY_BYTES];
    long sizes[VOLUMES];
    const unsigned char* volumes[VOLUMES] = {NULL};
    int named[VOLUMES] = {1};
    int errors = 0;
    if (argc > 1 && chdir(argv[1]) != 0) {
        return 1;
    }
    for (int kind = 0; kind < 4; ++kind) {
        if (read_file(directories[kind], entries[kind], ENTRY_BYTES) != ENTRY_BYTES) {
            return 1;
        }
        for (int slot = 0; slot < SLOTS; ++slot) {
            const unsigned char* entry = entries[kind] + slot * 3;
            if (entry[0] != 0xFF || entry[1] != 0xFF || entry[2] != 0xFF) {
                named[entry[0] >> 4] = 1;
            }
        }
    }
    for (int number = 0; number < VOLUMES; ++number) {
        char name[8];
        snprintf(name, sizeof name, "VOL.%d", number);
        sizes[number] = 0;
        if (named[number]) {
            volumes[number] = map_whole(name, &sizes[number]);
        }
        if (sizes[number] < 0) {
            return 1;
        }
    }
    for (int kind = 0; kind < 4; ++kind) {
        for (int slot = 0; slot < SLOTS; ++slot) {
            const unsigned char* entry = entries[kind] + slot * 3;
            const int number = entry[0] >> 4;
            const unsigned char* volume = volumes[number];
            const long size = sizes[number];
            long position = ((long)(entry[0] & 0x0F) << 16) | (entry[1] << 8) | entry[2];
            if (entry[0] == 0xFF && entry[1] == 0xFF && entry[2] == 0xFF) {
                continue;
            }
            if (position + 5 > size || volume[position] != 0x12 || volume[position + 1] != 0x34 ||
                volume[position + 2] != number ||
                position + 5 + (volume[position + 3] | (volume[position + 4] << 8)) > size) {
                ++errors;
            }
        }
    }
    return errors != 0;
}
