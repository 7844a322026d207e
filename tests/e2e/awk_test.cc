// The awk applet through the built program: direct commands, command strings, the
// prompt, pipelines, files and pipes, messages and exit statuses.
#include "e2e_util.h"

namespace {

// Runs awk programs in a child process and compares its exit status, standard output and standard
// error with what awk should give. Most tests go through awk(), which makes the applet the direct
// command; the others call qv_run themselves to reach it through a command string, the prompt or
// system3. Z is the end byte that follows each command's output in a command string or at the
// prompt, while direct runs print none. Tests with files make their own directory and pass it as
// cwd.
const std::string Z(1, '\0');

qv_result awk(const std::vector<std::string> &args, const std::string &input = "", const std::string &cwd = "") {
    std::vector<std::string> a = {"awk"};
    a.insert(a.end(), args.begin(), args.end());
    qv_opts o;
    o.input = input;
    o.cwd = cwd;
    return qv_run(a, o);
}

}  // namespace

TEST(Awk, DirectCommandsPrintFieldsWithOneOfsAndOrs) {
    auto r = awk({"{print $2, $1}"}, "a b\nc d\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "b a\nd c\n");
    // The argument holds a backslash and a t, not a tab: awk itself expands the escape while it
    // handles the -v assignment.
    r = awk({"-F", ":", "-v", "x=1\\t2", "{print x, $2}"}, "p:q\n");
    EXPECT_EQ(r.out, "1\t2 q\n");
    // Assigning $1 to itself makes awk rebuild $0 with OFS, so the runs of blanks become single
    // dashes.
    r = awk({"BEGIN {OFS = \"-\"} {$1 = $1; print; print NF}"}, "a  b   c\n");
    EXPECT_EQ(r.out, "a-b-c\n3\n");
}

TEST(Awk, TwoRunsInOneCommandStringEachParseTheirOptions) {
    qv_opts o;
    // The programs contain no blanks, so each stays one word without quotes. In the second, FS is
    // a single space and FS+0 is 0; they compare as the strings " " and "0", which gives 0, and
    // the length is 1.
    auto r = qv_run({"-e", "awk -F : BEGIN{print(FS)};awk BEGIN{print(FS==FS+0,length(FS))}"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ":\n" + Z + "0 1\n" + Z);
}

TEST(Awk, ExitStatusesAndMessages) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"BEGIN { exit 3 } END { print \"end\" }"}, 3, ""},
        {{"BEGIN { x = 1 +* 2 }"}, 1, "awk: cmd. line:1: Unexpected token\n"},
        {{"BEGIN {\n\nprint 1 / 0 }"}, 1, "awk: cmd. line:3: Division by zero\n"},
        {{"BEGIN { printf \"%*d\", 3, 4 }"}, 1, "awk: cmd. line:1: %*x formats are not supported\n"},
        {{"{print}", "/nonexistent/in"}, 1, "awk: can't open '/nonexistent/in': No such file or directory\n"},
        {{"-f", "/nonexistent/p.awk"}, 1, "awk: read error from '/nonexistent/p.awk': No such file or directory\n"},
        {{"-W", "x", "BEGIN { print 1 }"}, 0, "awk: warning: option -W is ignored\n"},
        // Output that could not be written is a failure, not a quiet success.
        {{"BEGIN { print \"x\" > \"/dev/full\" }"}, 1, "awk: write error: No space left on device\n"},
    };
    // Standard error is compared whole, so an empty err also demands silence. Standard output is
    // not compared, so the "end" printed by the first case after its exit 3 goes unchecked.
    for (auto &c : cases) {
        auto r = awk(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    // No program, -e and a malformed -v print the usage and fail.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-e", "x"}, {"-v", "1x=2", "BEGIN{}"}}) {
        auto r = awk(args);
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(r.err.rfind("awk [-F SEP]", 0), 0u) << r.err;
    }
    auto r = awk({"BEGIN { print \"x\" } END { exit 4; print \"no\" }"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "x\n");
}

TEST(Awk, FilesOperandsAssignmentsAndProgramFiles) {
    std::string d = qv_tmpdir("awk_files");
    qv_write_file(d + "/a", "1\n2\n");
    qv_write_file(d + "/b", "3\n");
    qv_write_file(d + "/p.awk", "# a program file\n{ print v, FILENAME, FNR, NR, $0 }\n");
    // An assignment operand takes effect when awk reaches it, so v is x for file a and y for file
    // b. FNR restarts with each file while NR runs on, hence "y b 1 3 3".
    auto r = awk({"-f", "p.awk", "v=x", "a", "v=y", "b"}, "", d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x a 1 1 1\nx a 2 2 2\ny b 1 3 3\n");
    // Output files are truncated once per run and read back after close; pipes run
    // through the system shell and are waited for at close.
    r = awk({"BEGIN { print \"b\" > \"o\"; print \"a\" > \"o\"; close(\"o\");"
             " while ((getline l < \"o\") > 0) print \"r\", l;"
             " print \"z\" | \"sort\"; print \"y\" | \"sort\"; close(\"sort\"); print \"end\" }"},
            "", d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "r b\nr a\ny\nz\nend\n");
    EXPECT_EQ(qv_read_file(d + "/o"), "b\na\n");
    // This is a new run, so >> has to keep the two lines left by the run before.
    r = awk({"BEGIN { print 1 >> \"o\"; print \"e\" > \"/dev/stderr\" }"}, "", d);
    EXPECT_EQ(qv_read_file(d + "/o"), "b\na\n1\n");
    EXPECT_EQ(r.err, "e\n");
}

TEST(Awk, RecordsRangesAndControlFlow) {
    // The range covers records 2 and 3, and next keeps them from the second rule; records 1 and 4
    // print the dash.
    auto r = awk({"NR == 2, NR == 3 { print NR \": \" $0; next } { print \"-\" }"}, "a\nb\nc\nd\n");
    EXPECT_EQ(r.out, "-\n2: b\n3: c\n-\n");
    // With an empty RS, blank lines separate records: leading ones are skipped and a run of them
    // counts once, so "p1 x" and "p1 y" form one record.
    r = awk({"BEGIN { RS = \"\" } { print NR, $1 }"}, "\n\np1 x\np1 y\n\n\np2\n\n\n\np3\n");
    EXPECT_EQ(r.out, "1 p1\n2 p2\n3 p3\n");
    r = awk({"{ nextfile } END { print NR }"}, "a\nb\n");
    EXPECT_EQ(r.out, "1\n");
    // A plain getline in BEGIN takes the first record, so the main rule starts at the second.
    r = awk({"BEGIN { getline; print \"first\", $0 } { print \"rec\", $0 }"}, "a\nb\n");
    EXPECT_EQ(r.out, "first a\nrec b\n");
}

TEST(Awk, RunsAtThePromptAndInPipelines) {
    qv_opts o;
    o.input = "awk 'BEGIN { print 6 * 7 }'\nawk BEGIN{print(NR)}\n";
    auto r = qv_run({}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("42\n" + Z + "0\n" + Z), std::string::npos) << r.out;
    // The first awk prints 2 and 4, the second adds them up to 6, and the script writes the
    // status, a colon and the output.
    r = qv_run({"lua", "-e",
                "local s, o = os.system3(\"awk '{print $2}' | awk '{n += $1} END {print n}'\", '1 2\\n3 4\\n')"
                " io.write(s, ':', o)"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0:6\n");
}

TEST(Awk, HelpPrintsTheUsage) {
    auto r = awk({"--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("awk [-F SEP]", 0), 0u) << r.err;
}

TEST(Awk, ProgramFromStandardInputAndOptionsEndAfterE) {
    std::string d = qv_tmpdir("awk_opts");
    qv_write_file(d + "/in", "a b\n");
    qv_write_file(d + "/e.awk", "BEGIN { print ARGV[1], ARGC }\n");
    // The program text uses up standard input here, so the data has to come from the file operand.
    auto r = awk({"-f", "-", "in"}, "{ print \"P:\" $2 }\n", d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P:b\n");
    // -E ends option parsing, so -v becomes ARGV[1], and ARGC is 2 because it counts ARGV[0] too.
    r = awk({"-E", "e.awk", "-v"}, "", d);
    EXPECT_EQ(r.out, "-v 2\n");
    // The builtin pipeline runs both segments in the process.
    qv_opts o;
    o.cwd = d;
    r = qv_run({"-e", "system3 \"awk {print($2)} in | awk END{print(NR,$0)}\""}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 b\n"), std::string::npos) << r.out;
}
