# The warnings of our own code, on one interface target that each of our targets links
# privately; libraries and generated code outside our folders keep their own flags.
add_library(vadm_warnings INTERFACE)
target_compile_options(vadm_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
    # GCC 12 pairs the std::aligned_alloc inside the operator new of Asio's coroutine frames
    # (its per-thread recycling allocator) with the frame's own sized operator delete and
    # calls them mismatched; that operator delete keeps the block for the thread's next frame
    # or frees it with std::free, so every block goes back the way it came.
    -Wno-mismatched-new-delete)

# Off by default so that a newer compiler's new warning does not stop a build from source;
# CI's main build turns it on, the sanitizer builds leave it off.
option(VADM_WARNINGS_AS_ERRORS "Treat warnings in our code as errors" OFF)
if(VADM_WARNINGS_AS_ERRORS)
    target_compile_options(vadm_warnings INTERFACE -Werror)
endif()
