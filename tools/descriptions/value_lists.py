"""Display texts of the synthesizer's value lists (first document)."""

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note(n):
    return "%s%d" % (NOTE_NAMES[n % 12], n // 12 - 1)


def seq(texts):
    return [(i, t) for i, t in enumerate(texts)]


LISTS = {}


def vl(name, texts):
    LISTS[name] = seq(texts)


vl("Val 0-127", [str(i) for i in range(128)])
vl("Val -64..+63", ["%+d" % (i - 64) if i != 64 else "0" for i in range(128)])
vl("Val Percent", ["%.1f%%" % (i * 100.0 / 127) for i in range(128)])
vl("Val Pan", ["Left %d" % (64 - i) if i < 64 else ("Center" if i == 64 else "Right %d" % (i - 64))
               for i in range(128)])
vl("Val Semitone", ["%+d st" % (i - 64) if i != 64 else "0 st" for i in range(128)])
vl("Val Keyfollow", ["%+d%%" % round((i - 64) * 100 / 32) for i in range(128)])
vl("Val Note", [note(i) for i in range(128)])
vl("Val Tempo", ["%d bpm" % (63 + i) for i in range(128)])
vl("Val Detune", ["%d cent" % round(i * 50 / 127) for i in range(128)])
vl("Val Phase", ["Off"] + ["%d deg" % round(i * 360 / 128) for i in range(1, 128)])
vl("Val Trigger Phase", ["Off"] + ["%d deg" % round((i - 1) * 360 / 127) for i in range(1, 128)])
vl("Val Osc Volume", ["%+d dB" % round((i - 64) * 24 / 64) if i <= 64 else "Sat %d" % (i - 64)
                      for i in range(128)])
vl("Val Cutoff", ["%d Hz" % round(20 * (1000 ** (i / 127.0))) for i in range(128)])
vl("Val Sustain Time", ["Fall %d" % (64 - i) if i < 64 else ("Infinite" if i == 64 else "Rise %d" % (i - 64))
                        for i in range(128)])
vl("Val LFO Rate", ["%.2f Hz" % (0.02 * (1000 ** (i / 127.0))) for i in range(128)])
vl("Val Effect Mix", ["Off"] + ["%d%%" % round(i * 100 / 127) for i in range(1, 128)])
vl("Val Delay Time", ["%d ms" % round(1 + i * 692 / 127) for i in range(128)])
vl("Val EQ Low Frequency", ["%d Hz" % round(32 * (15 ** (i / 127.0))) for i in range(128)])
vl("Val EQ High Frequency", ["%.1f kHz" % (1.8 * (13 ** (i / 127.0))) for i in range(128)])
vl("Val EQ Mid Frequency", ["%d Hz" % round(20 * (1000 ** (i / 127.0))) for i in range(128)])
vl("Val Swing", ["Off"] + ["%.1f%%" % (50 + i * 25.0 / 127) for i in range(1, 128)])
vl("Val Patch Number", ["%03d" % i for i in range(128)])
vl("Val Bank Letter", ["RAM %s" % c for c in "ABCD"] + ["ROM %s" % chr(ord("A") + i) for i in range(26)])
vl("Val Off On", ["Off", "On"])
vl("Val Polarity", ["Negative", "Positive"])
vl("Val Smooth Mode", ["Off", "On", "Auto", "Note"])
vl("Val Bender Scale", ["Linear", "Exponential"])
vl("Val Osc Model", ["Classic", "Swarm", "Wavetable"])
vl("Val Wave Select", ["Sine", "Triangle"] + ["Wave %d" % i for i in range(3, 65)])
vl("Val FM Mode", ["Pos Tri", "Tri", "Wave", "Noise", "In L", "In R"])
vl("Val FM Mode Wavetable", ["FM", "Ring", "Phase", "Pitch"])
vl("Val Sub Shape", ["Square", "Triangle"])
vl("Val Key Mode", ["Poly", "Mono 1", "Mono 2", "Mono 3", "Mono 4", "Hold"])
vl("Val Osc Select", ["Oscillator 1", "Oscillator 2", "Oscillator 3"])
vl("Val Osc3 Mode", ["Off", "Slave", "Saw", "Pulse", "Sine", "Triangle"] + ["Wave %d" % i for i in range(3, 65)])
vl("Val Saturation Type", ["Off", "Light", "Soft", "Middle", "Hard", "Digital", "Shaper", "Rectifier",
                           "Bit Reducer", "Rate Reducer", "Rate+Follow", "Low Pass", "Low+Follow",
                           "High Pass", "High+Follow", "Tube"])
vl("Val Filter Mode", ["Low Pass", "High Pass", "Band Pass", "Band Stop", "Analog 1 Pole", "Analog 2 Pole",
                       "Analog 3 Pole", "Analog 4 Pole"])
vl("Val Filter 2 Mode", ["Low Pass", "High Pass", "Band Pass", "Band Stop"])
vl("Val Filter Routing", ["Serial 4", "Serial 6", "Parallel 4", "Split Mode"])
vl("Val Filter Select", ["Filter 1", "Filter 2", "Both"])
vl("Val Vocoder Mode", ["Off", "Oscillator", "Osc Hold", "Noise", "In L", "In L+R", "In R"])
vl("Val Vocoder Bands", [str(i) for i in range(1, 33)])
vl("Val Input Follower Select", ["Off", "Input L", "Input L+R", "Input R"])
vl("Val LFO Shape", ["Sine", "Triangle", "Sawtooth", "Square", "Sample+Hold", "Sample+Glide"] +
   ["Wave %d" % i for i in range(3, 65)])
vl("Val LFO Mode", ["Poly", "Mono"])
vl("Val LFO Select", ["LFO 1", "LFO 2", "LFO 3"])
vl("Val Clock", ["Off", "1/64", "1/32", "1/16", "1/8", "1/4", "2/4", "3/4", "4/4", "8/4", "16/4",
                 "1/32 T", "1/16 T", "1/8 T", "1/4 T", "1/16 D", "1/8 D", "1/4 D", "3/16"])
vl("Val Chorus Type", ["Off", "Classic", "Vintage", "Hyper", "Air", "Vibrato", "Rotary"])
vl("Val Chorus LFO Shape", ["Sine", "Triangle", "Sawtooth", "Square", "Sample+Hold", "Sample+Glide"])
vl("Val Delay Mode", ["Off", "Simple Delay", "Ping Pong 2:1", "Ping Pong 4:3", "Ping Pong 4:1",
                      "Ping Pong 8:7", "Pattern 1+1", "Pattern 2+1", "Pattern 3+1"])
vl("Val Delay Type", ["Classic", "Tape Clocked", "Tape Free", "Tape Doppler"])
vl("Val Tape Delay Ratio", ["1/4", "2/4", "3/4", "4/4", "4/3", "4/2", "4/1", "1/3", "2/3", "3/2", "3/1",
                            "1/2", "2/1", "1/1", "5/4", "4/5"])
vl("Val Reverb Mode", ["Off", "Reverb", "Feedback 1", "Feedback 2"])
vl("Val Reverb Type", ["Ambience", "Small Room", "Large Room", "Hall"])
vl("Val Phaser Stages", ["Off", "1", "2", "3", "4", "5", "6"])
vl("Val Analog Boost Type", ["Off", "Warm", "Bright", "Punchy"])
vl("Val Distortion Type", ["Off", "Light", "Soft", "Middle", "Hard", "Digital", "Shaper", "Rectifier",
                           "Bit Reducer", "Rate Reducer", "Low Pass", "High Pass", "Tube"])
vl("Val Filter Bank Type", ["Frequency Shifter", "Poly Filter", "Vowel Filter", "Comb Filter"])
vl("Val Filter Bank Filter Type", ["Low Pass", "High Pass", "Band Pass", "Band Stop"])
vl("Val Filter Bank Poles", ["1 Pole", "2 Poles", "3 Poles", "4 Poles", "5 Poles", "6 Poles"])
vl("Val Filter Bank Slope", ["6 dB", "12 dB", "18 dB", "24 dB"])
vl("Val FX Upper Select", ["Chorus", "Delay", "Reverb", "Phaser"])
vl("Val FX Lower Select", ["Distortion", "Filter Bank", "EQ", "Vocoder"])
vl("Val Arp Mode", ["Off", "Up", "Down", "Up+Down", "As Played", "Random", "Chord", "Arp>Matrix"])
vl("Val Arp Pattern", ["User"] + ["Pattern %d" % i for i in range(1, 65)])
vl("Val Arp Octave", ["1 Octave", "2 Octaves", "3 Octaves", "4 Octaves"])
vl("Val Arp Steps", ["%d Steps" % i if i > 1 else "1 Step" for i in range(1, 33)])
vl("Val Assign Slot Select", ["Slot %d" % i for i in range(1, 7)])
vl("Val Unison Mode", ["Off", "Twin", "3 Voices", "4 Voices", "5 Voices", "6 Voices", "7 Voices", "8 Voices"])
vl("Val Input Mode", ["Off", "Dynamic", "Static"])
vl("Val Input Select", ["Left", "L+R", "Right"])
MOD_SOURCES = ["Off", "Pitch Bend", "Channel Pressure", "Mod Wheel", "Breath", "Controller 3", "Foot Pedal",
               "Data Entry", "Balance", "Controller 9", "Expression", "Controller 12", "Controller 13",
               "Controller 14", "Controller 15", "Controller 16", "Hold Pedal", "Portamento Switch",
               "Sostenuto Pedal", "Amp Envelope", "Filter Envelope", "LFO 1", "LFO 2", "LFO 3",
               "Velocity On", "Velocity Off", "Key Follow", "Random"]
vl("Val Mod Source", MOD_SOURCES)
vl("Val Name Category", ["Off", "Acid", "Ambient", "Arpeggiator", "Atomizer", "Bass", "Classic", "Decay",
                         "Digital", "Drums", "EFX", "FM", "Input", "Lead", "Organ", "Pad", "Percussion",
                         "Piano", "Pluck", "String", "Vocoder", "Favourite 1", "Favourite 2"])
vl("Val Name Category Filter", ["All"] + [t for _, t in LISTS["Val Name Category"][1:]])
vl("Val Global Mode", ["Single", "Multi", "Multi Single"])
vl("Val MIDI Channel", ["Omni"] + ["Channel %d" % i for i in range(1, 17)])
vl("Val Cable Number", ["Cable %d" % i for i in range(0, 4)])
vl("Val IO Configuration", ["Standard", "All Device Inputs", "All Inputs + Host Inputs"])
vl("Val Knob Mode", ["Jump", "Snap", "Relative"])
vl("Val Display Contrast", [str(i) for i in range(0, 128)])
vl("Val Panel Destination", ["Internal", "Internal+MIDI", "MIDI"])
vl("Val Input Gain", ["0 dB", "+6 dB", "+12 dB", "+18 dB", "+24 dB"])
vl("Val Global Transpose", ["%+d st" % (i - 64) if i != 64 else "0 st" for i in range(128)])
vl("Val Master Tune", ["%.1f Hz" % (427.0 + i * 26.0 / 127) for i in range(128)])
vl("Val Clock Source", ["Internal", "MIDI", "USB"])
vl("Val Pedal Mode", ["Off", "Sustain", "Sostenuto", "Soft", "Volume", "Expression"])
vl("Val Velocity Curve", ["Linear", "Soft", "Medium", "Hard", "Fixed"])
vl("Val Keyboard Local", ["Off", "On", "Auto"])
vl("Val Led Mode", ["Off", "Low", "Medium", "High"])
vl("Val Screen Saver", ["Off", "1 min", "5 min", "15 min", "30 min"])
vl("Val Arp Global Mode", ["Patch", "Global"])
vl("Val Random Patch", ["Off", "On"])
vl("Val Output Delay", ["%d ms" % i for i in range(0, 32)])
vl("Val Multi Transpose", ["%+d st" % (i - 64) if i != 64 else "0 st" for i in range(128)])
vl("Val Multi Detune", ["%+d cent" % (i - 64) if i != 64 else "0 cent" for i in range(128)])
vl("Val Part Priority", ["Low", "High"])
vl("Val Remote Patch", ["Template %d" % i for i in range(0, 32)])
vl("Val Playing", ["Stopped", "Playing"])
vl("Val Multi Part Enable", ["Disabled", "Enabled"])
vl("Val NXOS Version", ["", ""])
vl("Val Mismatch", ["Match", "Mismatch"])
vl("Val Softknob Value", [str(i) for i in range(128)])
vl("Val Sync Information Event", ["Off", "Clock", "Start", "Stop", "Continue", "Song Position"])

vl("Val Envelope Time", ["%d ms" % round(1 + 60000 * (i / 127.0) ** 4) for i in range(128)])
vl("Val Resonance", ["%.1f" % (i * 10.0 / 127) for i in range(128)])
vl("Val Env Amount", ["%d%%" % round(i * 100 / 127) for i in range(128)])
vl("Val Reverb Time", ["%.1f s" % (0.2 + 15.0 * (i / 127.0) ** 2) for i in range(128)])
vl("Val Portamento", ["Off"] + ["%d ms" % round(5000 * (i / 127.0) ** 3) for i in range(1, 128)])
vl("Val Density", ["%d Saws" % (1 + i * 8 // 128) if i % 16 == 0 else "%d Saws +%d" % (1 + i * 8 // 128, i % 16)
                   for i in range(128)])
vl("Val Wavetable Index", ["Pos %d" % i for i in range(128)])
vl("Val Vocoder Q", ["Q %.1f" % (0.5 + i * 15.5 / 127) for i in range(128)])
vl("Val Unison Detune", ["%d cent" % round(i * 100 / 127) for i in range(128)])
vl("Val Arp Step Length", ["Legato" if i == 127 else "%d%%" % round(i * 100 / 126) for i in range(128)])
vl("Val Arp Step", ["Rest", "Play"])
vl("Val LFO Envelope Mode", ["Free", "Envelope"])
vl("Val Sync", ["Off", "Sync"])
vl("Val Cutoff Link", ["Independent", "Linked"])
vl("Val Hold", ["Off", "Hold"])

# Output routes of the parts and of the surround sends; each output parameter has its own list.
# The third USB pair comes last among the routes a model can reach (the plug-in moves parts off it
# when the USB configuration lacks it); the compact model reaches fewer routes, and its lists keep
# the others past its maximum.
_PAIRS_FULL = ["Out1", "Out2", "Out3", "USB1", "USB2", "USB3"]
_PAIRS_COMPACT = ["Out1", "USB1", "USB2", "USB3", "Out2", "Out3"]


def _routes(pairs):
    return ["%s %s" % (pair, side) for pair in pairs for side in ("L", "L+R", "R")]


OUTPUT_LISTS = {  # parameter base name -> (list base name, full entries, compact entries, full max, compact max)
    "Output Select Control2": ("Val Output Select Control2", _routes(_PAIRS_FULL), _routes(_PAIRS_COMPACT), 17, 11),
    "Output Select Control3": ("Val Output Select Control3", _routes(_PAIRS_FULL), _routes(_PAIRS_COMPACT), 17, 11),
    "Output Control2": ("Val Output Control2", _routes(_PAIRS_FULL) + ["Off"],
                        _routes(_PAIRS_COMPACT[:4]) + ["Off"] + _routes(_PAIRS_COMPACT[4:]), 18, 12),
    "Output Control3": ("Val Output Control3", _routes(_PAIRS_FULL) + ["Off"],
                        _routes(_PAIRS_COMPACT[:4]) + ["Off"] + _routes(_PAIRS_COMPACT[4:]), 18, 12),
}
