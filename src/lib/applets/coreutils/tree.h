// The tree applet: a directory tree drawn with box-drawing branches, and the count of
// its directories and files. The shell's working directory is the same afterwards.
#pragma once

int tree_main(int argc, char **argv);
