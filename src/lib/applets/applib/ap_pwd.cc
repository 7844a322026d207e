// The account files "/etc/passwd" and "/etc/group" read by the applets' own reader,
// identity switching and the cache of user and group names.
//
// A lookup opens the file, scans it and closes it. The record it returns and its
// strings live in one pool block, replaced by the next lookup of the same kind.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <unistd.h>

#include "applets/applib/ap_getopt.h"
#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"
#include "libpal/os/os_panic.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

#define TAG "tag"
#define PW_FIELDS 7
#define GR_FIELDS 4

const char *ap_passwd_file = "/etc/passwd";
const char *ap_group_file = "/etc/group";

static struct passwd *g_pw_rec;  // the last passwd record (one pool block)
static struct group *g_gr_rec;   // the last group record (one pool block)
static qvfile_stream *g_pwent_fp;

struct ap_name_ent {
    int32_t id;
    char name[28];
};
struct ap_name_cache {
    ap_name_ent *ent;
    int num;
};
static ap_name_cache g_user_cache, g_group_cache;

// The pool frees the blocks itself; here only the pointers go.
static void ap_pwd_forget(void) {
    g_pw_rec = nullptr;
    g_gr_rec = nullptr;
    memset(&g_user_cache, 0, sizeof g_user_cache);
    memset(&g_group_cache, 0, sizeof g_group_cache);
    if (g_pwent_fp) {
        qvfclose(g_pwent_fp);
        g_pwent_fp = nullptr;
    }
}

static void ap_pwd_register(void) {
    static int registered;
    if (!registered) registered = ap_pool_add_forget(ap_pwd_forget) == 0;
}

/* ---- parsing ---- */

static char *trim(char *s) {
    s = skip_whitespace(s);
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || (unsigned char)(s[n - 1] - 9) <= 4)) s[--n] = '\0';
    return s;
}

// Splits line at ":" into exactly n trimmed fields; the field count found.
static int split_fields(char *line, char **f, int n) {
    int count = 0;
    for (char *p = line;;) {
        char *colon = strchr(p, ':');
        if (colon) *colon = '\0';
        if (count < n) f[count] = trim(p);
        count++;
        if (!colon) break;
        p = colon + 1;
    }
    return count;
}

static int parse_id(const char *s, uint32_t *out) {
    unsigned v = ap_strtou(s, nullptr, 10);
    if (errno) return -1;
    *out = v;
    return 0;
}

enum { KEY_NAME, KEY_ID, KEY_ALL };

// Reads records from fp until one matches; fields receive the match. 1, or 0 at end.
static int scan_file(qvfile_stream *fp, const char *file, int nfields, int idfield, int key,
                     const char *want, char **line, size_t *cap, char **f) {
    ssize_t len;
    while ((len = getline_from_stream(line, cap, fp)) >= 0) {
        char *l = *line;
        if (len && l[len - 1] == '\n') l[--len] = '\0';
        char *start = skip_whitespace(l);
        if (*start == '\0' || *start == '#') continue;
        if (split_fields(l, f, nfields) != nfields) {
            ap_error_msg("%s: bad record", file);
            continue;
        }
        if (f[0][0] == '\0') continue;
        uint32_t id;
        if (parse_id(f[idfield], &id) != 0) continue;
        if (nfields == PW_FIELDS && parse_id(f[3], &id) != 0) continue;
        if (key == KEY_NAME && strcmp(f[0], want) != 0) continue;
        if (key == KEY_ID && strcmp(f[idfield], want) != 0) continue;
        return 1;
    }
    return 0;
}

static struct passwd *make_pw(char **f) {
    size_t need = sizeof(struct passwd);
    for (int i = 0; i < PW_FIELDS; i++) need += strlen(f[i]) + 1;
    char *block = (char *)xmalloc(need);
    struct passwd *pw = (struct passwd *)block;
    char *p = block + sizeof *pw;
    char *s[PW_FIELDS];
    for (int i = 0; i < PW_FIELDS; i++) {
        s[i] = p;
        p = stpcpy(p, f[i]) + 1;
    }
    pw->pw_name = s[0];
    pw->pw_passwd = s[1];
    pw->pw_uid = ap_strtou(s[2], nullptr, 10);
    pw->pw_gid = ap_strtou(s[3], nullptr, 10);
    pw->pw_gecos = s[4];
    pw->pw_dir = s[5];
    pw->pw_shell = s[6];
    return pw;
}

