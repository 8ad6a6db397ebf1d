-- A take recorded in Loopcatch, then the engine stopped (as when the user
-- stops the audio engine or the device goes away), then the session saved:
-- the plug-in's state must still hold the take.
--   record DIR: "Sine Wave" in, a take, the engine stopped, save, close
--   play DIR FRAMES: the engine again on "Silence", reopen, the take heard
dofile(os.getenv("DAW_LUA") .. "/daw.lua")
local phase, dir = arg[1], arg[2]
local uri = "urn:kestrow:loopcatch"

if phase == "record" then
  daw.start_engine("Sine Wave")
  local s = daw.create(dir, "stopped")
  local t = daw.track(s, "loop", 2)
  local p = daw.add_plugin(s, t, uri)
  daw.wait_input(t)
  daw.record_take(p, 12000)
  AudioEngine:stop(false)
  daw.check(daw.wait_until(10, function() return not AudioEngine:running() end), "the engine is stopped")
  daw.check(daw.save(s) == 0, "the session is saved with the engine stopped")
  daw.done()
elseif phase == "play" then
  daw.start_engine("Silence")
  local s = daw.load(dir, "stopped")
  local t = daw.find_track(s, "loop")
  local p = daw.find_plugin(t, uri)
  assert(p, "the reopened session has no Loopcatch")
  local saved = tonumber(arg[3])
  daw.set(p, "Gate", 1)
  daw.check(daw.heard(t, -40, 10), "the take is heard with Gate on (%.1f dBFS)", daw.level(t))
  daw.check(daw.wait_until(10, function() return daw.take_frames(p) == saved end),
    "the reopened take has the saved take's %d frames (has %d)", saved, daw.take_frames(p))
  daw.done()
else
  error("save_stopped.lua: record DIR | play DIR FRAMES")
end
