// Internal interfaces shared by the stream layer's files.
#pragma once

#include "libpal/vfile/qvfile.h"

#define TAG "pal"

// A new stream over handle with a buffer of the current default size, entered in the
// write list unless it cannot write. Null when the allocation fails (the caller then
// closes the handle).
qvfile_stream *qvfile_stream_new(qvfile_drv *drv, void *handle, uint32_t sflags,
                                 int close_handle, uint64_t buf_size);
// Takes the stream out of the write list, clears it and frees it (no flush, no close).
void qvfile_stream_free(qvfile_stream *f);
int qvfile_write_list_add(qvfile_stream *f);
void qvfile_write_list_del(qvfile_stream *f);
// Writes out pending output; 0 or -1.
int qvfile_flush_out(qvfile_stream *f);
// Flushes every stream of the write list; try_only takes only locks that are free.
void qvfile_flush_all(int try_only);
// Clears a standard-stream global that names f.
void qvfile_std_forget(qvfile_stream *f);
int qvfile_ensure_init(void);
