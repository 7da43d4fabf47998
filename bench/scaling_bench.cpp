// Times the engine (reference, vector on one thread and on all) against OpenCV, pixman and the
// memory floor on the same workloads, and prints one table of medians and ratios.
#include "zoom_rule.h"

#include <Bitmap.h>
#include <filter_stats.h>
#include <resize_edges.h>
#include <tolvex_engine.h>
#include <tolvex_resizer.h>

#include <benchmark/benchmark.h>
#include <hwy/targets.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Kind { Reduce, Enlarge };

struct Workload {
	const char* name;
	Kind kind;
	int sourceWidth, sourceHeight;
	BRect destination;  // bounds, as the engine gets them
	bool palette;
};

BRect Sized(int width, int height)
{
	return BRect(0.0f, 0.0f, float(width - 1), float(height - 1));
}

// The viewer's step on a 6000 x 4000 source: one key press in, one out, from factor 1.
BRect ViewerStep(double step)
{
	return ZoomedBounds(Sized(6000, 4000), ZoomStep(1.0f, step));
}

const std::vector<Workload>& Workloads()
{
	static const std::vector<Workload> kWorkloads = {
		{"R1", Kind::Reduce, 4000, 3000, Sized(3600, 2700), false},
		{"R2", Kind::Reduce, 4000, 3000, Sized(2000, 1500), false},
		{"R3", Kind::Reduce, 4000, 3000, Sized(400, 300), false},
		{"E1", Kind::Enlarge, 4000, 3000, Sized(4400, 3300), false},
		{"E2", Kind::Enlarge, 1000, 750, Sized(4000, 3000), false},
		{"E3", Kind::Enlarge, 2000, 1500, Sized(2200, 1650), false},
		{"P1", Kind::Enlarge, 2000, 1500, Sized(2200, 1650), true},
		{"Z1.1", Kind::Enlarge, 6000, 4000, ViewerStep(kZoomInStep), false},
		{"Z0.9", Kind::Reduce, 6000, 4000, ViewerStep(kZoomOutStep), false},
	};
	return kWorkloads;
}

int Columns(const BRect& r)
{
	return static_cast<int>(std::ceil(double(r.right - r.left + 1.0f)));
}
int Rows(const BRect& r)
{
	return static_cast<int>(std::ceil(double(r.bottom - r.top + 1.0f)));
}

// Smooth gradients in the left half, noise in the right: photographs have both.
void FillPixels(uint8_t* bytes, int width, int height)
{
	uint32_t state = 12345;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			uint8_t* p = bytes + (size_t(y) * size_t(width) + size_t(x)) * 4;
			for (int k = 0; k < 4; k++) {
				state = state * 1664525u + 1013904223u;
				p[k] = x < width / 2 ? static_cast<uint8_t>((x * (k + 1) + y * (4 - k)) / 16)
									 : static_cast<uint8_t>(state >> 24);
			}
		}
}

// One workload's inputs, made once and shared by every contender.
struct Inputs {
	std::unique_ptr<BBitmap> source;    // what the engine scales (palette or 32-bit)
	std::vector<uint8_t> sourcePixels;  // the 32-bit pixels, for the peers and the floor
	std::unique_ptr<BBitmap> destination;
	int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
};

Inputs& InputsFor(const Workload& w)
{
	static std::map<std::string, Inputs> cache;
	Inputs& in = cache[w.name];
	if (in.source != nullptr)
		return in;
	in.sourceWidth = w.sourceWidth;
	in.sourceHeight = w.sourceHeight;
	in.width = Columns(w.destination);
	in.height = Rows(w.destination);
	in.sourcePixels.resize(size_t(w.sourceWidth) * size_t(w.sourceHeight) * 4);
	FillPixels(in.sourcePixels.data(), w.sourceWidth, w.sourceHeight);
	const BRect bounds = Sized(w.sourceWidth, w.sourceHeight);
	if (w.palette) {
		// Indices spread over the default palette; the peers get the same colours as pixels.
		in.source = std::make_unique<BBitmap>(bounds, B_CMAP8);
		auto* indices = static_cast<uint8_t*>(in.source->Bits());
		for (size_t i = 0; i < size_t(in.source->BitsLength()); i++)
			indices[i] = in.sourcePixels[i * 4];
	} else {
		in.source = std::make_unique<BBitmap>(bounds, B_RGBA32);
		std::memcpy(in.source->Bits(), in.sourcePixels.data(), in.sourcePixels.size());
	}
	in.destination = std::make_unique<BBitmap>(w.destination, B_RGBA32);
	return in;
}

