// The grep applet: lines of files, trees or the standard input that match regular
// expressions or fixed strings. Statuses: 0 a line was selected, 1 none, 2 an error.
#pragma once

int grep_main(int argc, char **argv);
