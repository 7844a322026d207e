// The sed engine through its string service (sed_api.h).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "applets/applib/applib.h"
#include "applets/editors/sed_api.h"
#include "common/tmp_dir.h"
#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

namespace {

// Each test sets up the file layer and ends with applets_end, so that what the engine holds does
// not pass to the next test.
class SedApi : public ::testing::Test {
protected:
    void SetUp() override { qvfile_init(); }
    void TearDown() override { applets_end(); }
};

// Copies of the output and the error record, so the result outlives the buffer and the record it
// came from.
struct run_res {
    std::string out;
    int code;
    std::string msg;
};

// Runs one script over one text. The output buffer belongs to the caller, so it is copied into the
// result before it is freed.
run_res sed(const std::string &text, const std::string &script) {
    sed_api api;
    // The record must start zeroed: a script that runs well is expected to leave code at 0.
    memset(&api, 0, sizeof api);
    char *out = sed_run_str(text.c_str(), script.c_str(), &api);
    // A null result turns into visible text. It then fails a comparison with a readable message,
    // and cannot pass for empty output.
    run_res r{out ? out : "<null>", api.err.code, api.err.msg};
    pl_free(out);
    return r;
}

// Shared by two tables. In the script table want is the whole output, in the error table only the
// beginning of the message.
struct sed_case {
    const char *text, *script, *want;
};

TEST_F(SedApi, ScriptsOverTexts) {
    const sed_case cases[] = {
        {"a\nb\n", "s/a/x/", "x\nb\n"},
        {"a\nb", "s/a/x/", "x\nb"},  // no newline added to a last line without one
        {"a\nb\n", "p", "a\na\nb\nb\n"},
        {"a\nb\n", "#n\np", "a\nb\n"},
        {"a\nb\nc\n", "$!d", "c\n"},
        {"a a a\n", "s/a/b/2", "a b a\n"},
        {"abc\n", "s/x*/-/g", "-a-b-c-\n"},
        {"baaac\n", "s/a*/x/g", "xbxcx\n"},
        {"aab\n", "s/(a)+/X/", "Xb\n"},  // extended syntax always
        {"ab\n", "s/(a)(b)/\\2\\1&/", "baab\n"},
        {"1\nstart\n2\nend\n3\n", "/start/,/end/d", "1\n3\n"},
        {"1\nstart\n2\n3\n", "/start/,/end/d", "1\n"},  // an open range runs to the end
        {"1\n2\n3\n4\n", "2,+1d", "1\n4\n"},
        {"1\n2\n3\n", "3,1d", "1\n2\n"},  // an end already passed: only the first line
        {"a\nb\nc\n", "N;P;D", "a\nb\nc\n"},
        {"a\nb\nc\n", "$!N;s/\\n/-/", "a-b\nc\n"},
        {"a\nb\n", "1!G;h;$!d", "b\na\n"},
        {"a\nb\n", "x;$!d;x;G", "b\na\n"},
        {"a\nb\n", "=", "1\na\n2\nb\n"},
        {"a\nb\n", "1a\\\nA", "a\nA\nb\n"},
        {"a\nb\n", "1i hi", "hi\na\nb\n"},
        {"a\nb\nc\n", "1,2c\\\nC", "C\nc\n"},
        {"abc\n", "y/abc/xyz/", "xyz\n"},
        {"a/b\n", "s|/|\\||", "a|b\n"},
        {"a\nb\nc\n", "/b/{s/b/B/;p}", "a\nB\nB\nc\n"},
        {"a\nb\n", "2q", "a\nb\n"},
        {"a\nb\n", "n;d", "a\n"},
        {"ab\n", ":x;s/a//;tx", "b\n"},
        {"ab\n", "s/z//;Tend;s/a/A/;:end", "ab\n"},
        {"aaa\n", "s/a/b/;s//c/", "bca\n"},  // an empty expression reuses the last one
        {"a\n", "s/a/\\n/", "\n\n"},
    };
    for (const sed_case &c : cases) {
        run_res r = sed(c.text, c.script);
        EXPECT_EQ(r.out, c.want) << c.script;
        // The code is checked as well, since the right text together with an error would still be
        // wrong.
        EXPECT_EQ(r.code, 0) << c.script << ": " << r.msg;
    }
}

TEST_F(SedApi, ErrorsFillTheRecord) {
    // Each script fails for one reason. Most are refused while the script is read, so the text
    // hardly matters.
    const sed_case cases[] = {
        {"a\n", "s/(/x/", "bad regex '(': "},
        {"a\n", "b nowhere", "can't find label for jump to 'nowhere'"},
        {"a\n", "y/ab/x/", "strings for y command are different lengths"},
        {"a\n", "s/a/b", "unmatched '/'"},
        {"a\n", "1,p", "no address after comma"},
        {"a\n", "1", "missing command"},
        {"a\n", "k", "unsupported command k"},
        {"a\n", "1,2a x", "command 'a' uses only one address"},
        {"a\n", "s/a/b/z", "bad option in substitution expression"},
        {"a\n", "//p", "no previous regexp"},
        {"a\n", "r", "empty filename"},
        {"a\n", "/x/{p", "unterminated {"},
    };
    for (const sed_case &c : cases) {
        run_res r = sed(c.text, c.script);
        EXPECT_EQ(r.code, -1) << c.script;
        // Finding want at position 0 means "starts with". The bad regex message goes on with a
        // reason that the test does not fix.
        EXPECT_EQ(r.msg.rfind(c.want, 0), 0u) << c.script << " gave " << r.msg;
        // The missing label and the open brace are left out of the output check. For the others
        // the output must be an empty string and not null, which would read "<null>".
        if (strncmp(c.script, "b ", 2) && strncmp(c.script, "/x/", 3)) {
            EXPECT_EQ(r.out, "") << c.script;
        }
    }
    sed_api api;
    memset(&api, 0, sizeof api);
    api.script = "s/(/x/";
    api.text = "a\n";
    EXPECT_EQ(sed_exec(&api), -1);
    EXPECT_STREQ(api.err.file, "src/lib/applets/editors/sed_help");
    // The status of sed_exec can differ from the code in the record: a missing label gives 255
    // here, while the table above finds -1 in the record for the same script.
    api.script = "b nowhere";
    EXPECT_EQ(sed_exec(&api), 255);
}

TEST_F(SedApi, LongMessagesFitTheRecord) {
    // The message quotes the pattern, so a pattern of 9000 characters overflows the record's text.
    // It must be cut to leave room for the terminator.
    std::string pat(9000, 'x');
    run_res r = sed("a\n", "s/(" + pat + "/y/");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.msg.size(), (size_t)VERR_MSG_SIZE - 1);
}

