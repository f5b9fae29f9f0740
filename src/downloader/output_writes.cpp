/*
 * Runs the output file's blocking operations off the coroutine: opening, positional writes, flush
 * and the final check. Writes and flushes first enter the request's fence and return the stopped
 * error once it is closed; opening an existing file and verifying do not pass through it.
 */
#include "downloader/output_writes.hpp"

#include <string>
#include <utility>

#include "runtime/blocking.hpp"

namespace vadm {

rt::Task<Result<OutputFilePtr>> open_existing_output(const std::string& path) {
    auto open = rt::run_blocking([path]() -> Result<OutputFilePtr> {
        auto file = platform::OutputFile::open_existing(path);
        if (!file) {
            return std::move(file).error();
        }
        return std::make_shared<const platform::OutputFile>(std::move(file).value());
    });
    co_return co_await std::move(open);
}

// Moves the chunk out of the caller's string into the blocking task. The fence pass stays held
// until the write has finished.
rt::Task<Result<void>> write_output_at(const TransferRequest& request, const OutputFilePtr& file,
                                       std::uint64_t offset, std::string& chunk) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    auto write = rt::run_blocking(
        [file, offset, chunk = std::move(chunk)] { return file->write_at(offset, chunk); });
    co_return co_await std::move(write);
}

// Writes on the calling thread while holding the pass, with no copy of the chunk.
Result<void> write_output_now(const TransferRequest& request, const platform::OutputFile& file,
                              std::uint64_t offset, std::string_view chunk) {
    auto pass = request.fence->enter();
    if (!pass) {
        return stopped_error();
    }
    return file.write_at(offset, chunk);
}

rt::Task<Result<void>> verify_output(const TransferRequest& request, const OutputFilePtr& file,
                                     std::uint64_t expected_size) {
    auto verify = rt::run_blocking([path = request.output_file, file,
                                    expected_size]() -> Result<void> {
        const std::string context = "Failed to verify output file: " + path;
        auto written = file->info();
        if (!written) {
            return std::move(written).error().context(context);
        }
        auto named = platform::file_info(path);
        if (!named) {
            return std::move(named).error().context(context);
        }
        // Compares the file behind the path with the one held open, so a file moved or replaced at
        // the path fails even when its size is right; only then is the size checked.
        if (!named->same_file(*written)) {
            return Error("Another file has taken the place of the one written").context(context);
        }
        if (named->size != expected_size) {
            return Error("It holds " + std::to_string(named->size) + " bytes instead of " +
                         std::to_string(expected_size))
                .context(context);
        }
        return {};
    });
    co_return co_await std::move(verify);
}

rt::Task<Result<void>> flush_output(const TransferRequest& request, const OutputFilePtr& file) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    auto flush = rt::run_blocking([file] { return file->flush(); });
    co_return co_await std::move(flush);
}

}  // namespace vadm
