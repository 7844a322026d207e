-- timer: a timer scheduler over os.mclock, with coroutine helpers.
--   local timer = require("timer")
--   timer.timeout(1.5, fn); timer.update() in the program's loop.
local timer = {}

local list = {}  -- records sorted by expiry

local function insert(rec)
    local i = #list
    while i >= 1 and list[i].expiretime > rec.expiretime do i = i - 1 end
    table.insert(list, i + 1, rec)
end

function timer.timeout(seconds, fn)
    local rec = { timeout = seconds, expiretime = os.mclock() + seconds * 1000, fn = fn }
    insert(rec)
    return rec
end

function timer.remove(rec)
    rec.removed = true
end

function timer.update()
    local now = os.mclock()
    while list[1] and list[1].expiretime <= now do
        local rec = table.remove(list, 1)
        if not rec.removed then
            local ok, err = xpcall(rec.fn, debug.traceback)
            if not ok then
                if log_error then log_error("timer error: %s", err) end
                rec.expiretime = now + rec.timeout * 1000
                insert(rec)
            end
        end
    end
end

local pool = setmetatable({}, { __mode = "kv" })

local function new_co()
    local co
    co = coroutine.create(function(fn)
        while true do
            fn()
            pool[#pool + 1] = co
            fn = coroutine.yield()
        end
    end)
    return co
end

function timer.async(fn)
    local co = table.remove(pool) or new_co()
    local ok, err = coroutine.resume(co, fn)
    if not ok then error(debug.traceback(co, err), 0) end
end

function timer.sleep(seconds)
    local co = coroutine.running()
    timer.timeout(seconds, function()
        local ok, err = coroutine.resume(co)
        if not ok then error(debug.traceback(co, err), 0) end
    end)
    coroutine.yield()
end

return timer