static struct group *make_gr(char **f) {
    int members = 0;
    if (f[3][0]) {
        members = 1;
        for (const char *c = f[3]; *c; c++) members += *c == ',';
    }
    size_t need = sizeof(struct group) + sizeof(char *) * (size_t)(members + 1);
    for (int i = 0; i < GR_FIELDS; i++) need += strlen(f[i]) + 1;
    char *block = (char *)xmalloc(need);
    struct group *gr = (struct group *)block;
    char **mem = (char **)(block + sizeof *gr);
    char *p = (char *)(mem + members + 1);
    char *s[GR_FIELDS];
    for (int i = 0; i < GR_FIELDS; i++) {
        s[i] = p;
        p = stpcpy(p, f[i]) + 1;
    }
    gr->gr_name = s[0];
    gr->gr_passwd = s[1];
    gr->gr_gid = ap_strtou(s[2], nullptr, 10);
    int m = 0;
    for (char *q = s[3]; members && q;) {
        char *comma = strchr(q, ',');
        if (comma) *comma = '\0';
        mem[m++] = trim(q);
        q = comma ? comma + 1 : nullptr;
    }
    mem[m] = nullptr;
    gr->gr_mem = mem;
    return gr;
}

static struct passwd *pw_lookup(int key, const char *want) {
    ap_pwd_register();
    qvfile_stream *fp = qvfopen(ap_passwd_file, "r");
    if (!fp) return nullptr;  // unreadable: as empty
    char *line = nullptr;
    size_t cap = 0;
    char *f[PW_FIELDS];
    struct passwd *pw = nullptr;
    if (scan_file(fp, ap_passwd_file, PW_FIELDS, 2, key, want, &line, &cap, f)) {
        pw = make_pw(f);
        ap_free(g_pw_rec);
        g_pw_rec = pw;
    }
    ap_free(line);
    qvfclose(fp);
    return pw;
}

static struct group *gr_lookup(int key, const char *want) {
    ap_pwd_register();
    qvfile_stream *fp = qvfopen(ap_group_file, "r");
    if (!fp) return nullptr;
    char *line = nullptr;
    size_t cap = 0;
    char *f[GR_FIELDS];
    struct group *gr = nullptr;
    if (scan_file(fp, ap_group_file, GR_FIELDS, 2, key, want, &line, &cap, f)) {
        gr = make_gr(f);
        ap_free(g_gr_rec);
        g_gr_rec = gr;
    }
    ap_free(line);
    qvfclose(fp);
    return gr;
}

struct passwd *ap_getpwnam(const char *name) { return pw_lookup(KEY_NAME, name); }
struct passwd *ap_getpwuid(uid_t uid) {
    char buf[12];
    utoa_to_buf(uid, buf, sizeof buf);
    return pw_lookup(KEY_ID, buf);
}
struct group *ap_getgrnam(const char *name) { return gr_lookup(KEY_NAME, name); }
struct group *ap_getgrgid(gid_t gid) {
    char buf[12];
    utoa_to_buf(gid, buf, sizeof buf);
    return gr_lookup(KEY_ID, buf);
}

int ap_getpwnam_r(const char *name, struct passwd *pwd, char *buf, size_t buflen, struct passwd **result) {
    *result = nullptr;
    struct passwd *pw = ap_getpwnam(name);
    if (!pw) return 0;
    const char *src[5] = {pw->pw_name, pw->pw_passwd, pw->pw_gecos, pw->pw_dir, pw->pw_shell};
    char **dst[5] = {&pwd->pw_name, &pwd->pw_passwd, &pwd->pw_gecos, &pwd->pw_dir, &pwd->pw_shell};
    size_t need = 0;
    for (int i = 0; i < 5; i++) need += strlen(src[i]) + 1;
    if (need > buflen) return ERANGE;
    for (int i = 0; i < 5; i++) {
        *dst[i] = buf;
        buf = stpcpy(buf, src[i]) + 1;
    }
    pwd->pw_uid = pw->pw_uid;
    pwd->pw_gid = pw->pw_gid;
    *result = pwd;
    return 0;
}

struct passwd *ap_getpwent(void) {
    ap_pwd_register();
    if (!g_pwent_fp) {
        g_pwent_fp = qvfopen(ap_passwd_file, "r");
        if (!g_pwent_fp) return nullptr;
        int fd = qvfileno(g_pwent_fp);
        if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    char *line = nullptr;
    size_t cap = 0;
    char *f[PW_FIELDS];
    struct passwd *pw = nullptr;
    if (scan_file(g_pwent_fp, ap_passwd_file, PW_FIELDS, 2, KEY_ALL, nullptr, &line, &cap, f)) {
        pw = make_pw(f);
        ap_free(g_pw_rec);
        g_pw_rec = pw;
    }
    ap_free(line);
    return pw;
}

void ap_setpwent(void) {
    if (g_pwent_fp) qvrewind(g_pwent_fp);
}

void ap_endpwent(void) {
    if (g_pwent_fp) {
        qvfclose(g_pwent_fp);
        g_pwent_fp = nullptr;
    }
}

void ap_endgrent(void) {
    ap_free(g_gr_rec);
    g_gr_rec = nullptr;
}

int ap_getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups) {
    int max = *ngroups;
    int n = 0;
    if (n < max) groups[n] = group;
    n++;
    qvfile_stream *fp = qvfopen(ap_group_file, "r");
    if (fp) {
        char *line = nullptr;
        size_t cap = 0;
        char *f[GR_FIELDS];
        while (scan_file(fp, ap_group_file, GR_FIELDS, 2, KEY_ALL, nullptr, &line, &cap, f)) {
            gid_t gid = ap_strtou(f[2], nullptr, 10);
            if (gid == group) continue;
            for (char *q = f[3]; *q;) {
                char *comma = strchr(q, ',');
                if (comma) *comma = '\0';
                if (strcmp(trim(q), user) == 0) {
                    if (n < max) groups[n] = gid;
                    n++;
                    break;
                }
                if (!comma) break;
                q = comma + 1;
            }
        }
        ap_free(line);
        qvfclose(fp);
    }
    *ngroups = n;
    return n > max ? -1 : n;
}

