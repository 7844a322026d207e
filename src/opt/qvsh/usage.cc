// The applets' usage rows, printed by "-h" and "--help" and on a usage error. Rows are
// in name order; tree has no row, and a few rows have no applet behind them.
#include "qvsh_applets.h"

const ap_usage g_applet_usage[] = {
    {"awk", "awk [OPTIONS] [AWK_PROGRAM] [FILE]...",
     "awk [OPTIONS] [AWK_PROGRAM] [FILE]...\n"
     "\n"
     "\t-v VAR=VAL\tSet variable\n"
     "\t-F SEP\t\tUse SEP as field separator\n"
     "\t-f FILE\t\tRead program from FILE\n"
     "\t-E FILE\t\tRead program from FILE, no more options after it\n"
     "\t-W OPT\t\tIgnored",
     "$ awk -F : '{ print $1 }' /etc/passwd"},
    {"cat", "cat [-u] [FILE]...",
     "cat [-u] [FILE]...\n\nConcatenate FILEs and print them to stdout\n\n\t-u\tIgnored",
     nullptr},
    {"cmp", "cmp [-ls] [-n NUM] FILE1 [FILE2]",
     "cmp [-ls] [-n NUM] FILE1 [FILE2]\n\nCompare FILE1 with FILE2 (or stdin)\n\n\t-l\tWrite the byte numbers (decimal) and values (octal)\n\t\tfor all differing bytes\n\t-s\tQuiet\n\t-n NUM\tCompare at most NUM bytes",
     nullptr},
    {"cp", "cp [-arPLHpfinlsTuv] SOURCE... DEST",
     "cp [-arPLHpfinlsTuv] SOURCE... DEST\nor: cp [-arPLHpfinlsuv] -t DIR SOURCE...\n\nCopy SOURCEs to DEST\n\n\t-a\tSame as -dpR\n\t-R,-r\tRecurse\n\t-d,-P\tPreserve symlinks (default if -R)\n\t-L\tFollow all symlinks\n\t-H\tFollow symlinks on command line\n\t-p\tPreserve file attributes if possible\n\t-f\tOverwrite\n\t-i\tPrompt before overwrite\n\t-n\tDon't overwrite\n\t-l,-s\tCreate (sym)links\n\t-T\tRefuse to copy if DEST is a directory\n\t-t DIR\tCopy all SOURCEs into DIR\n\t-u\tCopy only newer files\n\t-v\tVerbose\n\t--parents\tUse full source file names under DIR",
     nullptr},
    {"crond", "crond -fbS -l N -L LOGFILE -c DIR",
     "crond -fbS -l N -L LOGFILE -c DIR\n"
     "\n"
     "\t-f\tForeground\n"
     "\t-b\tBackground (default; only as the program's own command)\n"
     "\t-S\tLog to syslog (default)\n"
     "\t-l N\tSet log level\n"
     "\t-L FILE\tLog to FILE\n"
     "\t-c DIR\tCron dir. Default: ./crontabs\n"
     "\tCrontab files are named after their users; 'cron.update' names users to reload",
     nullptr},
    {"cut", "cut [OPTIONS] [FILE]...",
     "cut [OPTIONS] [FILE]...\n\nPrint selected fields from FILEs to stdout\n\n\t-b LIST\tOutput only bytes from LIST\n\t-c LIST\tOutput only characters from LIST\n\t-d SEP\tField delimiter for input (default -f TAB, -F run of whitespace)\n\t-O SEP\tField delimeter for output (default = -d for -f, one space for -F)\n\t-D\tDon't sort/collate sections or match -fF lines without delimeter\n\t-f LIST\tPrint only these fields (-d is single char)\n\t-F LIST\tPrint only these fields (-d is regex)\n\t-s\tOutput only lines containing delimiter\n\t-n\tIgnored",
     "$ echo \"Hello world\" | cut -f 1 -d ' '\nHello"},
    {"dos2unix", "dos2unix [-ud] [FILE]", nullptr, nullptr},
    {"du", "du [-aHLdclsxhmk] [FILE]...",
     "du [-aHLdclsxhmk] [FILE]..." "\n\n"
     "Prints the disk usage of each FILE and directory below it (default .).\n"
     "\n"
     "\t-a\tfiles too\t-s\ta total for each operand only\n"
     "\t-d N\tprint at most N levels down\n"
     "\t-c\ta grand total\t-l\tcount hard-linked files every time\n"
     "\t-H, -L\tfollow links on the command line / everywhere\n"
     "\t-x\tstay on one file system\n"
     "\t-k, -m, -b, -h\tKiB (default) / MiB / bytes / human-readable sizes",
     nullptr},
    {"echo", "echo [-neE] [ARG]...", nullptr, nullptr},
    {"find", "find [-HL] [PATH]... [OPTIONS] [ACTIONS]",
     "find [-HL] [PATH]... [OPTIONS] [ACTIONS]" "\n\n"
     "Walks each PATH (default .) and prints the entries the expression selects.\n"
     "\n"
     "\t-H, -L, -follow\tfollow links on the command line / everywhere\n"
     "\t-depth\tcontents before their directory\n"
     "\t-mindepth N, -maxdepth N\tdepth limits\n"
     "\tEXPR -a EXPR, EXPR -o EXPR, ! EXPR, ( EXPR )\n"
     "\t-name, -iname PAT\tlast path component matches the shell pattern\n"
     "\t-path, -ipath PAT\twhole path matches the shell pattern\n"
     "\t-regex RE\twhole path matches the basic expression\n"
     "\t-mtime, -atime, -ctime [+-]N\tage in days\n"
     "\t-mmin, -amin, -cmin [+-]N\tage in minutes\n"
     "\t-newer FILE\tmodified after FILE\n"
     "\t-samefile FILE\tthe same inode as FILE\n"
     "\t-size [+-]N[cwbk]\tsize (no suffix: 512-byte blocks)\n"
     "\t-links [+-]N\tnumber of hard links\n"
     "\t-empty\tempty file or directory\n"
     "\t-print\tprint the path\n"
     "\t-delete\tremove the entry (contents first)",
     "$ find . -name '*.c' -o -name '*.h'"},
    {"grep", "grep [-HhnlLoqvsrRiwFE] [-m N] [-A|B|C N] { PATTERN | -e PATTERN... | -f FILE... } [FILE]...",
     "grep [-HhnlLoqvsrRiwFE] [-m N] [-A|B|C N] { PATTERN | -e PATTERN... | -f FILE... } [FILE]..." "\n\n"
     "Prints the lines of each FILE (or of standard input) that match.\n"
     "\n"
     "\t-E\textended expressions\t-F\tfixed strings\n"
     "\t-e PAT\ta pattern (may repeat)\t-f FILE\tpatterns, one a line\n"
     "\t-i\tignore case\t-v\tselect lines that do not match\n"
     "\t-w\twhole words\t-x\twhole lines\n"
     "\t-o\tonly the matching parts\t-c\tcount the lines\n"
     "\t-l\tnames of files with a match\t-L\tnames of files without\n"
     "\t-n\tline numbers\t-m N\tat most N lines a file\n"
     "\t-H\tfile names\t-h\tno file names\n"
     "\t-q\tno output, status only\t-s\tno messages on unreadable files\n"
     "\t-r\tsearch directories\t-R\tthe same, following links\n"
     "\t-A, -B, -C N, -z, -a, -I\taccepted, no effect\n"
     "\n"
     "Status: 0 a line was selected, 1 none, 2 an error.",
     nullptr},
    {"link", "link FILE LINK",
     "link FILE LINK\n\nCreate hard LINK to FILE",
     nullptr},
    {"ln", "ln [-sfnbtv] [-S SUF] TARGET... LINK|DIR",
     "ln [-sfnbvT] [-S SUF] TARGET... LINK|DIR\n\nCreate a link LINK or DIR/TARGET to the specified TARGET(s)\n\n\t-s\tMake symlinks instead of hardlinks\n\t-f\tRemove existing destinations\n\t-n\tDon't dereference symlinks - treat like normal file\n\t-b\tMake a backup of the target (if exists) before link operation\n\t-S SUF\tUse suffix instead of ~ when making backup files\n\t-T\tTreat LINK as a file, not DIR\n\t-v\tVerbose",
     "$ ln -s qvsh ls\n$ ls -l ls\nls -> qvsh"},
    {"ls", "ls [-1AacCdeFilnpLRrSsTtuvwxXhk] [FILE]...",
     "ls [-1AacCdeFilnpLRrSsTtuvwxXhk] [FILE]..." "\n\n"
     "Lists each FILE, and the contents of each directory (default .).\n"
     "\n"
     "\t-1, -C, -x, -l\tone a line / columns down / columns across / long form\n"
     "\t-a, -A\tall names / all but . and ..\n"
     "\t-d\tdirectories themselves\t-R\trecurse\n"
     "\t-i\tinode numbers\t-s\tblocks (-h: human sizes)\n"
     "\t-n, -g\tnumeric owner and group / group only\n"
     "\t-F, -p\ttype indicators / \"/\" after directories\n"
     "\t-Q\tnames in double quotes\n"
     "\t-t, -S, -X, -v\tsort by time / size / extension / version\n"
     "\t-c, -u\tchange / access time\t-r\treverse the order\n"
     "\t-L, -H\tfollow links everywhere / on the command line\n"
     "\t-w N\tline width\t-k, -T N\taccepted, no effect\n"
     "\t--full-time, --group-directories-first, --color[=WHEN]",
     nullptr},
    {"mv", "mv [-finT] SOURCE DEST\nor: mv [-fin] SOURCE... { -t DIR | DIR }",
     "mv [-finTv] SOURCE DEST\nor: mv [-finv] SOURCE... { -t DIR | DIR }\n\nRename SOURCE to DEST, or move SOURCEs to DIR\n\n\t-f\tDon't prompt before overwriting\n\t-i\tInteractive, prompt before overwrite\n\t-n\tDon't overwrite an existing file\n\t-T\tRefuse to move if DEST is a directory\n\t-t DIR\tMove all SOURCEs into DIR\n\t-v\tVerbose",
     "$ mv /tmp/foo /bin/bar"},
    {"od", "od [-aBbcDdeFfHhIiLlOoXxsv] [+OFFSET | OFFSET FILE] [FILE]...",
     "od [-aBbcDdeFfHhIiLlOoXxsv] [+OFFSET | OFFSET FILE] [FILE]...\n\nPrint FILEs (or stdin) unambiguously, as octal bytes by default\n\n\t-a\tNamed characters\n\t-b\tOctal bytes\n\t-c\tCharacters and escapes\n\t-d\tUnsigned decimal 2-byte words\n\t-D\tUnsigned decimal 4-byte words\n\t-e,-F\tDouble floats\n\t-f\tSingle floats\n\t-h,-x\tHex 2-byte words\n\t-H,-X\tHex 4-byte words\n\t-i\tSigned decimal 4-byte words\n\t-I,-L,-l\tSigned decimal 8-byte words\n\t-o,-B\tOctal 2-byte words (default)\n\t-O\tOctal 4-byte words\n\t-s\tSigned decimal 2-byte words\n\t-v\tShow repeated lines\n\tOFFSET\tStart there: octal, DIGITS. decimal, 0xHEX hex; b 512, B 1024",
     nullptr},
    {"parse", "parse [-x] [-n MAXTOKENS] [-m MINTOKENS] [-d DELIMS] [-f FLAGS] FILE...", nullptr, nullptr},
    {"printf", "printf FORMAT [ARG]...", nullptr, nullptr},
    {"readlink", "readlink [-fnv] FILE", nullptr, nullptr},
    {"realpath", "realpath FILE...", nullptr, nullptr},
    {"rm", "rm [-irfv] FILE...",
     "rm [-irfv] FILE...\n\nRemove (unlink) FILEs\n\n\t-i\tAlways prompt before removing\n\t-f\tNever prompt\n\t-R,-r\tRecurse\n\t-v\tVerbose",
     "$ rm -rf /tmp/foo"},
    {"rmdir", "rmdir [-pv] DIRECTORY...",
     "rmdir [-pv] DIRECTORY...\n\nRemove DIRECTORY if it is empty\n\n\t-p\tInclude parents\n\t--ignore-fail-on-non-empty\n\t-v\tVerbose",
     "$ rmdir /tmp/foo"},
    {"sed", "sed [-i[SFX]] [-nrE] [-f FILE]... [-e CMD]... [FILE]...\nor: sed [-i[SFX]] [-nrE] CMD [FILE]...",
     "sed [-i[SFX]] [-nrE] [-f FILE]... [-e CMD]... [FILE]...\nor: sed [-i[SFX]] [-nrE] CMD [FILE]..." "\n\n"
     "Edits the lines of each FILE (or of standard input) with a script.\n"
     "\n"
     "\t-e SCRIPT\tadd a script text (may repeat)\n"
     "\t-f FILE\tadd the lines of FILE as script lines (may repeat)\n"
     "\t-i[SFX]\tedit the files in place, keeping a copy named FILE plus SFX\n"
     "\t-n\tno automatic print of each line\n"
     "\t-r, -E\textended expressions (always the case)\n"
     "\n"
     "Without -e and -f the first operand is the script.",
     "$ sed -n '2,3p' notes.txt"},
    {"sleep", "sleep N",
     "sleep N\n\nPause for N seconds (inf: for ever)",
     "$ sleep 2\n[2 second delay results]"},
    {"sort", "sort [-nrugMcszbdfiok] [-o FILE] [-k START[.OFS][OPTS][,END[.OFS][OPTS]] [-t CHAR] [FILE]...",
     "sort [-nrugMcszbdfiok] [-o FILE] [-k START[.OFS][OPTS][,END[.OFS][OPTS]] [-t CHAR] [FILE]...\n\nSort lines of text\n\n\t-o FILE\tOutput to FILE\n\t-c\tCheck whether input is sorted\n\t-b\tIgnore leading blanks\n\t-f\tIgnore case\n\t-i\tIgnore unprintable characters\n\t-d\tDictionary order (blank or alphanumeric only)\n\t-n\tSort numbers\n\t-g\tGeneral numerical sort\n\t-h\tSort human readable numbers (2K 1G)\n\t-M\tSort month\n\t-V\tSort version\n\t-t CHAR\tField separator\n\t-k N[,M] Sort by Nth field\n\t-r\tReverse sort order\n\t-s\tStable (don't sort ties alphabetically)\n\t-u\tSuppress duplicate lines\n\t-z\tLines are terminated by NUL, not newline\n\t-m\tIgnored for compatibility\n\t-S BUFSZ Ignored\n\t-T TMPDIR Ignored",
     "$ echo -e \"e\\nf\\nb\\nd\\nc\\na\" | sort\na\nb\nc\nd\ne\nf"},
    {"split", "split [OPTIONS] [INPUT [PREFIX]]",
     "split [OPTIONS] [INPUT [PREFIX]]\n\n\t-b N[k|m]\tSplit by N (kilo|mega)bytes\n\t-l N\t\tSplit by N lines\n\t-a N\t\tUse N letters as suffix",
     "$ split TODO foo\n$ cat TODO | split -a 2 -l 2 TODO_"},
    {"tr", "tr [-cds] STRING1 [STRING2]",
     "tr [-cds] STRING1 [STRING2]\n\nTranslate, squeeze, or delete characters from stdin, writing to stdout\n\n\t-c\tTake complement of STRING1\n\t-d\tDelete input characters coded STRING1\n\t-s\tSqueeze multiple output characters of STRING2 into one character",
     "$ echo \"gdkkn vnqkc\" | tr [a-y] [b-z]\nhello world"},
    {"uniq", "uniq [-cduiz] [-f,s,w N] [INPUT [OUTPUT]]",
     "uniq [-cduiz] [-f,s,w N] [INPUT [OUTPUT]]\n\nDiscard duplicate lines\n\n\t-c\tPrefix lines by the number of occurrences\n\t-d\tOnly print duplicate lines\n\t-u\tOnly print unique lines\n\t-i\tIgnore case\n\t-z\tEnd lines with NUL\n\t-f N\tSkip first N fields\n\t-s N\tSkip first N chars (after any skipped fields)\n\t-w N\tCompare N characters in line",
     "$ echo -e \"a\\na\\nb\\nc\\nc\\na\" | sort | uniq\na\nb\nc"},
    {"unix2dos", "unix2dos [-ud] [FILE]", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
