/* The floor of the scan: one pass over the working directory. */
#include <dirent.h>

int main(void) {
    DIR* directory = opendir(".");
    if (directory == 0) {
        return 1;
    }
    while (readdir(directory) != 0) {
    }
    return closedir(directory) != 0;
}
