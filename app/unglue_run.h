// The whole life of tessvane-unglue: options, then a listing, a test or
// an extraction of the packed set in the working directory.
#ifndef TESSVANE_APP_UNGLUE_RUN_H
#define TESSVANE_APP_UNGLUE_RUN_H

// Runs with the command line `argv` (`argc` entries, the program first).
// Returns the exit status: 0 done (or a test without errors), 1 a failure
// or a test with errors, 2 a command line it does not understand.
int unglue_run(int argc, const char* const* argv);

#endif  // TESSVANE_APP_UNGLUE_RUN_H
