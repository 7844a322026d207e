// The applets' usage rows, printed by "-h" and "--help" and on a usage error: a
// synopsis, a full text with the options, and an example. Rows are in name order;
// tree has no row, and a few rows have no applet behind them.
#include "qvsh_applets.h"

// Holds the help texts as rows of four strings, the first being the applet's name; app_init_proc
// hands the array to ap_set_usage_table. Rows such as echo and printf carry only a name and a
// synopsis, so readers must expect null for the other two. A full text opens with its synopsis
// again, so a changed option usually means editing both. No string ends in a newline. Backslashes
// are doubled for C: the sed example reads \(Port\) when printed. The all-null row ends the table
// and must stay last. The lua command has no row either.
const ap_usage g_applet_usage[] = {
    {"awk", "awk [-F SEP] [-v VAR=VALUE]... [-f PROGFILE]... [PROGRAM] [FILE]...",
     "awk [-F SEP] [-v VAR=VALUE]... [-f PROGFILE]... [PROGRAM] [FILE]...\n"
     "Run an awk program over the lines of the files (standard input when none).\n"
     "\t-F SEP\t\tfield separator (a text or an extended regular expression)\n"
     "\t-v VAR=VALUE\tassign before the program starts\n"
     "\t-f PROGFILE\tread the program from a file (may be repeated)\n"
     "\t-e PROGRAM\tprogram text given as an option\n"
     "\t-E PROGFILE\tprogram file; no options follow it\n"
     "\t-W OPTION\taccepted and ignored",
     "awk -F: '$3 >= 1000 { n++ } END { print n }' /etc/passwd"},
    {"cat", "cat [-u] [FILE]...",
     "cat [-u] [FILE]...\n"
     "Write the files, one after the other, to standard output (\"-\" or no file: standard input).\n"
     "\t-u\taccepted for compatibility; output is never held back",
     "cat head.txt body.txt > page.txt"},
    {"cmp", "cmp [-l|-s] [-n COUNT] FILE1 [FILE2]",
     "cmp [-l|-s] [-n COUNT] FILE1 [FILE2]\n"
     "Compare two files byte by byte (FILE2 defaults to standard input); status 0 when equal, 1 when not.\n"
     "\t-l\t\tlist every differing byte: position (decimal) and both values (octal)\n"
     "\t-s\t\tsay nothing, give only the status\n"
     "\t-n COUNT\tcompare at most COUNT bytes",
     "cmp -s old.bin new.bin && echo same"},
    {"cp", "cp [-arRPLHdpfinlsuvT] SOURCE... DEST",
     "cp [-arRPLHdpfinlsuvT] SOURCE... DEST\n"
     "or: cp [OPTIONS] -t DIR SOURCE...\n"
     "Copy files; with several sources DEST is a directory.\n"
     "\t-R, -r\t\tcopy directories with everything in them\n"
     "\t-a\t\tarchive copy: -R with links kept and attributes preserved\n"
     "\t-d, -P\t\tcopy symbolic links as links\n"
     "\t-L\t\tfollow every symbolic link\n"
     "\t-H\t\tfollow symbolic links named on the command line\n"
     "\t-p\t\tkeep mode, owner and times\n"
     "\t-f\t\tremove a target that cannot be opened, then retry\n"
     "\t-i\t\task before replacing a file\n"
     "\t-n\t\tnever replace an existing file\n"
     "\t-l, -s\t\tmake hard or symbolic links instead of copies\n"
     "\t-u\t\treplace only older targets\n"
     "\t-v\t\tname each file as it is copied\n"
     "\t-T\t\ttreat DEST as a plain name, never as a directory\n"
     "\t-t DIR\t\tcopy every source into DIR\n"
     "\t--parents\tkeep the source's directories under the target directory",
     "cp -a conf/ /srv/backup/conf"},
    {"crond", "crond [-f|-b] [-S|-L LOGFILE] [-l N] [-c DIR]",
     "crond [-f|-b] [-S|-L LOGFILE] [-l N] [-c DIR]\n"
     "Run the commands of the crontab files at their times.\n"
     "\t-f\t\tstay in the foreground\n"
     "\t-b\t\tgo to the background (the default; only as the program's own command)\n"
     "\t-S\t\tlog to the system log (the default)\n"
     "\t-L LOGFILE\tlog to a file\n"
     "\t-l N\t\tlog level\n"
     "\t-c DIR\t\tcrontab directory (default ./crontabs; one file per user, \"cron.update\" to reload)",
     "qvsh crond -f -c /etc/crontabs"},
    {"cut", "cut -b LIST|-c LIST|-f LIST|-F LIST [-d SEP] [-O SEP] [-sD] [FILE]...",
     "cut -b LIST|-c LIST|-f LIST|-F LIST [-d SEP] [-O SEP] [-sD] [FILE]...\n"
     "Print the chosen bytes or fields of every line. A LIST is N, N-, -M or N-M, joined by commas.\n"
     "\t-b LIST, -c LIST\tbyte positions\n"
     "\t-f LIST\t\t\tfields split at the delimiter\n"
     "\t-F LIST\t\t\tfields split at matches of an extended regular expression\n"
     "\t-d SEP\t\t\tinput delimiter (tab for -f, blanks for -F)\n"
     "\t-O SEP\t\t\toutput delimiter\n"
     "\t-s\t\t\tdrop lines without a delimiter\n"
     "\t-D\t\t\tkeep the list's order and repetitions",
     "cut -d: -f1,7 /etc/passwd"},
    {"dos2unix", "dos2unix [-u|-d] [FILE]", nullptr, nullptr},
    {"du", "du [-aHLsxlcbhmk] [-d N] [FILE]...",
     "du [-aHLsxlcbhmk] [-d N] [FILE]...\n"
     "Print the disk space used by each file and directory (default: the current directory).\n"
     "\t-a\tlist files as well as directories\n"
     "\t-s\tonly a total for each argument\n"
     "\t-d N\tlist no deeper than N levels\n"
     "\t-c\tadd a grand total\n"
     "\t-H\tfollow symbolic links named as arguments; -L follow all\n"
     "\t-x\tstay on the file system of each argument\n"
     "\t-l\tcount hard-linked files every time they are met\n"
     "\t-b\tapparent size in bytes; -k kilobytes; -m megabytes; -h readable units",
     "du -sh /var/log"},
    {"echo", "echo [-neE] [ARG]...", nullptr, nullptr},
    {"find", "find [-HLP] [PATH]... [EXPRESSION]",
     "find [-HLP] [PATH]... [EXPRESSION]\n"
     "Walk the trees below the paths (default \".\") and act on the files the expression selects.\n"
     "\t-H, -L, -P\tfollow links named as paths, all links, or none\n"
     "Tests: -name PAT, -iname PAT, -path PAT, -ipath PAT, -regex RE, -empty,\n"
     "\t-mtime/-atime/-ctime [+-]DAYS, -mmin/-amin/-cmin [+-]MINUTES, -newer FILE,\n"
     "\t-samefile FILE, -size [+-]N[cwbk], -links [+-]N\n"
     "Actions: -print, -delete; options: -depth, -follow, -mindepth N, -maxdepth N\n"
     "Operators: ( EXPR ), ! EXPR, EXPR -a EXPR, EXPR -o EXPR",
     "find . -name '*.log' -mtime +7 -delete"},
    {"grep", "grep [-lLnqvscFiHhorRwxEz] [-m N] [-A|-B|-C N] {PATTERN | -e PATTERN... | -f FILE...} [FILE]...",
     "grep [-lLnqvscFiHhorRwxEz] [-m N] [-A|-B|-C N] {PATTERN | -e PATTERN... | -f FILE...} [FILE]...\n"
     "Print the lines that match a pattern; status 0 on a match, 1 without one, 2 on an error.\n"
     "\t-e PATTERN\tpattern (may be repeated); -f FILE reads patterns from a file\n"
     "\t-F\t\tfixed strings; -E extended regular expressions\n"
     "\t-i\t\tignore case; -w whole words; -x whole lines; -v select the other lines\n"
     "\t-c\t\tcount selected lines; -o print only the matching parts\n"
     "\t-l, -L\t\tnames of files with, or without, a selected line\n"
     "\t-n\t\tline numbers; -H, -h with or without file names\n"
     "\t-m N\t\tstop after N selected lines\n"
     "\t-q\t\tquiet; -s no messages about unreadable files\n"
     "\t-r, -R\t\tsearch directories (-R follows links)\n"
     "\t-z\t\tlines end with NUL\n"
     "\t-A, -B, -C N\taccepted, no context is printed",
     "grep -rn TODO src"},
    {"link", "link FILE NEWNAME",
     "link FILE NEWNAME\n"
     "Make NEWNAME a hard link to FILE.",
     "link data.bin data.keep"},
    {"ln", "ln [-sfnbvT] [-S SUFFIX] TARGET... LINK|DIR",
     "ln [-sfnbvT] [-S SUFFIX] TARGET... LINK|DIR\n"
     "Make links to the targets; with several targets the last name is a directory.\n"
     "\t-s\t\tsymbolic links\n"
     "\t-f\t\treplace existing names\n"
     "\t-n\t\ttreat a link to a directory as a plain name\n"
     "\t-b\t\tkeep an existing name as a backup (suffix \"~\", or -S SUFFIX)\n"
     "\t-v\t\tname each link made\n"
     "\t-T\t\tLINK is always the link's name, never a directory",
     "ln -sf /opt/app/current/bin/app /usr/local/bin/app"},
    {"ls", "ls [-1AaCcdFghiklLnpQRrSstuvwxXH] [-w N] [--color[=WHEN]] [FILE]...",
     "ls [-1AaCcdFghiklLnpQRrSstuvwxXH] [-w N] [--color[=WHEN]] [FILE]...\n"
     "List directories and files (default: the current directory).\n"
     "\t-a, -A\t\tshow dot files (-A without . and ..)\n"
     "\t-l\t\tlong form; -n numeric owners; -g without owner; -i inode numbers; -s sizes in blocks\n"
     "\t-1, -C, -x\tone per line, columns, or rows\n"
     "\t-d\t\tlist directories themselves; -R recurse\n"
     "\t-t, -S, -X, -v\tsort by time, size, extension or version; -r reverse\n"
     "\t-c, -u\t\tuse change or access times\n"
     "\t-F, -p\t\tmark kinds; -Q quote names; -h readable sizes; -k kilobytes\n"
     "\t-L, -H\t\tfollow links (all, or those named)\n"
     "\t-w N\t\tscreen width\n"
     "\t--color[=WHEN]\tcolours: always, never or auto; --full-time: long form with exact times",
     "ls -ltr /var/log"},
    {"mv", "mv [-finvT] SOURCE DEST\nor: mv [-finv] SOURCE... {-t DIR | DIR}",
     "mv [-finvT] SOURCE DEST\n"
     "or: mv [-finv] SOURCE... {-t DIR | DIR}\n"
     "Rename files, or move them into a directory (across file systems: copy, then remove).\n"
     "\t-f\tnever ask\n"
     "\t-i\task before replacing a file\n"
     "\t-n\tnever replace an existing file\n"
     "\t-v\tname each file as it is moved\n"
     "\t-T\tDEST is always a name, never a directory\n"
     "\t-t DIR\tmove every source into DIR",
     "mv -n report.txt archive/"},
    {"od", "od [-aBbcDdeFfHhIiLlOoXxsv] [FILE]...",
     "od [-aBbcDdeFfHhIiLlOoXxsv] [FILE]...\n"
     "Dump the files (standard input when none) after an octal offset, 16 bytes a line.\n"
     "\t-a\t\tcharacter names\t\t-c\tcharacters and escapes\n"
     "\t-b\t\toctal bytes\t\t-B, -o\toctal 2-byte words\n"
     "\t-O\t\toctal 4-byte words\t-d\tunsigned decimal 2-byte words\n"
     "\t-s\t\tdecimal 2-byte words\t-D\tunsigned decimal 4-byte words\n"
     "\t-i\t\tdecimal 4-byte words\t-I, -L, -l\tdecimal 8-byte words\n"
     "\t-h, -x\t\thex 2-byte words\t-H, -X\thex 4-byte words\n"
     "\t-f\t\t4-byte floats\t\t-e, -F\t8-byte floats\n"
     "\t-v\t\tshow repeated lines instead of \"*\"",
     "od -c message.txt"},
    {"parse", "parse [-x] [-n MAX] [-m MIN] [-d DELIMS] [-f FLAGS] FILE...", nullptr, nullptr},
    {"printf", "printf FORMAT [ARG]...", nullptr, nullptr},
    {"readlink", "readlink [-fnv] FILE", nullptr, nullptr},
    {"realpath", "realpath FILE...", nullptr, nullptr},
    {"rm", "rm [-firRv] FILE...",
     "rm [-firRv] FILE...\n"
     "Remove files.\n"
     "\t-f\tignore missing files, never ask\n"
     "\t-i\task before each removal\n"
     "\t-r, -R\tremove directories with everything in them\n"
     "\t-v\tname each file removed",
     "rm -r build/tmp"},
    {"rmdir", "rmdir [-pv] [--ignore-fail-on-non-empty] DIRECTORY...",
     "rmdir [-pv] [--ignore-fail-on-non-empty] DIRECTORY...\n"
     "Remove empty directories.\n"
     "\t-p\tremove each parent too, stopping at the first that fails\n"
     "\t-v\tname each directory removed\n"
     "\t--ignore-fail-on-non-empty\tsay nothing about directories that are not empty",
     "rmdir -p logs/2024/01"},
    {"sed", "sed [-i[SUFFIX]] [-nrE] [-e SCRIPT]... [-f FILE]... [FILE]...\nor: sed [-i[SUFFIX]] [-nrE] SCRIPT [FILE]...",
     "sed [-i[SUFFIX]] [-nrE] [-e SCRIPT]... [-f FILE]... [FILE]...\n"
     "or: sed [-i[SUFFIX]] [-nrE] SCRIPT [FILE]...\n"
     "Edit a stream of lines with a script; without -e or -f the first operand is the script.\n"
     "\t-e SCRIPT\tadd script lines (may be repeated)\n"
     "\t-f FILE\t\tadd the lines of a script file (may be repeated)\n"
     "\t-i[SUFFIX]\tedit the files in place, keeping a copy named with SUFFIX when given\n"
     "\t-n\t\tprint only what the script prints\n"
     "\t-r, -E\t\textended regular expressions",
     "sed -i.bak 's/^#\\(Port\\)/\\1/' sshd_config"},
    {"sleep", "sleep SECONDS|inf",
     "sleep SECONDS|inf\n"
     "Wait for a whole number of seconds; \"inf\" waits for ever.",
     "sleep 30"},
    {"sort", "sort [-nghMVucszbrdfimk] [-o FILE] [-t CHAR] [-k START[,END]]... [FILE]...",
     "sort [-nghMVucszbrdfimk] [-o FILE] [-t CHAR] [-k START[,END]]... [FILE]...\n"
     "Sort the lines of the files (standard input when none).\n"
     "\t-k START[,END]\tsort on a key: FIELD[.CHAR][OPTIONS], options among bdfinrghMV\n"
     "\t-t CHAR\t\tfield separator (default: the blanks before a field)\n"
     "\t-n, -g, -h\tnumeric, general numeric, or numbers with unit suffixes\n"
     "\t-M, -V\t\tmonth names, version numbers\n"
     "\t-b, -d, -f, -i\tignore leading blanks, keep only letters, digits and blanks, fold case,\n"
     "\t\t\tignore non-printing bytes\n"
     "\t-r\t\treverse; -s stable; -u one of each run of equal lines\n"
     "\t-c\t\tonly check the order; -z lines end with NUL\n"
     "\t-o FILE\t\twrite to FILE (it may be one of the inputs)\n"
     "\t-m, -S, -T\taccepted and ignored",
     "sort -t: -k3,3n /etc/passwd"},
    {"split", "split [-l LINES | -b BYTES[bkmg]] [-a N] [INPUT [PREFIX]]",
     "split [-l LINES | -b BYTES[bkmg]] [-a N] [INPUT [PREFIX]]\n"
     "Cut the input (standard input when none or \"-\") into files PREFIXaa, PREFIXab, ... (PREFIX default \"x\").\n"
     "\t-l LINES\tlines per piece (default 1000)\n"
     "\t-b BYTES\tbytes per piece, with b (512), k, m or g\n"
     "\t-a N\t\tletters in the suffix (default 2)",
     "split -b 100m disk.img disk.part."},
    {"tr", "tr [-cCds] SET1 [SET2]",
     "tr [-cCds] SET1 [SET2]\n"
     "Copy standard input to standard output, changing the bytes of SET1 into those of SET2.\n"
     "Sets take ranges (a-z), classes ([:digit:]), [=c=] and backslash escapes.\n"
     "\t-c, -C\tuse every byte that is not in SET1\n"
     "\t-d\tdelete the bytes of SET1\n"
     "\t-s\tsqueeze runs of a repeated byte of the last set into one",
     "tr -s ' ' < table.txt"},
    {"uniq", "uniq [-cduiz] [-f N] [-s N] [-w N] [INPUT [OUTPUT]]",
     "uniq [-cduiz] [-f N] [-s N] [-w N] [INPUT [OUTPUT]]\n"
     "Write one line of each run of equal adjacent lines.\n"
     "\t-c\tprefix each line with the length of its run\n"
     "\t-d\tonly lines that repeat; -u only lines that do not\n"
     "\t-f N\tcompare from field N+1; -s N skip N more characters; -w N compare N characters\n"
     "\t-i\tignore case\n"
     "\t-z\tlines end with NUL",
     "sort words.txt | uniq -c"},
    {"unix2dos", "unix2dos [-u|-d] [FILE]", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
