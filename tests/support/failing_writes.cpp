// Preloaded into a program under test (LD_PRELOAD), this makes the program's writes to the
// files of one folder fail with ENOSPC, as on a disk that has filled up, for as long as a test
// wants; nothing else of the program changes.
//
// VADM_FAILING_WRITES names a control file. While it holds a folder's absolute path, every
// write() and pwrite() to a file in that folder or below fails; while it is empty or absent,
// every write goes through. It is read afresh for each write, so a test switches the failures
// on and off while the program runs. The bytes of the last refused write are kept in the
// control file's path with ".refused" appended (replaced whole), so that a test can see what
// the program tried to write.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

WriteFunction real_write() {
    static const auto function = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    return function;
}

PwriteFunction real_pwrite() {
    static const auto function = reinterpret_cast<PwriteFunction>(::dlsym(RTLD_NEXT, "pwrite"));
    return function;
}

// The folder whose files refuse writes now, into `folder`; its length, 0 for none.
std::size_t failing_folder(char (&folder)[PATH_MAX]) {
    const char* control = std::getenv("VADM_FAILING_WRITES");
    if (control == nullptr) {
        return 0;
    }
    const int fd = ::open(control, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const ssize_t got = ::read(fd, folder, sizeof(folder) - 1);
    ::close(fd);
    std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    while (length > 0 && (folder[length - 1] == '\n' || folder[length - 1] == '/')) {
        --length;
    }
    folder[length] = '\0';
    return length;
}

bool refuses(int fd) {
    char folder[PATH_MAX];
    const std::size_t length = failing_folder(folder);
    if (length == 0) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t got = ::readlink(link, path, sizeof(path) - 1);
    if (got <= 0) {
        return false;
    }
    path[got] = '\0';
    return std::strncmp(path, folder, length) == 0 && path[length] == '/';
}

// Keeps what a refused write carried, through a temporary file, so that a reader never sees
// it cut short.
void keep_refused(const void* data, size_t size) {
    const char* control = std::getenv("VADM_FAILING_WRITES");
    char kept[PATH_MAX];
    char temporary[PATH_MAX];
    if (std::snprintf(kept, sizeof(kept), "%s.refused", control) >= PATH_MAX ||
        std::snprintf(temporary, sizeof(temporary), "%s.refused.tmp", control) >= PATH_MAX) {
        return;
    }
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const bool whole = real_write()(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (whole) {
        ::rename(temporary, kept);
    }
}

ssize_t refuse(const void* data, size_t size) {
    keep_refused(data, size);
    errno = ENOSPC;
    return -1;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (refuses(fd)) {
        return refuse(data, size);
    }
    return real_write()(fd, data, size);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (refuses(fd)) {
        return refuse(data, size);
    }
    return real_pwrite()(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return pwrite(fd, data, size, offset);
}