int AllThreads()
{
	return omp_get_num_procs();
}

void Scale(const Workload& w, Inputs& in, tolvex::Edges edges)
{
	if (w.kind == Kind::Reduce)
		tolvex::DecreaseBitmap(in.source.get(), in.destination.get(), edges);
	else
		tolvex::IncreaseBitmap(in.source.get(), in.destination.get(), edges);
}

// Share of channels that the vector kernels' float filter could not settle, per workload.
std::map<std::string, double>& FallbackRates()
{
	static std::map<std::string, double> rates;
	return rates;
}

void Engine(benchmark::State& state, const Workload* w, bool reference, int threads,
	tolvex::Edges edges = tolvex::Edges::kBlank)
{
	Inputs& in = InputsFor(*w);
	SetReferenceEngine(reference);
	SetScalingThreads(threads);
	for (auto _ : state) {
		Scale(*w, in, edges);
		benchmark::DoNotOptimize(in.destination->Bits());
		benchmark::ClobberMemory();
	}
	if (!reference && edges == tolvex::Edges::kBlank) {
		// One more pass, counted (the counters are the engine's, not the benchmark's).
		tolvex::ResetFilterCounts();
		Scale(*w, in, edges);
		const tolvex::FilterCounts counts = tolvex::ReadFilterCounts();
		FallbackRates()[w->name] =
			counts.channels > 0 ? double(counts.recomputed) / double(counts.channels) : double(NAN);
	}
	SetReferenceEngine(false);
	SetScalingThreads(0);
}

// OpenCV's area filter for reductions and its bilinear one for enlargements; exact, its
// bit-exact bilinear (INTER_LINEAR_EXACT), the peer that also promises the same bytes everywhere.
struct OpenCvRun {
	cv::Mat source, destination;
	int interpolation;

	OpenCvRun(const Workload& w, Inputs& in, bool exact)
		: source(in.sourceHeight, in.sourceWidth, CV_8UC4, in.sourcePixels.data()),
		  destination(in.height, in.width, CV_8UC4, in.destination->Bits()),
		  interpolation(exact                    ? cv::INTER_LINEAR_EXACT
						: w.kind == Kind::Reduce ? cv::INTER_AREA
												 : cv::INTER_LINEAR)
	{
	}

	void operator()() { cv::resize(source, destination, destination.size(), 0, 0, interpolation); }
};

void OpenCv(benchmark::State& state, const Workload* w, int threads, bool exact = false)
{
	Inputs& in = InputsFor(*w);
	cv::setNumThreads(threads);
	OpenCvRun run(*w, in, exact);
	for (auto _ : state) {
		run();
		benchmark::DoNotOptimize(run.destination.data);
		benchmark::ClobberMemory();
	}
}

// pixman composites one band of destination rows per thread, each from its own source image.
class PixmanRun {
  public:
	PixmanRun(Inputs& in, int threads) : in_(in), threads_(threads)
	{
		auto* destinationBits = static_cast<uint32_t*>(in.destination->Bits());
		pixman_transform_t transform;
		pixman_transform_init_scale(&transform,
			pixman_double_to_fixed(double(in.sourceWidth) / in.width),
			pixman_double_to_fixed(double(in.sourceHeight) / in.height));
		for (int t = 0; t < threads; t++) {
			pixman_image_t* source =
				pixman_image_create_bits(PIXMAN_a8r8g8b8, in.sourceWidth, in.sourceHeight,
					reinterpret_cast<uint32_t*>(in.sourcePixels.data()), in.sourceWidth * 4);
			pixman_image_set_transform(source, &transform);
			pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
			sources_.push_back(source);
			destinations_.push_back(pixman_image_create_bits(
				PIXMAN_a8r8g8b8, in.width, in.height, destinationBits, in.width * 4));
		}
	}

	~PixmanRun()
	{
		for (pixman_image_t* image : sources_)
			pixman_image_unref(image);
		for (pixman_image_t* image : destinations_)
			pixman_image_unref(image);
	}

	PixmanRun(const PixmanRun&) = delete;
	PixmanRun& operator=(const PixmanRun&) = delete;

	void operator()()
	{
		const int threads = threads_;
#pragma omp parallel for num_threads(threads) schedule(static)
		for (int t = 0; t < threads; t++) {
			const int top = in_.height * t / threads, bottom = in_.height * (t + 1) / threads;
			pixman_image_composite32(PIXMAN_OP_SRC, sources_[size_t(t)], nullptr,
				destinations_[size_t(t)], 0, top, 0, 0, 0, top, in_.width, bottom - top);
		}
	}

