// Ini parser: grammar, comments kept across a write, long lines, continuation, quoting.
#include "libconf/ini/iniparser.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log_hook_capture.h"
#include "lib/libconf/conf_test_util.h"

namespace {

// Captures what iniparser_dump_ini writes and returns it as a string, so a test can compare the
// output byte for byte or load it again. The dictionary still belongs to the caller.
std::string dump(const dictionary *d) {
    return conf_capture_stream([d](qvfile_stream *f) { iniparser_dump_ini(d, f); });
}

// Lookups take one string: the section name, a TAB, then the key. Text after a ";" or "#" is
// dropped from a bare value but kept inside quotes of either kind.
TEST(IniParser, ValueForms) {
    // The three bytes before "[s]" are a UTF-8 byte order mark. The hex escape ends at "[" because
    // that is not a hex digit; a letter from a to f in its place would be read as part of the
    // escape.
    const char *text =
        "\xEF\xBB\xBF[s]\n"
        "q = \"a;b # c\" ; comment\n"
        "sq='x;y'\n"
        "plain = a;b\n"
        "hash = v # note\n"
        "empty2 = \"\"\n"
        "emptys = ''\n"
        "bare =\n"
        "bare2=\n"
        "semi = ;only a comment\n"
        "  spaced key   =   spaced value  \n"
        "Mixed=Case\n"
        "dup=1\n"
        "dup=2\n";
    dictionary *d = iniparser_load_str(text);
    ASSERT_NE(d, nullptr);
    struct {
        const char *key, *want;
    } cases[] = {
        {"s\tq", "a;b # c"}, {"s\tsq", "x;y"},     {"s\tplain", "a"},   {"s\thash", "v"},
        {"s\tempty2", ""},   {"s\temptys", ""},     {"s\tbare", ""},     {"s\tbare2", ""},
        {"s\tsemi", ""},     {"s\tspaced key", "spaced value"},           {"s\tMixed", "Case"},
        {"s\tdup", "2"},
    };
    // The default "MISSING" tells an absent key from one that is present and empty: "bare=" has to
    // give "", not the default. The key is added to the failure text because all cases share this
    // line.
    for (const auto &c : cases) EXPECT_STREQ(iniparser_get_str(d, c.key, "MISSING"), c.want) << c.key;
    // Keys are matched with their case, so the stored "Mixed" is not found as "mixed".
    EXPECT_STREQ(iniparser_get_str(d, "s\tmixed", "MISSING"), "MISSING");
    EXPECT_EQ(iniparser_sec_count(d), 1);
    EXPECT_STREQ(iniparser_sec_name(d, 0), "s");  // the BOM is not part of the name
    EXPECT_EQ(iniparser_sec_name(d, 1), nullptr);
    iniparser_free(d);
}

TEST(IniParser, TypedGetters) {
    dictionary *d = iniparser_load_str("[n]\nhex=0x1f\noct=010\ndec=-7\nf=2.5\nyes=Yes\nno=false\nodd=maybe\n");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iniparser_get_long(d, "n\thex", 0), 31);
    // The leading 0 selects base eight: "010" is 1 * 8 + 0 = 8, where a decimal reading would give
    // 10.
    EXPECT_EQ(iniparser_get_int(d, "n\toct", 0), 8);
    EXPECT_EQ(iniparser_get_int(d, "n\tdec", 0), -7);
    EXPECT_EQ(iniparser_get_int(d, "n\tnone", 42), 42);
    EXPECT_DOUBLE_EQ(iniparser_get_double(d, "n\tf", 0), 2.5);
    // Each default here is the opposite of the expected result, so a getter that merely handed
    // back its default would fail.
    EXPECT_EQ(iniparser_get_bool(d, "n\tyes", 0), 1);
    EXPECT_EQ(iniparser_get_bool(d, "n\tno", 1), 0);
    // "maybe" is neither a yes nor a no word, so the caller's default comes back even though the
    // key exists.
    EXPECT_EQ(iniparser_get_bool(d, "n\todd", -1), -1);
    EXPECT_EQ(iniparser_has_entry(d, "n\thex"), 1);
    EXPECT_EQ(iniparser_has_entry(d, "n\tnope"), 0);
    EXPECT_EQ(iniparser_sec_key_count(d, "n"), 7);
    iniparser_free(d);
}

