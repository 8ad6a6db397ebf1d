-- Loopcatch's "File Name" in Ardour. Ardour's Lua has no call that sets an
-- LV2 patch parameter (Plugin:set_property is not bound, and the parameter's
-- control takes numbers only), so the file is chosen through an LV2 preset
-- that holds it, as any host restores it: the driver writes the preset
-- bundle (LV2_PATH) with the file, this script loads it by its label.
--   choose DIR FRAMES: on "Silence", load the preset; with Gate on the track
--               is heard and the take is the file's FRAMES; save, close
--   reopen DIR FRAMES: the file is the take again after reopening
dofile(os.getenv("DAW_LUA") .. "/daw.lua")
local phase, dir, frames = arg[1], arg[2], tonumber(arg[3])
local uri = "urn:kestrow:loopcatch"
local preset = os.getenv("DAW_PRESET") or "daw file"

local function plays_the_file(t, p)
  daw.set(p, "Gate", 1)
  daw.check(daw.heard(t, -40, 10), "the file is heard with Gate on (%.1f dBFS)", daw.level(t))
  daw.check(daw.wait_until(10, function() return daw.take_frames(p) == frames end),
    "the take is the file's %d frames (has %d)", frames, daw.take_frames(p))
  -- The file is a tone at half scale, -6.0 dBFS.
  daw.check(daw.wait_until(10, function() return math.abs(daw.level(t) + 6.0) < 1.5 end),
    "it plays at the file's -6.0 dBFS (%.1f dBFS)", daw.level(t))
  daw.set(p, "Gate", 0)
end

if phase == "choose" then
  daw.start_engine("Silence")
  local s = daw.create(dir, "file")
  local t = daw.track(s, "loop", 2)
  local p = daw.add_plugin(s, t, uri)
  local plugin = p:to_insert():plugin(0)
  local record = plugin:preset_by_label(preset)
  assert(record and record.valid, "Ardour does not list the preset '" .. preset .. "'")
  daw.check(plugin:load_preset(record), "the preset with the file loads")
  plays_the_file(t, p)
  daw.wait_frames(4800)
  daw.check(daw.save(s) == 0, "the session is saved")
  daw.done()
elseif phase == "reopen" then
  daw.start_engine("Silence")
  local s = daw.load(dir, "file")
  local t = daw.find_track(s, "loop")
  local p = daw.find_plugin(t, uri)
  assert(p, "the reopened session has no Loopcatch")
  plays_the_file(t, p)
  daw.done()
else
  error("file_parameter.lua: choose DIR FRAMES | reopen DIR FRAMES")
end
