// Configuration costs paid at every start and on every provider switch: resolving the
// directory, reading and rewriting config.json, resolving the active provider, the trust check.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/project_trust.hpp"
#include "config/provider_resolution.hpp"

namespace {

namespace stdfs = std::filesystem;

// A config.json of `providers` entries with models, options and profiles, plus `projects`
// trust entries; returns its directory (set as TAVIK_CONFIG_DIR).
stdfs::path make_config(int providers, int projects) {
  const stdfs::path dir = stdfs::temp_directory_path() / ("tavik-config-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  std::string text = R"({"activeCustomProvider":"p)" + std::to_string(providers - 1) + R"(","customProviders":[)";
  for (int i = 0; i < providers; ++i) {
    if (i) text += ",";
    text +=
        R"({"name":"p)" + std::to_string(i) +
        R"(","format":"riradidud","baseUrl":"http://127.0.0.1:8080","apiKey":"$KEY","model":"m1",)"
        R"("models":[{"id":"m1","contextWindow":200000,"options":{"body":{"t":1}}},"m2",{"id":"m3","limit":{"context":"128000"}}],)"
        R"("modelProfiles":{"Fast":"m2","deep":{"model":"m1","effort":"high"}},)"
        R"("options":{"headers":{"X-Org":"$ORG","Authorization":"x"},"extraBody":{"a":1}},"thinkingEnabled":true})";
  }
  text += R"(],"theme":"dark","projects":{)";
  for (int i = 0; i < projects; ++i) {
    if (i) text += ",";
    text += R"("/work/project)" + std::to_string(i) + R"(":{"hasTrustDialogAccepted":true,"lastCost":1.5})";
  }
  text += "}}";
  std::ofstream(dir / "config.json") << text;
  ::setenv("TAVIK_CONFIG_DIR", dir.c_str(), 1);
  return dir;
}

void BM_ReadConfigDocument(benchmark::State& state) {
  const stdfs::path dir = make_config(static_cast<int>(state.range(0)), 100);
  for (auto _ : state) {
    auto doc = tavik::config::read_config_document(dir);
    benchmark::DoNotOptimize(doc);
  }
  stdfs::remove_all(dir);
}
BENCHMARK(BM_ReadConfigDocument)->Arg(1)->Arg(20);

void BM_RewriteConfigFile(benchmark::State& state) {
  const stdfs::path dir = make_config(static_cast<int>(state.range(0)), 100);
  auto doc = tavik::config::read_config_document(dir);
  for (auto _ : state) {
    auto st = tavik::config::write_config_file(dir, *doc);
    benchmark::DoNotOptimize(st);
  }
  stdfs::remove_all(dir);
}
BENCHMARK(BM_RewriteConfigFile)->Arg(20);

void BM_ResolveCustomProvider(benchmark::State& state) {
  const stdfs::path dir = make_config(static_cast<int>(state.range(0)), 100);
  for (auto _ : state) {
    auto r = tavik::config::resolve_custom_provider(dir, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  stdfs::remove_all(dir);
}
BENCHMARK(BM_ResolveCustomProvider)->Arg(1)->Arg(20);

void BM_IsProjectTrusted(benchmark::State& state) {
  const stdfs::path dir = make_config(1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    bool trusted = tavik::config::is_project_trusted("/work/project7/a/b/c/d/e/f/g/h");
    benchmark::DoNotOptimize(trusted);
  }
  stdfs::remove_all(dir);
}
BENCHMARK(BM_IsProjectTrusted)->Arg(10)->Arg(1000);

void BM_ResolveConfigDir(benchmark::State& state) {
  const stdfs::path home = stdfs::temp_directory_path() / ("tavik-config-bench-home-" + std::to_string(::getpid()));
  stdfs::create_directories(home / ".tavik");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("TAVIK_CONFIG_DIR");
  for (auto _ : state) benchmark::DoNotOptimize(tavik::config::resolve_config_dir());
  ::setenv("HOME", saved.c_str(), 1);
  stdfs::remove_all(home);
}
BENCHMARK(BM_ResolveConfigDir);

}  // namespace
