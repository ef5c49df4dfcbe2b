"""Ranges, value lists and enabling conditions of the synthesizer's sound parameters.

Every per-part parameter that is not named here runs 0..127 without a list.
"""

BI = "Val -64..+63"  # bipolar display, centre 64

# Parameter path -> (min, max, default, value list or None, condition or None)
SOUND = {}


def p(path, lo=0, hi=127, default=0, vlist=None, cond=None):
    SOUND[path] = (lo, hi, default, vlist, cond)


def bip(path, cond=None):
    p(path, 0, 127, 64, BI, cond)


# --- patch management and common ---
p("Single Patchmanagement/Flags")
p("Single Patchmanagement/Original Bank", 0, 29, 0, "Val Bank Letter")
p("Single Patchmanagement/Original Patch", 0, 127, 0, "Val Patch Number")
p("Patch Common/Portamento", vlist="Val Portamento")
p("Patch Common/Panorama", 0, 127, 64, "Val Pan")
p("Patch Common/Volume", 0, 127, 100, "Val 0-127")
p("Patch Common/Transpose", 0, 127, 64, "Val Semitone")
p("Patch Common/Tempo", 0, 127, 57, "Val Tempo")
p("Patch Common/Smooth Mode", 0, 3, 0, "Val Smooth Mode")
p("Patch Common/Bender Up", 0, 127, 66, "Val Semitone")
p("Patch Common/Bender Down", 0, 127, 62, "Val Semitone")
p("Patch Common/Bender Scale", 0, 1, 0, "Val Bender Scale")
p("Patch Common/Punch Intensity", vlist="Val 0-127")

# --- oscillators; the three models of oscillators 1 and 2 share bytes ---
for n in (1, 2):
    o = "Oscillator %d" % n
    bip(o + "/Shape", "Osc%d Classic" % n)
    p(o + "/Pulsewidth", 0, 127, 0, "Val Percent", "Osc%d Not Swarm" % n)
    p(o + "/WaveSelect", 0, 63, 0, "Val Wave Select", "Osc%d Not Wavetable" % n)
    p(o + "/Semitone", 16, 112, 64, "Val Semitone")
    bip(o + "/Keyfollow")
    p(o + "/Mode", 0, 2, 0, "Val Osc Model")
    s = "Oscillator %d Swarm" % n
    p(s + "/Density", 0, 127, 127, "Val Density", "Osc%d Swarm" % n)
    p(s + "/DetuneSpread", 0, 127, 64, "Val 0-127", "Osc%d Swarm" % n)
    w = "Oscillator %d Wavetable" % n
    p(w + "/WaveTableIndex", 0, 127, 0, "Val Wavetable Index", "Osc%d Wavetable" % n)
    p(w + "/WaveTableSelect", 0, 99, 0, "Val Wavetable", "Osc%d Wavetable" % n)
    p(w + "/Sync", 0, 1, 0, "Val Sync")
    bip(w + "/FormantShift")
    p(w + "/Internal Detune", vlist="Val 0-127")
    p(w + "/Interpolation", vlist="Val 0-127")
