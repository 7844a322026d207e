// Configuration layer over the ini backend: loading by name, getters and paths,
// arrays, listings, saving and merging.
#include "libconf/libconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/log_hook_capture.h"
#include "lib/libconf/conf_test_util.h"
#include "libpal/libpal.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_vector.h"

namespace {

// Joins the items with commas and frees the vector, so a listing call can be passed in directly
// and must not be used afterwards. A null vector and an empty one both give "", so this cannot
// tell them apart.
std::string joined(str_vector *v) {
    std::string s;
    for (int64_t i = 0; v && i < v->count; i++) s += std::string(i ? "," : "") + v->items[i];
    str_vector_free(v);
    return s;
}

TEST(Conf, LoadPicksBackendByName) {
    std::string dir = conf_tmpdir();
    // The extension picks the backend, and ".QVI" shows that its case does not matter. The same
    // text under ".txt" is refused below.
    for (const char *name : {"a.ini", "b.QVI", "c.inf", "d.cfg"}) {
        std::string p = dir + "/" + name;
        conf_write(p, "[s]\nk=v\n");
        conf *c = conf_load(p.c_str());
        ASSERT_NE(c, nullptr) << name;
        EXPECT_STREQ(conf_get(c, "s", "k", nullptr), "v");
        conf_close(c);
    }
    conf_write(dir + "/e.txt", "[s]\nk=v\n");
    EXPECT_EQ(conf_load((dir + "/e.txt").c_str()), nullptr);
    EXPECT_EQ(conf_load((dir + "/missing.ini").c_str()), nullptr);
    EXPECT_EQ(conf_load_str("[s]\n", 7), nullptr);  // no backend of that type

    // Where conf_load returned null for a missing file, this call starts an empty configuration.
    // The stat below shows that the file is on disk without any conf_save.
    conf *c = conf_create_load((dir + "/new.ini").c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(joined(conf_get_sections(c)), "");
    conf_close(c);
    struct stat st;
    EXPECT_EQ(stat((dir + "/new.ini").c_str(), &st), 0);
}

TEST(Conf, GettersAndPaths) {
    conf *c = conf_load_str(
        "[proxy]\nport=8080\nsize=2m\nmarker=NOT_FOUND\nbad=12x\n[a:b]\nc=tab\n[x\ty]\nz=1\n", CONF_TYPE_INI);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conf_get_int(c, "proxy", "port", -1), 8080);
    EXPECT_EQ(conf_get_int(c, "proxy", "marker", -1), -1);  // the marker text reads as missing
    // Each missing lookup has its own default, so a wrong answer shows which path it came from.
    EXPECT_EQ(conf_get_int(c, "proxy", "none", -2), -2);
    EXPECT_STREQ(conf_get_path(c, "proxy:port", "d"), "8080");
    EXPECT_STREQ(conf_get_path(c, "proxy\tport", "d"), "8080");
    // The path splits into section "a:b" and key "c". Splitting at the ":" would look for the key
    // "b\tc" in a section "a" and give "d".
    EXPECT_STREQ(conf_get_path(c, "a:b\tc", "d"), "tab");  // a TAB wins over an earlier ":"
    EXPECT_STREQ(conf_get_path(c, "noseparator", "d"), "d");
    EXPECT_EQ(conf_get_path_int(c, "proxy:port", 0), 8080);
    // The suffix multiplies: "2m" is 2 * 1024 * 1024 = 2097152.
    EXPECT_EQ(conf_get_path_size(c, "proxy:size", 0), 2097152);
    EXPECT_EQ(conf_get_path_size(c, "proxy:nosize", 5), 5);
    // Without a separator there is no section to write to, so a set fails, while a get with such a
    // path gives the default.
    EXPECT_EQ(conf_set_path(c, "nosep", "v"), -1);
    EXPECT_EQ(conf_set_path_int(c, "new:n", -5), 0);
    EXPECT_EQ(conf_get_int(c, "new", "n", 0), -5);
    EXPECT_EQ(conf_has_section(c, "new"), 1);  // set made the section
    EXPECT_EQ(conf_has_section(c, "New"), 0);
    EXPECT_EQ(conf_has_key(c, "proxy", "port"), 1);
    EXPECT_EQ(conf_has_key(c, "proxy", "nope"), 0);
    // Keys are listed in the order of their lines, not sorted.
    EXPECT_EQ(joined(conf_get_keys(c, "proxy")), "port,size,marker,bad");
    // "|" separates alternative patterns, "*" matches a run of characters and "?" a single one.
    // The section made by the set above is found too.
    EXPECT_EQ(joined(conf_find_sections(c, "p*|n?w")), "proxy,new");
    EXPECT_EQ(joined(conf_find_sections(c, "P*")), "");  // case counts
    EXPECT_EQ(conf_save(c), -1);                           // made from text
    {
        LogCapture cap;
        EXPECT_EQ(conf_rename_key(c, "proxy", "port", "p"), 0);
        EXPECT_TRUE(cap.has("noimpl\n"));
    }
    // Renaming onto an existing section is refused, not merged, and "new" stays as it was, since
    // the next call still renames it.
    EXPECT_EQ(conf_rename_section(c, "new", "proxy"), -1);
    EXPECT_EQ(conf_rename_section(c, "new", "fresh"), 0);
    // The keys move along with the section name.
    EXPECT_EQ(conf_get_int(c, "fresh", "n", 0), -5);
    EXPECT_EQ(conf_unset_key(c, "fresh", "n"), 0);
    EXPECT_EQ(conf_unset_section(c, "fresh"), 0);
    EXPECT_EQ(conf_has_section(c, "fresh"), 0);

    str_map *m = conf_get_map(c, "proxy");
    ASSERT_NE(m, nullptr);
    // These are port, size, marker and bad; the sets above went into another section and do not
    // count here.
    EXPECT_EQ(m->count, 4);
    EXPECT_STREQ((const char *)str_map_get(m, "size"), "2m");
    str_map_free(m);
    conf_close(c);
}

TEST(Conf, SectionsAsArrays) {
    // The numbered keys form the array. "name" shares the section and has to pass through the
    // array calls untouched.
    conf *c = conf_load_str("[arr]\n0=a\n1=b\n2=c\nname=keep\n", CONF_TYPE_INI);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(joined(conf_get_values(c, "arr")), "a,b,c");
    // Deletes by value, not by index, and closes the gap: "c" moves from key 2 to key 1 and key 2
    // disappears.
    EXPECT_EQ(conf_array_del(c, "arr", "b"), 0);
    EXPECT_STREQ(conf_get(c, "arr", "0", nullptr), "a");
    EXPECT_STREQ(conf_get(c, "arr", "1", nullptr), "c");
    EXPECT_EQ(conf_has_key(c, "arr", "2"), 0);
    EXPECT_EQ(conf_array_add(c, "arr", "a"), 0);  // already there: no change
    EXPECT_EQ(joined(conf_get_values(c, "arr")), "a,c");
    // The new value takes the next free number, which is 2 after the deletion above.
    EXPECT_EQ(conf_array_add(c, "arr", "d"), 0);
    EXPECT_EQ(joined(conf_get_values(c, "arr")), "a,c,d");
    EXPECT_EQ(conf_array_add(c, "other", "x"), 0);  // a new section
    EXPECT_STREQ(conf_get(c, "other", "0", nullptr), "x");
    // Clears only the numbered keys; the section and its "name" key remain.
    EXPECT_EQ(conf_clear_section(c, "arr"), 0);
    EXPECT_EQ(joined(conf_get_keys(c, "arr")), "name");
    conf_close(c);

    // Values come in the order of their numbers, whatever the order of the lines.
    c = conf_load_str("[arr]\n10=k\n2=c\n0=a\n", CONF_TYPE_INI);
    // Keys are ordered as numbers. Ordered as text, "10" would come before "2" and the result
    // would be "a,k,c".
    EXPECT_EQ(joined(conf_get_values(c, "arr")), "a,c,k");
    EXPECT_EQ(conf_array_del(c, "arr", "c"), 0);
    EXPECT_EQ(joined(conf_get_keys(c, "arr")), "0,1");
    // Deleting "c" renumbers what is left from 0 without gaps, so "k" moves from key 10 to key 1.
    EXPECT_STREQ(conf_get(c, "arr", "1", nullptr), "k");
    conf_close(c);
}

TEST(Conf, SaveWritesBomKeepsModeAndComments) {
    std::string dir = conf_tmpdir();
    std::string p = dir + "/s.ini";
    conf_write(p, "# top\n[s]\n; about k\nk = 1\n");
    // A narrow mode is set on purpose, so that a save which put a new file in place with default
    // permissions would be noticed.
    chmod(p.c_str(), 0600);
    conf *c = conf_load(p.c_str());
    ASSERT_NE(c, nullptr);
    conf_set(c, "s", "k", "2");
    // Neither the section nor the key exists yet, and the ";" forces the value to be quoted in the
    // file.
    conf_set(c, "t", "v", "a;b");
    ASSERT_EQ(conf_save(c), 0);
    // The mark at the start is added although the loaded file had none. Comments keep their
    // places, "k = 1" is rewritten as "k=2", and a blank line closes each section.
    EXPECT_EQ(conf_read(p), "\xEF\xBB\xBF# top\n[s]\n; about k\nk=2\n\n[t]\nv=\"a;b\"\n\n");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permission bits alone to compare.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    conf_close(c);

    c = conf_load(p.c_str());  // the BOM reads as nothing
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(joined(conf_get_sections(c)), "s,t");
    EXPECT_STREQ(conf_get(c, "t", "v", nullptr), "a;b");
    // A save that cannot write reports it and leaves no stray file.
    std::string sub = dir + "/gone";
    mkdir(sub.c_str(), 0755);
    conf_write(sub + "/g.ini", "[g]\n");
    conf *g = conf_load((sub + "/g.ini").c_str());
    ASSERT_NE(g, nullptr);
    // rmdir removes only an empty directory, so the file goes first. With the directory gone the
    // save has nowhere to write.
    unlink((sub + "/g.ini").c_str());
    rmdir(sub.c_str());
    EXPECT_EQ(conf_save(g), -1);
    conf_close(g);
    conf_close(c);
}

TEST(Conf, FileGettersAndMerge) {
    std::string dir = conf_tmpdir();
    std::string a = dir + "/a.ini", b = dir + "/b.ini", o = dir + "/o.ini";
    conf_write(a, "[s]\nk=1\nonly=a\n[t]\nx=1\n");
    conf_write(b, "[s]\nk=2\nextra=b\n");
    conf_write(o, "[u]\nq=9\n");

    char out[16];
    EXPECT_STREQ(conf_file_get_path(a.c_str(), "s:only", "d", out, sizeof out), "a");
    // A file that cannot be opened gives the default, just as a missing key would, so the caller
    // cannot tell the two apart.
    EXPECT_STREQ(conf_file_get_path((dir + "/none.ini").c_str(), "s:k", "d", out, sizeof out), "d");
    EXPECT_EQ(conf_file_get_path_int(a.c_str(), "t:x", 0), 1);
    EXPECT_EQ(conf_file_get_path_int((dir + "/none.ini").c_str(), "t:x", 7), 7);

    // The file was written without a byte order mark or closing blank lines. A needless save would
    // add both, so comparing the bytes reveals it.
    std::string before = conf_read(a);
    EXPECT_EQ(conf_merge(a.c_str(), o.c_str()), 0);  // nothing in common: not saved
    EXPECT_EQ(conf_read(a), before);
    EXPECT_EQ(conf_merge(a.c_str(), b.c_str()), 0);
    // Only keys present in both files are taken over: k becomes 2, while "extra" is not added and
    // "only" and [t] keep their values.
    EXPECT_EQ(conf_read(a), "\xEF\xBB\xBF[s]\nk=2\nonly=a\n\n[t]\nx=1\n\n");
    EXPECT_EQ(conf_merge(a.c_str(), (dir + "/none.ini").c_str()), -1);
}

}  // namespace
