#include "runtime/runtime.hpp"

#include <algorithm>

#include "platform/thread_priority.hpp"

namespace vadm::rt {
namespace {

thread_local Runtime* current_runtime = nullptr;

std::size_t worker_count(std::size_t requested) {
    if (requested != 0) {
        return requested;
    }
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// Lane threads give way to the workers and the window when every processor is busy: many
// fast downloads can fill the machine, and the endpoint's answers, the manager and the
// window must not wait behind their bulk copies.
constexpr int kLanePriorityDrop = 5;

// File work is short but blocking; a few threads more than the workers keep a slow disk from
// starving the transfers' writes.
std::size_t blocking_count(std::size_t workers) {
    return std::max<std::size_t>(4, workers * 2);
}

}  // namespace

Runtime::Runtime(std::size_t workers)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_count(worker_count(workers))) {
    const std::size_t count = worker_count(workers);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this] {
            current_runtime = this;
            io_.run();
        });
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto& lane = *lanes_.emplace_back(std::make_unique<Lane>());
        lane.work.emplace(asio::make_work_guard(lane.io));
        lane_threads_.emplace_back([this, &lane] {
            platform::lower_this_thread_priority(kLanePriorityDrop);
            current_runtime = this;
            lane.io.run();
        });
    }
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& lane : lanes_) {
        lane->work.reset();
        lane->io.stop();
    }
    for (auto& worker : workers_) {
        worker.join();
    }
    for (auto& thread : lane_threads_) {
        thread.join();
    }
    blocking_.stop();
    blocking_.join();
    // Work still waiting on one loop can hold executors of another (a task on the workers
    // keeps a strand of a lane), and destroying it uses that loop: all of it goes while every
    // loop still exists.
    blocking_.shutdown();
    io_.shutdown();
    for (auto& lane : lanes_) {
        lane->io.shutdown();
    }
}

Executor Runtime::lane_executor() {
    return lanes_[next_lane_.fetch_add(1) % lanes_.size()]->io.get_executor();
}

Runtime* Runtime::current() {
    return current_runtime;
}

}  // namespace vadm::rt
