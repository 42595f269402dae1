// The page store next to std::unordered_map<std::string, std::string> with the
// keys the connection really uses: decimal message ids "0".."65535" holding
// 8-byte record addresses. Every case runs the whole key set once per
// iteration; after the run, main prints store time / unordered_map time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RatioReporter.h"
#include "support/HashPageStore.h"

namespace {

// Each operation has a pair of benchmarks, BM_Store and BM_Map with the same ending, that do the
// same steps on the same keys. Keys and MixedSteps are built once and shared by all of them, while
// the containers are filled anew wherever a pass changes them. Filling and teardown are kept out
// of the measured time, except in the Put pair, where filling is the thing measured. main finds
// the two halves of a pair by their names and divides their times.
constexpr int kKeyCount = 65536;
constexpr int kValueBytes = 8;

// Built on the first call and never changed afterwards, so the c_str() pointers handed to the
// store stay valid. The benchmarks call this before their loops, which keeps the number formatting
// out of the measured time.
const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        k.reserve(kKeyCount);
        for (int id = 0; id < kKeyCount; ++id) k.push_back(std::to_string(id));
        return k;
    }();
    return keys;
}

std::string ValueFor(int id) {
    // Addresses lie 64 bytes apart, so id 3 gives 0x00007F00000000C0. The string holds the eight
    // raw bytes in the machine's own order, zero bytes included, and has to be built with an
    // explicit length.
    const uint64_t address = 0x00007F0000000000ull + static_cast<uint64_t>(id) * 64u;
    return std::string(reinterpret_cast<const char*>(&address), kValueBytes);
}

// Mixed workload: what the receive thread does with pending messages. Half the
// ids are pending at the start; each step gets, stores or removes a random id.
struct MixedStep {
    int id;
    int kind;  // 0 get, 1 put, 2 remove
};

// The fixed seed gives the store and the map the same sequence. Ids may repeat, so a put can meet
// a key already present and a remove one already gone.
const std::vector<MixedStep>& MixedSteps() {
    static const std::vector<MixedStep> steps = [] {
        std::mt19937 rng(7u);
        std::vector<MixedStep> s(kKeyCount);
        for (MixedStep& step : s) {
            const unsigned pick = rng() % 4;
            step.id = static_cast<int>(rng() % kKeyCount);
            // Picks 0 and 1 become a get, 2 a put and 3 a remove: half the steps read, and a
            // quarter each store and remove.
            step.kind = pick < 2 ? 0 : static_cast<int>(pick) - 1;
        }
        return s;
    }();
    return steps;
}

void FillStore(nuvix::HashPageStore& store, int step) {
    const auto& keys = Keys();
    // The temporary string from ValueFor lives until the end of the full expression, so its data()
    // is valid throughout the Put call. A step of 2 stores the even ids, 32768 of them.
    for (int id = 0; id < kKeyCount; id += step) store.Put(keys[static_cast<size_t>(id)].c_str(), ValueFor(id).data(), kValueBytes);
}

void FillMap(std::unordered_map<std::string, std::string>& map, int step) {
    const auto& keys = Keys();
    for (int id = 0; id < kKeyCount; id += step) map[keys[static_cast<size_t>(id)]] = ValueFor(id);
}

