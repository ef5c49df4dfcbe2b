// What the plug-in costs the host's audio thread, on the real clock with virtual units plugged and
// connected: 1 to 4 instances, each on a unit of its own and played by a host audio thread of its
// own (real-time priority where the system grants it), which calls processEvents (a note on and
// off, a controller, a pitch bend), setParameter (an automated parameter) and processReplacing at
// the pace of the block, from the first call on; once the unit is connected and a second more has
// passed, ORVIX_BENCH_SECONDS (60 by default) of blocks of 128 and of 512 frames are counted.
// Counters: the first call's allocations, locks (try-locks included), system calls (futex calls
// included), spin waits and yields, and those of every call before the counted ones; over the
// counted calls, in all and per 1,000: heap allocations, mutex locks and try-locks, locks that
// found the mutex held, futex calls, spin locks taken and waited for, sched_yield calls, counted
// system calls, on the thread's own code and inside its DeviceIoControl calls (the kernel's share
// on Windows); the median and worst call in microseconds, and the worst as a share of the block;
// DPF's Kars under the same host beside it, and a call that only computes for a fixed time, which
// shows what the machine alone adds to a call. The spin locks count because a holder that the
// scheduler took off its core keeps a spinner spinning, and no lock or futex count sees it.
// Two busy loops of normal priority per core run beside them, as on a machine whose every core is
// taken (ORVIX_BENCH_BUSY=0: none). A host runs its audio thread at real-time priority: so does
// this one where the system grants it, and says so on standard error where it does not.
// ORVIX_BENCH_SLOWEST=N prints the N slowest calls: where their time went (events, parameter,
// audio), what the thread waited for (voluntary switches), was preempted for (involuntary ones),
// the page faults it took, and the locks it took; and the machine's steal time over the run.
#include "bench/PlayingHost.h"
#include "bench/PlugInBenchHost.h"
#include "model/RemoteDevice.h"
#include "plugin/CVSTPlugIn.h"
#include "tests/support/ThreadCostWatch.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr float kRate = 48000.0f;

using benchhost::gTime;
using benchhost::playingHost;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    // A unit for each of up to four instances.
    benchhost::startPlugInProcess(benchhost::ownRoot("audio-thread"), "nx,nx,nx,nx");
}

VstMidiEvent midi(int offset, uint8_t status, uint8_t d1, uint8_t d2) {
    return VstMidiEvent{kVstMidiType,
                        sizeof(VstMidiEvent),
                        offset,
                        0,
                        0,
                        0,
                        {char(status), char(d1), char(d2), 0},
                        0,
                        0,
                        0,
                        0};
}

