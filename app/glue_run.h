// The whole life of the program: banner, the four kinds, closing text.
#ifndef TESSVANE_APP_GLUE_RUN_H
#define TESSVANE_APP_GLUE_RUN_H

// Glues the resource files of the working directory into VOL.0 and the
// four directory files, replacing all five together or none of them; with
// `given_arguments`, first says on standard error that they are ignored.
// Returns the exit status: 0 once all five are in place, 1 on a failure.
int glue_run(bool given_arguments);

#endif  // TESSVANE_APP_GLUE_RUN_H
