// The sample-rate converter on the device object's drift job beside speexdsp (quality 0 and 3) and
// libsamplerate (SINC_FASTEST), in one run: 44.1 kHz stereo, output/input 1.0001, 128-frame blocks,
// 0.5-amplitude sines. Speed per channel-sample; THD+N of each at 1 kHz and 10 kHz as counters
// (a fitted sine removed, what is left against it). The converter works on separate channel
// buffers, as the device object feeds it; the libraries on interleaved frames, their own layout.
// The run ends with the converter's speed as a multiple of speexdsp quality 0's (target 1.5).
#include "device/CSampleRateConverter.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kInputRate = 44100.0;
constexpr double kOutPerIn = 1.0001;
constexpr int kBlock = 128;
constexpr int kChannels = 2;
constexpr int kOutCapacity = 2 * kBlock;
constexpr double kAmplitude = 0.5;
const double kPi = std::acos(-1.0);

// One block of input in both layouts.
struct Block {
    std::vector<float> interleaved = std::vector<float>(kBlock * kChannels);
    std::vector<float> planar[kChannels] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
};

// Consecutive blocks of a sine per channel, phase-continuous.
std::vector<Block> sineBlocks(int count, double leftHz, double rightHz) {
    std::vector<Block> blocks(static_cast<size_t>(count));
    const double hz[kChannels] = {leftHz, rightHz};
    for (int b = 0; b < count; ++b)
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < kChannels; ++c) {
                const double n = static_cast<double>(b) * kBlock + i;
                const auto v = static_cast<float>(kAmplitude * std::sin(2 * kPi * hz[c] * n / kInputRate));
                blocks[static_cast<size_t>(b)].interleaved[static_cast<size_t>(i * kChannels + c)] = v;
                blocks[static_cast<size_t>(b)].planar[c][static_cast<size_t>(i)] = v;
            }
    return blocks;
}

class Job {
public:
    virtual ~Job() = default;
    // Takes one input block; returns the output frames it gave.
    virtual int run(const Block& in) = 0;
    // Sample i of the first channel of the last output.
    virtual float first(int i) const = 0;
};

class ConverterJob : public Job {
public:
    ConverterJob() {
        for (auto& c : converters_) {
            c = std::make_unique<CSampleRateConverter>();
            c->setInterpolate(true);
            c->setDelay(512);
            c->resync();
            c->setRatio(1.0 / kOutPerIn);
        }
    }
    int run(const Block& in) override {
        owed_ += kBlock * kOutPerIn;
        const int n = static_cast<int>(owed_);
        owed_ -= n;
        for (int c = 0; c < kChannels; ++c) {
            converters_[c]->writeFloat(in.planar[c].data(), kBlock);
            converters_[c]->readFloat(out_[c], n);
        }
        return n;
    }
    float first(int i) const override { return out_[0][i]; }

private:
    std::unique_ptr<CSampleRateConverter> converters_[kChannels];
    float out_[kChannels][kOutCapacity];
    double owed_ = 0;
};

class SpeexJob : public Job {
public:
    explicit SpeexJob(int quality) {
        int error = 0;
        // in/out = 10000/10001: the same 1.0001 as the others.
        state_ = speex_resampler_init_frac(kChannels, 10000, 10001, 44100, 44104, quality, &error);
    }
    ~SpeexJob() override { speex_resampler_destroy(state_); }
    int run(const Block& in) override {
        spx_uint32_t inFrames = kBlock, outFrames = kOutCapacity;
        speex_resampler_process_interleaved_float(state_, in.interleaved.data(), &inFrames, out_, &outFrames);
        return static_cast<int>(outFrames);
    }
    float first(int i) const override { return out_[i * kChannels]; }

private:
    SpeexResamplerState* state_;
    float out_[kOutCapacity * kChannels];
};

