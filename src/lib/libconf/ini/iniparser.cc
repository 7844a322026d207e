// Ini parser and writer over the dictionary.
#include "libconf/ini/iniparser.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libconf/libconf.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/qvfile.h"

// Reads ini text line by line into a dictionary and writes it back so that comments, blank lines
// and values survive the round trip. The loader joins continued lines, then files each section by
// its name and each key under "section", TAB, "key"; comment text gathers until the next entry
// takes it, and what remains becomes the tail. The accessors shorten a key to a fixed size before
// each lookup and convert values on demand. The writer quotes values by rules that mirror the
// parser, so a change to one side needs the same change in the other.
#define TAG "conf"

namespace {

int default_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    return r;
}

// Called with a printf-style format when a file or text cannot be opened. It is shared by all
// loads and is never null, since the setter puts the default back for null.
iniparser_err_fn g_ini_error = default_error;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void rstrip(char *s) {
    size_t n = strlen(s);
    while (n > 0 && is_ws(s[n - 1])) s[--n] = 0;
}

// The result points into the given buffer, which is cut in place, so it must not be freed and
// lives only as long as that buffer.
char *strip(char *s) {
    while (is_ws(*s)) s++;
    rstrip(s);
    return s;
}

// Copy of a key cut at 1024 characters, as every accessor looks it up.
const char *key_buf(const char *key, char *buf) {
    // The buffer must hold INI_KEY_SIZE bytes. Null passes through so that the dictionary calls
    // can refuse it.
    if (!key) return nullptr;
    str_safecopy2(buf, INI_KEY_SIZE, key);
    return buf;
}

bool is_section_key(const char *key) { return !strchr(key, '\t'); }

// The key name of an entry of the section, or null.
const char *key_of_section(const char *key, const char *section, size_t slen) {
    // Returns a pointer into the stored key. With "net", the key "net", TAB, "port" gives "port",
    // while the section entry "net" itself gives null because no TAB follows.
    if (strncmp(key, section, slen) != 0 || key[slen] != '\t') return nullptr;
    return key + slen + 1;
}

// Classifies one trimmed line into key and value (pointers into the line, which is
// cut in place). 0 on success, -1 for a syntax error.
int parse_key_value(char *text, char **key, char **value) {
    // Only the first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c".
    char *eq = strchr(text, '=');
    if (!eq) return -1;
    *eq = 0;
    char *k = strip(text);
    if (!*k) {
        *eq = '=';   // the key part was all blanks: text is the line again
        return -1;
    }
    char *rest = eq + 1;
    while (*rest == ' ' || *rest == '\t') rest++;
    *key = k;
    // In a quoted value, everything up to the next quote of the same kind is kept, semicolons and
    // blanks included, and the text after it is dropped; without a closing quote the rest of the
    // line is the value. Two equal quotes in a row do not enter here but fall to the bare case,
    // which turns them into an empty value.
    if ((rest[0] == '"' || rest[0] == '\'') && rest[1] && rest[1] != rest[0]) {
        char q = rest[0];
        char *v = rest + 1;
        char *end = strchr(v, q);
        if (end) *end = 0;
        *value = v;
        return 0;
    }
    if (*rest && *rest != ';' && *rest != '#') {
        // A bare value ends at the first semicolon or hash: "port = 80 ; web" gives "80". The
        // strip must follow the cut to remove the blank before the semicolon.
        char *cut = strpbrk(rest, ";#");
        if (cut) *cut = 0;
        char *v = strip(rest);
        if (!strcmp(v, "\"\"") || !strcmp(v, "''")) v[0] = 0;
        *value = v;
        return 0;
    }
    *value = rest + strlen(rest);   // empty value
    return 0;
}

struct pending {
    sbuf *sb;
    // An empty buffer yields null, so an entry without preceding comments stores none. A missing
    // buffer is tolerated too: comments are then dropped and loading goes on.
    const char *get() { return sb && sb->len ? sb->text : nullptr; }
    void add(const char *text) {
        if (sb) sbuf_append(sb, text);
    }
    void reset() {
        if (sb) sbuf_reset(sb);
    }
};

// Leading or trailing blanks, or a final backslash, are lost on reading a bare value.
bool needs_quotes_at_edges(const char *v) {
    size_t n = strlen(v);
    // The backslash matters because the loader takes one at the end of a line as a continuation; a
    // closing quote after it prevents that.
    return n > 0 && (is_ws(v[0]) || is_ws(v[n - 1]) || v[n - 1] == '\\');
}

// True when the value, written as it is, would not read back the same.
bool needs_quotes(const char *v) { return strpbrk(v, ";#\"'") || needs_quotes_at_edges(v); }

