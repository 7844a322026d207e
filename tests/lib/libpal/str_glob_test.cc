// Wildcard patterns and byte-pattern search.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_search.h"

TEST(StrGlob, MatchTable) {
    // A ] right after [ is an ordinary member, a - before ] is literal, and an unclosed [ matches
    // itself. For *x*y*z on axbyczz, the last star must run past the first z, because the pattern
    // has to end where the text ends. Ignoring case does not make 0xc9 equal 0xe9.
    struct {
        const char *pat, *text;
        int icase, want;
    } cases[] = {
        {"*.ini", "a.ini", 0, 1},     {"*.ini", "a.ini.bak", 0, 0}, {"a?c", "abc", 0, 1},
        {"a?c", "ac", 0, 0},          {"[!0-9]x", "ax", 0, 1},      {"[!0-9]x", "1x", 0, 0},
        {"ab*", "ab", 0, 1},          {"*.INI", "a.ini", 1, 1},     {"[A-Z]b", "Ab", 0, 1},
        {"[A-Z]b", "ab", 0, 0},       {"[A-Z]b", "ab", 1, 1},       {"[a-z]", "Q", 1, 1},
        {"*x*y*z", "axbyczz", 0, 1},  {"*x*y*z", "axbyc", 0, 0},    {"a\\?", "a?", 0, 1},
        {"a\\?", "ab", 0, 0},         {"[]a]", "]", 0, 1},          {"[a-]", "-", 0, 1},
        {"[ab", "[ab", 0, 1},         {"*\xe9", "caf\xe9", 0, 1},   {"\xc9*", "\xe9t\xe9", 1, 0},
        {"*", "", 0, 1},              {"?*", "", 0, 0},             {"a*", "b", 0, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(pl_glob_match(c.pat, c.text, c.icase, 0), c.want) << c.pat << " / " << c.text;
}

TEST(StrGlob, ListsAndDebug) {
    EXPECT_EQ(pl_glob_match_list("a.cfg", "*.ini|*.qvi|*.inf|*.cfg|*.dat"), 1);
    EXPECT_EQ(pl_glob_match_list("a.CFG", "*.ini|*.cfg"), 0);
    EXPECT_EQ(pl_glob_match_list_icase("a.CFG", "*.ini|*.cfg"), 1);
    // A null text matches nothing, not even a lone star.
    EXPECT_EQ(pl_glob_match_list(nullptr, "*"), 0);
    // A long list goes through a heap copy.
    std::string many;
    // The entries run from *.x0 to *.x199, so x199 is the last numbered match and x200 must fail.
    for (int i = 0; i < 200; i++) many += "*.x" + std::to_string(i) + "|";
    many += "*.end";
    EXPECT_EQ(pl_glob_match_list("f.end", many.c_str()), 1);
    EXPECT_EQ(pl_glob_match_list("f.x199", many.c_str()), 1);
    EXPECT_EQ(pl_glob_match_list("f.x200", many.c_str()), 0);
    EXPECT_EQ(pl_glob_match_list_dbg("ab", "a?c"), 0);
    EXPECT_EQ(pl_glob_match_list_icase_dbg("AB", "a*"), 1);
}

TEST(StrSearch, SkipTable) {
    const char hay[] = "abcabdabe";
    // The literal's NUL is left out, so n is 9 and a match must end by index 8.
    const uint64_t n = sizeof hay - 1;
    struct {
        const char *needle;
        int64_t at;
    } cases[] = {{"abe", 6}, {"abd", 3}, {"e", 8}, {"abcabdabe", 0}, {"abf", -1}, {"bea", -1}};
    for (auto &c : cases) {
        const char *p = (const char *)mem_search_str(hay, n, c.needle);
        EXPECT_EQ(p ? p - hay : -1, c.at) << c.needle;
        p = (const char *)mem_search_exact(hay, n, c.needle, strlen(c.needle));
        EXPECT_EQ(p ? p - hay : -1, c.at) << c.needle;
    }
    EXPECT_EQ(mem_search_bmh(hay, n, "a", 0), nullptr);
    EXPECT_EQ(mem_search_bmh(hay, 2, "abc", 3), nullptr);
    // A needle that ends at the last byte of an exactly sized block (no byte after it).
    std::vector<uint8_t> exact = {'x', 'y', 'z', 'q'};
    auto *heap = (uint8_t *)pl_malloc(exact.size());
    memcpy(heap, exact.data(), exact.size());
    EXPECT_EQ(mem_search_bmh(heap, 4, "zq", 2), heap + 2);
    EXPECT_EQ(mem_search_bmh(heap, 4, "zz", 2), nullptr);
    // The q is the last byte. A wildcard accepts any value but still needs a byte to stand on.
    EXPECT_EQ(mem_search_mask(heap, 4, "q?", 2, "_?"), nullptr);  // never reads past the end
    pl_free(heap);
    // Embedded zero and high bytes.
    const uint8_t bin[] = {0, 0xff, 0x80, 0, 0xff, 0x81};
    const uint8_t nd[] = {0, 0xff, 0x81};
    // The first two bytes also match at offset 0, but 0x80 differs from 0x81 there, so the search
    // has to move on to offset 3.
    EXPECT_EQ(mem_search_bmh(bin, sizeof bin, nd, sizeof nd), bin + 3);
}

TEST(StrSearch, MaskAndHex) {
    const char aab[] = "aab";
    // The first a matches and the second fails against b; the retry must begin at index 1 or the
    // match is lost.
    EXPECT_EQ(mem_search_exact(aab, 3, "ab", 2), aab + 1);
    const uint8_t data[] = {1, 'A', 0x99, 'C', 'A', 'x', 'C'};
    EXPECT_EQ(mem_search_hex(data, sizeof data, "41??43"), data + 1);
    EXPECT_EQ(mem_search_hex(data, sizeof data, "41??44"), nullptr);
    EXPECT_EQ(mem_search_hex(data, sizeof data, "4199"), data + 1);
    EXPECT_EQ(mem_search_hex(data, sizeof data, "414"), nullptr);
    EXPECT_EQ(mem_search_hex(data, sizeof data, "4?"), nullptr);
    EXPECT_EQ(mem_search_hex(data, sizeof data, ""), nullptr);
    EXPECT_EQ(mem_search_hex(data, sizeof data, "zz"), nullptr);
    // The A, x, C at offset 4 would match too; the lowest address wins.
    EXPECT_EQ(mem_search_mask(data, sizeof data, "A?C", 3, "_?_"), data + 1);
    EXPECT_EQ(mem_search_mask(data, sizeof data, "AxC", 3, "__"), nullptr);  // mask too short
    EXPECT_EQ(mem_search_mask(data, 0, "A", 1, "_"), nullptr);
    // The start lies 4 bytes below the top of the address space, so adding 16 wraps. The range
    // must be refused before any byte is read.
    EXPECT_EQ(mem_search_mask((const void *)(uintptr_t)-4, 16, "A", 1, "_"), nullptr);  // wraps
}