class SampleRateJob : public Job {
public:
    SampleRateJob() {
        int error = 0;
        state_ = src_new(SRC_SINC_FASTEST, kChannels, &error);
    }
    ~SampleRateJob() override { src_delete(state_); }
    int run(const Block& in) override {
        SRC_DATA d{};
        d.data_in = in.interleaved.data();
        d.input_frames = kBlock;
        d.data_out = out_;
        d.output_frames = kOutCapacity;
        d.src_ratio = kOutPerIn;
        src_process(state_, &d);
        return static_cast<int>(d.output_frames_gen);
    }
    float first(int i) const override { return out_[i * kChannels]; }

private:
    SRC_STATE* state_;
    float out_[kOutCapacity * kChannels];
};

// THD+N in dB: 3 s of a sine through the job; over the last 2 s of output a sine of the expected
// frequency (amplitude, phase and offset free) is fitted and removed; what is left against it.
double thdPlusN(Job& job, double hz) {
    const int blocks = static_cast<int>(3 * kInputRate / kBlock);
    const auto input = sineBlocks(blocks, hz, hz);
    std::vector<double> y;
    for (const Block& b : input) {
        const int n = job.run(b);
        for (int i = 0; i < n; ++i)
            y.push_back(job.first(i));
    }
    const size_t skip = static_cast<size_t>(kInputRate * kOutPerIn);
    const double w = 2 * kPi * hz / (kInputRate * kOutPerIn);
    // Normal equations of y ~ a sin + b cos + c.
    double m[3][4] = {};
    for (size_t k = skip; k < y.size(); ++k) {
        const double basis[3] = {std::sin(w * static_cast<double>(k)), std::cos(w * static_cast<double>(k)),
                                 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * y[k];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    double x[3];
    for (int r = 2; r >= 0; --r) {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    double signal = 0, rest = 0;
    for (size_t k = skip; k < y.size(); ++k) {
        const double t = w * static_cast<double>(k);
        const double fit = x[0] * std::sin(t) + x[1] * std::cos(t);
        signal += fit * fit;
        const double e = y[k] - fit - x[2];
        rest += e * e;
    }
    return 10 * std::log10(rest / signal);
}

template <class MakeJob> void driftJob(benchmark::State& state, MakeJob make) {
    {
        auto a = make(), b = make();
        state.counters["THD+N 1k dB"] = thdPlusN(*a, 1000.0);
        state.counters["THD+N 10k dB"] = thdPlusN(*b, 10000.0);
    }
    auto job = make();
    const auto blocks = sineBlocks(64, 1000.0, 10000.0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(job->run(blocks[i]));
        benchmark::ClobberMemory();
        i = (i + 1) % blocks.size();
    }
    const auto samples = static_cast<double>(state.iterations()) * kBlock * kChannels;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["per channel-sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const std::string kConverter = "driftJob/CSampleRateConverter";
const std::string kSpeex0 = "driftJob/speexdsp_q0";

BENCHMARK_CAPTURE(driftJob, CSampleRateConverter, [] { return std::make_unique<ConverterJob>(); });
BENCHMARK_CAPTURE(driftJob, speexdsp_q0, [] { return std::make_unique<SpeexJob>(0); });
BENCHMARK_CAPTURE(driftJob, speexdsp_q3, [] { return std::make_unique<SpeexJob>(3); });
BENCHMARK_CAPTURE(driftJob, libsamplerate_SINC_FASTEST, [] { return std::make_unique<SampleRateJob>(); });

// Keeps each benchmark's speed for the comparison printed at the end.
class SpeedCollector : public benchmark::ConsoleReporter {
public:
    SpeedCollector() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                speeds[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> speeds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SpeedCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.speeds.find(kConverter), speex = reporter.speeds.find(kSpeex0);
    if (ours != reporter.speeds.end() && speex != reporter.speeds.end())
        std::printf("CSampleRateConverter: %.2f x speexdsp quality 0's speed (target 1.5)\n",
                    ours->second / speex->second);
    benchmark::Shutdown();
    return 0;
}
