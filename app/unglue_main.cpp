// Entry point of tessvane-unglue.
#include "app/unglue_run.h"

int main(int argc, char** argv) { return unglue_run(argc, argv); }
