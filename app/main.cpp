// Entry point. The tool takes no arguments; any that are given are ignored.
#include "app/glue_run.h"

int main() { return glue_run(); }
