ardour {
	["type"]    = "dsp",
	name        = "Orvix Trial Onsets",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvix",
	description = [[Passes audio through and logs, against the samples it has run, where sound starts
on each channel after at least 100 ms of quiet, and every block that carries sound on a channel
other than the first two.]]
}

-- Shared memory, 32-bit ints: [0] events written, [1] samples run, [2] blocks run,
-- then kEvent ints per event: kind, sample, transport position, a, b, c.
-- kinds: 3 transport rolls, 4 transport stops (to align this log with the chords' log),
--        6 block length changes (a = new length),
--        11 onset (a channel, b first sample over the threshold x 1e7, c the peak of the 64
--        samples from it x 1e6), 12 a block with sound on channel 3 or above (a channel, b peak
--        x 1e6), 13 sound ends: the last sample over the threshold before 5 ms of quiet (a channel)
local kHeader, kEvent, kCapacity = 4, 6, 40000
-- the virtual unit's attack is linear over 1 ms from exact silence: a low threshold finds the
-- first sample of a chord; 100 ms of quiet separates chords 250 ms apart
local kThreshold, kStray, kQuietSamples, kEndSamples = 2e-4, 1e-3, 4800, 240

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (kHeader + kEvent * kCapacity)
	self:shmem ():clear ()
	run, blocks, quiet, rolling, lastLength = 0, 0, {}, false, 0
end

function dsp_configure (ins, outs)
	channels = ins:n_audio ()
	for c = 1, channels do quiet[c] = kQuietSamples end
end

local function log (kind, at, pos, a, b, c)
	local shm = self:shmem ()
	local n = shm:atomic_get_int (0)
	if n >= kCapacity then return end
	local e = shm:to_int (kHeader + n * kEvent):array ()
	e[1], e[2], e[3], e[4], e[5], e[6] = kind, at, pos, a or 0, b or 0, c or 0
	shm:atomic_set_int (0, n + 1)
end

function dsp_run (ins, outs, n_samples)
	local pos = Session:transport_sample ()
	local nowRolling = Session:transport_rolling ()
	if nowRolling ~= rolling then
		log (nowRolling and 3 or 4, run, pos)
		rolling = nowRolling
	end
	if n_samples ~= lastLength then
		log (6, run, 0, n_samples)
		lastLength = n_samples
	end
	for c = 1, channels do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
		local peak = ARDOUR.DSP.compute_peak (ins[c], n_samples, 0)
		if peak < kThreshold then
			local q = quiet[c]
			if q < kEndSamples and q + n_samples >= kEndSamples then
				log (13, run - q - 1, pos - q - 1, c)
			end
			quiet[c] = q + n_samples
		else
			local x = ins[c]:array ()
			local q = quiet[c]
			for i = 1, n_samples do
				local v = math.abs (x[i])
				if v >= kThreshold then
					if q >= kQuietSamples then
						local after = 0
						for j = i, math.min (n_samples, i + 63) do after = math.max (after, math.abs (x[j])) end
						log (11, run + i - 1, pos + i - 1, c, math.floor (v * 1e7 + 0.5), math.floor (after * 1e6 + 0.5))
					end
					q = 0
				else
					q = q + 1
					if q == kEndSamples then log (13, run + i - 1 - q, pos + i - 1 - q, c) end
				end
			end
			quiet[c] = q
		end
		if c >= 3 and peak >= kStray then
			log (12, run, pos, c, math.floor (peak * 1e6 + 0.5))
		end
	end
	run = run + n_samples
	blocks = blocks + 1
	self:shmem ():atomic_set_int (1, run)
	self:shmem ():atomic_set_int (2, blocks)
end
