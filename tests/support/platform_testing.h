// Test hooks for the POSIX runtime: what is still allocated or open, and a
// way to make one chosen call fail, so tests can check that every path
// releases what it took. Linked only into test programs.
#pragma once

#include "platform/platform_events.h"

namespace ifr42 {
namespace platform_testing {

using Call = platform_events::Call;

struct LiveResources {
    long local_blocks;
    long heap_blocks;
    long file_handles;
};

LiveResources CountLiveResources();

// Makes the call of kind `call` fail once `calls_before` further calls of
// that kind have succeeded. Only one failure is armed at a time.
void FailCall(Call call, int calls_before);
void ClearFailure();

}  // namespace platform_testing
}  // namespace ifr42