TEST(IniParser, SyntaxErrorsContinuationAndCase) {
    // The capture has to be in place before the load, because the messages are logged while the
    // text is parsed.
    LogCapture cap;
    dictionary *d = iniparser_load_str("[Log]\na=1\nnot a pair\n[log]\nlong = one \\\n  two\n=novalue\n");
    // A line that cannot be parsed is reported and skipped; the load goes on and still returns a
    // dictionary, unlike the over-long line in the next test.
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(cap.has("syntax error in (3):\n-> not a pair\n"));
    EXPECT_TRUE(cap.has("syntax error in (7):\n-> =novalue\n"));
    EXPECT_TRUE(cap.has("null_line_3\n"));
    EXPECT_EQ(iniparser_sec_count(d), 2);  // "Log" and "log"
    EXPECT_STREQ(iniparser_get_str(d, "Log\ta", nullptr), "1");
    // The backslash and the line break go, but the blanks around them stay: one before the
    // backslash plus two of indent make three spaces.
    EXPECT_STREQ(iniparser_get_str(d, "log\tlong", nullptr), "one   two");
    iniparser_free(d);

    // A continuation on the last line still counts.
    d = iniparser_load_str("[x]\nk = v\\");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(iniparser_get_str(d, "x\tk", nullptr), "v");
    iniparser_free(d);
}

TEST(IniParser, OverLongLineFailsTheLoad) {
    LogCapture cap;
    std::string text = "[s]\na=1\nk=" + std::string(1100, 'x') + "\n";
    // The third line is 2 + 1100 = 1102 characters. One such line drops the whole load, including
    // the valid entries read before it.
    EXPECT_EQ(iniparser_load_str(text.c_str()), nullptr);
    EXPECT_TRUE(cap.has("input line too long in (3): \n"));
    // Exactly the longest line that fits still loads, also without a final newline.
    std::string fits = "k=" + std::string(1021, 'y');
    // "k=" and 1021 letters make a line of 1023 characters.
    dictionary *d = iniparser_load_str(fits.c_str());
    ASSERT_NE(d, nullptr);
    // A key read before any header belongs to the empty section name, so its lookup string starts
    // with the TAB.
    EXPECT_EQ(strlen(iniparser_get_str(d, "\tk", "")), 1021u);
    iniparser_free(d);
}

TEST(IniParser, WriteKeepsCommentsAndOrder) {
    const char *text =
        "# head comment\n"
        "\n"
        "[a]\n"
        "; before x\n"
        "x = 1\n"
        "y = 2\n"
        "[b]\n"
        "z = 3\n"
        "\n"
        "# the end\n";
    dictionary *d = iniparser_load_str(text);
    ASSERT_NE(d, nullptr);
    // Comments stay where they were, while the entries are written anew: "x = 1" becomes "x=1",
    // and a blank line now closes section a. After z=3 the blank line of the input is not doubled.
    EXPECT_EQ(dump(d),
              "# head comment\n\n[a]\n; before x\nx=1\ny=2\n\n[b]\nz=3\n\n# the end\n");
    iniparser_free(d);

    d = iniparser_load_str("[a]\nk=v\n");
    EXPECT_EQ(dump(d), "[a]\nk=v\n\n");  // no tail: one newline
    iniparser_free(d);

    d = dictionary_new(0);
    iniparser_set_entry(d, "\tk", "v");
    EXPECT_EQ(dump(d), "\tk = v\n");  // no section entry at all: flat entries
    // The flat form starts with a TAB, which is trimmed as leading blank space on reading, so the
    // key lands in the empty section again and the same lookup finds it.
    dictionary *back = iniparser_load_str(dump(d).c_str());
    EXPECT_STREQ(iniparser_get_str(back, "\tk", nullptr), "v");
    iniparser_free(back);
    iniparser_free(d);
}

