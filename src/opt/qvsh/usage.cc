// The applets' usage rows, printed by "-h" and "--help" and on a usage error. Rows are
// in name order; tree has no row, and a few rows have no applet behind them.
#include "qvsh_applets.h"

const ap_usage g_applet_usage[] = {
    {"awk", "awk [OPTIONS] [AWK_PROGRAM] [FILE]...", nullptr, nullptr},
    {"cat", "cat [-nbvteA] [FILE]...", nullptr, nullptr},
    {"cmp", "cmp [-ls] [-n NUM] FILE1 [FILE2]", nullptr, nullptr},
    {"cp", "cp [-arPLHpfinlsTu] SOURCE... DEST", nullptr, nullptr},
    {"crond", "crond -fbS -l N -L LOGFILE -c DIR", nullptr, nullptr},
    {"cut", "cut [OPTIONS] [FILE]...", nullptr, nullptr},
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
    {"link", "link FILE LINK", nullptr, nullptr},
    {"ln", "ln [-sfnbtv] [-S SUF] TARGET... LINK|DIR", nullptr, nullptr},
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
    {"mv", "mv [-finT] SOURCE DEST\nor: mv [-fin] SOURCE... { -t DIR | DIR }", nullptr, nullptr},
    {"od", "od [-abcdfhilovxs] [-t TYPE] [-A RADIX] [-N SIZE] [-j SKIP] [-S MINSTR] [-w WIDTH] [FILE]...",
     nullptr, nullptr},
    {"parse", "parse [-x] [-n MAXTOKENS] [-m MINTOKENS] [-d DELIMS] [-f FLAGS] FILE...", nullptr, nullptr},
    {"printf", "printf FORMAT [ARG]...", nullptr, nullptr},
    {"readlink", "readlink [-fnv] FILE", nullptr, nullptr},
    {"realpath", "realpath FILE...", nullptr, nullptr},
    {"rm", "rm [-irf] FILE...", nullptr, nullptr},
    {"rmdir", "rmdir [-p] DIRECTORY...", nullptr, nullptr},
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
    {"sleep", "sleep [N]...", nullptr, nullptr},
    {"sort", "sort [-nrugMcszbdfiokt] [-o FILE] [-k START[.OFS][OPTS][,END[.OFS][OPTS]] [-t CHAR] [FILE]...",
     nullptr, nullptr},
    {"split", "split [OPTIONS] [INPUT [PREFIX]]", nullptr, nullptr},
    {"tr", "tr [-cds] STRING1 [STRING2]", nullptr, nullptr},
    {"uniq", "uniq [-cdu][-f,s,w N] [INPUT [OUTPUT]]", nullptr, nullptr},
    {"unix2dos", "unix2dos [-ud] [FILE]", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
