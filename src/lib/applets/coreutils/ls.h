// The ls applet: files and directory contents in columns or in a long form, sorted,
// with type indicators, quoting and colours. Status 1 after any error, else 0.
#pragma once

int ls_main(int argc, char **argv);
