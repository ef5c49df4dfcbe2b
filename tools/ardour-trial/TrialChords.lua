ardour {
	["type"]    = "dsp",
	name        = "Orvix Trial Chords",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvix",
	description = [[Plays a chord (C E G, velocity 100) on channel 1 at every 500 ms of transport
time, held 250 ms; releases what it holds when the transport stops or jumps, as a MIDI track's
playback does. Logs every note and transport change against the samples this processor has run,
which are the samples the next processor (the instrument) runs too.]]
}

-- Shared memory, 32-bit ints: [0] events written, [1] samples run, [2] blocks run,
-- then kEvent ints per event: kind, sample, transport position, a, b, c.
-- kinds: 1 note on (a note, b velocity), 2 note off (a note, b 0 in time / 1 stop / 2 locate),
--        3 transport rolls, 4 transport stops, 5 transport jumps (a = position - expected),
--        6 block length changes (a = new length)
local kHeader, kEvent, kCapacity = 4, 6, 40000
local kPeriod, kHold = 24000, 12000
local kChord = { 60, 64, 67 }

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	self:shmem ():allocate (kHeader + kEvent * kCapacity)
	self:shmem ():clear ()
	run, blocks, held, rolling, expected, lastLength = 0, 0, false, false, -1, 0
	-- at another rate the grid is scaled so that it stays 500 ms
	period = math.floor (kPeriod * rate / 48000 + 0.5)
	hold = math.floor (kHold * rate / 48000 + 0.5)
end

local function log (kind, at, pos, a, b, c)
	local shm = self:shmem ()
	local n = shm:atomic_get_int (0)
	if n >= kCapacity then return end
	local e = shm:to_int (kHeader + n * kEvent):array ()
	e[1], e[2], e[3], e[4], e[5], e[6] = kind, at, pos, a or 0, b or 0, c or 0
	shm:atomic_set_int (0, n + 1)
end

function dsp_run (_, _, n_samples)
	-- MIDI out goes in time order: gather, then sort
	local pending = {}
	local function send (offset, data)
		pending[#pending + 1] = { offset + 1, #pending, data }
	end
	-- what reaches the track's input passes on
	for _, b in pairs (midiin) do
		send (b.time - 1, b.data)
	end

	if n_samples ~= lastLength then
		log (6, run, 0, n_samples)
		lastLength = n_samples
	end
	local pos = Session:transport_sample ()
	local nowRolling = Session:transport_rolling ()
	if nowRolling ~= rolling then
		log (nowRolling and 3 or 4, run, pos)
	end
	local jumped = nowRolling and rolling and expected >= 0 and pos ~= expected
	if jumped then log (5, run, pos, pos - expected) end
	if held and (not nowRolling or jumped) then
		for _, k in ipairs (kChord) do
			send (0, { 0x80, k, 0 })
			log (2, run, pos, k, nowRolling and 2 or 1)
		end
		held = false
	end
	rolling = nowRolling

	if nowRolling then
		for base = pos - pos % period, pos + n_samples - 1, period do
			local on, off = base, base + hold
			if on >= pos then
				for _, k in ipairs (kChord) do
					send (on - pos, { 0x90, k, 100 })
					log (1, run + on - pos, on, k, 100)
				end
				held = true
			end
			if held and off >= pos and off < pos + n_samples then
				for _, k in ipairs (kChord) do
					send (off - pos, { 0x80, k, 0 })
					log (2, run + off - pos, off, k, 0)
				end
				held = false
			end
		end
		expected = pos + n_samples
	else
		expected = -1
	end

	table.sort (pending, function (x, y)
		if x[1] ~= y[1] then return x[1] < y[1] end
		return x[2] < y[2]
	end)
	for i, e in ipairs (pending) do
		midiout[i] = { time = e[1], data = e[3] }
	end

	run = run + n_samples
	blocks = blocks + 1
	self:shmem ():atomic_set_int (1, run)
	self:shmem ():atomic_set_int (2, blocks)
end
