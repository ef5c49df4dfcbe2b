-- Run by ardour7-lua (see tools/ardour-trial/run): one Ardour session on the Dummy engine with
-- the plug-in on a MIDI track between the chord generator and the onset logger, played through
-- the cases a user meets; or, with TRIAL_MODE=insert, the time the first insert in this process and
-- a second instance's take; or, with TRIAL_MODE=first, the first chords of a fresh session.
-- Writes plain lines to TRIAL_OUT for analyse.py:
--   I <what> <milliseconds>                       insert and removal times
--   M <take> <label> <chords' samples> <onsets' samples> <wall ms>   a case starts or ends
--   L <take> <latency> <chords' samples>          the latency the plug-in reports, when it changes
--   S <label> <plug-in> <min us> <max us> <avg us> <dev us>          Ardour's per-block DSP time
--   E <take> <chords|onsets> <kind> <sample> <position> <a> <b> <c>  the processors' logs
local env = function (k, d) local v = os.getenv (k); if v == nil or v == "" then return d end return v end
local format = env ("TRIAL_FORMAT", "vst2")
local mode = env ("TRIAL_MODE", "timing")
local dir = env ("TRIAL_SESSION_DIR", "/tmp/orvix-ardour-trial")
local outPath = env ("TRIAL_OUT", dir .. "/trial.log")
local rate, period = 48000, tonumber (env ("TRIAL_BUFFER", "1024"))
local smallPeriod = tonumber (env ("TRIAL_SMALL_BUFFER", "128"))
local withAce = env ("TRIAL_ACE", "1") == "1"
local kVst2Id, kVst3Id = "1329811488", "B49F90D9735F4305AC5397BE8958CD31"
local kAceUri = "https://community.ardour.org/node/7596"

local out = assert (io.open (outPath, "w"))
local function emit (...) out:write (table.concat ({ ... }, " "), "\n"); out:flush () end
local function ms () return ARDOUR.LuaAPI.monotonic_time () / 1000.0 end
local TRS = ARDOUR.TransportRequestSource.TRS_UI

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
backend:set_sample_rate (rate)
backend:set_buffer_size (period)

local function newPlugin (s, which)
	if which == "vst2" then return ARDOUR.LuaAPI.new_plugin (s, kVst2Id, ARDOUR.PluginType.LXVST, "") end
	if which == "vst3" then return ARDOUR.LuaAPI.new_plugin (s, kVst3Id, ARDOUR.PluginType.VST3, "") end
	if which == "kars" then return ARDOUR.LuaAPI.new_plugin (s, "Kars", ARDOUR.PluginType.LXVST, "") end
	return ARDOUR.LuaAPI.new_plugin (s, kAceUri, ARDOUR.PluginType.LV2, "")
end

local function newTrack (s, name)
	local midi, audio = ARDOUR.DataType ("midi"), ARDOUR.DataType ("audio")
	local tl = s:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (audio, 2), false,
		ARDOUR.PluginInfo (), nil, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	return tl:front ()
end

-- One of the trial's own Lua processors (installed by run), at `index` on the track.
local function addScript (s, track, name, index, what)
	local p = ARDOUR.LuaAPI.new_luaproc (s, name)
	assert (not p:isnil (), "the " .. what .. " script is not installed")
	track:add_processor_by_index (p, index, nil, true)
	return p
end

-- Times one insert as a user's "add plug-in" does it: instantiate, then add (configure, activate).
local function timedInsert (s, track, which, label)
	local t0 = ms ()
	local p = newPlugin (s, which)
	local t1 = ms ()
	assert (not p:isnil (), "cannot instantiate " .. which)
	track:add_processor_by_index (p, 0, nil, true)
	local t2 = ms ()
	emit ("I", label .. ".instantiate", string.format ("%.1f", t1 - t0))
	emit ("I", label .. ".add", string.format ("%.1f", t2 - t1))
	emit ("I", label .. ".insert", string.format ("%.1f", t2 - t0))
	return p
end

