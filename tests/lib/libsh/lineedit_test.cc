// The line editor on a pseudo-terminal: key decoding, the editing keys,
// wrapped lines, history browsing and search, completion, paging, colours,
// the plain read, and Ctrl-C / window changes in a child on its own terminal.
#include "libsh/lineedit.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libsh/libsh.h"
#include "libsh/libsh_complete.h"
#include "libsh/lineedit_imp.h"

namespace {

// Kept as std::string so that table entries can join them with +. A name also ends the escape
// cleanly, where a literal's hex escape would swallow a following letter such as "c".
const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", DOWN = "\x1b[B";

// A pseudo-terminal that the editor reads keys from and draws on; a thread
// collects what it draws.
class Pty {
  public:
    // Makes this terminal the editor's input and output until the destructor runs, so only one Pty
    // should be alive at a time. The size matters to tests about wrapping and paging, which derive
    // their expected numbers from it.
    Pty(int cols = 80, int rows = 24) {
        struct winsize ws = {};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        // The terminal's own mode is raw, so that keys written ahead of the
        // editor's reads arrive unchanged.
        struct termios t;
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        // The stream gets its own duplicate because fclose() closes the descriptor under it, while
        // slave_ is closed separately.
        out_ = fdopen(dup(slave_), "w");
        lineedit_term_set(slave_, out_);
        reader_ = std::thread([this] { collect(); });
    }
    // The collector is joined before master_ closes, so it cannot poll a dead descriptor; its 10
    // ms poll timeout bounds the wait. The editor goes back to the standard streams before out_ is
    // closed, so it is not left with a dangling FILE.
    ~Pty() {
        stop_ = true;
        reader_.join();
        lineedit_term_set(STDIN_FILENO, stdout);
        fclose(out_);
        close(slave_);
        close(master_);
    }
    // Tests usually call this before the read starts; the terminal queues the bytes. A failed
    // ASSERT here leaves only this function, so the calling test goes on.
    void keys(const std::string &k) { ASSERT_EQ(write(master_, k.data(), k.size()), (ssize_t)k.size()); }
    // What was drawn since the last call: a mark written after it on the same
    // terminal comes out after all of it.
    std::string output() {
        static const std::string mark = "\x1b]qv-drawn\x07";
        // The mark bypasses stdio. Text still buffered in out_ would otherwise reach the terminal
        // after the mark and be missed by this call.
        fflush(out_);
        EXPECT_EQ(write(slave_, mark.data(), mark.size()), (ssize_t)mark.size());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(mu_);
                size_t at = got_.find(mark);
                // The mark is looked for before the deadline is checked, so one that arrived late
                // still counts. With "ab", the mark and "c" collected, the call returns "ab" and
                // leaves "c" for the next one.
                if (at != std::string::npos) {
                    std::string s = got_.substr(0, at);
                    got_.erase(0, at + mark.size());
                    return s;
                }
                if (std::chrono::steady_clock::now() >= end) {
                    ADD_FAILURE() << "the terminal did not pass the mark";
                    std::string s;
                    s.swap(got_);
                    return s;
                }
            }
            // Slept outside the lock's scope, so that the collector can append in the meantime.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int master() const { return master_; }

  private:
    // Runs on reader_. Draining continuously also keeps the terminal's buffer from filling, which
    // would block the editor in the middle of drawing on the test's own thread.
    void collect() {
        char buf[4096];
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> g(mu_);
            got_.append(buf, (size_t)n);
        }
    }
    int master_ = -1, slave_ = -1;
    FILE *out_ = nullptr;
    // Started in the constructor's body, when the members declared below it, which the thread
    // uses, are already initialised.
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    // Bytes drawn but not yet returned by output(). Both threads change it, so it is touched only
    // under mu_.
    std::string got_;
};

// An empty accepted line and a failed read both leave line empty; ok tells them apart.
struct Read {
    bool ok;
    std::string line;
    int err;  // errno right after the read
};

// Runs one read on a fresh 80x24 terminal. Size counts the terminating NUL, and init is cut to fit
// it. History lives in the editor, not the terminal, so a line accepted here is seen by later
// calls in the same test.
Read read_line(const std::string &k, int size = 64, const char *init = nullptr) {
    Pty pty;
    pty.keys(k);
    std::vector<char> buf((size_t)size, 0);
    char *r;
    if (init) {
        snprintf(buf.data(), buf.size(), "%s", init);
        r = lineedit_read_init("> ", buf.data(), size);
    } else {
        r = lineedit_read("> ", buf.data(), size);
    }
    // Saved at once, because building the result and tearing down the Pty make calls that may
    // overwrite errno.
    int err = errno;
    return {r != nullptr, r ? std::string(r) : std::string(), err};
}

class LineEdit : public ::testing::Test {
  protected:
    // The editor's settings outlive a test, so each one starts from a known terminal type, empty
    // history, paging on and no completion. The prompt colour is not reset here; a test that
    // changes it must restore it.
    void SetUp() override {
        setenv("TERM", "xterm", 1);
        lineedit_history_clear();
        lineedit_paging_set(1);
        lineedit_completion_register(nullptr);
    }
};

TEST_F(LineEdit, KeyDecoding) {
    // The code packs bytes, high to low: Ctrl-Right, "\x1b[1;5C", gives '5', '1', ESC, 'C', or
    // 0x35311B43. Different spellings of a key share a code: ESC before an arrow equals the Alt
    // form with modifier 3. A code of 0 with from_esc 1 means the sequence was consumed but names
    // no key.
    struct {
        const char *bytes;
        int32_t code;
        int from_esc;
    } cases[] = {
        {"a", 'a', 0},
        {"\x7f", 8, 0},
        {"\x1b[A", 0x1B41, 1},
        {"\x1b[D", 0x1B44, 1},
        {"\x1b[H", 0x311B7E, 1},
        {"\x1b[F", 0x341B7E, 1},
        {"\x1b[3~", 0x331B7E, 1},
        {"\x1b[6~", 0x361B7E, 1},
        {"\x1b[1;5C", 0x35311B43, 1},
        {"\x1b[1;3D", 0x33311B44, 1},
        {"\x1b[1;2D", 0, 1},
        {"\x1b[5x", '5', 1},
        {"\x1bOA", 0x35311B41, 1},
        {"\x1bOP", 0x4F1B50, 1},
        {"\x1b[[B", 0x4F1B51, 1},
        {"\x1b" "b", 0x1C62, 1},
        {"\x1b\x7f", 0x1C7F, 1},
        {"\x1b\x1b[A", 0x33311B41, 1},
        {"\x1b\x1b[H", 0x33311B48, 1},
        {"\x1b\x1b[4~", 0x33311B46, 1},
        {"\x1b\x1b[3~", 0x33331B7E, 1},
        // Longer sequences are consumed whole: F5, Ctrl-F12, a paste mark, Shift-F1.
        {"\x1b[15~", 0, 1},
        {"\x1b[24;5~", 0, 1},
        {"\x1b[200~", 0, 1},
        {"\x1bO2P", 0, 1},
        {"\x1b[1;10A", 0, 1},
        {"z", 'z', 0},
    };
    // One terminal serves all the cases, so bytes left over from one sequence would spoil the
    // next. The plain "z" at the end checks that the last long sequence was consumed too.
    Pty pty;
    for (const auto &c : cases) {
        pty.keys(c.bytes);
        int from_esc = -1;
        // Adding 1 skips the first byte, which keeps ESC out of the failure message.
        EXPECT_EQ(le_key_read(&from_esc), c.code) << c.bytes + 1;
        EXPECT_EQ(from_esc, c.from_esc) << c.bytes + 1;
    }
}

TEST_F(LineEdit, EditingKeys) {
    // Literals are split after a hex escape when the next letter is a hex digit. Accepting a line
    // drops one trailing blank: Ctrl-W turns "ls -la foo" into "ls -la ", which is returned as "ls
    // -la". Likewise, killing "world" and pasting it in front gives "worldhello ", returned as
    // "worldhello".
    struct {
        std::string keys;
        std::string want;
    } cases[] = {
        {"hello\r", "hello"},
        {"eho hi" + LEFT + LEFT + LEFT + LEFT + LEFT + "c\n", "echo hi"},
        {"bc\x01" "a\x05" "d\r", "abcd"},
        {"bc\x1b[Ha\x1b[4~d\r", "abcd"},
        {"abc\x7f\x08" "d\r", "ad"},
        {"abc\x01\x1b[3~\r", "bc"},
        {"abc\x01\x04\r", "bc"},
        {"abc\x04\r", "abc"},
        {"hello world\x01\x1b" "f\x0b\x01\x19\r", "worldhello"},
        {"abc def" + LEFT + LEFT + "\x15\r", "ef"},
        {"ls -la foo\x17\r", "ls -la"},
        {"a.b.cd\x1b\x7f\r", "a.b."},
        {"a.b.cd\x1f\r", "a.b."},
        {"foo bar\x01\x1b" "d\r", " bar"},
        {"abc\x18x\r", "x"},
        {"abc\x18\x19\x1b[2~\r", "abcabc"},
        {"foo bar\x01\x1bu\r", "FOO bar"},
        {"FOO BAR\x01\x1bl\r", "foo BAR"},
        {"foo bar\x01\x1b" "c\x1b" "c\r", "Foo Bar"},
        {"ab\x14\r", "ba"},
        {"abc" + LEFT + "\x14\r", "acb"},
        {"a   b" + LEFT + LEFT + "\x1b\\\r", "ab"},
        {"abc\x1brx\r", "x"},
        {"foo bar\x1b[1;5Dx\r", "foo xbar"},
        {"foo bar\x1b\x1b[Dx\r", "foo xbar"},
        {"foo bar\x01\x1b[1;5Cx\r", "foo xbar"},
        {"ab  \r", "ab "},
        {"a\x1b[5x\r", "a"},
        {"ab\x1b[1;5Fc\r", "abc"},
        // Function keys insert nothing.
        {"ab\x1b[15~c\x1b[24;2~\x1b[19;5~d\r", "abcd"},
        // UTF-8 is kept, and the cursor and deletion move by character.
        {"caf\xc3\xa9\r", "caf\xc3\xa9"},
        {"caf\xc3\xa9" + LEFT + "x\r", "cafx\xc3\xa9"},
        {"caf\xc3\xa9\x7f\r", "caf"},
        {"\xe4\xb8\xad\xe6\x96\x87" + LEFT + "\x1b[3~\r", "\xe4\xb8\xad"},
        {"a\xc3\xa9\x14\r", "\xc3\xa9" "a"},
        {"\xff\xc3(x\r", "(x"},  // bytes that start no character are dropped
    };
    for (const auto &c : cases) {
        Read r = read_line(c.keys);
        EXPECT_TRUE(r.ok) << c.want;
        EXPECT_EQ(r.line, c.want);
    }
}

// In the size 6 case, Ctrl-X cuts "abc" and the first Ctrl-Y restores it. A second paste would
// make six characters where five fit, so it is refused whole, not cut short. The last case presses
// Ctrl-E first, so it does not depend on where the cursor starts.
TEST_F(LineEdit, LimitAndOverflowingPaste) {
    // size 4: at most three characters.
    EXPECT_EQ(read_line("abcdef\r", 4).line, "abc");
    // A paste that would overflow is ignored.
    EXPECT_EQ(read_line("abc\x18\x19\x19\r", 6).line, "abc");
    // The initial text counts too.
    EXPECT_EQ(read_line("\x05x\r", 8, "abc").line, "abcx");
}

TEST_F(LineEdit, EndsWithoutALine) {
    // Ctrl-D ends the input only on an empty line; elsewhere it deletes the character under the
    // cursor, as the EditingKeys cases show.
    Read r = read_line("\x04");
    EXPECT_FALSE(r.ok);
    r = read_line("abc\x07");
    EXPECT_FALSE(r.ok);
    // EAGAIN marks a line abandoned with Ctrl-G.
    EXPECT_EQ(r.err, EAGAIN);
    EXPECT_EQ(lineedit_history_count(), 0u);
    // No Pty exists at this point, so the arguments must be refused before any key is read;
    // otherwise the call would wait on the test's own standard input. A size of 1 holds only the
    // NUL.
    EXPECT_EQ(lineedit_read("> ", nullptr, 10), nullptr);
    char b[2];
    EXPECT_EQ(lineedit_read("> ", b, 1), nullptr);
}

TEST_F(LineEdit, DrawsPromptInColourAndAcceptsWithNewline) {
    lineedit_prompt_color_set(131);
    Pty pty;
    pty.keys("ab\r");
    char buf[16];
    ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
    std::string out = pty.output();
    // The colour is reset both before and after the prompt, so that it does not leak into the
    // typed text.
    EXPECT_NE(out.find("\r\x1b[m\x1b[92m> \x1b[m"), std::string::npos) << out;
    // The editor writes a blank after the text and steps back over it, then moves to the next line
    // on Enter.
    EXPECT_NE(out.find("> \x1b[mab \b\n"), std::string::npos) << out;
    // SetUp() leaves the prompt colour alone, so later tests would inherit this one.
    lineedit_prompt_color_set(0);
}

TEST_F(LineEdit, WrappedLineUpDownMovesRowsThenHistory) {
    lineedit_history_add("older");
    // 20 columns: prompt and 30 characters take two rows.
    std::string a30(30, 'a');
    {
        Pty pty(20, 10);
        // The prompt takes two columns, so position 25 is screen column 27: row 1, column 7. Up
        // goes to row 0, column 7, which is position 5. Inserting X moves the cursor to position
        // 6, column 8; Down reaches column 8 of row 1, position 26.
        pty.keys(a30 + LEFT + LEFT + LEFT + LEFT + LEFT + UP + "X" + DOWN + "Y\r");
        char buf[64];
        ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
        std::string want = a30;
        want.insert(5, "X");  // up from position 25 lands at 5
        want.insert(26, "Y");  // down from 6 lands at 26
        EXPECT_EQ(std::string(buf), want);
    }
    {
        // Up on the first row fetches history even with the cursor mid-line.
        Pty pty(20, 10);
        pty.keys("abc\x01" + UP + "\r");
        char buf[64];
        ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
        // The newest entry is the long line accepted in the block above, not "older", and it
        // begins with five a's.
        EXPECT_EQ(std::string(buf).substr(0, 5), "aaaaa");
    }
}

TEST_F(LineEdit, HistoryStoresOnceAndNeverHistory) {
    EXPECT_EQ(read_line("ls\r").line, "ls");
    read_line("ls\r");
    read_line("history\r");
    read_line("pwd\r");
    // Four reads leave two entries: the repeated "ls" is stored once and "history" is not stored.
    ASSERT_EQ(lineedit_history_count(), 2u);
    EXPECT_STREQ(lineedit_history_get(0), "ls");
    EXPECT_STREQ(lineedit_history_get(1), "pwd");
    // Browsing: up twice, down once, then Ctrl-N back to the edited line.
    EXPECT_EQ(read_line(UP + UP + "\r").line, "ls");
    // Ctrl-N moves past the newest entry and brings back the unfinished "x", which browsing must
    // not lose.
    EXPECT_EQ(read_line("x" + UP + "\x0e\r").line, "x");
    // Four Ctrl-P presses stop at the oldest entry, "ls", rather than wrapping round; Down then
    // moves to the one after it, "pwd".
    EXPECT_EQ(read_line("\x10\x10\x10\x10" + DOWN + "\r").line, "pwd");
}

TEST_F(LineEdit, HistoryRingKeepsTheLast256) {
    // Each accepted line joins the history: fill it again before every read.
    auto fill = [] {
        lineedit_history_clear();
        // With 300 lines added and 256 kept, the first 44 drop out, so the oldest left is "line45"
        // and the newest "line300".
        for (int i = 1; i <= 300; i++) lineedit_history_add(("line" + std::to_string(i)).c_str());
    };
    fill();
    EXPECT_EQ(read_line("\x1b<\r").line, "line45");
    fill();
    EXPECT_EQ(read_line("\x1b[5~\x1b[A\r").line, "line45");  // nothing older
    fill();
    EXPECT_EQ(read_line(UP + "\r").line, "line300");
    fill();
    // Page Up replaces the typed text with the oldest entry; Alt-> returns to the edited line.
    EXPECT_EQ(read_line("ed\x1b[5~\x1b>\r").line, "ed");
}

TEST_F(LineEdit, PatternMatchAndDump) {
    for (const char *l : {"ls", "ls -l", "ls -la", "ls -lah"}) lineedit_history_add(l);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    // A word with a leading minus excludes lines, so "ls -la" means containing "ls" but not "la".
    // That selects "ls" and "ls -l", not the line spelled like the pattern.
    EXPECT_EQ(lineedit_history_dump(f, 1, "ls -la", 0, 0), 2);
    // With 0 as the second argument the lines are printed without their numbers.
    EXPECT_EQ(lineedit_history_dump(f, 0, nullptr, 0, 0), 4);
    // An open_memstream() buffer and its length are valid only after a flush or close, so the
    // stream is closed before the comparison. The buffer then belongs to the test, which frees it.
    fclose(f);
    EXPECT_EQ(std::string(buf, len), "   1  ls\n   2  ls -l\nls\nls -l\nls -la\nls -lah\n");
    free(buf);
    EXPECT_EQ(lineedit_history_dump(stdout, 1, "ls -la", 2, 0), 2);  // slot 1 + 1
    // The fourth argument picks a match by its listed id. Only two lines match, so id 3 gives 0,
    // which cannot be confused with a slot because slots are returned plus one.
    EXPECT_EQ(lineedit_history_dump(stdout, 1, "ls -la", 3, 0), 0);

    // Words match in any order and regardless of case. Quotes keep a phrase together, so "select
    // from" does not match "select * from". A minus also works on a phrase, and an empty pattern
    // or a lone minus filters nothing out.
    struct {
        const char *pattern;
        const char *line;
        int want;
    } cases[] = {
        {"SELECT", "select * from t", 1},
        {"\"select from\"", "Select From t", 1},
        {"\"select from\"", "select * from", 0},
        {"select -\"order by\"", "select a order by b", 0},
        {"select -limit", "select a", 1},
        {"a b c", "c b a", 1},
        {"-", "anything", 1},
        {"", "anything", 1},
    };
    for (const auto &c : cases) {
        char store[256];
        char *words[LINEEDIT_PATTERN_WORDS];
        int n = lineedit_pattern_split(c.pattern, store, words);
        EXPECT_EQ(lineedit_pattern_match(c.line, words, n), c.want) << c.pattern << " / " << c.line;
    }
}

TEST_F(LineEdit, SearchSelectsAMatchingLine) {
    for (const char *l : {"ls", "ls -l", "ls -la", "ls -lah"}) lineedit_history_add(l);
    {
        Pty pty;
        // Ctrl-R opens the pattern prompt. The first Enter ends the pattern, "2" and Enter pick
        // the second match, and the last Enter accepts the line that was fetched.
        pty.keys("xyz\x12ls -la\r2\r\r");
        char buf[64];
        ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "ls -l");
        std::string out = pty.output();
        EXPECT_NE(out.find("Input Patterns <F1> help: "), std::string::npos);
        EXPECT_NE(out.find("   1  ls\n   2  ls -l\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Input history id: "), std::string::npos);
    }
    {
        // An id beyond the matches keeps the line as it was.
        Pty pty;
        pty.keys("xyz\x12ls -la\r9\r\r");
        char buf[64];
        ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "xyz");
        EXPECT_NE(pty.output().find("Invalid history id: 9\n"), std::string::npos);
    }
    // F4 takes the line as the pattern; one match offers the id 1.
    EXPECT_EQ(read_line("lah\x1b[[D\r\r\r").line, "ls -lah");
}

