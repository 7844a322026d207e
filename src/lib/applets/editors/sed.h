// The stream editor: script compiler and interpreter over lines of input.
//
// Every run works on its own sed_state, so the sed applet and the sed string service
// (sed_api.h) can run again and again in one process. All memory of a run comes from
// the state's pool "sed_lbuf", destroyed with the state. Output goes to a stream (the
// standard output, or the temporary file of an in-place edit) or, in service mode, to
// the caller's callback. Errors are reported as applet messages, or in service mode
// written into the caller's error record; either way the run then ends through ap_die,
// so these entries must be called under an applet runner.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct sed_api;
struct sed_state;
struct qvfile_stream;

// A new state; api binds it to a service call (error record, callback, context), null
// for the applet. Null when no memory is left.
sed_state *sed_state_new(sed_api *api);
// Frees commands, expressions, hold space and queued texts, closes "w" files and the
// open input, and destroys the pool. Null is ignored.
void sed_state_free(sed_state *st);

// Splits text at newlines and compiles each line (add_cmd).
void add_cmd_line(sed_state *st, const char *text);
// Compiles one script line; an empty line finishes a pending continuation.
void add_cmd(sed_state *st, const char *line);

// Input: a text read as one input named "standard input" (the text must outlive the
// run), or a null-ended list of file names ("-" is the standard input stream).
void sed_set_text_input(sed_state *st, const char *text, size_t len);
void sed_set_files(sed_state *st, char **files);
int sed_file_count(const sed_state *st);
// Limits the next process_files to the files first..last of the list.
void sed_select_files(sed_state *st, int first, int last);
// Every range back to its compiled state (between files processed on their own).
void sed_reset_ranges(sed_state *st);
// Output destination for the applet (the standard output unless set).
void sed_set_output(sed_state *st, qvfile_stream *out);

// Runs the script over the selected input.
void process_files(sed_state *st);
// 1 when an input file could not be opened (the applet's status).
int sed_bad_input(const sed_state *st);

// The sed applet.
int sed_main(int argc, char **argv);
