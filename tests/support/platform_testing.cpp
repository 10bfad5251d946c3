// The counting, failure-injecting side of the POSIX runtime's events.
#include "tests/support/platform_testing.h"

#include <atomic>
#include <mutex>

namespace ifr42 {
namespace {

// Live counts per resource kind. Acquired adds one and Released takes one away, so a balanced test
// returns each counter to where it began. They are atomic, so the runtime may report from any
// thread without the failure mutex.
std::atomic<long> g_local_blocks{0};
std::atomic<long> g_heap_blocks{0};
std::atomic<long> g_file_handles{0};

// kFileHandle, and any value outside the three listed, falls through to the file-handle counter.
std::atomic<long>& CounterOf(platform_events::Resource resource) {
    switch (resource) {
        case platform_events::Resource::kLocalBlock:
            return g_local_blocks;
        case platform_events::Resource::kHeapBlock:
            return g_heap_blocks;
        case platform_events::Resource::kFileHandle:
            break;
    }
    return g_file_handles;
}

struct ArmedFailure {
    bool armed = false;
    platform_events::Call call = platform_events::Call::kLocalAlloc;
    int calls_before = 0;
};
// Guarded, so tests that call the exports from several threads stay clean
// under the thread sanitizer.
std::mutex g_failure_mutex;
ArmedFailure g_failure;

}  // namespace

namespace platform_events {

void Acquired(Resource resource) { ++CounterOf(resource); }
void Released(Resource resource) { --CounterOf(resource); }

// Counts down only calls of the armed kind and disarms when it fires, so one arming fails exactly
// one call. After FailCall(kLocalAlloc, 2), the first two kLocalAlloc calls succeed, the third
// fails and later ones succeed.
bool ShouldFail(Call call) {
    std::lock_guard<std::mutex> lock(g_failure_mutex);
    if (!g_failure.armed || g_failure.call != call) return false;
    if (g_failure.calls_before > 0) {
        --g_failure.calls_before;
        return false;
    }
    g_failure.armed = false;
    return true;
}

}  // namespace platform_events

namespace platform_testing {

LiveResources CountLiveResources() {
    return LiveResources{g_local_blocks.load(), g_heap_blocks.load(), g_file_handles.load()};
}

void FailCall(Call call, int calls_before) {
    std::lock_guard<std::mutex> lock(g_failure_mutex);
    g_failure = ArmedFailure{true, call, calls_before};
}

void ClearFailure() {
    std::lock_guard<std::mutex> lock(g_failure_mutex);
    g_failure = ArmedFailure{};
}

}  // namespace platform_testing
}  // namespace ifr42
