// How the scaling engine runs its passes: on how many threads, and on which engine. Neither
// setting changes a single output byte; both exist for speed and for checking that claim.
#ifndef TOLVEX_ENGINE_H
#define TOLVEX_ENGINE_H

// Sets the most threads one pass may use; 0 (or less) means one per core. Until this is
// called the environment variable TOLVEX_THREADS decides, and without it every core is used.
// 1 runs each pass as one sweep over the destination in memory order. Small passes always
// stay on the calling thread.
void SetScalingThreads(int count);

// The most threads that a pass will use now.
int ScalingThreads();

// Forces the plain reference engine (true) or allows the vector engine (false), overriding
// the environment variable TOLVEX_REFERENCE (1 forces the reference). The reference runs on
// the calling thread only.
void SetReferenceEngine(bool forced);

bool ReferenceEngineForced();

#endif
