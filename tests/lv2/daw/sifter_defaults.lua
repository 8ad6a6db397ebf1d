-- Sifter inserted on a track with every parameter at its default passes
-- its input on as grains: the track is heard.
--   DIR: "Sine Wave" in, Sifter (1 output) at its defaults
dofile(os.getenv("DAW_LUA") .. "/daw.lua")
local dir = arg[1]
daw.start_engine("Sine Wave")
local s = daw.create(dir, "defaults")
local t = daw.track(s, "grains", 1)
daw.wait_input(t)
local p = daw.add_plugin(s, t, "urn:kestrow:sifter-1")
daw.check(daw.heard(t, -40, 10), "Sifter at its defaults is heard (%.1f dBFS; input -18 dBFS)", daw.level(t))
daw.done()
