-- log: leveled logging into the program's logger (the host table mlog), with
-- object dumps, hex dumps and global shortcuts. Required into every state.
local mlog = rawget(_G, "mlog")

local log = { _version = "0.0.1", tag = "tag" }

log.levels = {
    LOG_VERB = 8,
    LOG_DEBUG = 7,
    LOG_INFO = 6,
    LOG_WARN = 4,
    LOG_ERROR = 3,
    LOG_CRIT = 2,
}

local level_by_name = { trace = 8, debug = 7, info = 6, warn = 4, error = 3, fatal = 2 }

local function key_text(k)
    if type(k) == "string" then return '"' .. k .. '"' end
    return tostring(k)
end

local function value_text(v)
    if type(v) == "string" then return '"' .. v .. '"' end
    return tostring(v)
end

local function key_less(a, b)
    if type(a) == "number" and type(b) == "number" then return a < b end
    return tostring(a) < tostring(b)
end

-- One line per entry, nested tables indented by four blanks per level.
local function dump_table(t, limit, level, seen, out)
    local indent = string.rep("    ", level) .. "- "
    local keys, width = {}, 0
    for k in pairs(t) do
        keys[#keys + 1] = k
        local w = #key_text(k)
        if w > width then width = w end
    end
    table.sort(keys, key_less)
    for _, k in ipairs(keys) do
        local v = t[k]
        local kt = key_text(k)
        local pad = string.rep(" ", width - #kt)
        if type(v) == "table" then
            if seen[v] then
                out[#out + 1] = string.format("%s%s%s = *REF*", indent, kt, pad)
            elseif level + 1 >= limit then
                out[#out + 1] = string.format("%s%s = *MAX NESTING*", indent, kt .. pad)
            else
                seen[v] = true
                out[#out + 1] = string.format("%s%s = {", indent, kt .. pad)
                dump_table(v, limit, level + 1, seen, out)
                out[#out + 1] = string.format("%s}", indent)
            end
        else
            out[#out + 1] = string.format("%s%s = %s", indent, kt .. pad, value_text(v))
        end
    end
end

local function table_text(t, limit)
    local out = { "" }
    dump_table(t, limit or 3, 0, { [t] = true }, out)
    return table.concat(out, "\n")
end

-- The message of a log call: a format with arguments, a lone string, a function
-- to call, or values joined by blanks.
local function message(...)
    local n = select("#", ...)
    local first = ...
    if type(first) == "string" then
        if n == 1 then return first end
        local ok, res = pcall(string.format, ...)
        if ok then return res end
        local parts = { "Error formatting log message: " .. tostring(res) }
        for line in debug.traceback("", 2):gmatch("[^\n]+") do
            line = line:match("^%s*(.-)%s*$")
            if line:match(":%d+:") and not line:find("log.lua", 1, true) then
                parts[#parts + 1] = " | " .. line
            end
        end
        return table.concat(parts)
    elseif type(first) == "function" then
        return tostring(first(select(2, ...)))
    end
    local parts = {}
    for i = 1, n do
        local v = select(i, ...)
        if type(v) == "table" then
            parts[#parts + 1] = table_text(v)
        else
            parts[#parts + 1] = tostring(v)
        end
    end
    return table.concat(parts, " ")
end

local function emit(level, tb, ...)
    if mlog and mlog.trace then mlog.trace(level, log.tag, tb, message(...)) end
end

-- Each level function makes the traceback itself, so that the logged location
-- is the code that called it.
function log.trace(...) emit(8, debug.traceback(""), ...) end
function log.debug(...) emit(7, debug.traceback(""), ...) end
function log.info(...) emit(6, debug.traceback(""), ...) end
function log.warn(...) emit(4, debug.traceback(""), ...) end
function log.error(...) emit(3, debug.traceback(""), ...) end
function log.fatal(...) emit(2, debug.traceback(""), ...) end

function log.obj_dump(obj, desc, depth)
    local tb = debug.traceback("")
    desc = desc or ""
    local t = type(obj)
    local text
    if t == "table" then
        text = desc .. table_text(obj, depth or 3)
    elseif t == "string" then
        text = string.format("%s_str={%s}", desc, obj)
    elseif t == "nil" then
        text = string.format("%s_nil=nil", desc)
    elseif t == "boolean" then
        text = string.format("%s_boolean=%s", desc, tostring(obj))
    elseif t == "number" then
        text = string.format("%s_number=%s", desc, tostring(obj))
    elseif t == "userdata" or t == "thread" or t == "function" then
        text = string.format("%s=%s", desc, tostring(obj))
    else
        text = string.format("%s_%s!!=%s", desc, t, tostring(obj))
    end
    if mlog and mlog.trace then mlog.trace(7, log.tag, tb, text) end
end

function log.hexdump(data, fmt, ...)
    local tb = debug.traceback("")
    local msg = fmt ~= nil and message(fmt, ...) or ""
    if msg:sub(-1) ~= "\n" then msg = msg .. "\n" end
    if mlog and mlog.hexdump then mlog.hexdump(7, log.tag, tb, data, msg) end
end

function log.set_level(name)
    local level = level_by_name[name]
    if level and mlog and mlog.set_level then mlog.set_level(level) end
end

function log.init_conf(text)
    if mlog and mlog.init_conf then mlog.init_conf(text) end
end

log_trace = log.trace
log_debug = log.debug
log_info = log.info
log_warn = log.warn
log_error = log.error
log_fatal = log.fatal
log_hexdump = log.hexdump
log_objdump = log.obj_dump
log_set_level = log.set_level
log_init_conf = log.init_conf

return log