TEST_F(LineEdit, HistoryLoadAndSave) {
    const char *tmp = getenv("QV_TEST_TMP");
    std::string dir = tmp ? tmp : "/tmp";
    // The result is ignored because the directory may already exist. The process id in the file
    // name keeps parallel runs apart.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/lineedit_hist_" + std::to_string(getpid());
    for (const char *l : {"one", "two", "three"}) lineedit_history_add(l);
    ASSERT_EQ(lineedit_history_save(path.c_str()), 0);
    lineedit_history_clear();
    FILE *f = fopen(path.c_str(), "a");
    // The leading newline and the CR LF ending check that loading adds no blank entry and strips
    // the CR: the count must be exactly four and the last entry plain "four".
    fputs("\nfour\r\n", f);
    fclose(f);
    ASSERT_EQ(lineedit_history_load(path.c_str()), 0);
    ASSERT_EQ(lineedit_history_count(), 4u);
    EXPECT_STREQ(lineedit_history_get(3), "four");
    unlink(path.c_str());
    EXPECT_EQ(lineedit_history_load(path.c_str()), -1);
    EXPECT_EQ(lineedit_history_load(nullptr), -1);
    EXPECT_EQ(lineedit_history_save("/nonexistent-dir/x"), -1);
    // The failed loads and the failed save leave the history as it was.
    EXPECT_EQ(lineedit_history_count(), 4u);
}