// True when the writer can store the value so that it reads back the same: never
// with a line break (it would start a line of its own), and with quotes of both
// kinds only when the bare value reads back.
bool value_storable(const char *v) {
    if (!v) return true;
    if (strpbrk(v, "\r\n")) return false;
    if (!strchr(v, '"') || !strchr(v, '\'')) return true;
    // For example, it's "x" holds both kinds but starts with a letter and has no comment sign, so
    // it reads back bare. The value "a" 'b' starts with a quote and is refused, since the parser
    // would return only a.
    return !strpbrk(v, ";#") && v[0] != '"' && v[0] != '\'' && !needs_quotes_at_edges(v);
}

// A value that would not read back as it is gets quotes: double quotes, or single
// quotes when it holds a double quote; one with both kinds is stored bare (only
// such values are accepted).
void write_value(qvfile_stream *out, const char *v) {
    if (!needs_quotes(v))
        qvfputs(v, out);
    else if (!strchr(v, '"'))
        qvfprintf(out, "\"%s\"", v);
    else if (!strchr(v, '\''))
        qvfprintf(out, "'%s'", v);
    else
        qvfputs(v, out);
}

void write_key(qvfile_stream *out, const dictionary *d, int64_t i, const char *name) {
    // The comment text carries its own line breaks, so it is written as it stands.
    if (d->comment[i]) qvfputs(d->comment[i], out);
    qvfprintf(out, "%s=", name);
    write_value(out, d->val[i] ? d->val[i] : "");
    qvfputc('\n', out);
}

}  // namespace

void iniparser_set_error_callback(iniparser_err_fn fn) { g_ini_error = fn ? fn : default_error; }

dictionary *iniparser_load_all(qvfile_stream *in) {
    if (!in) return nullptr;
    dictionary *d = dictionary_new(0);
    if (!d) return nullptr;
    pending com{sbuf_new()};
    char line[INI_LINE_SIZE];
    char section[INI_LINE_SIZE] = "";
    // Room for a section and a key of full line length, the TAB and the terminator, so the joined
    // name is not cut.
    char keybuf[INI_LINE_SIZE * 2 + 2];
    int last = 0, lineno = 0;
    bool eof = false, ok = true;

    qvfskip_bom(in);
    while (ok) {
        // Joined lines share one buffer, and a read needs space for at least one character and the
        // terminator.
        if (INI_LINE_SIZE - last < 2) {
            LOG_ERR(TAG, "input line too long in (%d): \n", lineno);
            ok = false;
            break;
        }
        if (!qvfgets(line + last, INI_LINE_SIZE - last, in)) {
            // A continuation at the very end still counts as a line.
            if (last == 0) break;
            // Cuts off the backslash still standing in the buffer from the previous round, so the
            // unfinished line can be handled as the last one.
            line[last] = 0;
            eof = true;
        } else {
            lineno++;
            size_t len = strlen(line);
            if (len <= 1) {
                com.add("\n");
                last = 0;
                continue;
            }
            // A missing newline means either a full buffer or the last line of the input. Only the
            // first case has another character to read, so a final line without a newline is
            // accepted.
            if (line[len - 1] != '\n' && qvfgetc(in) != -1) {
                LOG_ERR(TAG, "input line too long in (%d): \n", lineno);
                ok = false;
                break;
            }
            rstrip(line);
            len = strlen(line);
            if (len > 0 && line[len - 1] == '\\') {
                LOG_DBG(TAG, "null_line_3\n");
                // The next read starts on the backslash and overwrites it. With "path=/a" and a
                // backslash, last is 7, and a following line "/b" completes "path=/a/b". Joining
                // happens before the line is classified, so comment lines are continued as well.
                last = (int)len - 1;
                continue;
            }
        }
        last = 0;
        char *text = line;
        while (is_ws(*text)) text++;
        if (!*text) {
            com.add("\n");
        } else if (*text == '#' || *text == ';') {
            // The whole line is added, not the trimmed text, to keep the comment's indentation.
            com.add(line);
            com.add("\n");
        } else if (*text == '[' && text[strlen(text) - 1] == ']') {
            // The name ends at the first closing bracket and is copied out, because the next read
            // overwrites the line. The section then applies to all keys up to the next header.
            char *name = text + 1;
            *strchr(name, ']') = 0;
            name = strip(name);
            str_safecopy2(section, sizeof section, name);
            if (dictionary_set(d, section, nullptr, com.get()) != 0) {
                LOG_ERR(TAG, "memory allocation failure\n");
                break;
            }
            com.reset();
        } else {
            char *key, *value;
            if (parse_key_value(text, &key, &value) != 0) {
                // The bad line is skipped, not fatal, and the comments gathered so far stay for
                // the next entry.
                LOG_DBG(TAG, "syntax error in (%d):\n-> %s\n", lineno, text);
            } else {
                str_sprintf_s2(keybuf, sizeof keybuf, "%s\t%s", section, key);
                // A repeated key takes the later value but keeps its first slot and comment.
                if (dictionary_set(d, keybuf, value, com.get()) != 0) {
                    LOG_ERR(TAG, "memory allocation failure\n");
                    break;
                }
                com.reset();
            }
        }
        if (eof) break;
    }
    if (!ok) {
        sbuf_free(com.sb);
        dictionary_del(d);
        return nullptr;
    }
    // Comments after the last entry have no entry to carry them, so the tail keeps them for the
    // writer.
    if (com.get()) dictionary_set_tail(d, com.get());
    sbuf_free(com.sb);
    return d;
}

