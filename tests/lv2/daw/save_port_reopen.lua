-- Loopcatch's "Save" is a trigger, but Ardour keeps a port's last value in
-- the session: a session saved with Save at 1 reopens with Save at 1. The
-- reopened plug-in must not take that for a press and write the user's file.
--   prepare DIR FRAMES: Save pressed with no file (writes nothing), then the
--               user's file chosen (the preset "daw file"), the session saved
--               with Save still 1, closed
--   reopen DIR FRAMES: reopen, the file is the take again (restored), the
--               engine runs on for a second; the driver then checks the file
dofile(os.getenv("DAW_LUA") .. "/daw.lua")
local phase, dir, frames = arg[1], arg[2], tonumber(arg[3])
local uri = "urn:kestrow:loopcatch"

local function plays_the_file(t, p)
  daw.set(p, "Gate", 1)
  daw.check(daw.heard(t, -40, 10), "the file is heard with Gate on (%.1f dBFS)", daw.level(t))
  daw.check(daw.wait_until(10, function() return daw.take_frames(p) == frames end),
    "the take is the file's %d frames (has %d)", frames, daw.take_frames(p))
  daw.set(p, "Gate", 0)
end

if phase == "prepare" then
  daw.start_engine("Silence")
  local s = daw.create(dir, "saveport")
  local t = daw.track(s, "loop", 2)
  local p = daw.add_plugin(s, t, uri)
  daw.set(p, "Save", 1)
  daw.wait_frames(4800)
  local plugin = p:to_insert():plugin(0)
  local record = plugin:preset_by_label("daw file")
  assert(record and record.valid, "Ardour does not list the preset 'daw file'")
  daw.check(plugin:load_preset(record), "the preset with the file loads")
  plays_the_file(t, p)
  daw.check(daw.get(p, "Save") == 1, "Save is still 1 (%s)", tostring(daw.get(p, "Save")))
  daw.check(daw.save(s) == 0, "the session is saved")
  daw.done()
elseif phase == "reopen" then
  daw.start_engine("Silence")
  local s = daw.load(dir, "saveport")
  local t = daw.find_track(s, "loop")
  local p = daw.find_plugin(t, uri)
  assert(p, "the reopened session has no Loopcatch")
  daw.say("Save after reopening: %s", tostring(daw.get(p, "Save")))
  plays_the_file(t, p)
  -- A save the reopening started would be under way by now; a second more
  -- of processing lets its worker finish.
  daw.wait_frames(48000)
  daw.done()
else
  error("save_port_reopen.lua: prepare DIR FRAMES | reopen DIR FRAMES")
end
