-- Counts the lines and bytes of a text file with io.lines (the line-reading path of
-- the io library). Run by bench_lua_lines.sh under qvsh's lua and under lua5.4.
local path = assert(arg[1], "usage: bench_lua_lines.lua FILE")
local lines, bytes = 0, 0
for l in io.lines(path) do
    lines = lines + 1
    bytes = bytes + #l + 1
end
print(string.format("lines=%d bytes=%d", lines, bytes))
