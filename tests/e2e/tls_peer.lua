-- TLS over LuaSocket for the end-to-end tests, on 127.0.0.1 only.
--   client PORT CAFILE|- HOSTNAME|- LINE   sends LINE, prints the answer line
--   dtls-client PORT CAFILE HOSTNAME LINE  sends LINE in one datagram
--   server [CERTFILE KEYFILE]              answers one line with "echo: " LINE
-- The server prints "port N" once it listens.
local socket = require("socket")
local ssl = mbedtls.ssl

local function opt(v) return v ~= "-" and v or nil end

-- Transport functions on a non-blocking socket: what is there now, "" or 0 when
-- nothing can move.
local function rd(sock, n)
  local d, err, part = sock:receive(n)
  if d then return d end
  if err == "timeout" then return part end
  error("receive: " .. err)
end

local function wr(sock, data)
  local i, err, last = sock:send(data)
  if i then return i end
  if err == "timeout" then return last end
  error("send: " .. err)
end

-- The same on a connected UDP socket: one datagram per call.
local function urd(sock, n)
  local d, err = sock:receive(n)
  if d then return d end
  if err == "timeout" then return "" end
  error("receive: " .. err)
end

local function uwr(sock, data)
  local ok, err = sock:send(data)
  if ok then return #data end
  if err == "timeout" then return 0 end
  error("send: " .. err)
end

-- Repeats op until it completes, waiting on the socket while TLS wants it.
local function drive(ctx, sock, op, ...)
  local deadline = socket.gettime() + 20
  while true do
    local r, e = op(ctx, ...)
    if r then return r end
    if e == "want-read" then
      -- A DTLS context wants to be called again when its retransmission timer runs out.
      socket.select({sock}, nil, ctx:gettimeout() or 1)
    elseif e == "want-write" then
      socket.select(nil, {sock}, 1)
    else
      return nil, e
    end
    if socket.gettime() > deadline then return nil, "timed out" end
  end
end

local function send_all(ctx, sock, text)
  local pos = 1
  while pos <= #text do
    local n, e = drive(ctx, sock, ctx.write, text, pos)
    if not n then return nil, e end
    pos = pos + n
  end
  return true
end

local function read_line(ctx, sock)
  local buf = ""
  while not buf:find("\n") do
    local d, e = drive(ctx, sock, ctx.read, 1024)
    if not d then return nil, e end
    if d == "" then return nil, "end of stream" end
    buf = buf .. d
  end
  return (buf:gsub("\r?\n.*", ""))
end

local function session(ctx, sock, client, line)
  local ok, e = drive(ctx, sock, ctx.handshake)
  if not ok then error("handshake failed: " .. e, 0) end
  print("handshake ok")
  if client then
    assert(send_all(ctx, sock, line .. "\n"))
    print("reply: " .. assert(read_line(ctx, sock)))
  else
    local got = assert(read_line(ctx, sock))
    print("got: " .. got)
    assert(send_all(ctx, sock, "echo: " .. got .. "\n"))
  end
  drive(ctx, sock, ctx.closenotify)
end

local mode = arg[1]
if mode == "client" then
  local sock = assert(socket.tcp())
  assert(sock:connect("127.0.0.1", tonumber(arg[2])))
  sock:settimeout(0)
  local ctx = ssl.newcontext(ssl.newconfig("tls-client", opt(arg[3])), rd, wr, sock)
  ctx:sethostname(opt(arg[4]))
  session(ctx, sock, true, arg[5])
  sock:close()
elseif mode == "dtls-client" then
  local sock = assert(socket.udp())
  assert(sock:setpeername("127.0.0.1", tonumber(arg[2])))
  sock:settimeout(0)
  local ctx = ssl.newcontext(ssl.newconfig("dtls-client", arg[3]), urd, uwr, sock)
  ctx:sethostname(arg[4])
  local ok, e = drive(ctx, sock, ctx.handshake)
  if not ok then error("handshake failed: " .. e, 0) end
  print("handshake ok")
  print("sent " .. assert(drive(ctx, sock, ctx.write, arg[5] .. "\n")))
  drive(ctx, sock, ctx.closenotify)
  sock:close()
elseif mode == "server" then
  local cfg = ssl.newconfig("tls-server", nil, arg[2], arg[3])
  local srv = assert(socket.bind("127.0.0.1", 0))
  local _, port = srv:getsockname()
  print("port " .. port)
  srv:settimeout(30)
  local sock = assert(srv:accept())
  sock:settimeout(0)
  session(ssl.newcontext(cfg, rd, wr, sock), sock, false)
  sock:close()
  srv:close()
else
  error("mode: client or server")
end
