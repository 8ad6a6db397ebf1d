-- Helpers for the ardour7-lua cases: the Dummy backend, sessions, tracks,
-- the plug-in's parameters by name, waits on conditions, the track's meter.
-- A case loads it with dofile(os.getenv("DAW_LUA") .. "/daw.lua") and
-- reports through daw.check / daw.fail; the driver reads the lines
-- "daw: FAIL ...", "daw: VALUE name value" and the final "daw: DONE".

daw = {}

local failures = 0

function daw.say(fmt, ...) print("daw: " .. string.format(fmt, ...)) end

function daw.fail(fmt, ...)
  failures = failures + 1
  daw.say("FAIL " .. fmt, ...)
end

function daw.check(ok, fmt, ...)
  if ok then daw.say("ok " .. fmt, ...) else daw.fail(fmt, ...) end
  return ok
end

-- A value handed to the driver (frame counts, file names).
function daw.value(name, v) daw.say("VALUE %s %s", name, tostring(v)) end

-- The last line: the driver counts the case as run only when it sees it.
function daw.done()
  close_session()
  daw.say("DONE %d", failures)
end

-- Wall clock in seconds (os.time is whole seconds; the waits poll often).
local function now() return os.time() end

-- Polls cond() every 20 ms until it answers true or `seconds` pass.
function daw.wait_until(seconds, cond)
  local deadline = now() + seconds
  while true do
    if cond() then return true end
    if now() > deadline then return false end
    ARDOUR.LuaAPI.usleep(20000)
  end
end

-- Waits until the engine has processed `frames` more frames (the Dummy
-- backend runs at the clock's pace, slower on a loaded machine).
function daw.wait_frames(frames, seconds)
  local from = AudioEngine:processed_samples()
  assert(daw.wait_until(seconds or 30, function() return AudioEngine:processed_samples() - from >= frames end),
    "the engine stopped processing")
end

-- The Dummy backend with one of its generators as the capture ports'
-- signal ("Sine Wave", "Silence", ...), 256-frame periods.
function daw.start_engine(device)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(backend and not backend:isnil(), "the None (Dummy) backend is missing")
  backend:set_device_name(device)
  backend:set_buffer_size(256)
  assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
end

daw.rate = 48000 -- every session's rate, in frames per second

function daw.create(dir, name)
  local s = create_session(dir, name, daw.rate)
  assert(s, "could not create the session in " .. dir)
  return s
end

function daw.load(dir, name)
  local s = load_session(dir, name)
  assert(s, "could not load the session in " .. dir)
  return s
end

function daw.save(s) return s:save_state("", false, false, false, false, false) end

-- An audio track fed by the first capture port and monitoring its input,
-- so the plug-ins hear the backend's generator with the transport stopped.
function daw.track(s, name, outputs)
  local t = s:new_audio_track(1, outputs, nil, 1, name, -1, ARDOUR.TrackMode.Normal, true, false):front()
  local input = t:input():audio(0)
  input:disconnect_all()
  input:connect("system:capture_1")
  assert(input:connected(), "the track's input is not connected to system:capture_1")
  t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  return t
end

-- Waits until the backend's signal reaches the track's input (the input's
-- connection is made on the engine's thread, a moment later).
function daw.wait_input(route, seconds)
  route:set_meter_point(ARDOUR.MeterPoint.MeterInput)
  local ok = daw.wait_until(seconds or 10, function() return daw.level(route) > -40 end)
  route:set_meter_point(ARDOUR.MeterPoint.MeterPostFader)
  assert(ok, "the backend's signal does not reach the track's input")
end

function daw.find_track(s, name)
  local r = s:route_by_name(name)
  assert(r and not r:isnil(), "no track " .. name)
  return r:to_track()
end

-- The track's first processor that is the plug-in URI names.
function daw.find_plugin(route, uri)
  local i = 0
  while true do
    local p = route:nth_plugin(i)
    if p:isnil() then return nil end
    if p:to_insert():plugin(0):unique_id() == uri then return p end
    i = i + 1
  end
end

function daw.add_plugin(s, route, uri)
  local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  assert(not p:isnil(), "Ardour does not find the LV2 plug-in " .. uri .. " (LV2_PATH?)")
  route:add_processor_by_index(p, 0, nil, true)
  return p
end

-- The parameter whose label is `label` (Ardour shows the port's name; case
-- and surrounding blanks do not matter): its number for
-- set_processor_param / get_processor_param, or nil. Ports are found by
-- name, never by a fixed number, so a plug-in may add, drop or reorder
-- ports; a renamed port is one label to change here in the cases.
function daw.find_param(proc, label)
  local plugin = proc:to_insert():plugin(0)
  local want = label:lower()
  local n = 0
  while true do
    local port, ok = plugin:nth_parameter(n, true)
    if not ok[2] then return nil end
    local have = plugin:parameter_label(port):lower():gsub("^%s+", ""):gsub("%s+$", "")
    if have == want then return n end
    n = n + 1
  end
end

function daw.param(proc, label)
  return daw.find_param(proc, label) or error("the plug-in has no parameter labelled '" .. label .. "'")
end

-- The parameter's range: lower, upper.
function daw.range(proc, label)
  local plugin = proc:to_insert():plugin(0)
  local port = plugin:nth_parameter(daw.param(proc, label), true)
  local _, refs = plugin:get_parameter_descriptor(port, ARDOUR.ParameterDescriptor())
  return refs[2].lower, refs[2].upper
end

function daw.set(proc, label, value)
  assert(ARDOUR.LuaAPI.set_processor_param(proc, daw.param(proc, label), value),
    "could not set '" .. label .. "' to " .. tostring(value))
end

function daw.get(proc, label)
  return (ARDOUR.LuaAPI.get_processor_param(proc, daw.param(proc, label), true))
end

-- The track's output level now, dBFS (post-fader peak meter, all channels).
function daw.level(route)
  local meter = route:peak_meter()
  local best = -math.huge
  for c = 0, 1 do
    local ok, l = pcall(function() return meter:meter_level(c, ARDOUR.MeterType.MeterPeak) end)
    if ok and l and l > best then best = l end
  end
  return best
end

-- True once the track's output rises above `db` within `seconds`.
function daw.heard(route, db, seconds)
  return daw.wait_until(seconds, function() return daw.level(route) > db end)
end

-- Records a take of about `frames` frames with Loopcatch (AutoRec off) and
-- waits until it has ended.
function daw.record_take(proc, frames)
  daw.set(proc, "AutoRec", 0)
  daw.set(proc, "Record", 1)
  daw.wait_frames(frames)
  daw.set(proc, "Record", 0)
  daw.wait_frames(4800)
end

-- Loopcatch's take length in frames, from "Take Length (s)".
function daw.take_frames(proc)
  return math.floor(daw.get(proc, "Take Length (s)") * daw.rate + 0.5)
end

return daw