int ap_initgroups(const char *user, gid_t group) {
    int n = 0;
    ap_getgrouplist(user, group, nullptr, &n);
    gid_t *list = (gid_t *)xmalloc(sizeof(gid_t) * (size_t)n);
    ap_getgrouplist(user, group, list, &n);
    int rc = setgroups((size_t)n, list);
    int eno = errno;
    ap_free(list);
    errno = eno;
    return rc;
}

/* ---- dying forms and names ---- */

struct passwd *xgetpwnam(const char *name) {
    struct passwd *pw = ap_getpwnam(name);
    if (!pw) ap_error_msg_and_die("unknown user %s", name);
    return pw;
}

struct group *xgetgrnam(const char *name) {
    struct group *gr = ap_getgrnam(name);
    if (!gr) ap_error_msg_and_die("unknown group %s", name);
    return gr;
}

struct passwd *xgetpwuid(uid_t uid) {
    struct passwd *pw = ap_getpwuid(uid);
    if (!pw) ap_error_msg_and_die("unknown uid %u", (unsigned)uid);
    return pw;
}

struct group *xgetgrgid(gid_t gid) {
    struct group *gr = ap_getgrgid(gid);
    if (!gr) ap_error_msg_and_die("unknown gid %u", (unsigned)gid);
    return gr;
}

uid_t xuname2uid(const char *name) { return xgetpwnam(name)->pw_uid; }
gid_t xgroup2gid(const char *name) { return xgetgrnam(name)->gr_gid; }
char *xuid2uname(uid_t uid) { return xgetpwuid(uid)->pw_name; }
char *xgid2group(gid_t gid) { return xgetgrgid(gid)->gr_name; }

char *uid2uname(uid_t uid) {
    struct passwd *pw = ap_getpwuid(uid);
    return pw ? pw->pw_name : nullptr;
}

char *gid2group(gid_t gid) {
    struct group *gr = ap_getgrgid(gid);
    return gr ? gr->gr_name : nullptr;
}

char *uid2uname_utoa(uid_t uid) {
    char *name = uid2uname(uid);
    return name ? name : utoa(uid);
}

char *gid2group_utoa(gid_t gid) {
    char *name = gid2group(gid);
    return name ? name : utoa(gid);
}

void change_identity(const struct passwd *pw) {
    if (ap_initgroups(pw->pw_name, pw->pw_gid) != 0) {
        if (!(errno == ENOSYS && pw->pw_uid == getuid())) {
            LOG_ERR(TAG, "can't set groups");
            pl_exit_process(1);
        }
        return;
    }
    xsetgid(pw->pw_gid);
    xsetuid(pw->pw_uid);
}

/* ---- name cache ---- */

static const char *cached_name(ap_name_cache *C, int32_t id, char *(*lookup)(uint32_t)) {
    ap_pwd_register();
    for (int i = 0; i < C->num; i++)
        if (C->ent[i].id == id) return C->ent[i].name;
    if ((C->num & 3) == 0) C->ent = (ap_name_ent *)xrealloc(C->ent, sizeof(ap_name_ent) * (size_t)(C->num + 4));
    ap_name_ent *e = &C->ent[C->num];
    e->id = id;
    safe_strncpy(e->name, lookup((uint32_t)id), sizeof e->name);
    C->num++;
    return e->name;
}

static char *user_lookup(uint32_t id) { return uid2uname_utoa(id); }
static char *group_lookup(uint32_t id) { return gid2group_utoa(id); }

const char *get_cached_username(uid_t uid) { return cached_name(&g_user_cache, (int32_t)uid, user_lookup); }
const char *get_cached_groupname(gid_t gid) { return cached_name(&g_group_cache, (int32_t)gid, group_lookup); }

void clear_username_cache(void) {
    ap_free(g_user_cache.ent);
    ap_free(g_group_cache.ent);
    memset(&g_user_cache, 0, sizeof g_user_cache);
    memset(&g_group_cache, 0, sizeof g_group_cache);
}
