#!/usr/bin/env python3
"""Packs the Lua script archive that qvsh carries in its data.

The archive is a deflate ZIP with the directories "base/", "luv/", "pl/" and
"socket/": the program's own scripts from src/lib/zlua plus the pure-Lua
libraries that Debian installs under /usr/share/lua (symlinks dereferenced).
Besides the ZIP it writes a C source that places the image in the executable
(.incbin) under the symbols g_luabox_zip_data and g_luabox_zip_size.

With --chunks it also writes a C source of the archive's file names and of the
start scripts precompiled by the given Lua interpreter (string.dump, debug information kept), used when the host
loads those archive members; the table is left empty when the interpreter's
release differs from the one in lua.h (the library the program links).

usage: mkzlua.py --src DIR --zip OUT.zip --c OUT.c [--chunks OUT.c --lua LUA --lua-h LUA.H]
"""

import argparse
import os
import re
import subprocess
import sys
import zipfile

# Fixed time stamp: the same inputs give the same archive bytes.
STAMP = (2025, 7, 12, 0, 0, 0)

LUA_DIRS = ["/usr/share/lua/5.4", "/usr/share/lua/5.3", "/usr/share/lua/5.1"]

# (archive name, candidate source names below LUA_DIRS, directories to try first)
BASE_LIBS = [
    ("base/ansicolors.lua", "ansicolors.lua", None),
    ("base/argparse.lua", "argparse.lua", None),
    ("base/binaryheap.lua", "binaryheap.lua", None),
    ("base/coxpcall.lua", "coxpcall.lua", None),
    ("base/inspect.lua", "inspect.lua", None),
    ("base/dkjson.lua", "dkjson.lua", None),
    ("base/luaunit.lua", "luaunit.lua", None),
    ("base/mediator.lua", "mediator.lua", None),
    # The 5.3 file of lua-MessagePack is the one written for integer subtypes.
    ("base/MessagePack.lua", "MessagePack.lua", ["/usr/share/lua/5.3"]),
    ("base/re.lua", "re.lua", None),
]

SOCKET_LIBS = [
    ("socket/socket.lua", "socket.lua"),
    ("socket/ltn12.lua", "ltn12.lua"),
    ("socket/mime.lua", "mime.lua"),
    ("socket/ftp.lua", "socket/ftp.lua"),
    ("socket/headers.lua", "socket/headers.lua"),
    ("socket/http.lua", "socket/http.lua"),
    ("socket/mbox.lua", "socket/mbox.lua"),
    ("socket/smtp.lua", "socket/smtp.lua"),
    ("socket/tp.lua", "socket/tp.lua"),
    ("socket/url.lua", "socket/url.lua"),
]

# Short names under which scripts commonly require two of the libraries.
SHIMS = [
    ("base/json.lua", b"-- json: the pure-Lua JSON module dkjson.\nreturn require('dkjson')\n"),
    ("base/msgpack.lua", b"-- msgpack: the MessagePack module.\nreturn require('MessagePack')\n"),
]

DIRS = ["base/", "luv/", "pl/", "socket/"]


def find_lib(rel, first=None):
    for d in (first or []) + LUA_DIRS:
        p = os.path.join(d, rel)
        if os.path.isfile(p):
            return os.path.realpath(p)
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def collect(src):
    """Returns a sorted list of (archive name, bytes)."""
    files = {}
    # The program's own scripts keep their layout below src/lib/zlua.
    for root, _dirs, names in os.walk(src):
        for n in names:
            if not n.endswith(".lua"):
                continue
            full = os.path.join(root, n)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            files[rel] = read(full)
    for name, rel, first in BASE_LIBS:
        p = find_lib(rel, first)
        if p is None:
            print("mkzlua: warning: %s not found, left out" % rel, file=sys.stderr)
            continue
        files.setdefault(name, read(p))
    for name, rel in SOCKET_LIBS:
        p = find_lib(rel)
        if p is None:
            print("mkzlua: warning: %s not found, left out" % rel, file=sys.stderr)
            continue
        files.setdefault(name, read(p))
    pl_dir = None
    for d in LUA_DIRS:
        if os.path.isdir(os.path.join(d, "pl")):
            pl_dir = os.path.join(d, "pl")
            break
    if pl_dir is None:
        print("mkzlua: warning: Penlight (pl/) not found, left out", file=sys.stderr)
    else:
        for n in sorted(os.listdir(pl_dir)):
            p = os.path.join(pl_dir, n)
            if n.endswith(".lua") and os.path.isfile(p):
                files.setdefault("pl/" + n, read(os.path.realpath(p)))
    for name, data in SHIMS:
        files.setdefault(name, data)
    return sorted(files.items())


def write_zip(path, files):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for d in DIRS:
            zi = zipfile.ZipInfo(d, STAMP)
            zi.compress_type = zipfile.ZIP_STORED
            zi.external_attr = (0o40755 << 16) | 0x10
            z.writestr(zi, b"")
        for name, data in files:
            zi = zipfile.ZipInfo(name, STAMP)
            zi.compress_type = zipfile.ZIP_DEFLATED
            zi.external_attr = 0o100644 << 16
            z.writestr(zi, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, path)