if mode == "insert" then
	local s = assert (create_session (dir .. "/insert", "insert", rate), "cannot create the session")
	local first = newTrack (s, "first")
	local p = timedInsert (s, first, format, format)
	-- A second instance, as a session with two tracks of the unit opens.
	local settle = tonumber (env ("TRIAL_INSERT_SETTLE_US", "3000000"))
	ARDOUR.LuaAPI.usleep (settle)
	local secondTrack = newTrack (s, "second")
	local second = timedInsert (s, secondTrack, format, format .. ".second")
	if format ~= "ace" and format ~= "kars" and withAce then
		timedInsert (s, newTrack (s, "beside"), "ace", "ace.after")
	end
	ARDOUR.LuaAPI.usleep (settle)
	local t0 = ms ()
	secondTrack:remove_processor (second, nil, true)
	second = nil
	collectgarbage ()
	emit ("I", format .. ".second.remove", string.format ("%.1f", ms () - t0))
	t0 = ms ()
	first:remove_processor (p, nil, true)
	p = nil
	collectgarbage ()
	emit ("I", format .. ".remove", string.format ("%.1f", ms () - t0))
	first, p, secondTrack = nil, nil, nil
	collectgarbage ()
	t0 = ms ()
	close_session ()
	emit ("I", "close_session", string.format ("%.1f", ms () - t0))
	out:close ()
	return
end

-- Every model in each format, as a user finds them: with TRIAL_MODE=models the plug-ins Ardour
-- lists, then a session with one track per model and format, saved; with TRIAL_MODE=models-reopen
-- that session opened again, each track's plug-in named with its identity.
--   P <listed|inserted|reopened> <track> <unique id> <name>
local kModels = {
	{ "vst2-full", kVst2Id, ARDOUR.PluginType.LXVST }, { "vst2-compact", "1329811522", ARDOUR.PluginType.LXVST },
	{ "vst3-full", kVst3Id, ARDOUR.PluginType.VST3 },
	{ "vst3-compact", "0B384C1BEADB40679E8EEEE233A98C9C", ARDOUR.PluginType.VST3 },
}
if mode == "models" or mode == "models-reopen" then
	local s
	if mode == "models" then
		s = assert (create_session (dir .. "/models", "models", rate), "cannot create the session")
		for p in ARDOUR.LuaAPI.list_plugins ():iter () do
			if string.find (p.name, "^Orvix NX") then emit ("P", "listed", "-", p.unique_id, "\"" .. p.name .. "\"") end
		end
		for _, m in ipairs (kModels) do
			local midi, audio = ARDOUR.DataType ("midi"), ARDOUR.DataType ("audio")
			local t = s:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (audio, 2), false,
				ARDOUR.PluginInfo (), nil, nil, 1, m[1], ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
			local p = ARDOUR.LuaAPI.new_plugin (s, m[2], m[3], "")
			assert (not p:isnil (), "cannot instantiate " .. m[1])
			t:add_processor_by_index (p, 0, nil, true)
			emit ("P", "inserted", m[1], p:to_insert ():plugin (0):unique_id (), "\"" .. p:display_name () .. "\"")
		end
	else
		s = assert (load_session (dir .. "/models", "models"), "cannot open the saved session")
		for _, m in ipairs (kModels) do
			local p = s:route_by_name (m[1]):to_track ():nth_plugin (0)
			emit ("P", "reopened", m[1], p:to_insert ():plugin (0):unique_id (), "\"" .. p:display_name () .. "\"")
		end
	end
	ARDOUR.LuaAPI.usleep (math.floor (tonumber (env ("TRIAL_CONNECT_SECONDS", "8")) * 1e6))
	s:save_state ("", false, false, false, false, false)
	s = nil
	collectgarbage ()
	close_session ()
	out:close ()
	return
end

local function findProcs (t)
	local i, found = 0, {}
	while true do
		local p = t:nth_processor (i)
		if p:isnil () then break end
		found[p:display_name ()] = p
		i = i + 1
	end
	return found
end