dictionary *iniparser_load_file(const char *path) {
    if (!path) return nullptr;
    if (pl_glob_match_list_icase(path, "*.dat")) {
        uint64_t len = 0;
        char *data = (char *)os_file_load(path, &len);
        if (!data) return nullptr;
        dictionary *d = nullptr;
        // Files matching "*.dat" are changed in place by the hook before parsing, and without a
        // hook they give null. The terminator replaces the last byte, so a length of 1 would leave
        // no text.
        if (len > 1 && g_conf_dec_proc) {
            g_conf_dec_proc(data, (int64_t)len);
            data[len - 1] = 0;
            d = iniparser_load_str(data);
        }
        pl_free(data);
        return d;
    }
    qvfile_stream *in = qvfopen(path, "r");
    if (!in) {
        g_ini_error("iniparser: cannot open %s\n", path);
        return nullptr;
    }
    dictionary *d = iniparser_load_all(in);
    qvfclose(in);
    return d;
}

dictionary *iniparser_load_str(const char *text) {
    qvfile_stream *in = text ? qvfopen_str(text) : nullptr;
    if (!in) {
        g_ini_error("iniparser: cannot open [str]\n");
        return nullptr;
    }
    dictionary *d = iniparser_load_all(in);
    qvfclose(in);
    return d;
}

void iniparser_free(dictionary *d) { dictionary_del(d); }

int iniparser_sec_count(const dictionary *d) {
    if (!d) return -1;
    int n = 0;
    for (int64_t i = 0; i < d->size; i++)
        if (d->key[i] && is_section_key(d->key[i])) n++;
    return n;
}

const char *iniparser_sec_name(const dictionary *d, int n) {
    if (!d || n < 0) return nullptr;
    int seen = 0;
    for (int64_t i = 0; i < d->size; i++) {
        if (!d->key[i] || !is_section_key(d->key[i])) continue;
        // The number counts section entries in slot order from 0, so adding or removing sections
        // can shift it.
        if (seen++ == n) return d->key[i];
    }
    return nullptr;
}

int iniparser_sec_key_count(const dictionary *d, const char *section) {
    if (!d || !section) return 0;
    size_t slen = strlen(section);
    int n = 0;
    for (int64_t i = 0; i < d->size; i++)
        if (d->key[i] && key_of_section(d->key[i], section, slen)) n++;
    return n;
}

// The caller provides room for as many pointers as iniparser_sec_key_count returns. They point
// into the dictionary's own keys and become invalid when an entry is removed or its section
// renamed.
const char **iniparser_sec_keys(const dictionary *d, const char *section, const char **out) {
    if (!d || !section || !out) return nullptr;
    size_t slen = strlen(section);
    int n = 0;
    for (int64_t i = 0; i < d->size; i++) {
        const char *k = d->key[i] ? key_of_section(d->key[i], section, slen) : nullptr;
        if (k) out[n++] = k;
    }
    return out;
}

const char *iniparser_get_str(const dictionary *d, const char *key, const char *def) {
    if (!d || !key) return def;
    char buf[INI_KEY_SIZE];
    return dictionary_get(d, key_buf(key, buf), def);
}

long iniparser_get_long(const dictionary *d, const char *key, long def) {
    const char *v = iniparser_get_str(d, key, nullptr);
    // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Text that is not a number gives
    // 0, not the default, which is for missing entries or those without a value.
    return v ? strtol(v, nullptr, 0) : def;
}

int iniparser_get_int(const dictionary *d, const char *key, int def) {
    return (int)iniparser_get_long(d, key, def);
}

double iniparser_get_double(const dictionary *d, const char *key, double def) {
    const char *v = iniparser_get_str(d, key, nullptr);
    return v ? strtod(v, nullptr) : def;
}