p("Oscillator 1/Sync", 0, 1, 0, "Val Sync")
bip("Oscillator 1/Balance")
p("Oscillator 2/Detune", vlist="Val Detune")
p("Oscillator 2/FM Amount", vlist="Val 0-127", cond="Osc2 Classic")
p("Oscillator 2 Swarm/CrossOscillatorSyncFrequency", vlist="Val 0-127", cond="Osc2 Swarm")
p("Oscillator 2 Wavetable/FM Amount", vlist="Val 0-127", cond="Osc2 Wavetable")
bip("Oscillator 2/FilterEnv > Pitch", "Osc2 Classic")
bip("Oscillator 2 Swarm/FilterEnv > Pitch", "Osc2 Swarm")
bip("Oscillator 2 Wavetable/FilterEnv > Pitch", "Osc2 Wavetable")
bip("Oscillator 2/FilterEnv > FM", "Osc2 Classic")
bip("Oscillator 2 Swarm/FilterEnv > SyncFrequency", "Osc2 Swarm")
bip("Oscillator 2 Wavetable/FilterEnv > FM", "Osc2 Wavetable")
p("Oscillator 2/FM Mode", 0, 5, 0, "Val FM Mode", "Osc2 Not Wavetable")
p("Oscillator 2 Wavetable/FM Mode WaveTable", 0, 3, 0, "Val FM Mode Wavetable", "Osc2 Wavetable")
p("Suboscillator/Volume", vlist="Val 0-127")
p("Suboscillator/Shape", 0, 1, 0, "Val Sub Shape")
p("Oscillators/Volume+Saturation", 0, 127, 64, "Val Osc Volume")
p("Oscillators/KeyMode", 0, 5, 0, "Val Key Mode")
p("Oscillators/BackupKeyMode", 0, 5, 0, "Val Key Mode")
p("Oscillators/Phase Init", vlist="Val Phase")
p("Oscillators/Select", 0, 2, 0, "Val Osc Select")
p("Noise Oscillator/Volume", vlist="Val 0-127")
bip("Noise Oscillator/Color")
p("Oscillator 3/Mode", 0, 67, 0, "Val Osc3 Mode")
p("Oscillator 3/BackupMode", 0, 67, 0, "Val Osc3 Mode")
p("Oscillator 3/Volume", vlist="Val 0-127")
p("Oscillator 3/Semitone", 16, 112, 64, "Val Semitone")
p("Oscillator 3/Detune", vlist="Val Detune")
p("Ring Modulator/Volume", vlist="Val 0-127")
p("Voice Saturation/Type", 0, 15, 0, "Val Saturation Type")

# --- filters and the vocoder, which borrows the filter bytes ---
p("Filter 1/Cutoff", 0, 127, 127, "Val Cutoff", "Vocoder Off")
p("Vocoder/Carrier Center Frequency", 0, 127, 64, "Val Cutoff", "Vocoder On")
p("Filter 2/Cutoff", 0, 127, 127, "Val Cutoff", "Filter2 Cutoff Free")
bip("Filter 2/Offset for FilterLink", "Filter2 Cutoff Linked")
p("Vocoder/Modulator Center Frequency", 0, 127, 64, "Val Cutoff", "Vocoder Modulator Internal")
bip("Vocoder/Modulator Frequency Offset", "Vocoder Modulator External")
p("Filter 1/Resonance", vlist="Val Resonance", cond="Vocoder Off")
p("Vocoder/Carrier Q Factor", vlist="Val Vocoder Q", cond="Vocoder On")
p("Filter 2/Resonance", vlist="Val Resonance", cond="Vocoder Off")
p("Vocoder/Modulator Q Factor", vlist="Val Vocoder Q", cond="Vocoder On")
p("Filter 1/Envelope Amount", vlist="Val Env Amount")
p("Filter 2/Envelope Amount", vlist="Val Env Amount")
p("Filter 1/Keyfollow", 0, 127, 64, "Val Keyfollow", "Vocoder Off")
bip("Vocoder/Carrier Frequency Spread", "Vocoder On")
p("Filter 2/Keyfollow", 0, 127, 64, "Val Keyfollow", "Vocoder Off")
bip("Vocoder/Modulator Frequency Spread", "Vocoder On")
bip("Filters/Balance", "Vocoder Off")
bip("Vocoder/Balance", "Vocoder On")
p("Filter 1/Mode", 0, 7, 0, "Val Filter Mode")
p("Filter 2/Mode", 0, 3, 0, "Val Filter 2 Mode")
p("Filter 1/Polarity", 0, 1, 1, "Val Polarity")
p("Filter 2/Polarity", 0, 1, 1, "Val Polarity")
p("Filters/Routing", 0, 3, 0, "Val Filter Routing")
p("Filters/Cutoff Link", 0, 1, 0, "Val Cutoff Link")
p("Filters/Keyfollow Base", 0, 127, 60, "Val Note")
p("Filters/Select", 0, 2, 0, "Val Filter Select")
p("Vocoder/Mode", 0, 6, 0, "Val Vocoder Mode")
p("Vocoder/Attack", vlist="Val 0-127", cond="Vocoder On")
p("Vocoder/Release", vlist="Val 0-127", cond="Vocoder On")
bip("Vocoder/Spectral Balance", "Vocoder On")
p("Vocoder/Bands", 0, 31, 31, "Val Vocoder Bands", "Vocoder On")
p("Input Follower/Select", 0, 3, 0, "Val Input Follower Select")
p("Input Follower/Attack", vlist="Val 0-127", cond="Input Follower Active")
p("Input Follower/Level", vlist="Val 0-127", cond="Input Follower On")
p("Input Follower/Release", vlist="Val 0-127", cond="Input Follower Active")

