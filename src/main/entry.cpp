#include <cstdio>

#include "main/program.hpp"
#include "main/shell_threads.hpp"
#include "platform/allocator.hpp"

int main(int argc, char** argv) {
    vadm::platform::tune_allocator();
    std::unique_ptr<QApplication> application;
    std::shared_ptr<vadm::rt::Runtime> runtime;
    const auto outcome = vadm::run_program(argc, argv, application, runtime);
    if (!outcome) {
        std::fprintf(stderr, "Error: %s\n", outcome.error().report().c_str());
        // Tasks spawned before the failure end with the process, not before it.
        vadm::end_process(1);
    }
    // The forwarder and tray threads still run; ending here keeps process teardown from
    // destroying what they use.
    vadm::end_process(0);
}