def write_c(path, zip_path):
    zp = os.path.abspath(zip_path).replace("\\", "\\\\").replace('"', '\\"')
    lines = [
        "/* Generated by scripts/mkzlua.py: the embedded Lua script archive. */",
        "__asm__(",
        '    ".section .rodata.luabox_zip,\\"a\\",@progbits\\n"',
        '    ".globl g_luabox_zip_data\\n"',
        '    ".globl g_luabox_zip_size\\n"',
        '    ".balign 16\\n"',
        '    "g_luabox_zip_data:\\n"',
        '    ".incbin \\"%s\\"\\n"' % zp,
        '    "luabox_zip_end:\\n"',
        '    ".byte 0\\n"',
        '    ".balign 8\\n"',
        '    "g_luabox_zip_size:\\n"',
        '    ".quad luabox_zip_end - g_luabox_zip_data\\n"',
        '    ".previous\\n");',
        "",
    ]
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, path)


# The scripts the host requires into every state (luabox_openlibs), by archive name.
START_SCRIPTS = ["base/log.lua", "base/string_ex.lua", "base/io_ex.lua", "base/alias.lua"]

# A Lua 5.4 binary chunk: the header (31 bytes) and the main function's count of
# upvalues, then its source name, the only one a chunk holds (nested functions share it).
CHUNK_SOURCE_AT = 32

DUMP = "io.stdout:setvbuf('full') io.write(string.dump(assert(load(io.read('a'), '=?'))))"


def lua_release(lua, lua_h):
    """The release of the header and of the interpreter, or None when they differ."""
    try:
        with open(lua_h) as f:
            text = f.read()
        parts = [re.search(r'#define LUA_VERSION_%s\s+"(\d+)"' % k, text).group(1)
                 for k in ("MAJOR", "MINOR", "RELEASE")]
        out = subprocess.run([lua, "-v"], capture_output=True, text=True, timeout=60)
    except (OSError, AttributeError, subprocess.SubprocessError):
        return None
    want = ".".join(parts)
    got = re.match(r"Lua (\S+)", out.stdout + out.stderr)
    return want if got and got.group(1) == want else None


def read_size(data, at):
    """Lua's dump size: 7-bit groups, most significant first, the last marked by 0x80."""
    x = 0
    while True:
        b = data[at]
        at += 1
        x = (x << 7) | (b & 0x7F)
        if b & 0x80:
            return x, at


def precompile(lua, name, src):
    """(dump, start, end of its source name) of a script, or None when it cannot be."""
    # A first line the loader skips ('#') or a byte-order mark: left to the source.
    if src[:1] in (b"#", b"\x1b") or src[:3] == b"\xef\xbb\xbf":
        return None
    out = subprocess.run([lua, "-e", DUMP], input=src, capture_output=True, timeout=60)
    data = out.stdout
    if out.returncode != 0 or data[:5] != b"\x1bLuaT":
        print("mkzlua: warning: %s not precompiled: %s" % (name, out.stderr.decode(errors="replace").strip()),
              file=sys.stderr)
        return None
    n, at = read_size(data, CHUNK_SOURCE_AT)
    return data, CHUNK_SOURCE_AT, at + max(n - 1, 0)


def write_chunks(path, files, lua, lua_h):
    by_name = dict(files)
    rows = []
    release = lua_release(lua, lua_h)
    if release is None:
        print("mkzlua: warning: %s is not the release of %s: start scripts not precompiled" % (lua, lua_h),
              file=sys.stderr)
    for name in START_SCRIPTS if release else []:
        if name in by_name:
            c = precompile(lua, name, by_name[name])
            if c:
                rows.append((name, c))
    lines = [
        "/* Generated by scripts/mkzlua.py: the start scripts, precompiled by Lua %s. */" % (release or "-"),
        "#include <stdint.h>",
        "",
        "struct luabox_chunk {",
        "    const char *name;",
        "    const uint8_t *data;",
        "    uint32_t size, src_off, src_end;",
        "};",
        "",
    ]
    for i, (name, (data, off, end)) in enumerate(rows):
        lines.append("static const uint8_t k_chunk%d[] = {" % i)
        for j in range(0, len(data), 24):
            lines.append("    " + "".join("%d," % b for b in data[j:j + 24]))
        lines.append("};")
    # Every file of the archive, sorted: a start needs no archive to learn which are absent.
    lines.append("const char *const g_luabox_zip_files[] = {")
    for name, _data in sorted(files):
        lines.append('    "%s",' % name)
    lines.append("    0,")
    lines.append("};")
    lines.append("const struct luabox_chunk g_luabox_chunks[] = {")
    for i, (name, (data, off, end)) in enumerate(rows):
        lines.append('    {"%s", k_chunk%d, %d, %d, %d},' % (name, i, len(data), off, end))
    lines.append("    {0, 0, 0, 0, 0},")
    lines.append("};")
    lines.append("")
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description="pack the Lua script archive")
    ap.add_argument("--src", required=True)
    ap.add_argument("--zip", required=True)
    ap.add_argument("--c", required=True)
    ap.add_argument("--chunks")
    ap.add_argument("--lua", default="lua5.4")
    ap.add_argument("--lua-h", default="/usr/include/lua5.4/lua.h")
    a = ap.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(a.zip)), exist_ok=True)
    files = collect(a.src)
    write_zip(a.zip, files)
    write_c(a.c, a.zip)
    if a.chunks:
        write_chunks(a.chunks, files, a.lua, a.lua_h)
    print("mkzlua: %d files, %d bytes" % (len(files), os.path.getsize(a.zip)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
