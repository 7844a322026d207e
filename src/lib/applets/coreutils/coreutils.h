// File and text utilities that run in the shell's process through the applet runner:
// cat cp mv rm rmdir ln link cut split tr uniq cmp sleep sort od. Each main takes the
// argument count and vector (the applet's name first) and returns the exit status.
#pragma once

int cat_main(int argc, char **argv);
int cp_main(int argc, char **argv);
int mv_main(int argc, char **argv);
int rm_main(int argc, char **argv);
int rmdir_main(int argc, char **argv);
int ln_main(int argc, char **argv);
int link_main(int argc, char **argv);
int cut_main(int argc, char **argv);
int split_main(int argc, char **argv);
int tr_main(int argc, char **argv);
int uniq_main(int argc, char **argv);
int cmp_main(int argc, char **argv);
int sleep_main(int argc, char **argv);
int sort_main(int argc, char **argv);
int od_main(int argc, char **argv);
