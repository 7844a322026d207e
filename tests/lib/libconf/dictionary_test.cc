// Ini dictionary: hashing, slots and growth, comments, section removal and renaming.
#include "libconf/ini/dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log_hook_capture.h"

namespace {

// These are known results of Jenkins's one-at-a-time hash. A null key hashes to 0 and is not read.
TEST(Dictionary, HashIsOneAtATime) {
    EXPECT_EQ(dictionary_hash("a"), 0xca2e9442u);
    EXPECT_EQ(dictionary_hash("The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
    EXPECT_EQ(dictionary_hash(nullptr), 0u);
}

TEST(Dictionary, SetGetGrowAndComments) {
    dictionary *d = dictionary_new(10);
    ASSERT_NE(d, nullptr);
    // The requested 10 is raised to the smallest size, 128.
    EXPECT_EQ(d->size, 128);
    EXPECT_EQ(dictionary_set(nullptr, "k", "v", nullptr), -1);
    EXPECT_EQ(dictionary_set(d, nullptr, "v", nullptr), -1);

    ASSERT_EQ(dictionary_set(d, "s\tk", "v1", "# c\n"), 0);
    ASSERT_EQ(dictionary_set(d, "s\tk", "v2", "# other\n"), 0);  // keeps the first comment
    EXPECT_STREQ(dictionary_get(d, "s\tk", "def"), "v2");
    EXPECT_STREQ(dictionary_get_comment(d, "s\tk"), "# c\n");
    EXPECT_EQ(d->n, 1);

    for (int i = 0; i < 300; i++) {
        std::string k = "g\t" + std::to_string(i);
        // The value starts two characters into the key, past "g" and the tab, so key "g\t5" holds
        // "5".
        ASSERT_EQ(dictionary_set(d, k.c_str(), k.c_str() + 2, nullptr), 0);
    }
    EXPECT_EQ(d->n, 301);
    // 301 entries do not fit in 128 or 256 slots, so the table has grown to 512. The lookups below
    // check that entries are still found after the move.
    EXPECT_EQ(d->size, 512);
    for (int i = 0; i < 300; i += 37) {
        std::string k = "g\t" + std::to_string(i);
        EXPECT_STREQ(dictionary_get(d, k.c_str(), nullptr), std::to_string(i).c_str());
    }
    EXPECT_EQ(dictionary_unset(d, "g\t5"), 0);
    // A key that is already gone gives -1, so the caller can tell that nothing was removed.
    EXPECT_EQ(dictionary_unset(d, "g\t5"), -1);
    EXPECT_STREQ(dictionary_get(d, "g\t5", "gone"), "gone");
    // A free slot is taken again.
    EXPECT_EQ(dictionary_set(d, "g\tnew", nullptr, nullptr), 0);
    // The key exists with a null value, so null comes back and not the default; the default is for
    // keys that are absent.
    EXPECT_EQ(dictionary_get(d, "g\tnew", "x"), nullptr);
    // One key was removed and one added, so the count is 301 again.
    EXPECT_EQ(d->n, 301);
    dictionary_del(d);
}

// A section is an entry named without a tab, and its keys are filed as section, tab, key.
TEST(Dictionary, UnsetAndRenameSection) {
    dictionary *d = dictionary_new(0);
    dictionary_set(d, "a", nullptr, nullptr);
    dictionary_set(d, "a\tx", "1", nullptr);
    dictionary_set(d, "ab\tx", "2", nullptr);  // not a key of "a"
    dictionary_set(d, "b", nullptr, nullptr);
    dictionary_set(d, "b\ty", "3", nullptr);

    {
        LogCapture cap;
        EXPECT_EQ(dictionary_secrename(d, "a", "b"), -1);
        EXPECT_TRUE(cap.has("nsec=b exist error\n"));
    }
    // -2 means that the section to rename does not exist, while -1 above means that the new name
    // is taken.
    EXPECT_EQ(dictionary_secrename(d, "zz", "q"), -2);
    ASSERT_EQ(dictionary_secrename(d, "a", "c"), 0);
    EXPECT_STREQ(dictionary_get(d, "c\tx", nullptr), "1");
    // The section entry itself is renamed together with its keys, so the old name is no longer
    // found.
    EXPECT_EQ(dictionary_find(d, "a"), -1);
    EXPECT_STREQ(dictionary_get(d, "ab\tx", nullptr), "2");

    EXPECT_EQ(dictionary_unset_section(d, "b"), 0);
    EXPECT_EQ(dictionary_find(d, "b\ty"), -1);
    EXPECT_EQ(dictionary_unset_section(d, "b"), -2);
    // Five entries less "b" and its key leave three: "c", its key x, and the key of "ab".
    EXPECT_EQ(d->n, 3);
    dictionary_del(d);
}

TEST(Dictionary, RenameRefusesNameUsedByKeysOnly) {
    // Keys filed under a name without its section entry still block the rename:
    // merging the two would leave duplicate keys.
    dictionary *d = dictionary_new(0);
    dictionary_set(d, "a", nullptr, nullptr);
    dictionary_set(d, "a\tk", "1", nullptr);
    // There is no entry "b" here, only a key under that name.
    dictionary_set(d, "b\tk", "2", nullptr);
    LogCapture cap;
    EXPECT_EQ(dictionary_secrename(d, "a", "b"), -1);
    // The refusal comes before any key is moved, so the old section is still whole.
    EXPECT_STREQ(dictionary_get(d, "a\tk", nullptr), "1");
    dictionary_del(d);
}

}  // namespace
