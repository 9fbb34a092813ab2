// Browsing the public raid maps: 1,000 published maps listed from the record store and decoded, as a
// browse does on the store's worker. Once on the SQLite file, once on a private PostgreSQL server over
// its Unix socket (skipped when none can be started). Target: under 50 ms a listing.
#include "DrumveilCreatorStudio/RaidMaps/KivCloudKitUGCBrowserStoreV1175.hpp"
#include "Tests/Support/PostgresServer.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using Store = KivCloudKitUGCBrowserStoreV1175;
constexpr int kMaps = 1000;

// 1,000 maps of the flagship's size, each published once under its own id.
void publishMaps(plat::RecordStore& db) {
    KivUGCRaidMapRecordV1175 map = KivUGCVaultStorageV1175::flagshipRaidPacks().front();
    for (int i = 0; i < kMaps; ++i) {
        map.id = "bench_map_" + std::to_string(i);
        map.title = "Benchmark Siege " + std::to_string(i);
        db.saveRecord(std::string(KivUGCVaultStorageV1175::recordType), map.id, Store::publicRecordFields(map), i);
    }
}

void listAll(benchmark::State& state, plat::RecordStore& db) {
    size_t listed = 0;
    for (auto _ : state) {
        const auto maps = Store::listPublishedMaps(db);
        listed = maps.size();
        benchmark::DoNotOptimize(maps.data());
    }
    if (listed != kMaps) state.SkipWithError("the listing lost maps");
    state.counters["maps"] = static_cast<double>(listed);
}

void BM_ListPublishedMapsSQLite(benchmark::State& state) {
    static vellamtest::ScratchFolder scratch("vellam_bench_records");
    static const auto db = [] {
        auto store = plat::openSQLiteRecordStore(scratch / "records.sqlite3");
        publishMaps(*store);
        return store;
    }();
    listAll(state, *db);
}

void BM_ListPublishedMapsPostgreSQL(benchmark::State& state) {
    static std::string whyNot;
    static const auto server = vellamtest::PostgresServer::start(whyNot);
    if (!server) {
        state.SkipWithError(("cannot start a private PostgreSQL server: " + whyNot).c_str());
        return;
    }
    static const auto db = [] {
        auto store = plat::openPostgresRecordStore(server->connectionString());
        publishMaps(*store);
        return store;
    }();
    listAll(state, *db);
}

BENCHMARK(BM_ListPublishedMapsSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPublishedMapsPostgreSQL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
