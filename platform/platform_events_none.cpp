// The shipped runtime keeps no books of its own: nothing is counted and no
// call is refused on purpose.
#include "platform/platform_events.h"

namespace ifr42 {
namespace platform_events {

void Acquired(Resource) {}
void Released(Resource) {}
bool ShouldFail(Call) { return false; }

}  // namespace platform_events
}  // namespace ifr42
