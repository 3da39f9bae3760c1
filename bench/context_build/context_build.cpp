// Microseconds per build of the application context: the whole start-up cost of the
// configuration (tables, grants with their compiled patterns, icon, scripts), with no I/O.
// The peer figure is a plain copy of an already built context, the least any build could cost.
#include <benchmark/benchmark.h>

#include "context/app_context.h"

namespace {

void BM_build_app_context(benchmark::State& state) {
  const velto::Settings& settings = velto::build_settings();
  for (auto _ : state) {
    velto::Result<velto::AppContext> ctx =
        velto::build_app_context(velto::embedded_web_assets(), settings);
    if (!ctx) state.SkipWithError(ctx.error().text().c_str());
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_build_app_context)->Unit(benchmark::kMicrosecond);

void BM_copy_built_context(benchmark::State& state) {
  velto::Result<velto::AppContext> built = velto::make_app_context(velto::embedded_web_assets());
  if (!built) {
    state.SkipWithError(built.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    velto::AppContext copy = *built;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_copy_built_context)->Unit(benchmark::kMicrosecond);

void BM_serve_offline_page(benchmark::State& state) {
  velto::WebAssets assets = velto::embedded_web_assets();
  for (auto _ : state) {
    auto page = assets.get("/offline.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_serve_offline_page)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
