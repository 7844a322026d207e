-- string_ex: methods added to Lua's string table. Required into every state.

function string.contains(s, sub)
    return string.find(s, sub, 1, true) ~= nil
end

function string.startswith(s, prefix)
    return string.sub(s, 1, #prefix) == prefix
end

function string.endswith(s, suffix)
    return suffix == "" or string.sub(s, -#suffix) == suffix
end

-- Every plain, non-overlapping occurrence of old, left to right; the scan goes on
-- after the inserted text, so what new brings in is never replaced again.
function string.replace(s, old, new)
    if old == "" then return s end
    local out, pos = {}, 1
    while true do
        local i, j = string.find(s, old, pos, true)
        if not i then break end
        out[#out + 1] = string.sub(s, pos, i - 1)
        out[#out + 1] = new
        pos = j + 1
    end
    out[#out + 1] = string.sub(s, pos)
    return table.concat(out)
end

-- text inserted before position pos.
function string.insert(s, pos, text)
    return string.sub(s, 1, pos - 1) .. text .. string.sub(s, pos)
end

string.gfind = string.gmatch

return string