  private:
	Inputs& in_;
	int threads_;
	std::vector<pixman_image_t*> sources_, destinations_;
};

void Pixman(benchmark::State& state, const Workload* w, int threads)
{
	PixmanRun run(InputsFor(*w), threads);
	for (auto _ : state) {
		run();
		benchmark::ClobberMemory();
	}
}

// The least any pass must do: read every source byte once and write every destination byte
// once, split into bands of rows the way the engine splits them.
void Floor(benchmark::State& state, const Workload* w, int threads)
{
	Inputs& in = InputsFor(*w);
	const auto* source = reinterpret_cast<const uint64_t*>(in.sourcePixels.data());
	auto* destination = static_cast<uint64_t*>(in.destination->Bits());
	const size_t sourceWords = in.sourcePixels.size() / 8;
	const size_t destinationWords = size_t(in.width) * size_t(in.height) / 2;
	uint64_t folded = 0;
	for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static) reduction(^ : folded)
		for (int t = 0; t < threads; t++) {
			const size_t s0 = sourceWords * size_t(t) / size_t(threads);
			const size_t s1 = sourceWords * size_t(t + 1) / size_t(threads);
			uint64_t sum = 0;
			for (size_t i = s0; i < s1; i++)
				sum += source[i];
			const size_t d0 = destinationWords * size_t(t) / size_t(threads);
			const size_t d1 = destinationWords * size_t(t + 1) / size_t(threads);
			for (size_t i = d0; i < d1; i++)
				destination[i] = sum + i;
			folded ^= sum;
		}
		benchmark::DoNotOptimize(folded);
		benchmark::ClobberMemory();
	}
}

// Keeps the median of every benchmark's repetitions for the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
	std::map<std::string, double> medians;  // name -> milliseconds

	void ReportRuns(const std::vector<Run>& runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run& run : runs)
			if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
				medians[run.run_name.function_name] =
					run.GetAdjustedRealTime();  // in the unit set: ms
	}
};

std::string Key(const Workload& w, const char* contender)
{
	return std::string(w.name) + "/" + contender;
}

void Register()
{
	const int all = AllThreads();
	for (const Workload& w : Workloads()) {
		const auto add = [&](const char* contender, auto function) {
			benchmark::RegisterBenchmark(Key(w, contender).c_str(), function)
				->Unit(benchmark::kMillisecond)
				->UseRealTime()
				->MinTime(0.2)
				->Repetitions(5)
				->ReportAggregatesOnly(true);
		};
		const Workload* p = &w;
		add("reference", [p](benchmark::State& s) { Engine(s, p, true, 1); });
		add("fast1", [p](benchmark::State& s) { Engine(s, p, false, 1); });
		add("fastN", [p, all](benchmark::State& s) { Engine(s, p, false, all); });
		// Samples past the source reading its last column or row: the same work otherwise.
		const auto extend = tolvex::Edges::kExtend;
		add("extend1", [p, extend](benchmark::State& s) { Engine(s, p, false, 1, extend); });
		add("extendN", [p, all, extend](benchmark::State& s) { Engine(s, p, false, all, extend); });
		add("opencv1", [p](benchmark::State& s) { OpenCv(s, p, 1); });
		add("opencvN", [p, all](benchmark::State& s) { OpenCv(s, p, all); });
		if (w.kind == Kind::Enlarge) {
			add("cvexact1", [p](benchmark::State& s) { OpenCv(s, p, 1, true); });
			add("cvexactN", [p, all](benchmark::State& s) { OpenCv(s, p, all, true); });
			add("pixman1", [p](benchmark::State& s) { Pixman(s, p, 1); });
			add("pixmanN", [p, all](benchmark::State& s) { Pixman(s, p, all); });
		}
		add("floor1", [p](benchmark::State& s) { Floor(s, p, 1); });
		add("floorN", [p, all](benchmark::State& s) { Floor(s, p, all); });
		// The viewer's zoom steps as a two-core machine runs them.
		if (w.name[0] == 'Z')
			add("fast2", [p](benchmark::State& s) { Engine(s, p, false, 2); });
	}
}

// The target the engine's dispatch picks: the best one that the processor runs and that was
// compiled (the lowest bit of both sets).
const char* DispatchedTarget()
{
	const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
	return hwy::TargetName(targets & -targets);
}

