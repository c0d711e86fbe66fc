#pragma once

#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

// Reads every notice queued on a non-blocking inotify descriptor and hands each to
// take(event, name), the name as the notice gives it (empty when it names none); returns
// once the queue is empty or the descriptor fails.
template <class Take>
void readInotifyNotices(int fd, Take&& take)
{
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // EAGAIN: every queued notice has been read
        for (ssize_t offset = 0; offset + ssize_t(sizeof(struct inotify_event)) <= got;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof event;
            offset += ssize_t(sizeof event) + event.len;
            take(event, std::string_view(name, event.len > 0 ? strnlen(name, event.len) : 0));
        }
    }
}