// Treats the whole line as the prefix, so "a" offers two words, "b" one, and an empty line all
// three.
int test_words(const char *line, lineedit_comp_list *list) {
    (void)line;
    for (const char *w : {"alpha", "alpine", "beta"})
        if (strncmp(w, line, strlen(line)) == 0) lineedit_completion_add(list, w, nullptr);
    return 0;
}

TEST_F(LineEdit, CompletionThroughTheProc) {
    lineedit_completion_register(test_words);
    // A single candidate is completed with a blank after it, which is why the x lands after a
    // space.
    EXPECT_EQ(read_line("b\tx\r").line, "beta x");
    {
        Pty pty;
        pty.keys("a\t\r");
        char buf[64];
        ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "alp");  // the common prefix
        std::string out = pty.output();
        // With several candidates the list is drawn as well; "alpha" is padded to ten columns
        // here.
        EXPECT_NE(out.find("alpha     alpine\n"), std::string::npos) << out;
    }
    // Only with the cursor at the end.
    EXPECT_EQ(read_line("b" + LEFT + "\t\r").line, "b");
    // The search prompt does not complete.
    lineedit_history_clear();
    // The first Enter ends the pattern "b" and the second accepts the line, which is still empty.
    // The history was cleared because earlier accepted lines contain a "b" and would have matched.
    EXPECT_EQ(read_line("\x12" "b\t\r\r").line, "");
}