TEST(IniParser, WrittenValuesReadBackTheSame) {
    // Values that an unquoted "k=v" line would not give back are written quoted, and
    // keys read before any header are written before the first header.
    dictionary *d = dictionary_new(0);
    iniparser_set_entry(d, "\ttop", "t;1");
    // A name without a TAB and with a null value enters the section itself, which makes the dump
    // use headers instead of the flat form.
    iniparser_set_entry(d, "s", nullptr);
    // Written bare, "a;b" would end at the ";", the outer spaces of " lead" and "trail " would be
    // trimmed, the last backslash would join the next line, and '' would read as empty. "plain" is
    // the control that needs no quotes.
    const char *values[] = {"a;b", "x # y", "say \"hi\"", " lead", "trail ", "C:\\dir\\", "''", "plain"};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++)
        iniparser_set_entry(d, ("s\tk" + std::to_string(i)).c_str(), values[i]);
    std::string text = dump(d);
    dictionary *back = iniparser_load_str(text.c_str());
    ASSERT_NE(back, nullptr) << text;
    EXPECT_STREQ(iniparser_get_str(back, "\ttop", nullptr), "t;1") << text;
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++)
        EXPECT_STREQ(iniparser_get_str(back, ("s\tk" + std::to_string(i)).c_str(), nullptr), values[i]) << text;
    // Index 7 is "plain". Quotes are added only where a value needs them, so this line stays bare.
    EXPECT_NE(text.find("k7=plain\n"), std::string::npos);
    iniparser_free(back);
    iniparser_free(d);
}

TEST(IniParser, ValuesThatCannotReadBackAreRefused) {
    dictionary *d = dictionary_new(0);
    iniparser_set_entry(d, "s", nullptr);
    // Quotes of both kinds round-trip.
    const char *kept[] = {"it's \"x\"", "a 'b' \"c\"", "it's", "\"", "'", "x\vy"};
    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; i++)
        EXPECT_EQ(iniparser_set_entry(d, ("s\tk" + std::to_string(i)).c_str(), kept[i]), 0) << kept[i];
    // A line break would plant a key or a section; these cannot be stored at all.
    const char *refused[] = {"a\n[evil]\nk=1", "x\r", "\n", "'it's \"x\"", "a;'b\"", " 'b\" "};
    for (const char *v : refused) EXPECT_EQ(iniparser_set_entry(d, "s\tbad", v), -1) << v;
    // Keys are checked as well: this one would write "evil=1" as a line of its own.
    EXPECT_EQ(iniparser_set_entry(d, "s\tk\nevil=1", "v"), -1);
    // A refused set leaves no entry behind, not even an empty one.
    EXPECT_EQ(iniparser_has_entry(d, "s\tbad"), 0);
    std::string text = dump(d);
    dictionary *back = iniparser_load_str(text.c_str());
    ASSERT_NE(back, nullptr) << text;
    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; i++)
        EXPECT_STREQ(iniparser_get_str(back, ("s\tk" + std::to_string(i)).c_str(), nullptr), kept[i]) << text;
    EXPECT_EQ(iniparser_sec_count(back), 1) << text;
    iniparser_free(back);
    iniparser_free(d);
}

// Global because the error callback gets only a format and its arguments, with no pointer through
// which a test could pass its own storage.
std::string g_seen;

// Formats the message as printf would and keeps only the latest one, cut to 511 characters if
// longer.
int error_printer(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_seen = buf;
    return 0;
}

TEST(IniParser, FilesAndErrorPrinter) {
    std::string &seen = g_seen;
    iniparser_set_error_callback(error_printer);
    EXPECT_EQ(iniparser_load_file("/nonexistent/x.ini"), nullptr);
    EXPECT_EQ(seen, "iniparser: cannot open /nonexistent/x.ini\n");
    // The callback is not tied to a dictionary, so it is taken off again before the loads that
    // follow.
    iniparser_set_error_callback(nullptr);

    std::string dir = conf_tmpdir();
    conf_write(dir + "/a.dat", "[s]\nk=v\n");
    EXPECT_EQ(iniparser_load_file((dir + "/a.dat").c_str()), nullptr);  // no decode hook
    // Windows line ends: the "\r" must not end up in the value, which is compared with plain "v"
    // below.
    conf_write(dir + "/a.ini", "[s]\r\nk=v\r\n");
    dictionary *d = iniparser_load_file((dir + "/a.ini").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(iniparser_get_str(d, "s\tk", nullptr), "v");
    iniparser_free(d);
}

}  // namespace
