/* The floor of testing a packed set: read the five files once and look at
 * the header of every record an entry points at, with no messages. */
#include <fcntl.h>
#include <unistd.h>

enum { SLOTS = 251, ENTRY_BYTES = SLOTS * 3, VOLUME_ROOM = 1114115 };

static unsigned char volume[VOLUME_ROOM];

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

int main(void) {
    static const char* const directories[] = {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};
    unsigned char entries[ENTRY_BYTES];
    int errors = 0;
    long size = read_file("VOL.0", volume, VOLUME_ROOM);
    if (size < 0) {
        return 1;
    }
    for (int kind = 0; kind < 4; ++kind) {
        if (read_file(directories[kind], entries, ENTRY_BYTES) != ENTRY_BYTES) {
            return 1;
        }
        for (int slot = 0; slot < SLOTS; ++slot) {
            const unsigned char* entry = entries + slot * 3;
            long position = ((long)(entry[0] & 0x0F) << 16) | (entry[1] << 8) | entry[2];
            if (entry[0] == 0xFF && entry[1] == 0xFF && entry[2] == 0xFF) {
                continue;
            }
            if ((entry[0] >> 4) != 0 || position + 5 > size || volume[position] != 0x12 ||
                volume[position + 1] != 0x34 || volume[position + 2] != 0 ||
                position + 5 + (volume[position + 3] | (volume[position + 4] << 8)) > size) {
                ++errors;
            }
        }
    }
    return errors != 0;
}