# --- envelopes ---
for env, conds in (("Filter Envelope", {"Attack": "Filter Envelope Active", "Decay": "Vocoder Off",
                                        "Sustain": "Input Follower Off", "Sustain Time": "Vocoder Off",
                                        "Release": "Filter Envelope Active"}),
                   ("Amp Envelope", {}), ("Envelope 3", {}), ("Envelope 4", {})):
    for stage in ("Attack", "Decay", "Sustain", "Release"):
        p("%s/%s" % (env, stage), 0, 127, 0 if stage != "Sustain" else 127,
          "Val 0-127" if stage == "Sustain" else "Val Envelope Time", conds.get(stage))
    p("%s/Sustain Time" % env, 0, 127, 64, "Val Sustain Time", conds.get("Sustain Time"))

# --- LFOs ---
for n in (1, 2, 3):
    l = "LFO %d" % n
    p(l + "/Rate", 0, 127, 64, "Val LFO Rate", "LFO%d Free Running" % n)
    p(l + "/Shape", 0, 67, 0, "Val LFO Shape")
    p(l + "/BackupShape", 0, 67, 0, "Val LFO Shape")
    p(l + "/Poly Mode", 0, 1, 0, "Val LFO Mode")
    bip(l + "/Keyfollow")
    p(l + "/Clock", 0, 18, 0, "Val Clock")
    p(l + "/Dest Assign Target", 0, 127, 0, "Val Mod Destination")
    bip(l + "/Dest Assign Amount", "LFO%d Assign Active" % n)
for n in (1, 2):
    l = "LFO %d" % n
    p(l + "/Envelope Mode", 0, 1, 0, "Val LFO Envelope Mode")
    bip(l + "/Contour")
    p(l + "/Trigger Phase", 0, 127, 0, "Val Trigger Phase")
for d in ("Dest Osc1", "Dest Osc2", "Dest Pulsewidth", "Dest Reso1+2", "Dest Filtergain"):
    bip("LFO 1/" + d)
for d in ("Dest Shape1+2", "Dest FM Amount", "Dest Cutoff1", "Dest Cutoff2", "Dest Panorama"):
    bip("LFO 2/" + d)
p("LFO 3/Fade In", vlist="Val 0-127")
p("LFOs/Select", 0, 2, 0, "Val LFO Select")