TEST_F(LineEdit, ShellCompletion) {
    libsh_opt opt = {">"};
    libsh_init(&opt);
    lineedit_completion_register(libsh_complete_proc);
    EXPECT_EQ(read_line("he\tx\r").line, "help x");
    {
        Pty pty;
        pty.keys("s\t\r");
        char buf[64];
        ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
        // The candidates share no more than the "s" already typed, so the line stays as it is and
        // only the list appears.
        EXPECT_STREQ(buf, "s");
        std::string out = pty.output();
        for (const char *w : {"show", "set", "source", "system2", "system3"})
            EXPECT_NE(out.find(w), std::string::npos) << w;
        EXPECT_NE(out.find("Show the status of the program"), std::string::npos);
    }
    EXPECT_EQ(read_line("show m\tx\r").line, "show memory x");
    // The blank added by completion is the one trailing blank dropped on Enter, so it does not
    // show here; the "show m" case types an x to make it visible.
    EXPECT_EQ(read_line("call tl\t\r").line, "call tlog");
    EXPECT_EQ(read_line("set log.level d\t\r").line, "set log.level dbg");
    // After a blank no command names are appended.
    EXPECT_EQ(read_line("he \t\r").line, "he");
}

// Calls the completion procedure directly, so it needs neither a terminal nor the fixture.
TEST(LineEditComplete, ShellProcRequests) {
    libsh_opt opt = {">"};
    libsh_init(&opt);
    // Static because the structure holds its word and help arrays inline, which would be a large
    // stack object.
    static lineedit_comp_list list;
    struct {
        const char *line;
        std::vector<std::string> want;
    } cases[] = {
        {"sho", {"show"}},
        {"show ", {"info", "memory", "llog", "dvar"}},
        {"show l", {"llog"}},
        {"show llog ", {}},
        {"set ", {"log.level"}},
        {"set log.level ", {"verb", "dbg", "info", "noti", "warn", "err", "crit"}},
        {"set log.level e", {"err"}},
        {"call t", {"thread_except", "tlog"}},
        {"pwd ", {}},
    };
    for (const auto &c : cases) {
        // Resetting the count is enough to empty the list; later adds overwrite the old slots.
        list.count = 0;
        libsh_complete_proc(c.line, &list);
        std::vector<std::string> got;
        for (int i = 0; i < list.count; i++) got.push_back(list.words[i]);
        // The vectors are compared in order, so the order in which candidates are offered is
        // checked too.
        EXPECT_EQ(got, c.want) << c.line;
    }
    // Colours: rows below 8 in 132, help colours alternate 7 and 8; plain words 134.
    list.count = 0;
    libsh_complete_proc("show ", &list);
    EXPECT_EQ(list.word_colors[0], 132u);
    EXPECT_EQ(list.help_colors[0], 7u);
    EXPECT_EQ(list.help_colors[1], 8u);
    list.count = 0;
    const char *words[] = {"x1", "x2", "x1", "y", nullptr};
    // The array ends at the null pointer. "x1" and "x2" match, the second "x1" is dropped as a
    // duplicate and "y" lacks the prefix, hence 2.
    EXPECT_EQ(libsh_complete_words(&list, "x", words, nullptr), 2);
    EXPECT_EQ(list.word_colors[0], 134u);
    // Passing no help array gives an empty help string, not a null one.
    EXPECT_STREQ(list.helps[0], "");
}

