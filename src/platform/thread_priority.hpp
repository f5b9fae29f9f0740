#pragma once

namespace vadm::platform {

// Lowers the calling thread's scheduling priority by `steps` levels of niceness, up to the
// lowest there is; never raises it. A thread the system does not let lower keeps its
// priority: this only decides who waits when every processor is busy.
void lower_this_thread_priority(int steps);

}  // namespace vadm::platform
