// The voice engine's whole-path benchmarks (bench_vox_engine.cpp), run by
// bench_vox beside the per-codec ones.
#pragma once

#include <vector>

#include "ratio_reporter.h"

void registerVoxEngineBenchmarks();
std::vector<bench::RatioPair> voxEngineRatioPairs();
std::vector<bench::Figure> voxEngineFigures();