TEST(LineEditComplete, ListBounds) {
    static lineedit_comp_list list;
    list.count = 0;
    std::string longw(100, 'w'), longh(300, 'h');
    // Over-long text is cut, not refused: 100 characters become 63 and 300 become 255, each
    // followed by a NUL.
    lineedit_completion_add(&list, longw.c_str(), longh.c_str());
    EXPECT_EQ(strlen(list.words[0]), 63u);
    EXPECT_EQ(strlen(list.helps[0]), 255u);
    // Adds past the limit are ignored. Unlike libsh_complete_words(), a plain add does not filter
    // duplicates, so one repeated word is enough to fill the list.
    for (int i = 0; i < 2000; i++) lineedit_completion_add(&list, "x", nullptr);
    EXPECT_EQ(list.count, LINEEDIT_COMP_MAX);
    lineedit_hints_set(&list, longh.c_str());
    EXPECT_EQ(strlen(list.hint), 127u);
}

TEST_F(LineEdit, PagerStopsAndContinues) {
    for (int i = 1; i <= 30; i++) lineedit_history_add(("cmd" + std::to_string(i)).c_str());
    {
        // 10 rows: the pager stops after 9; any key but Space or Enter ends the list.
        Pty pty(80, 10);
        pty.keys("q");
        lineedit_paging_set(1);
        // Nine lines plus the pager's prompt fill the ten rows. The return value counts the lines
        // listed before "q" ended it.
        EXPECT_EQ(lineedit_history_dump(nullptr, 1, nullptr, 0, 1), 9);
        std::string out = pty.output();
        // The prompt is 46 characters long; that many backspaces put the cursor back at its start,
        // so that following text can overwrite it.
        EXPECT_NE(out.find("*** Press <Space> or <Enter> to continue . . ." + std::string(46, '\b')),
                  std::string::npos);
    }
    {
        Pty pty(80, 10);
        // At nine lines a screen the stops fall after 9, 18 and 27 lines, so four keys are enough
        // for all 30. CR and LF both count as Enter.
        pty.keys(" \r\n ");
        lineedit_paging_set(1);
        EXPECT_EQ(lineedit_history_dump(nullptr, 1, nullptr, 0, 1), 30);
    }
    {
        Pty pty(80, 10);
        // The setter returns the previous value. No key is queued in this block, so a pager that
        // still stopped would hang the test.
        EXPECT_EQ(lineedit_paging_set(0), 1);
        EXPECT_EQ(lineedit_history_dump(nullptr, 1, nullptr, 0, 1), 30);
        EXPECT_EQ(lineedit_paging_set(1), 0);
    }
}