# --- effects ---
p("Chorus/Type", 0, 6, 0, "Val Chorus Type")
p("Chorus/Mix", vlist="Val Effect Mix", cond="Chorus On")
p("Chorus/Mix2", vlist="Val Effect Mix", cond="Chorus On")
p("Chorus/LFO Rate", vlist="Val LFO Rate", cond="Chorus Not Rotary")
p("Chorus/Speed", vlist="Val 0-127", cond="Chorus Rotary")
p("Chorus/LFO Depth", vlist="Val 0-127", cond="Chorus Not Rotary")
p("Chorus/Distance", vlist="Val 0-127", cond="Chorus Rotary")
p("Chorus/Delay", vlist="Val 0-127", cond="Chorus Delay Based")
p("Chorus/Amount", vlist="Val 0-127", cond="Chorus Ensemble")
p("Chorus/Mic Angle", vlist="Val 0-127", cond="Chorus Rotary")
bip("Chorus/Feedback", "Chorus Not Rotary")
bip("Chorus/LowHigh Bal", "Chorus Rotary")
p("Chorus/LFO Shape", 0, 5, 0, "Val Chorus LFO Shape")
p("Chorus/X Over", vlist="Val Cutoff")
p("Delay/Mode", 0, 8, 0, "Val Delay Mode")
p("Delay/Type", 0, 3, 0, "Val Delay Type")
p("Delay/Send", vlist="Val Effect Mix")
p("Delay/Time", 0, 127, 64, "Val Delay Time", "Delay Classic")
p("Delay/Tape Delay Time", 0, 127, 64, "Val Delay Time", "Delay Tape")
p("Delay/Feedback", vlist="Val 0-127", cond="Delay Classic")
p("Delay/Tape Delay Feedback", vlist="Val 0-127", cond="Delay Tape")
p("Delay/LFO Rate", vlist="Val LFO Rate")
p("Delay/LFO Depth", vlist="Val 0-127", cond="Delay Classic")
p("Delay/Tape Delay Modulation", vlist="Val 0-127", cond="Delay Tape")
p("Delay/LFO Shape", 0, 5, 0, "Val Chorus LFO Shape")
bip("Delay/Color", "Delay Classic")
p("Delay/Tape Delay Center Frequency", 0, 127, 64, "Val Cutoff", "Delay Tape")
p("Delay/Clock", 0, 18, 0, "Val Clock")
p("Delay/Tape Delay Ratio", 0, 15, 0, "Val Tape Delay Ratio", "Delay Tape")
p("Delay/Tape Delay Left Clock", 0, 18, 0, "Val Clock", "Delay Tape")
p("Delay/Tape Delay Right Clock", 0, 18, 0, "Val Clock", "Delay Tape")
p("Delay/Tape Delay Bandwidth", vlist="Val 0-127", cond="Delay Tape")
p("Reverb/Mode", 0, 3, 0, "Val Reverb Mode")
p("Reverb/Send", vlist="Val Effect Mix")
p("Reverb/Type", 0, 3, 0, "Val Reverb Type")
p("Reverb/Time", vlist="Val Reverb Time")
p("Reverb/Damping", vlist="Val 0-127")
bip("Reverb/Color")
p("Reverb/Predelay", vlist="Val Delay Time", cond="Reverb Predelay Free")
p("Reverb/Clock", 0, 18, 0, "Val Clock")
p("Reverb/Feedback", vlist="Val 0-127")
p("Phaser/Stages", 0, 6, 0, "Val Phaser Stages")
for x in ("Mix", "Rate", "Depth", "Frequency", "Spread"):
    p("Phaser/" + x, vlist="Val 0-127", cond="Phaser On")
bip("Phaser/Feedback", "Phaser On")
p("EQ/Low Frequency", 0, 127, 30, "Val EQ Low Frequency")
p("EQ/High Frequency", 0, 127, 90, "Val EQ High Frequency")
p("EQ/Mid Frequency", 0, 127, 64, "Val EQ Mid Frequency")
bip("EQ/Mid Gain")
bip("EQ/Low Gain")
bip("EQ/High Gain")
p("EQ/Mid Q", vlist="Val 0-127")
p("Analog Boost/Intensity", vlist="Val 0-127")
p("Analog Boost/Tune", vlist="Val 0-127")
p("Analog Boost/Type", 0, 3, 0, "Val Analog Boost Type")
p("Input Ring Modulator/Mix", vlist="Val Effect Mix")
p("Patch Distortion/Type", 0, 12, 0, "Val Distortion Type")
for x in ("Intensity", "Treble Booster", "High Cut", "Mix", "Quality"):
    p("Patch Distortion/" + x, vlist="Val 0-127", cond="Distortion On")
p("Patch Distortion/Tone127", vlist="Val 0-127", cond="Distortion Tone Wide")
p("Patch Distortion/Tone64", 0, 64, 32, None, "Distortion Tone Narrow")
p("Filter Bank/Type", 0, 3, 0, "Val Filter Bank Type")
p("Filter Bank/Mix", vlist="Val Effect Mix")
p("Filter Bank/Frequency", 0, 127, 64, "Val 0-127", "Filter Bank Shifter")
p("Filter Bank/Filter Frequency", 0, 127, 64, "Val Cutoff", "Filter Bank Filter")
p("Filter Bank/Vowel Frequency", 0, 127, 64, "Val 0-127", "Filter Bank Vowel")
p("Filter Bank/Comb Frequency", 0, 127, 64, "Val 0-127", "Filter Bank Comb")
p("Filter Bank/Stereo Phase", vlist="Val Phase")
bip("Filter Bank/Shape L", "Filter Bank Shifter")
p("Filter Bank/Filter Type", 0, 3, 0, "Val Filter Bank Filter Type", "Filter Bank Filter")
p("Filter Bank/Poles", 0, 5, 0, "Val Filter Bank Poles", "Filter Bank Vowel or Comb")
bip("Filter Bank/Shape R", "Filter Bank Shifter")
p("Filter Bank/Slope", 0, 3, 0, "Val Filter Bank Slope", "Filter Bank Not Shifter")
p("Filter Bank/Resonance", vlist="Val 0-127")
p("FX Upper/Select", 0, 3, 0, "Val FX Upper Select")
p("FX Lower/Select", 0, 3, 0, "Val FX Lower Select")
p("Surround/Balance", vlist="Val 0-127")

