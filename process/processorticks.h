#pragma once

// The processor time a process has used, read from /proc: for the runner and
// for the guard, which is built without Qt, exceptions or allocation.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ProcessorTicks {

// User plus system time of the process, in clock ticks; -1 when it cannot be read.
inline long long of(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    ssize_t size;
    do
        size = ::read(fd, text, sizeof text - 1);
    while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0)
        return -1;
    text[size] = '\0';
    // "pid (name) state ppid ... utime stime ...": utime is the 14th field,
    // the 12th after the name, which may hold blanks and parentheses.
    const char *field = std::strrchr(text, ')');
    for (int skip = 0; field && skip < 12; ++skip)
        field = std::strchr(field + 1, ' ');
    if (!field)
        return -1;
    char *end = nullptr;
    const long long user = std::strtoll(field + 1, &end, 10);
    const long long system = std::strtoll(end, nullptr, 10);
    return user + system;
}

} // namespace ProcessorTicks
