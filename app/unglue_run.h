// The whole life of tessvane-unglue: options, then a listing, a test, the
// bytes or an extraction of the packed set in the working directory.
#ifndef TESSVANE_APP_UNGLUE_RUN_H
#define TESSVANE_APP_UNGLUE_RUN_H

// Runs with the command line `argv` (`argc` entries, the program first).
// Returns the exit status: 0 done (or a test without errors), 1 a failure,
// a test with errors or (-k) a set with errors, 2 a command line it does
// not understand.
int unglue_run(int argc, char** argv);

#endif  // TESSVANE_APP_UNGLUE_RUN_H