TEST_F(SedApi, RepeatedCallsAreIndependent) {
    // The first script ends with its range still open and the second leaves a in the hold space.
    // Either one, if carried over, would show in a later round: with a still held, x;G would print
    // a twice instead of an empty line and a.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sed("a\nb\n", "/a/,/nomatch/s/^/>/").out, ">a\n>b\n");
        EXPECT_EQ(sed("a\n", "x;G").out, "\na\n");
    }
}

TEST_F(SedApi, BufferOutputThatDoesNotFitIsAnError) {
    sed_api api;
    memset(&api, 0, sizeof api);
    char out[8];
    // p doubles each line, 12 characters in all. The two copies of ab take 6, and the next cd
    // would need 9 plus the terminator, so the buffer keeps the whole lines that fit and the call
    // reports an error.
    EXPECT_EQ(sed_run_buf("ab\ncd\n", out, sizeof out, "p", &api), -1);
    EXPECT_STREQ(out, "ab\nab\n");
    EXPECT_EQ(api.err.code, -1);
    // Clears the error left by the first call before the record is used again.
    memset(&api, 0, sizeof api);
    EXPECT_EQ(sed_run_buf("ab\n", out, sizeof out, "s/b/c/", &api), 0);
    EXPECT_STREQ(out, "ac\n");
}

TEST_F(SedApi, FilesOneStreamOrEachOnItsOwn) {
    std::string d = qv_test_mkdtemp("sed_api");
    std::string f1 = d + "/f1", f2 = d + "/f2", w = d + "/w";
    FILE *f = fopen(f1.c_str(), "w");
    fputs("a\nb\n", f);
    fclose(f);
    f = fopen(f2.c_str(), "w");
    fputs("c\nd\n", f);
    fclose(f);
    char *files[] = {(char *)f1.c_str(), (char *)f2.c_str(), nullptr};
    std::string got;
    // A negative length means the text is null-terminated and has to be measured. The lambda
    // captures nothing, so it can serve as a plain function pointer and gets the string through
    // ctx.
    auto collect = [](const char *t, int64_t n, void *ctx) -> int {
        ((std::string *)ctx)->append(t, n < 0 ? strlen(t) : (size_t)n);
        return 0;
    };
    sed_api api;
    memset(&api, 0, sizeof api);
    api.script = "$p;1d";
    api.files = files;
    api.callback = collect;
    api.ctx = &got;
    EXPECT_EQ(sed_exec(&api), 0);
    EXPECT_EQ(got, "b\nc\nd\nd\n");
    got.clear();
    api.flags = SED_API_EACH_FILE;
    EXPECT_EQ(sed_exec(&api), 0);
    EXPECT_EQ(got, "b\nb\nd\nd\n");
    // "w" writes its file in service mode too, besides the output pieces.
    got.clear();
    api.flags = 0;
    // The api holds only a pointer to the script, so this string has to live until sed_exec
    // returns.
    std::string script = "/c/w " + w;
    api.script = script.c_str();
    EXPECT_EQ(sed_exec(&api), 0);
    EXPECT_EQ(got, "a\nb\nc\nc\nd\n");
    f = fopen(w.c_str(), "r");
    char line[16] = {0};
    ASSERT_TRUE(f);
    // One byte less than the array is read, so the zero from its initializer still ends the
    // string. Exactly two bytes also shows that the file was fully written when sed_exec returned.
    EXPECT_EQ(fread(line, 1, sizeof line - 1, f), 2u);
    fclose(f);
    EXPECT_STREQ(line, "c\n");
    qv_test_rmtree(d);
}

}  // namespace
