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
    {"cat", "cat [-nbvteA] [FILE]...", nullptr, nullptr},
    {"cmp", "cmp [-ls] [-n NUM] FILE1 [FILE2]", nullptr, nullptr},
    {"cp", "cp [-arPLHpfinlsTu] SOURCE... DEST", nullptr, nullptr},
    {"crond", "crond -fbS -l N -L LOGFILE -c DIR", nullptr, nullptr},
    {"cut", "cut [OPTIONS] [FILE]...", nullptr, nullptr},
    {"dos2unix", "dos2unix [-ud] [FILE]", nullptr, nullptr},
    {"du", "du [-aHLdclsxhmk] [FILE]...", nullptr, nullptr},
    {"echo", "echo [-neE] [ARG]...", nullptr, nullptr},
    {"find", "find [-HL] [PATH]... [OPTIONS] [ACTIONS]", nullptr, nullptr},
    {"grep", "grep [-HhnlLoqvsrRiwFE] [-m N] [-A|B|C N] { PATTERN | -e PATTERN... | -f FILE... } [FILE]...",
     nullptr, nullptr},
    {"link", "link FILE LINK", nullptr, nullptr},
    {"ln", "ln [-sfnbtv] [-S SUF] TARGET... LINK|DIR", nullptr, nullptr},
    {"ls", "ls [-1AacCdeFilnpLRrSsTtuvwxXhk] [FILE]...", nullptr, nullptr},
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
     "sed [-i[SFX]] [-nrE] [-f FILE]... [-e CMD]... [FILE]...\nor: sed [-i[SFX]] [-nrE] CMD [FILE]...\n\n"
     "\t-e CMD\tAdd CMD to sed commands to be executed\n"
     "\t-f FILE\tAdd FILE contents to sed commands to be executed\n"
     "\t-i[SFX]\tEdit files in-place (save a backup with suffix SFX)\n"
     "\t-n\tSuppress automatic printing of pattern space\n"
     "\t-r,-E\tUse extended regex syntax (always on)\n"
     "\n"
     "If no -e or -f, the first non-option argument is the sed command string.\n"
     "Remaining arguments are input files (stdin if none).",
     "$ echo \"foo\" | sed -e 's/f[a-zA-Z]o/bar/g'\nbar"},
    {"sleep", "sleep [N]...", nullptr, nullptr},
    {"sort", "sort [-nrugMcszbdfiokt] [-o FILE] [-k START[.OFS][OPTS][,END[.OFS][OPTS]] [-t CHAR] [FILE]...",
     nullptr, nullptr},
    {"split", "split [OPTIONS] [INPUT [PREFIX]]", nullptr, nullptr},
    {"tr", "tr [-cds] STRING1 [STRING2]", nullptr, nullptr},
    {"uniq", "uniq [-cdu][-f,s,w N] [INPUT [OUTPUT]]", nullptr, nullptr},
    {"unix2dos", "unix2dos [-ud] [FILE]", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