int iniparser_get_bool(const dictionary *d, const char *key, int def) {
    const char *v = iniparser_get_str(d, key, nullptr);
    if (!v) return def;
    // Only the first character decides, so "yes", "True" and "1" are true, while "on" gives the
    // default. The test for an empty value is needed because strchr also finds the terminating
    // zero and would report true.
    if (v[0] && strchr("yYtT1", v[0])) return 1;
    if (v[0] && strchr("nNfF0", v[0])) return 0;
    return def;
}

int iniparser_has_entry(const dictionary *d, const char *key) {
    if (!d || !key) return 0;
    char buf[INI_KEY_SIZE];
    return dictionary_find(d, key_buf(key, buf)) >= 0 ? 1 : 0;
}

int iniparser_set_entry(dictionary *d, const char *key, const char *value) {
    // A line break in a key or value would plant lines of its own in the saved file.
    if (!key || strpbrk(key, "\r\n") || !value_storable(value)) return -1;
    char buf[INI_KEY_SIZE];
    // Entries added this way carry no comment, and updates leave an existing one alone. A null
    // value is allowed and marks a section entry when the key has no TAB.
    return dictionary_set(d, key_buf(key, buf), value, nullptr);
}

int iniparser_unset_entry(dictionary *d, const char *key) {
    if (!key) return -1;
    char buf[INI_KEY_SIZE];
    return dictionary_unset(d, key_buf(key, buf));
}

int iniparser_unset_sec(dictionary *d, const char *section) {
    if (!section) return -2;
    char buf[INI_KEY_SIZE];
    return dictionary_unset_section(d, key_buf(section, buf));
}

int iniparser_rename_sec(dictionary *d, const char *section, const char *new_name) {
    if (!section || !new_name) return -2;
    char a[INI_KEY_SIZE], b[INI_KEY_SIZE];
    // Two buffers are needed because both shortened names must exist at the same time.
    return dictionary_secrename(d, key_buf(section, a), key_buf(new_name, b));
}

void iniparser_dump_entries(const dictionary *d, qvfile_stream *out) {
    if (!d || !out) return;
    for (int64_t i = 0; i < d->size; i++) {
        if (!d->key[i]) continue;
        if (d->val[i])
            qvfprintf(out, "[%s]=[%s]\n", d->key[i], d->val[i]);
        else
            qvfprintf(out, "[%s]=UNDEF\n", d->key[i]);
    }
}

void iniparser_dump_sec_ini(const dictionary *d, const char *section, int index, qvfile_stream *out) {
    if (!d || !section || !out) return;
    int64_t si = dictionary_find(d, section);
    if (si < 0) return;
    // Blank lines read from a file are part of the comment, so a separating newline is added only
    // where there is none, and not before the first section. It becomes the section's comment on
    // the next load, so repeated saves do not pile up blank lines.
    if (d->comment[si])
        qvfputs(d->comment[si], out);
    else if (index > 0)
        qvfputc('\n', out);
    qvfprintf(out, "[%s]\n", section);
    size_t slen = strlen(section);
    // The scan covers the whole table, so keys added to a section later are still written under
    // its header wherever their slots are.
    for (int64_t i = 0; i < d->size; i++) {
        const char *k = d->key[i] ? key_of_section(d->key[i], section, slen) : nullptr;
        if (k) write_key(out, d, i, k);
    }
}

void iniparser_dump_ini(const dictionary *d, qvfile_stream *out) {
    if (!d || !out) return;
    int nsec = iniparser_sec_count(d);
    // With no section entries the stored keys are written whole. The leading TAB of a key without
    // a section does no harm, as the parser skips blanks at the start of a line.
    if (nsec < 1) {
        for (int64_t i = 0; i < d->size; i++) {
            if (!d->key[i]) continue;
            if (d->comment[i]) qvfputs(d->comment[i], out);
            qvfprintf(out, "%s = ", d->key[i]);
            write_value(out, d->val[i] ? d->val[i] : "");
            qvfputc('\n', out);
        }
        if (d->tail) qvfputs(d->tail, out);
        return;
    }
    // Keys read before any section header go first, where the parser files them
    // under the empty section again.
    if (dictionary_find(d, "") < 0) {
        // If an entry for the empty section exists, its own pass writes these keys under "[]"
        // instead, so they are not written twice.
        for (int64_t i = 0; i < d->size; i++)
            if (d->key[i] && d->key[i][0] == '\t') write_key(out, d, i, d->key[i] + 1);
    }
    int index = 0;
    for (int64_t i = 0; i < d->size; i++) {
        if (d->key[i] && is_section_key(d->key[i])) iniparser_dump_sec_ini(d, d->key[i], index++, out);
    }
    if (d->tail)
        qvfputs(d->tail, out);
    else
        qvfputc('\n', out);
}
