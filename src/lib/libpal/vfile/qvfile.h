// Placeholder: the virtual-file stream layer. Only the hook that the descriptor table
// calls exists so far.
#pragma once

struct os_file;

// Swaps the file object behind standard stream index (0, 1, 2); 0, or -1 for another index.
int qvfile_set_std_handle(int index, os_file *file);
