#include <cstdio>

#include "main/program.hpp"
#include "main/shell_threads.hpp"

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> application;
    const auto outcome = vadm::run_program(argc, argv, application);
    if (!outcome) {
        std::fprintf(stderr, "Error: %s\n", outcome.error().report().c_str());
        std::fflush(stderr);
        return 1;
    }
    // The forwarder and tray threads still run; ending here keeps process teardown from
    // destroying what they use.
    vadm::end_process(0);
}
