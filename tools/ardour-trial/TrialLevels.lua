ardour {
	["type"]    = "dsp",
	name        = "Orvix Trial Levels",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvix",
	description = [[Passes audio through and keeps the peak of outputs 1 and 2 in the 500 ms slots of
channel 1's held chords (50 to 250 ms into the slot) and in those of channel 2's (as Orvix Trial Parts plays them), since the script
last cleared them.]]
}

-- Shared memory: ints [0] cleared by the script (this sets it to 1 once it has cleared the peaks),
-- [1] samples run; floats [2] channel 1's slots' peak, [3] channel 2's.
local kPeriod = 24000

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (4)
	self:shmem ():clear ()
	run = 0
	period = math.floor (kPeriod * rate / 48000 + 0.5)
end

function dsp_configure (ins, outs) channels = ins:n_audio () end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	local peaks = shm:to_float (2):array ()
	if shm:atomic_get_int (0) == 0 then
		peaks[1], peaks[2] = 0, 0
		shm:atomic_set_int (0, 1)
	end
	local pos = Session:transport_sample ()
	local rolling = Session:transport_rolling ()
	for c = 1, channels do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
	end
	if rolling then
				for c = 1, math.min (channels, 2) do
			local x = ins[c]:array ()
			for i = 1, n_samples do
				local at = pos + i - 1
				-- the held half of the slot past the attack: the other part's release has ended
				local inSlot = at % period
				if inSlot >= period // 10 and inSlot < period // 2 then
					local slot = (at // period) % 2 + 1
					local v = math.abs (x[i])
					if v > peaks[slot] then peaks[slot] = v end
				end
			end
		end
	end
	run = run + n_samples
	shm:atomic_set_int (1, run)
end
