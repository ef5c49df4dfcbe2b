ardour {
	["type"]    = "dsp",
	name        = "Orvix Trial Parts",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvix",
	description = [[Plays a chord (C E G, velocity 100) every 500 ms of transport time, held 250 ms,
on channel 1 and channel 2 in turn, so that each part is heard alone; sends the controller changes
asked for through its shared memory at the next block, as a controller knob does (controller 128:
a program change), in the order asked.]]
}

-- Shared memory, 32-bit ints: [0] controller changes asked (the script sets it, this clears it),
-- [1] samples run, then kCcs triples channel (1..16), controller (128: program change), value.
local kHeader, kCcs = 4, 8
local kPeriod, kHold = 24000, 12000
local kChord = { 60, 64, 67 }

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	self:shmem ():allocate (kHeader + 3 * kCcs)
	self:shmem ():clear ()
	run, held, rolling = 0, 0, false
	period = math.floor (kPeriod * rate / 48000 + 0.5)
	hold = math.floor (kHold * rate / 48000 + 0.5)
end

function dsp_run (_, _, n_samples)
	local pending = {}
	local function send (offset, data) pending[#pending + 1] = { offset + 1, #pending, data } end
	for _, b in pairs (midiin) do send (b.time - 1, b.data) end

	local shm = self:shmem ()
	local asked = shm:atomic_get_int (0)
	if asked > 0 then
		local t = shm:to_int (kHeader):array ()
		for i = 0, math.min (asked, kCcs) - 1 do
			if t[i * 3 + 2] == 128 then
				send (0, { 0xC0 + t[i * 3 + 1] - 1, t[i * 3 + 3] })
			else
				send (0, { 0xB0 + t[i * 3 + 1] - 1, t[i * 3 + 2], t[i * 3 + 3] })
			end
		end
		shm:atomic_set_int (0, 0)
	end

	local pos = Session:transport_sample ()
	local nowRolling = Session:transport_rolling ()
	if held > 0 and not nowRolling then
		for _, k in ipairs (kChord) do send (0, { 0x80 + held - 1, k, 0 }) end
		held = 0
	end
	rolling = nowRolling
	if nowRolling then
		for base = pos - pos % period, pos + n_samples - 1, period do
			local ch = (base // period) % 2 + 1
			if base >= pos then
				for _, k in ipairs (kChord) do send (base - pos, { 0x90 + ch - 1, k, 100 }) end
				held = ch
			end
			local off = base + hold
			if held > 0 and off >= pos and off < pos + n_samples then
				for _, k in ipairs (kChord) do send (off - pos, { 0x80 + held - 1, k, 0 }) end
				held = 0
			end
		end
	end

	table.sort (pending, function (x, y)
		if x[1] ~= y[1] then return x[1] < y[1] end
		return x[2] < y[2]
	end)
	for i, e in ipairs (pending) do midiout[i] = { time = e[1], data = e[3] } end
	run = run + n_samples
	shm:atomic_set_int (1, run)
end