-- A part's level set by MIDI CC, saved and reopened: with TRIAL_MODE=levels the plug-in on a
-- MIDI track between Orvix Trial Parts and Orvix Trial Levels; the parts' peaks before and after
-- the controller changes of TRIAL_CCS ("channel:controller:value,..."), then the session saved.
-- With TRIAL_MODE=levels-reopen the saved session opened, played, measured and saved again.
--   P <label> <channel 1's peak dBFS> <channel 2's peak dBFS>
--   V <label> <control> <plug-in object> <parameter>   the parts' volumes as Ardour's automation
--                                                     control and its plug-in object hold them
if mode == "levels" or mode == "levels-reopen" then
	local function pshm (proc) return proc:to_insert ():plugin (0):to_luaproc ():shmem () end
	local function db (v) if v <= 0 then return "-inf" end return string.format ("%.1f", 20 * math.log (v, 10)) end
	local function measure (s, levels, label, seconds)
		local m = pshm (levels)
		m:atomic_set_int (0, 0)
		ARDOUR.LuaAPI.usleep (math.floor (seconds * 1e6))
		local p = m:to_float (2):array ()
		emit ("P", label, db (p[1]), db (p[2]))
	end
	local function values (plug, label)
		local pl = plug:to_insert ():plugin (0)
		local wanted = {}
		for _, n in ipairs ({ "[1] Internal MIDI Standard Parameters/07 Volume", "[2] Internal MIDI Standard Parameters/07 Volume",
			"[1] Multi Part Parameter/Volume", "[2] Multi Part Parameter/Volume" }) do wanted[n] = true end
		for j = 0, pl:parameter_count () - 1 do
			local port = pl:nth_parameter (j, false)
			local name = pl:parameter_label (port)
			if wanted[name] then
				local ac = plug:to_insert ():to_automatable ():automation_control (
					Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
				local held = ac:isnil () and "-" or string.format ("%.4f", ac:get_value ())
				local v, ok = ARDOUR.LuaAPI.get_plugin_insert_param (plug:to_insert (), j)
				emit ("V", label, held, ok and string.format ("%.4f", v) or "-", "\"" .. name .. "\"")
			end
		end
	end
	local s, plug, parts, levels
	if mode == "levels" then
		s = assert (create_session (dir .. "/levels", "levels", rate), "cannot create the session")
		local track = newTrack (s, "nx")
		plug = newPlugin (s, format)
		assert (not plug:isnil (), "cannot instantiate " .. format)
		track:add_processor_by_index (plug, 0, nil, true)
		levels = addScript (s, track, "Orvix Trial Levels", 1, "level")
		parts = addScript (s, track, "Orvix Trial Parts", 0, "parts")
	else
		s = assert (load_session (dir .. "/levels", "levels"), "cannot open the saved session")
		local procs = findProcs (s:route_by_name ("nx"):to_track ())
		plug, parts, levels = procs["Orvix NX"], procs["Orvix Trial Parts"], procs["Orvix Trial Levels"]
		assert (plug and parts and levels, "the saved session lacks a processor")
	end
	ARDOUR.LuaAPI.usleep (math.floor (tonumber (env ("TRIAL_CONNECT_SECONDS", "8")) * 1e6))
	s:request_roll (TRS)
	ARDOUR.LuaAPI.usleep (2000000)
	local seconds = tonumber (env ("TRIAL_MEASURE_SECONDS", "4"))
	if mode == "levels" then
		measure (s, levels, "fresh", seconds)
		local m, n = pshm (parts), 0
		local t = m:to_int (4):array ()
		for ch, cc, v in env ("TRIAL_CCS", "1:7:40,2:7:0"):gmatch ("(%d+):(%d+):(%d+)") do
			t[n * 3 + 1], t[n * 3 + 2], t[n * 3 + 3] = tonumber (ch), tonumber (cc), tonumber (v)
			n = n + 1
		end
		m:atomic_set_int (0, n)
		ARDOUR.LuaAPI.usleep (1000000)
		measure (s, levels, "edited", seconds)
		values (plug, "edited")
	else
		measure (s, levels, "reopened", seconds)
		values (plug, "reopened")
	end
	s:request_stop (false, false, TRS)
	ARDOUR.LuaAPI.usleep (1000000)
	s:save_state ("", false, false, false, false, false)
	s, plug, parts, levels = nil, nil, nil, nil
	collectgarbage ()
	collectgarbage ()
	close_session ()
	out:close ()
	return
end

-- Timing trial ---------------------------------------------------------------------------------

local take = 0
local s, track, plug, chords, onsets, ace
local lastLatency = -1

local function shm (proc) return proc:to_insert ():plugin (0):to_luaproc ():shmem () end
local function samplesRun (proc) return shm (proc):atomic_get_int (1) end
local function mark (label)
	emit ("M", take, label, samplesRun (chords), samplesRun (onsets), string.format ("%.0f", ms ()))
end
local function pollLatency ()
	local l = plug:signal_latency ()
	if l ~= lastLatency then
		emit ("L", take, l, samplesRun (chords))
		lastLatency = l
	end
end
local function wait (seconds)
	local untilMs = ms () + seconds * 1000
	while ms () < untilMs do
		ARDOUR.LuaAPI.usleep (50000)
		pollLatency ()
	end
end
local function dump ()
	for _, pair in ipairs ({ { "chords", chords }, { "onsets", onsets } }) do
		local m = shm (pair[2])
		local n = m:atomic_get_int (0)
		for k = 0, n - 1 do
			local e = m:to_int (4 + k * 6):array ()
			emit ("E", take, pair[1], e[1], e[2], e[3], e[4], e[5], e[6])
		end
	end
end
local function stats (label)
	for _, pair in ipairs ({ { format, plug }, { "ace", ace } }) do
		if pair[2] then
			local ok, r = pair[2]:to_insert ():get_stats (0, 0, 0, 0)
			if ok then emit ("S", label, pair[1], r[1], r[2], string.format ("%.1f", r[3]), string.format ("%.1f", r[4]))
			else emit ("S", label, pair[1], "none") end
		end
	end
end
local function clearStats ()
	plug:to_insert ():clear_stats ()
	if ace then ace:to_insert ():clear_stats () end
end
local function roll () s:request_roll (TRS) end
local function stop () s:request_stop (false, false, TRS) end
-- Waits until the transport is inside a held chord (1/8 .. 3/8 of the 500 ms grid).
local function untilHeld ()
	for _ = 1, 200 do
		local at = s:transport_sample () % 24000
		if at > 3000 and at < 9000 then return end
		ARDOUR.LuaAPI.usleep (5000)
	end
end

-- Opens the saved session (in this process, or in a fresh one) and plays it as before.
function measureReopened (takeNo, label)
	take = takeNo
	lastLatency = -1
	local t0 = ms ()
	s = assert (load_session (dir .. "/timing", "timing"), "cannot open the saved session")
	emit ("I", label, string.format ("%.1f", ms () - t0))
	local procs = findProcs (s:route_by_name ("nx"):to_track ())
	plug, chords, onsets = procs["Orvix NX"], procs["Orvix Trial Chords"], procs["Orvix Trial Onsets"]
	assert (plug and chords and onsets, "the saved session lacks a processor")
	ace = nil
	if withAce then ace = findProcs (s:route_by_name ("ace"):to_track ())["ACE Reasonable Synth"] end
	wait (tonumber (env ("TRIAL_CONNECT_SECONDS", "8")))
	mark ("reopened")
	roll ()
	wait (tonumber (env ("TRIAL_REOPEN_SECONDS", "12")))
	mark ("end")
	dump ()
end

-- Lets go of every object of the session, so that closing it destroys the plug-in.
local function release ()
	s, track, plug, chords, onsets, ace = nil, nil, nil, nil, nil, nil
	collectgarbage ()
	collectgarbage ()
end

if mode == "reopen" then
	measureReopened (2, "open-in-fresh-process")
	release ()
	close_session ()
	out:close ()
	return
end

-- A session as a user starts one: the plug-in inserted, a preset loaded right after the insert (the
-- instance's own state, saved as a user preset; TRIAL_PRESET=0: none), the chords added and the
-- transport rolling at once, for TRIAL_FIRST_SECONDS (20): every chord from the first one heard.
if mode == "first" then
	s = assert (create_session (dir .. "/first", "first", rate), "cannot create the session")
	track = newTrack (s, "nx")
	plug = timedInsert (s, track, format, format)
	if env ("TRIAL_PRESET", "1") == "1" then
		local pl = plug:to_insert ():plugin (0)
		local rec = pl:save_preset ("orvix trial first")
		assert (rec and rec.valid and pl:load_preset (rec), "cannot save and load a preset")
		emit ("#", "preset", rec.uri, "loaded right after the insert")
	end
	onsets = addScript (s, track, "Orvix Trial Onsets", 1, "onset logger")
	chords = addScript (s, track, "Orvix Trial Chords", 0, "chord")
	roll ()
	mark ("first")
	wait (tonumber (env ("TRIAL_FIRST_SECONDS", "20")))
	mark ("end")
	dump ()
	stop ()
	release ()
	close_session ()
	out:close ()
	return
end

s = assert (create_session (dir .. "/timing", "timing", rate), "cannot create the session")
track = newTrack (s, "nx")
plug = timedInsert (s, track, format, format)
-- the logger first, so that both logs start together once the generator is added
onsets = addScript (s, track, "Orvix Trial Onsets", 1, "onset logger")
chords = addScript (s, track, "Orvix Trial Chords", 0, "chord")
if withAce then
	local t2 = newTrack (s, "ace")
	ace = timedInsert (s, t2, "ace", "ace.beside")
	addScript (s, t2, "Orvix Trial Chords", 0, "chord")
end

local cases = env ("TRIAL_CASES", "steady,stopstart,locate,automation,buffer,reopen")
local want = {}
for c in cases:gmatch ("[^,]+") do want[c] = true end

wait (tonumber (env ("TRIAL_CONNECT_SECONDS", "8")))
mark ("connect")
roll ()
wait (6)
clearStats ()
mark ("steady")
wait (want.steady and 12 or 2)
stats ("steady." .. period)

if want.stopstart then
	for i, pause in ipairs ({ 0.7, 1.3, 2.1, 0.4, 1.7 }) do
		untilHeld ()
		mark ("stop" .. i)
		stop ()
		wait (pause)
		mark ("start" .. i)
		roll ()
		wait (5)
	end
end

if want.locate then
	for i = 1, 3 do
		untilHeld ()
		mark ("locate" .. i)
		local target = math.max (0, s:transport_sample () - 10 * rate + 6000)
		s:request_locate (target, false, ARDOUR.LocateTransportDisposition.MustRoll, TRS)
		wait (5)
	end
end

if want.automation then
	-- a part other than the one that plays: VST 3 the part's multi volume, VST 2 a mapped parameter
	local name = format == "vst3" and "[2] Multi Part Parameter/Volume" or "[2] Filter 1/Cutoff"
	local pl = plug:to_insert ():plugin (0)
	local index, port = -1, -1
	for j = 0, pl:parameter_count () - 1 do
		local p = pl:nth_parameter (j, false)
		if pl:parameter_label (p) == name then index, port = j, p break end
	end
	if index < 0 then
		emit ("M", take, "automation-missing", 0, 0, 0)
	else
		local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (plug, index)
		local start = s:transport_sample () + rate
		local spanSamples = 2 * rate
		for r = 0, 4 do
			local at = start + r * (spanSamples + rate)
			cl:add (Temporal.timepos_t (at), pd.lower, false, true)
			cl:add (Temporal.timepos_t (at + spanSamples), pd.upper, false, true)
			cl:add (Temporal.timepos_t (at + spanSamples + rate - 1), pd.lower, false, true)
		end
		local ac = plug:to_insert ():to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
		ac:set_automation_state (ARDOUR.AutoState.Play)
		-- A control Ardour holds not automatable keeps its state Off: the case would automate nothing.
		local playing = ac:automation_state () == ARDOUR.AutoState.Play
		emit ("#", "automating", name, "index", index, "port", port, "range", pd.lower, pd.upper,
			"playing", tostring (playing))
		mark ("automation")
		wait (1 + 5 * 3 + 1)
		ac:set_automation_state (ARDOUR.AutoState.Off)
		mark ("automation-end")
	end
end

if want.buffer then
	-- TRIAL_BUFFER_STEPS ("2048,4096"): block lengths taken in turn, as a user steps through them;
	-- by default the small one and back.
	local steps = env ("TRIAL_BUFFER_STEPS", "")
	if steps == "" then
		mark ("buffer" .. smallPeriod)
		AudioEngine:set_buffer_size (smallPeriod)
		wait (4)
		clearStats ()
		wait (10)
		stats ("steady." .. smallPeriod)
		mark ("buffer" .. period)
		AudioEngine:set_buffer_size (period)
		wait (6)
	else
		for b in steps:gmatch ("%d+") do
			mark ("buffer" .. b)
			AudioEngine:set_buffer_size (tonumber (b))
			wait (4)
			clearStats ()
			wait (8)
			stats ("steady." .. b)
		end
	end
end
mark ("end")
dump ()

-- Saved whatever the cases: the run opens it again in a fresh process.
stop ()
wait (1)
s:save_state ("", false, false, false, false, false)
if want.reopen then
	release ()
	close_session ()
	measureReopened (1, "reopen")
end

release ()
close_session ()
out:close ()
