// Placeholder: the virtual-file stream layer (standard-stream hook only).
#include "libpal/vfile/qvfile.h"

int qvfile_set_std_handle(int index, os_file *file) {
    (void)file;
    return index >= 0 && index <= 2 ? 0 : -1;
}