TEST_F(LineEdit, WideCharactersTakeTheirWidth) {
    Pty pty;
    // Two characters of two columns each: Left steps back two columns, Home four.
    pty.keys("\xe4\xb8\xad\xe6\x96\x87" + LEFT + "\x01\r");
    char buf[64];
    ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "\xe4\xb8\xad\xe6\x96\x87");
    std::string out = pty.output();
    EXPECT_NE(out.find("\x1b[2D"), std::string::npos) << out;
    // Left and then Home each step back over one two-column character, four columns in all.
    EXPECT_NE(out.find("\x1b[2D\x1b[2D"), std::string::npos) << out;
}

TEST_F(LineEdit, PagerCountsEachListingFromItsStart) {
    for (int i = 1; i <= 30; i++) lineedit_history_add(("cmd" + std::to_string(i)).c_str());
    Pty pty(80, 10);
    lineedit_paging_set(1);
    // A short listing leaves rows on the counter ...
    EXPECT_EQ(lineedit_history_dump(nullptr, 1, "cmd3", 0, 1), 2);  // cmd3, cmd30
    // ... which do not shorten the next one's first screen.
    pty.keys("q");
    // If the two rows listed before were still counted, the first screen would stop after 7 lines
    // instead of 9.
    EXPECT_EQ(lineedit_history_dump(nullptr, 1, nullptr, 0, 1), 9);
}

