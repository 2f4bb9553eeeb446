// The whole life of tessvane-unglue: options, then a listing, a test, the
// bytes or an extraction of the packed set in the working directory.
#ifndef TESSVANE_APP_UNGLUE_RUN_H
#define TESSVANE_APP_UNGLUE_RUN_H

// Runs with the command line `argv` (`argc` entries, the program first).
// Returns the exit status: 0 done (or a test without errors), 1 a failure,
// a test with errors or (-k) a set with errors, 2 a command line it does
// not understand.
int unglue_run(int argc, char** argv);

// The last way out, for std::set_terminate() before anything allocates:
// when memory has run out so far that not even a failure can be thrown
// (the command line itself not yet read), says "out of memory" on
// standard error without allocating, removes every tracked path and ends
// the run with status 1.
[[noreturn]] void end_out_of_memory();

#endif  // TESSVANE_APP_UNGLUE_RUN_H
