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
local on = daw.param(p, "Off/On")
ARDOUR.LuaAPI.set_processor_param(p, on, 1)
local pitch = daw.param(p, "Pitch")
local plugin = p:to_insert():plugin(0)
local _, lo_hi = plugin:get_parameter_descriptor(select(1, plugin:nth_parameter(pitch, true)), ARDOUR.ParameterDescriptor())
local lower, upper = lo_hi[2].lower, lo_hi[2].upper
local function readings()
  return p:to_latent():effective_latency(), t:signal_latency(), daw.get(p, "Latency")
end
daw.check(daw.wait_until(10, function() return p:to_latent():effective_latency() > 0 end),
  "Sifter reports a latency once on (%d frames)", p:to_latent():effective_latency())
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
