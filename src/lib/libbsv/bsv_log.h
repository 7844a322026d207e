// Binary log records: the log tap that turns every log call into a record, and the
// channel registry with its readers.
#pragma once

// The log tap, called by every log entry of the logger.
void bsv_write_log(int level_arg, const char *tag, const char *file, int line, const char *func,
                   const char *msg);
// Frees every reader of every channel and empties the registry.
void bsv_reg_exit(void);
