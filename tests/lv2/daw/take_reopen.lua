-- A take recorded in Loopcatch, kept by the saved session, heard again
-- after the session is closed and reopened.
--   record DIR: "Sine Wave" in, Record on for a moment, save, close
--   play DIR FRAMES: reopen on "Silence"; with Gate on the track is heard
--               and the take has the saved take's FRAMES
dofile(os.getenv("DAW_LUA") .. "/daw.lua")
local phase, dir = arg[1], arg[2]
local uri = "urn:kestrow:loopcatch"

if phase == "record" then
  daw.start_engine("Sine Wave")
  local s = daw.create(dir, "take")
  local t = daw.track(s, "loop", 2)
  local p = daw.add_plugin(s, t, uri)
  daw.wait_input(t)
  daw.record_take(p, 12000)
  daw.check(daw.save(s) == 0, "the session is saved")
  daw.done()
elseif phase == "play" then
  daw.start_engine("Silence")
  local s = daw.load(dir, "take")
  local t = daw.find_track(s, "loop")
  local p = daw.find_plugin(t, uri)
  assert(p, "the reopened session has no Loopcatch")
  local saved = tonumber(arg[3])
  daw.check(not daw.heard(t, -90, 1), "silent with Gate off (%.1f dBFS)", daw.level(t))
  daw.set(p, "Gate", 1)
  daw.check(daw.heard(t, -40, 10), "the take is heard with Gate on (%.1f dBFS)", daw.level(t))
  -- It was recorded from the Dummy backend's sine at -18 dBFS.
  daw.check(daw.wait_until(10, function() return math.abs(daw.level(t) + 18.0) < 1.5 end),
    "it plays at the recorded -18 dBFS (%.1f dBFS)", daw.level(t))
  -- "Take Length (s)" is current once the take plays.
  daw.check(daw.wait_until(10, function() return daw.take_frames(p) == saved end),
    "the reopened take has the saved take's %d frames (has %d)", saved, daw.take_frames(p))
  daw.done()
else
  error("take_reopen.lua: record DIR | play DIR FRAMES")
end
