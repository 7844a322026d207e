// The du applet: disk usage of files and directories. Status 1 after an unreadable
// entry (the rest is still listed), else 0.
#pragma once

int du_main(int argc, char **argv);
