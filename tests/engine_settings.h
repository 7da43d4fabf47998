// The engine's process-wide settings for a test that checks the vector kernels, put back as
// every other test expects them when the test ends.
#pragma once

#include <ScreenPalette.h>
#include <filter_stats.h>
#include <scale_job.h>
#include <tolvex_engine.h>

#include <hwy/targets.h>

// The vector kernels whatever TOLVEX_REFERENCE says (they are what is tested), threaded from
// the smallest pass on; on destruction every core, the default thread and streaming thresholds, the
// proven filter margin, every target the processor has and the default screen palette again.
struct EngineSettings {
	EngineSettings()
	{
		SetReferenceEngine(false);
		tolvex::SetPixelsPerThread(1);
	}
	~EngineSettings()
	{
		SetReferenceEngine(false);
		SetScalingThreads(0);
		tolvex::SetPixelsPerThread(0);
		tolvex::SetStreamedBytes(0);
		tolvex::SetFilterMarginScale(1.0f);
		hwy::SetSupportedTargetsForTest(0);
		screen_palette::Reset();
	}

	EngineSettings(const EngineSettings&) = delete;
	EngineSettings& operator=(const EngineSettings&) = delete;
};