TEST_F(LineEdit, ColoursOnlyOnATerminal) {
    {
        Pty pty;
        lineedit_color_set(131);
        lineedit_color_set(0x10000 | (2 << 8) | 0x8000 | 1);
        // Each call begins with a reset, so the second colour does not inherit from the first. The
        // reset is followed by the foreground, the background and the underline code, in that
        // order.
        EXPECT_EQ(pty.output(), "\x1b[m\x1b[92m\x1b[m\x1b[30m\x1b[101m\x1b[4m");
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    lineedit_term_set(STDIN_FILENO, f);
    lineedit_color_set(131);
    // The editor must let go of the memory stream before it is closed.
    lineedit_term_set(STDIN_FILENO, stdout);
    fclose(f);
    EXPECT_EQ(len, 0u);
    free(buf);
}

TEST_F(LineEdit, HelpAndHistoryKeys) {
    // Paging is off and the terminal has 200 rows, so the long help cannot stop and swallow the
    // keys queued for the later steps.
    lineedit_paging_set(0);
    lineedit_history_add("first");
    Pty pty(100, 200);
    // F1 shows the key help, F2 lists the history and F3 asks before clearing it; the "y" answers
    // that question and "ok" is the line itself.
    pty.keys("\x1bOP\x1bOQ\x1bOR" "y" "ok\r");
    char buf[64];
    ASSERT_NE(lineedit_read("> ", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "ok");
    std::string out = pty.output();
    EXPECT_NE(out.find(" Misc Commands\n"), std::string::npos);
    EXPECT_NE(out.find(" Control Commands\n"), std::string::npos);
    EXPECT_NE(out.find("   1  first\n"), std::string::npos);
    EXPECT_NE(out.find("!!! Confirm to clear history [y]: "), std::string::npos);
    EXPECT_NE(out.find("History are cleared!"), std::string::npos);
    EXPECT_EQ(lineedit_history_count(), 1u);  // cleared, then "ok" added
    // The key help has 77 lines.
    size_t a = out.find(" Misc Commands\n");
    size_t b = out.find("fetch history lines.\n", a);
    ASSERT_NE(b, std::string::npos);
    int lines = 0;
    // Counts newlines from the first heading through the end of the last help line, including that
    // line's own newline.
    for (size_t i = a; i < b + strlen("fetch history lines.\n"); i++) lines += out[i] == '\n';
    EXPECT_EQ(lines, 77);
}

// Plain reads: standard input from a file, and TERM naming a simple terminal.
TEST_F(LineEdit, PlainReads) {
    // Standard input is replaced twice below, so the original is kept for restoring at the end.
    int saved = dup(STDIN_FILENO);
    const char *tmp = getenv("QV_TEST_TMP");
    std::string dir = tmp ? tmp : "/tmp";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/lineedit_in_" + std::to_string(getpid());
    FILE *f = fopen(path.c_str(), "w");
    // Covers a CR LF ending, an empty line and a last line without a newline. The empty line must
    // come back as "", since null is reserved for the end of input.
    fputs("one\r\n\ntwo", f);
    fclose(f);
    int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
    lineedit_term_set(STDIN_FILENO, stdout);
    char buf[16];
    EXPECT_STREQ(lineedit_read("> ", buf, sizeof buf), "one");
    EXPECT_STREQ(lineedit_read("> ", buf, sizeof buf), "");
    EXPECT_STREQ(lineedit_read("> ", buf, sizeof buf), "two");
    EXPECT_EQ(lineedit_read("> ", buf, sizeof buf), nullptr);
    // End of file is sticky on a stdio stream; without this the next read through stdin could fail
    // although the descriptor has been replaced.
    clearerr(stdin);
    unlink(path.c_str());
    {
        setenv("TERM", "DUMB", 1);
        Pty pty;
        // The plain read goes through standard input: put the terminal there.
        char name[64];
        ASSERT_EQ(ptsname_r(pty.master(), name, sizeof name), 0);
        // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal.
        int slave = open(name, O_RDWR | O_NOCTTY);
        dup2(slave, STDIN_FILENO);
        lineedit_term_set(STDIN_FILENO, nullptr);
        pty.keys("ab\x1b[Dc\n");
        // A plain read does no key decoding, so the bytes of the Left key stay in the line.
        EXPECT_STREQ(lineedit_read("> ", buf, sizeof buf), "ab\x1b[Dc");
        EXPECT_EQ(pty.output(), "");  // no prompt
        close(slave);
        setenv("TERM", "xterm", 1);
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    clearerr(stdin);
}

// A child on its own terminal runs one read and prints the result.
struct Child {
    // The exit status, or 128 plus the signal number if a signal ended the child.
    int status = -1;
    std::string out;
};

// Sends the steps one by one, waiting after each but the last until the child has drawn it and is
// reading again. With resize set, the window shrinks to 40 columns before every step except the
// first.
Child run_child(const std::vector<std::string> &steps, bool resize = false) {
    Child c;
    int master = -1;
    struct winsize ws = {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    // forkpty() makes the terminal the child's standard streams and its controlling terminal,
    // which lets window-change signals reach it.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        lineedit_term_set(STDIN_FILENO, stdout);
        char buf[64];
        char *r = lineedit_read(">", buf, sizeof buf);
        printf("[%s]\n", r ? r : "(null)");
        // _exit() skips stdio's flushing, so the result would be lost without this. It also keeps
        // the child from running the test program's exit handlers.
        fflush(stdout);
        _exit(0);
    }
    EXPECT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Collects output for about ms milliseconds. It returns early when the read fails, as it does
    // on Linux once the child's side is closed.
    auto pump = [&](int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return;
            c.out.append(buf, (size_t)n);
        }
    };
    auto pump_until = [&](auto cond) {
        while (!cond() && std::chrono::steady_clock::now() < deadline) pump(5);
    };
    // The editor turns the terminal raw only while a read waits: a key sent at any
    // other moment meets the canonical mode (echo, Ctrl-C as a signal). The two ends
    // share one mode, so the master shows when the child waits.
    auto waiting = [&] {
        struct termios t;
        return tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON);
    };
    pump_until(waiting);
    for (const auto &s : steps) {
        // Comparing addresses rather than text identifies the first step even if two steps hold
        // the same string.
        if (resize && &s != &steps.front()) {
            ws.ws_col = 40;
            ioctl(master, TIOCSWINSZ, &ws);  // the child has the signal before the next key
        }
        // The search for the echo starts here, so that text drawn for an earlier step cannot
        // satisfy it.
        size_t from = c.out.size();
        EXPECT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
        // The last step ends the read, so there is no later wait for keys to look for.
        if (&s == &steps.back()) break;
        // Drawn by the editor (echo is off while it reads), then back in a read.
        std::string shown;
        // Control characters are not drawn as themselves, so only the rest is expected. A step
        // made up of them alone leaves an empty string, which is found at once.
        for (char ch : s)
            if ((unsigned char)ch >= 0x20) shown += ch;
        pump_until([&] { return c.out.find(shown, from) != std::string::npos; });
        pump_until(waiting);
    }
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        // Output is drained while waiting, as a child blocked on a full terminal would never exit.
        pump(20);
    }
    // Picks up what the child wrote just before it ended.
    pump(50);
    close(master);
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return c;
}

TEST(LineEditChild, CtrlCEndsTheProcessWithStatus1) {
    Child c = run_child({"abc", "\x03"});
    // A process ended by the signal itself would give 128 + 2 = 130, so 1 shows that it exited
    // through its own code.
    EXPECT_EQ(c.status, 1);
    // The child prints the bracketed line only after the read returns, so its absence shows that
    // Ctrl-C did not return to the caller.
    EXPECT_EQ(c.out.find("[abc]"), std::string::npos);
}

TEST(LineEditChild, WindowChangeRedrawsAtTheNextKey) {
    Child c = run_child({"abc", "d\r"}, true);
    EXPECT_EQ(c.status, 0);
    // This sequence erases from the cursor to the end of the screen, which the redraw uses to
    // remove the old layout.
    EXPECT_NE(c.out.find("\x1b[J"), std::string::npos);
    // The text typed before the window changed is still part of the line.
    EXPECT_NE(c.out.find("[abcd]"), std::string::npos) << c.out;
}

}  // namespace