void PrintTable(const std::map<std::string, double>& m)
{
	const auto get = [&](const Workload& w, const char* c) {
		const auto it = m.find(Key(w, c));
		return it == m.end() ? double(NAN) : it->second;
	};
	const auto cell = [](double v) {
		char text[16];
		if (std::isnan(v))
			std::snprintf(text, sizeof text, "%8s", "-");
		else
			std::snprintf(text, sizeof text, "%8.2f", v);
		return std::string(text);
	};
	std::printf("\nMedians in ms on %d threads (all) or 1, vector target %s; ratios below 1 mean "
				"the fast engine is faster.\n",
		AllThreads(), DispatchedTarget());
	std::printf("| work | ref 1 | fast 1 | fast all | cv 1 | cv all | pixman 1 | pixman all | "
				"cv exact 1 | cv exact all | floor 1 | floor all | fast/peer 1 | fast/peer all | "
				"fast/cv exact 1 | fast/floor 1 | fast/floor all | ref/fast 1 | fallback |\n"
				"|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
	for (const Workload& w : Workloads()) {
		const double ref = get(w, "reference"), f1 = get(w, "fast1"), fn = get(w, "fastN");
		const double c1 = get(w, "opencv1"), cn = get(w, "opencvN");
		const double p1 = get(w, "pixman1"), pn = get(w, "pixmanN");
		const double e1 = get(w, "cvexact1"), en = get(w, "cvexactN");
		const double l1 = get(w, "floor1"), ln = get(w, "floorN");
		const double peer1 = std::isnan(p1) ? c1 : std::min(c1, p1);
		const double peerN = std::isnan(pn) ? cn : std::min(cn, pn);
		const auto rate = FallbackRates().find(w.name);
		char fallback[24] = "-";
		if (rate != FallbackRates().end())
			std::snprintf(fallback, sizeof fallback, "%.2g", rate->second);
		std::printf(
			"| %s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s |%s | %s |\n",
			w.name, cell(ref).c_str(), cell(f1).c_str(), cell(fn).c_str(), cell(c1).c_str(),
			cell(cn).c_str(), cell(p1).c_str(), cell(pn).c_str(), cell(e1).c_str(),
			cell(en).c_str(), cell(l1).c_str(), cell(ln).c_str(), cell(f1 / peer1).c_str(),
			cell(fn / peerN).c_str(), cell(f1 / e1).c_str(), cell(f1 / l1).c_str(),
			cell(fn / ln).c_str(), cell(ref / f1).c_str(), fallback);
	}
	for (const Workload& w : Workloads())
		if (w.name[0] == 'Z')
			std::printf("%s on 2 threads: %.2f ms\n", w.name, get(w, "fast2"));
	std::printf("\nExtended edges against blank ones (the vector engine):\n"
				"| work | blank 1 | extend 1 | extend/blank 1 | blank all | extend all | "
				"extend/blank all |\n|---|---|---|---|---|---|---|\n");
	for (const Workload& w : Workloads()) {
		const double b1 = get(w, "fast1"), x1 = get(w, "extend1");
		const double bn = get(w, "fastN"), xn = get(w, "extendN");
		std::printf("| %s |%s |%s |%s |%s |%s |%s |\n", w.name, cell(b1).c_str(), cell(x1).c_str(),
			cell(x1 / b1).c_str(), cell(bn).c_str(), cell(xn).c_str(), cell(xn / bn).c_str());
	}
	std::printf("Peers work in 8- to 16-bit fixed point on the 32-bit pixels (for P1 the palette "
				"already expanded); the engine gives the bytes of its exact double-precision "
				"reference. fallback: share of channels the vector kernels recomputed the "
				"reference's way.\n");
}

// Extended edges against blank ones on one thread, the two run alternately, first one then the
// other, so that whatever else the machine does falls on both alike: the fastest and the median
// of `rounds` runs each.
void CompareEdges(int rounds)
{
	SetScalingThreads(1);
	std::printf("Extended against blank edges, one thread, %s, %d runs each, alternating; ms\n"
				"| work | blank fastest | extend fastest | ratio | blank median | extend median "
				"| ratio |\n|---|---|---|---|---|---|---|\n",
		DispatchedTarget(), rounds);
	for (const Workload& w : Workloads()) {
		Inputs& in = InputsFor(w);
		const auto time = [&](tolvex::Edges edges) {
			const auto start = std::chrono::steady_clock::now();
			Scale(w, in, edges);
			return std::chrono::duration<double, std::milli>(
				std::chrono::steady_clock::now() - start)
				.count();
		};
		std::vector<double> blank, extend;
		time(tolvex::Edges::kBlank);
		time(tolvex::Edges::kExtend);
		for (int r = 0; r < rounds; r++) {
			if (r % 2 == 0) {
				blank.push_back(time(tolvex::Edges::kBlank));
				extend.push_back(time(tolvex::Edges::kExtend));
			} else {
				extend.push_back(time(tolvex::Edges::kExtend));
				blank.push_back(time(tolvex::Edges::kBlank));
			}
		}
		std::sort(blank.begin(), blank.end());
		std::sort(extend.begin(), extend.end());
		const double b = blank.front(), x = extend.front();
		const double bm = blank[blank.size() / 2], xm = extend[extend.size() / 2];
		std::printf("| %s | %.2f | %.2f | %.3f | %.2f | %.2f | %.3f |\n", w.name, b, x, x / b, bm,
			xm, xm / bm);
		std::fflush(stdout);
	}
	SetScalingThreads(0);
}

// The engine against OpenCV and pixman on `threads` threads, one run of each in turn per round
// (the order rotating), so that the machine's swings fall on all alike: per workload the
// medians of `rounds` runs and the median over the rounds of the engine's time over the faster
// peer's in that round.
void ComparePeers(int rounds, int threads)
{
	SetScalingThreads(threads);
	cv::setNumThreads(threads);
	std::printf("The engine against the peers on %d thread(s), %s, %d rounds, one run of each a "
				"round; medians in ms\n| work | engine | OpenCV | pixman | engine/peer (median of "
				"rounds) | range |\n|---|---|---|---|---|---|\n",
		threads, DispatchedTarget(), rounds);
	for (const Workload& w : Workloads()) {
		Inputs& in = InputsFor(w);
		OpenCvRun openCv(w, in, false);
		std::unique_ptr<PixmanRun> pixman;
		if (w.kind == Kind::Enlarge)
			pixman = std::make_unique<PixmanRun>(in, threads);
		std::vector<std::function<void()>> runs = {
			[&] { Scale(w, in, tolvex::Edges::kBlank); }, [&] { openCv(); }};
		if (pixman != nullptr)
			runs.emplace_back([&] { (*pixman)(); });
		std::vector<std::vector<double>> times(runs.size());
		for (const auto& run : runs)
			run();  // warm
		for (int r = 0; r < rounds; r++)
			for (size_t k = 0; k < runs.size(); k++) {
				const size_t i = (size_t(r) + k) % runs.size();
				const auto start = std::chrono::steady_clock::now();
				runs[i]();
				times[i].push_back(std::chrono::duration<double, std::milli>(
					std::chrono::steady_clock::now() - start)
									   .count());
			}
		std::vector<double> ratios;
		for (int r = 0; r < rounds; r++) {
			double peer = times[1][size_t(r)];
			if (times.size() > 2)
				peer = std::min(peer, times[2][size_t(r)]);
			ratios.push_back(times[0][size_t(r)] / peer);
		}
		const auto median = [](std::vector<double> v) {
			std::sort(v.begin(), v.end());
			return v[v.size() / 2];
		};
		char pixmanCell[16] = "-";
		if (times.size() > 2)
			std::snprintf(pixmanCell, sizeof pixmanCell, "%.2f", median(times[2]));
		std::sort(ratios.begin(), ratios.end());
		std::printf("| %s | %.2f | %.2f | %s | %.2f | %.2f-%.2f |\n", w.name, median(times[0]),
			median(times[1]), pixmanCell, median(ratios), ratios.front(), ratios.back());
		std::fflush(stdout);
	}
	SetScalingThreads(0);
}

}  // namespace

// --edges-ab [ROUNDS] runs CompareEdges alone instead of the benchmarks; --peers-ab [ROUNDS
// [THREADS]] runs ComparePeers (THREADS 0 or none: every core).
int main(int argc, char** argv)
{
	if (argc >= 2 && std::strcmp(argv[1], "--edges-ab") == 0) {
		CompareEdges(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 21);
		return 0;
	}
	if (argc >= 2 && std::strcmp(argv[1], "--peers-ab") == 0) {
		const int threads = argc >= 4 ? std::atoi(argv[3]) : 0;
		ComparePeers(
			argc >= 3 ? std::max(1, std::atoi(argv[2])) : 21, threads > 0 ? threads : AllThreads());
		return 0;
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	Register();
	TableReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	PrintTable(reporter.medians);
	benchmark::Shutdown();
	return 0;
}
