#pragma once

namespace vadm::platform {

// Sets the allocator up so that memory the program frees can go back to the system. Call it
// first in `main`, before any other thread exists. Settings the user gave the allocator
// through its environment variables stay as they are.
void tune_allocator();

}  // namespace vadm::platform
