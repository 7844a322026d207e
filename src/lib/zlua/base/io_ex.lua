-- io_ex: global whole-file helpers over the io library. Required into every state.

function io_read_all(file)
    local f, err = io.open(file, "rb")
    if not f then return nil, err end
    local content, rerr = f:read("a")
    f:close()
    if content == nil then return nil, rerr end
    return content, nil
end

local function write_all(file, data, mode)
    local f, err = io.open(file, mode)
    if not f then return err end
    local ok, werr = f:write(data)
    local cok, cerr = f:close()
    if not ok then return werr end
    if not cok then return cerr end
    return nil
end

function io_write_all(file, data)
    return write_all(file, data, "wb")
end

function io_write_str_all(file, data)
    return write_all(file, data, "w")
end

function io_popen_read_all_trim(cmd)
    local p, err = io.popen(cmd, "r")
    if not p then return nil, err end
    local out = p:read("a") or ""
    p:close()
    local s = rawget(_G, "str")
    if s and s.trim then
        out = s.trim(out)
    else
        out = out:match("^%s*(.-)%s*$")
    end
    return out, nil
end

return true