class BusyLoops {
public:
    BusyLoops() {
        if (const char* busy = std::getenv("ORVIX_BENCH_BUSY"); busy && std::string(busy) == "0") return;
        const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// What one counted call cost, for the slowest calls' report.
struct CallTrace {
    double startS = 0, us = 0, cpuUs = 0, eventsUs = 0, parameterUs = 0, audioUs = 0;
    long waits = 0, preemptions = 0, minorFaults = 0, majorFaults = 0;
    testsupport::ThreadCosts costs;
};

long stealTicks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long v[8] = {};
    stat >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    return v[7];
}

void printSlowest(std::vector<CallTrace> traces, int frames, long steal) {
    const char* env = std::getenv("ORVIX_BENCH_SLOWEST");
    const size_t n = std::min(traces.size(), size_t(env ? std::max(0, std::atoi(env)) : 0));
    if (n == 0) return;
    std::partial_sort(traces.begin(), traces.begin() + long(n), traces.end(),
                      [](const CallTrace& a, const CallTrace& b) { return a.us > b.us; });
    std::fprintf(stderr, "%d frames: steal over the run %ld ticks; slowest calls (us: total = events + parameter + audio; on the CPU):\n",
                 frames, steal);
    for (size_t i = 0; i < n; ++i) {
        const CallTrace& t = traces[i];
        std::fprintf(stderr,
                     "  at %.6f s: %8.0f = %6.0f + %6.0f + %8.0f; cpu %6.0f  waits %ld preempted %ld faults "
                     "%ld/%ld  locks %llu waited %llu "
                     "allocs %llu syscalls %llu  ioctl locks %llu waited %llu syscalls %llu  spins %llu "
                     "waited %llu yields %llu\n",
                     t.startS, t.us, t.eventsUs, t.parameterUs, t.audioUs, t.cpuUs, t.waits, t.preemptions,
                     t.minorFaults, t.majorFaults, (unsigned long long)t.costs.own.locks,
                     (unsigned long long)t.costs.own.lockWaits, (unsigned long long)t.costs.own.allocations,
                     (unsigned long long)t.costs.own.systemCalls,
                     (unsigned long long)t.costs.ioControls.locks,
                     (unsigned long long)t.costs.ioControls.lockWaits,
                     (unsigned long long)t.costs.ioControls.systemCalls,
                     (unsigned long long)(t.costs.own.spinLocks + t.costs.ioControls.spinLocks),
                     (unsigned long long)(t.costs.own.spinWaits + t.costs.ioControls.spinWaits),
                     (unsigned long long)(t.costs.own.yields + t.costs.ioControls.yields));
    }
}

// The counted seconds of steady state (ORVIX_BENCH_SECONDS, 60 by default).
double countedSeconds() {
    const char* env = std::getenv("ORVIX_BENCH_SECONDS");
    const double s = env ? std::atof(env) : 60.0;
    return s > 0 ? s : 60.0;
}

// What one host audio thread measured of one instance.
struct Played {
    testsupport::ThreadCosts first;   // its first call
    testsupport::ThreadCosts startUp; // every call before the counted ones, the first included
    testsupport::ThreadCosts costs;   // the counted calls
    std::vector<double> callUs;
    std::vector<CallTrace> traces;
    bool connected = false;
    bool realtime = false;
};

// Plays blocks of `frames` into `effect` on a host audio thread from its first call on; once `ready`
// says so, a second more of the same blocks, then `countedSeconds` of them counted one by one.
// The first instance's thread keeps the host's one time record.
void playInstance(Played& played, AEffect* effect, int frames, const std::function<bool()>& ready,
                  bool keepsTime) {
    std::vector<std::vector<float>> channels(size_t(std::max(effect->numOutputs, 1)),
                                             std::vector<float>(size_t(frames)));
    std::vector<float*> outputs;
    for (auto& c : channels)
        outputs.push_back(c.data());
    std::vector<VstMidiEvent> notes(4);
    std::vector<uint8_t> storage(sizeof(VstEvents) + notes.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = VstInt32(notes.size());
    VstEvent** slots = events->events; // room for every event beyond the declared two
    for (size_t i = 0; i < notes.size(); ++i)
        slots[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    const int countedBlocks = int(countedSeconds() * kRate / float(frames));
    played.callUs.reserve(size_t(countedBlocks));
    played.traces.reserve(size_t(countedBlocks));

    const std::chrono::nanoseconds period(int64_t(double(frames) * 1e9 / kRate));
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    played.realtime = refused == 0;
    if (refused)
        std::fprintf(stderr,
                     "the host's audio thread runs without real-time priority: SCHED_FIFO refused (%s)\n",
                     std::strerror(refused));
    VstTimeInfo& time = gTime;
    double position = 0;
    auto due = Clock::now();
    // Up to 60 s for the unit to connect and its start-up traffic to leave, then a second of the
    // same blocks before the counting. ORVIX_BENCH_TRACE prints the first fault's stack;
    // ORVIX_BENCH_TRACE=all the first of each share in every call, to find the rare ones.
    const int limit = int(60.0 * kRate / float(frames)) + countedBlocks;
    const char* traceEnv = std::getenv("ORVIX_BENCH_TRACE");
    const bool traceEvery = traceEnv && std::string(traceEnv) == "all";
    const bool traceFirst = traceEnv != nullptr;
    int warmLeft = -1; // not ready yet
    int counted = 0;
    for (int block = 0; block < limit && counted < countedBlocks; ++block) {
        if (warmLeft < 0 && ready()) warmLeft = int(kRate / float(frames));
        const bool watching = warmLeft == 0;
        const uint8_t key = uint8_t(60 + block % 12);
        notes[0] = midi(block % frames, 0x90, key, 100);
        notes[1] = midi(frames - 1, 0x80, key, 0);
        notes[2] = midi(0, 0xB0, 1, uint8_t(block % 128));
        notes[3] = midi(1, 0xE0, 0, uint8_t(block % 128));
        // In time order, as a host hands them over.
        std::stable_sort(notes.begin(), notes.end(), [](const VstMidiEvent& a, const VstMidiEvent& b) {
            return a.deltaFrames < b.deltaFrames;
        });
        if (keepsTime && block == 0) {
            time.sampleRate = kRate;
            time.tempo = 120.0;
            time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
        }
        std::this_thread::sleep_until(due);
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        timespec cpuBefore{}, cpuAfter{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
        const auto start = Clock::now();
        testsupport::watchThisThread(traceEvery || (traceFirst && block == 0) ||
                                     (traceFirst && watching && played.costs.own.allocations + played.costs.own.locks == 0));
        effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0.0f);
        const auto evented = Clock::now();
        if (effect->numParams > 0) effect->setParameter(effect, 0, float(block % 128) / 127.0f);
        const auto parametered = Clock::now();
        effect->processReplacing(effect, nullptr, outputs.data(), frames);
        const testsupport::ThreadCosts callCosts = testsupport::stopWatchingThisThread();
        if (block == 0) played.first = callCosts;
        if (watching) {
            const auto end = Clock::now();
            CallTrace t;
            t.costs = callCosts;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
            getrusage(RUSAGE_THREAD, &after);
            t.cpuUs = double(cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e6 + double(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e3;
            using Us = std::chrono::duration<double, std::micro>;
            t.us = Us(end - start).count();
            t.startS = std::chrono::duration<double>(start.time_since_epoch()).count(); // CLOCK_MONOTONIC
            t.eventsUs = Us(evented - start).count();
            t.parameterUs = Us(parametered - evented).count();
            t.audioUs = Us(end - parametered).count();
            t.waits = after.ru_nvcsw - before.ru_nvcsw;
            t.preemptions = after.ru_nivcsw - before.ru_nivcsw;
            t.minorFaults = after.ru_minflt - before.ru_minflt;
            t.majorFaults = after.ru_majflt - before.ru_majflt;
            played.costs += t.costs;
            played.callUs.push_back(t.us);
            played.traces.push_back(t);
            ++counted;
        } else {
            played.startUp += callCosts;
            if (warmLeft > 0) --warmLeft;
        }
        position += frames;
        if (keepsTime) {
            time.samplePos = position;
            time.ppqPos = position / kRate * 2.0;
        }
        due += period;
        if (Clock::now() > due + 10 * period) due = Clock::now(); // a stall is not caught up in a burst
    }
    played.connected = counted >= countedBlocks;
}

// Plays every instance of `effects` on a host audio thread of its own at once, and sets the
// state's counters: over the counted calls of all of them, per 1,000 calls and in all; the first
// calls' and the start-up's (every call before the counted ones) in all.
void playBlocks(benchmark::State& state, const std::vector<AEffect*>& effects, int frames,
                const std::vector<std::function<bool()>>& ready) {
    const long stealBefore = stealTicks();
    std::vector<Played> played(effects.size());
    {
        BusyLoops busy;
        std::vector<std::thread> audio;
        for (size_t i = 0; i < effects.size(); ++i)
            audio.emplace_back([&, i] { playInstance(played[i], effects[i], frames, ready[i], i == 0); });
        for (auto& t : audio)
            t.join();
    }
    for (auto _ : state) {
    }
    testsupport::ThreadCosts costs, first, startUp;
    std::vector<double> callUs;
    std::vector<CallTrace> traces;
    bool connected = true, realtime = true;
    for (const Played& p : played) {
        costs += p.costs;
        first += p.first;
        startUp += p.startUp;
        callUs.insert(callUs.end(), p.callUs.begin(), p.callUs.end());
        traces.insert(traces.end(), p.traces.begin(), p.traces.end());
        connected = connected && p.connected;
        realtime = realtime && p.realtime;
    }
    state.counters["connected"] = connected;
    state.counters["realtime"] = realtime;
    printSlowest(traces, frames, stealTicks() - stealBefore);
    long faults = 0, preemptions = 0, waits = 0;
    for (const CallTrace& t : traces) {
        faults += t.minorFaults + t.majorFaults;
        preemptions += t.preemptions;
        waits += t.waits;
    }
    auto all = [](const testsupport::ThreadCosts& c, auto field) { return double(c.own.*field + c.ioControls.*field); };
    using Counts = testsupport::ThreadCosts::Counts;
    state.counters["first_allocs"] = all(first, &Counts::allocations);
    state.counters["first_locks"] = all(first, &Counts::locks) + all(first, &Counts::tryLocks);
    state.counters["first_syscalls"] = all(first, &Counts::systemCalls) + all(first, &Counts::futexCalls);
    state.counters["first_spin_waits"] = all(first, &Counts::spinWaits);
    state.counters["first_yields"] = all(first, &Counts::yields);
    state.counters["startup_allocs"] = all(startUp, &Counts::allocations);
    state.counters["startup_locks"] = all(startUp, &Counts::locks);
    state.counters["startup_futex"] = all(startUp, &Counts::futexCalls);
    state.counters["startup_spin_locks"] = all(startUp, &Counts::spinLocks);
    state.counters["startup_spin_waits"] = all(startUp, &Counts::spinWaits);
    state.counters["startup_yields"] = all(startUp, &Counts::yields);
    state.counters["calls"] = double(callUs.size());
    if (!callUs.empty()) {
        const double per = 1000.0 / double(callUs.size());
        state.counters["allocs_total"] = all(costs, &Counts::allocations);
        state.counters["locks_total"] = all(costs, &Counts::locks);
        state.counters["trylocks_total"] = all(costs, &Counts::tryLocks);
        state.counters["futex_total"] = all(costs, &Counts::futexCalls);
        state.counters["spin_locks_total"] = all(costs, &Counts::spinLocks);
        state.counters["spin_waits_total"] = all(costs, &Counts::spinWaits);
        state.counters["yields_total"] = all(costs, &Counts::yields);
        state.counters["allocs"] = double(costs.own.allocations) * per;
        state.counters["locks"] = double(costs.own.locks) * per;
        state.counters["lock_waits"] = double(costs.own.lockWaits) * per;
        state.counters["syscalls"] = double(costs.own.systemCalls) * per;
        state.counters["page_faults"] = double(faults) * per;
        state.counters["switches"] = double(preemptions + waits) * per;
        state.counters["ioctl_allocs"] = double(costs.ioControls.allocations) * per;
        state.counters["ioctl_locks"] = double(costs.ioControls.locks) * per;
        state.counters["ioctl_lock_waits"] = double(costs.ioControls.lockWaits) * per;
        state.counters["ioctl_syscalls"] = double(costs.ioControls.systemCalls) * per;
        std::sort(callUs.begin(), callUs.end());
        state.counters["median_us"] = callUs[callUs.size() / 2];
        state.counters["worst_us"] = callUs.back();
        state.counters["worst_block_%"] = callUs.back() / (double(frames) * 1e6 / kRate) * 100.0;
    }
}

// Opens, starts, stops and closes a plug-in on a thread of the host's other than its audio thread.
void onHostThread(AEffect* effect, int frames, bool open) {
    std::thread([&] {
        if (open) {
            effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, kRate);
            effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        } else {
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        }
    }).join();
}

// Instances (the first argument's count, each on a unit of its own) played at once, each on a host
// audio thread of its own, at the second argument's block size.
void audioThread(benchmark::State& state) {
    setUp();
    const int instances = int(state.range(0));
    const int frames = int(state.range(1));
    std::vector<AEffect*> effects;
    std::vector<std::function<bool()>> ready;
    for (int i = 0; i < instances; ++i) {
        AEffect* effect = nullptr;
        std::thread([&] { effect = createPlugIn(playingHost, 0); }).join();
        onHostThread(effect, frames, true);
        CRemoteDevice* model = benchhost::modelOf(effect);
        effects.push_back(effect);
        ready.push_back([model] { return model->isCommunicating(); });
    }
    playBlocks(state, effects, frames, ready);
    for (AEffect* effect : effects)
        onHostThread(effect, frames, false);
}

// DPF's Kars, a synthesizer that allocates and locks nothing on its audio thread, under the same
// host and load, as the reference (skipped where dpf-plugins-vst is not installed).
void karsAudioThread(benchmark::State& state) {
    const int frames = int(state.range(0));
    void* library = dlopen("/usr/lib/vst/Kars-vst.so", RTLD_NOW | RTLD_LOCAL);
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = library ? reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain")) : nullptr;
    if (library && !entry) entry = reinterpret_cast<Entry>(dlsym(library, "main")); // the older entry
    AEffect* effect = entry ? entry(playingHost) : nullptr;
    if (!effect) {
        for (auto _ : state) {
        }
        state.SkipWithError("Kars not loaded (/usr/lib/vst/Kars-vst.so)");
        return;
    }
    onHostThread(effect, frames, true);
    playBlocks(state, {effect}, frames, {[] { return true; }});
    onHostThread(effect, frames, false);
}

// The machine's share: a plug-in whose every call computes for about as long as this one's median
// at 128 frames and touches nothing else, under the same host and load. Its worst call is what
// scheduling, interrupts and the hypervisor add to a call that waits for nothing (a virtual
// machine's vCPU stopped by its host still counts as the thread's CPU time, with no switch).
void fixedWork(AEffect*, float**, float** outputs, VstInt32 frames) {
    float x = 0.5f;
    for (VstInt32 i = 0; i < frames; ++i) {
        for (int k = 0; k < 112; ++k) {
            x = x * 0.999f + 0.0005f;
            asm volatile("" : "+x"(x)); // computed here, every step, not folded
        }
        outputs[0][i] = x;
    }
}

VstIntPtr fixedDispatcher(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}

void fixedWorkAudioThread(benchmark::State& state) {
    AEffect effect{};
    effect.magic = kEffectMagic;
    effect.dispatcher = fixedDispatcher;
    effect.numOutputs = 1;
    effect.processReplacing = fixedWork;
    playBlocks(state, {&effect}, int(state.range(0)), {[] { return true; }});
}

} // namespace

BENCHMARK(audioThread)->ArgNames({"instances", "frames"})->ArgsProduct({{1, 2, 3, 4}, {128, 512}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(karsAudioThread)->Arg(128)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(fixedWorkAudioThread)->Arg(128)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchhost::endProcess();
}