# --- arpeggiator ---
p("Arpeggiator/Mode", 0, 7, 0, "Val Arp Mode")
p("Arpeggiator/BackupMode", 0, 7, 0, "Val Arp Mode")
p("Arpeggiator/Pattern", 0, 64, 1, "Val Arp Pattern", "Arpeggiator On")
p("Arpeggiator/OctaveRange", 0, 3, 0, "Val Arp Octave", "Arpeggiator On")
p("Arpeggiator/HoldEnable", 0, 1, 0, "Val Hold", "Arpeggiator On")
bip("Arpeggiator/NoteLength", "Arpeggiator On")
p("Arpeggiator/Swing", 0, 127, 0, "Val Swing", "Arpeggiator On")
p("Arpeggiator/Clock", 0, 18, 6, "Val Clock", "Arpeggiator On")
p("Arpeggiator/UserPatternLength", 0, 31, 15, "Val Arp Steps", "Arpeggiator User Pattern")
for s in range(1, 33):
    c = "Arp Step %d Active" % s
    p("Arpeggiator User Pattern/Step %d Length" % s, 0, 127, 64, "Val Arp Step Length", c)
    p("Arpeggiator User Pattern/Step %d Velocity" % s, 0, 127, 100, "Val 0-127", c)
    p("Arpeggiator User Pattern/Step %d Bitfield" % s, 0, 1, 1, "Val Arp Step", c)

# --- modulation ---
for n in range(1, 7):
    a = "Assign Slot %d" % n
    p(a + "/Source", 0, 27, 0, "Val Mod Source")
    for k in (1, 2, 3):
        p(a + "/Destination %d" % k, 0, 127, 0, "Val Mod Destination")
        bip(a + "/Amount %d" % k, "Assign Slot %d Amount %d Active" % (n, k))
p("Assigns/Slot Select", 0, 5, 0, "Val Assign Slot Select")
for x in ("Osc1 Shape", "Osc2 Shape", "Pulse Width", "FM Amount", "Filter 1 Envelope Amount",
          "Filter 2 Envelope Amount", "Filter 1 Resonance", "Filter 2 Resonance", "Volume", "Panorama"):
    bip("Velocity Response/" + x)

# --- soft knobs, categories, unison, input ---
for k in (1, 2, 3):
    p("Soft Knobs/Name %d" % k, 0, 69, 0, "Val Softknob Name")
    p("Soft Knobs/Destination %d" % k, 0, 127, 0, "Val Name Softknob target")
p("Categories/Category 1", 0, 22, 0, "Val Name Category")
p("Categories/Category 2", 0, 22, 0, "Val Name Category")
p("Unison/Mode", 0, 7, 0, "Val Unison Mode")
for x in ("Detune", "Pan Spread"):
    p("Unison/" + x, vlist="Val Unison Detune" if x == "Detune" else "Val 0-127", cond="Unison On")
bip("Unison/LFO Phase", "Unison On")
p("Input/Mode", 0, 2, 0, "Val Input Mode")
p("Input/Select", 0, 2, 0, "Val Input Select")
p("Input/Shardline", 0, 1, 0, "Val Off On")
p("Internal MIDI Standard Parameters/123 All Notes Off", 0, 127, 0, None)
for i in range(1, 11):
    p("Single Patch Name/Character %02d" % i, 32, 127, 32, None)

