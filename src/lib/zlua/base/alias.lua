-- alias: short global names. Required into every state.

_SEP = string.sub(package.config, 1, 1)

local s = rawget(_G, "str") or {}
base64 = { encode = s.base64_encode, decode = s.base64_decode }

return true