void BM_StorePut(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        // A new store per pass makes every Put an insertion of a new key. Its construction and
        // growth count in the time, as they do for the map, which gets no reserve call either.
        auto store = std::make_unique<nuvix::HashPageStore>();
        for (int id = 0; id < kKeyCount; ++id) {
            const uint64_t value = static_cast<uint64_t>(id);
            benchmark::DoNotOptimize(store->Put(keys[static_cast<size_t>(id)].c_str(), &value, kValueBytes));
        }
        // Teardown is not part of a put, so the clock stops for it. It has to run again before the
        // pass ends, as the library stops it itself after the last one.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_MapPut(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        auto map = std::make_unique<std::unordered_map<std::string, std::string>>();
        for (int id = 0; id < kKeyCount; ++id) {
            const uint64_t value = static_cast<uint64_t>(id);
            (*map)[keys[static_cast<size_t>(id)]].assign(reinterpret_cast<const char*>(&value), kValueBytes);
        }
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_StoreGet(benchmark::State& state) {
    const auto& keys = Keys();
    nuvix::HashPageStore store;
    // Lookups leave the contents alone, so one fill before the loop serves all passes, and every
    // key asked for is present.
    FillStore(store, 1);
    char buffer[kValueBytes];
    for (auto _ : state) {
        for (int id = 0; id < kKeyCount; ++id) {
            benchmark::DoNotOptimize(store.Get(keys[static_cast<size_t>(id)].c_str(), buffer, kValueBytes));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_MapGet(benchmark::State& state) {
    const auto& keys = Keys();
    std::unordered_map<std::string, std::string> map;
    FillMap(map, 1);
    char buffer[kValueBytes];
    for (auto _ : state) {
        for (int id = 0; id < kKeyCount; ++id) {
            // Looked up by a C text, as the store is, and copied out.
            const auto it = map.find(keys[static_cast<size_t>(id)].c_str());
            if (it != map.end()) it->second.copy(buffer, kValueBytes);
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_StoreRemove(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<nuvix::HashPageStore>();
        // A pass empties the store, so the next one needs a full store again; the refill runs with
        // the clock stopped.
        FillStore(*store, 1);
        state.ResumeTiming();
        for (int id = 0; id < kKeyCount; ++id) benchmark::DoNotOptimize(store->Remove(keys[static_cast<size_t>(id)].c_str(), nullptr));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_MapRemove(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<std::unordered_map<std::string, std::string>>();
        FillMap(*map, 1);
        state.ResumeTiming();
        for (int id = 0; id < kKeyCount; ++id) benchmark::DoNotOptimize(map->erase(keys[static_cast<size_t>(id)].c_str()));
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_StoreMixed(benchmark::State& state) {
    const auto& keys = Keys();
    const auto& steps = MixedSteps();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<nuvix::HashPageStore>();
        // The steps change which ids are present. Starting again from the even ids gives every
        // pass the same hits and misses.
        FillStore(*store, 2);
        state.ResumeTiming();
        char buffer[kValueBytes];
        for (const MixedStep& step : steps) {
            const char* key = keys[static_cast<size_t>(step.id)].c_str();
            const uint64_t value = static_cast<uint64_t>(step.id);
            if (step.kind == 0) benchmark::DoNotOptimize(store->Get(key, buffer, kValueBytes));
            else if (step.kind == 1) benchmark::DoNotOptimize(store->Put(key, &value, kValueBytes));
            else benchmark::DoNotOptimize(store->Remove(key, nullptr));
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(steps.size()));
}

void BM_MapMixed(benchmark::State& state) {
    const auto& keys = Keys();
    const auto& steps = MixedSteps();
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<std::unordered_map<std::string, std::string>>();
        FillMap(*map, 2);
        state.ResumeTiming();
        char buffer[kValueBytes];
        for (const MixedStep& step : steps) {
            const char* key = keys[static_cast<size_t>(step.id)].c_str();
            const uint64_t value = static_cast<uint64_t>(step.id);
            if (step.kind == 0) {
                const auto it = map->find(key);
                // A miss leaves the buffer as it was, and the step then costs the lookup alone.
                if (it != map->end()) it->second.copy(buffer, kValueBytes);
                benchmark::DoNotOptimize(buffer);
            } else if (step.kind == 1) {
                (*map)[key].assign(reinterpret_cast<const char*>(&value), kValueBytes);
            } else {
                benchmark::DoNotOptimize(map->erase(key));
            }
        }
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    // There are as many steps as keys, so the item rates of the mixed runs can be set beside those
    // of the other cases.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(steps.size()));
}

// Both halves of a pair need the same unit, since main divides one time by the other.
BENCHMARK(BM_StorePut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapPut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreRemove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapRemove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapMixed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;

    std::printf("\nHashPageStore time / std::unordered_map time (65536 decimal ids, 8-byte values):\n");
    for (const char* operation : {"Put", "Get", "Remove", "Mixed"}) {
        const auto store = reporter.Times().find(std::string("BM_Store") + operation);
        const auto map = reporter.Times().find(std::string("BM_Map") + operation);
        // A pair is printed if both halves ran, which a filter on the command line may prevent;
        // the test for a positive map time keeps the division defined.
        if (store == reporter.Times().end() || map == reporter.Times().end() || map->second <= 0) continue;
        // Below 1 the store is the faster one: 300 against 600 microseconds prints 0.50.
        std::printf("  %-7s %6.2f\n", operation, store->second / map->second);
    }
    return 0;
}