# Enabling conditions of the sound parameters: name -> (operand, result, tests).
# Each test is (type, min, max, parameter).
COND = {}


def cond(name, tests, operand="and", result="normal"):
    COND[name] = (operand, result, tests)


def eq(path, v):
    return ("equals", v, v, path)


def inside(path, lo, hi):
    return ("inside", lo, hi, path)


def outside(path, lo, hi):
    return ("outside", lo, hi, path)


for n in (1, 2):
    m = "Oscillator %d/Mode" % n
    cond("Osc%d Classic" % n, [eq(m, 0)])
    cond("Osc%d Swarm" % n, [eq(m, 1)])
    cond("Osc%d Wavetable" % n, [inside(m, 2, 127)])
    cond("Osc%d Not Swarm" % n, [outside(m, 1, 1)])
    cond("Osc%d Not Wavetable" % n, [inside(m, 0, 1)])
V = "Vocoder/Mode"
F = "Input Follower/Select"
cond("Vocoder Off", [eq(V, 0)])
cond("Vocoder On", [eq(V, 0)], result="inverted")
cond("Vocoder Modulator Internal", [inside(V, 1, 3)])
cond("Vocoder Modulator External", [inside(V, 4, 127)])
cond("Filter2 Cutoff Free", [eq(V, 0), eq("Filters/Cutoff Link", 0)])
cond("Filter2 Cutoff Linked", [eq(V, 0), outside("Filters/Cutoff Link", 0, 0)])
cond("Input Follower Off", [eq(F, 0)])
cond("Input Follower On", [outside(F, 0, 0)])
cond("Filter Envelope Active", [eq(V, 0), eq(F, 0)])
cond("Input Follower Active", [eq(V, 0), outside(F, 0, 0)])
C = "Chorus/Type"
cond("Chorus On", [outside(C, 0, 0)])
cond("Chorus Not Rotary", [inside(C, 0, 5)])
cond("Chorus Rotary", [inside(C, 6, 127)])
cond("Chorus Delay Based", [inside(C, 0, 2)])
cond("Chorus Ensemble", [inside(C, 3, 5)])
cond("Delay Classic", [eq("Delay/Type", 0)])
cond("Delay Tape", [outside("Delay/Type", 0, 0)])
B = "Filter Bank/Type"
cond("Filter Bank Shifter", [eq(B, 0)])
cond("Filter Bank Filter", [eq(B, 1)])
cond("Filter Bank Vowel", [eq(B, 2)])
cond("Filter Bank Comb", [inside(B, 3, 127)])
cond("Filter Bank Vowel or Comb", [inside(B, 2, 127)])
cond("Filter Bank Not Shifter", [outside(B, 0, 0)])
D = "Patch Distortion/Type"
cond("Distortion On", [outside(D, 0, 0)])
cond("Distortion Tone Wide", [inside(D, 0, 7)])
cond("Distortion Tone Narrow", [inside(D, 8, 127)])
for n in (1, 2, 3):
    cond("LFO%d Free Running" % n, [eq("LFO %d/Clock" % n, 0)])
    cond("LFO%d Assign Active" % n, [outside("LFO %d/Dest Assign Target" % n, 0, 0)])
cond("Reverb Predelay Free", [eq("Reverb/Clock", 0)])
cond("Phaser On", [outside("Phaser/Stages", 0, 0)])
cond("Unison On", [outside("Unison/Mode", 0, 0)])
A = "Arpeggiator/Mode"
cond("Arpeggiator On", [outside(A, 0, 0)])
cond("Arpeggiator User Pattern", [outside(A, 0, 0), eq("Arpeggiator/Pattern", 0)])
for s in range(1, 33):
    # Steps past the pattern's length are shown greyed.
    cond("Arp Step %d Active" % s,
         [outside(A, 0, 0), eq("Arpeggiator/Pattern", 0), inside("Arpeggiator/UserPatternLength", s - 1, 31)])
for n in range(1, 7):
    for k in (1, 2, 3):
        cond("Assign Slot %d Amount %d Active" % (n, k),
             [outside("Assign Slot %d/Source" % n, 0, 0), outside("Assign Slot %d/Destination %d" % (n, k), 0, 0)])
