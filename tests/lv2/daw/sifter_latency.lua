-- Sifter reports its latency to Ardour. Ardour re-aligns the session each
-- time a latency changes, so it must stay steady while the user sweeps
-- "Pitch": the latency Ardour reads (the insert's effective latency, the
-- track's signal latency) and the plug-in's own latency output are read
-- after every step of a sweep over Pitch's whole range and must not change.
--   DIR: "Sine Wave" in, Sifter (1 output) switched on, Pitch swept
dofile(os.getenv("DAW_LUA") .. "/daw.lua")
local dir = arg[1]
daw.start_engine("Sine Wave")
local s = daw.create(dir, "latency")
local t = daw.track(s, "grains", 1)
daw.wait_input(t)
local p = daw.add_plugin(s, t, "urn:kestrow:sifter-1")
-- Switched on where the plug-in has an on switch of its own (a bypass
-- port that Ardour drives is on while the insert is active).
local on = daw.find_param(p, "Off/On")
if on then ARDOUR.LuaAPI.set_processor_param(p, on, 1) end
local pitch = daw.param(p, "Pitch")
local lower, upper = daw.range(p, "Pitch")
local latency_port = daw.find_param(p, "Latency") -- Ardour may keep it to itself
local function readings()
  local port = latency_port and ARDOUR.LuaAPI.get_processor_param(p, latency_port, true) or "-"
  return p:to_latent():effective_latency(), t:signal_latency(), port
end
daw.check(daw.heard(t, -40, 10), "Sifter is heard once on (%.1f dBFS)", daw.level(t))
daw.wait_frames(4800)
local first = { readings() }
daw.say("latency at the default Pitch: insert %d, track %d, port %s frames", first[1], first[2], tostring(first[3]))
local steps, changed = 20, 0
for i = 0, steps do
  local v = lower + (upper - lower) * i / steps
  ARDOUR.LuaAPI.set_processor_param(p, pitch, v)
  daw.wait_frames(2048) -- several grains at this pitch
  local now = { readings() }
  local same = now[1] == first[1] and now[2] == first[2] and now[3] == first[3]
  if not same then changed = changed + 1 end
  daw.say("Pitch %.2f: insert %d, track %d, port %s frames%s", v, now[1], now[2], tostring(now[3]), same and "" or " (changed)")
end
daw.check(changed == 0, "the latency stays at %d frames over the Pitch sweep (changed at %d of %d steps)",
  first[1], changed, steps + 1)
daw.done()
