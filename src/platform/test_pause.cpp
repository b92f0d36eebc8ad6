// The real pause points, linked into fourier_with_test_hooks only.
#include "platform/test_pause.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool listed(const char* point) {
    const char* list = std::getenv("FOURIER_TEST_PAUSE");
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(point);
    for (const char* p = list; *p != '\0';) {
        const char* comma = std::strchr(p, ',');
        const std::size_t item = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        // Lengths are compared first so that only whole items match: in the list "a:1,b" the point
        // "a" is not found, since "a:1" has three characters.
        if (item == length && std::strncmp(p, point, length) == 0) return true;
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return false;
}

// Appends `text` to the string in out[0, at); false when it does not fit
// with its final zero.
bool append(char* out, std::size_t room, std::size_t& at, const char* text) {
    for (; *text != '\0'; ++text) {
        // Keeps one byte for the final zero: a room of 64 takes at most 63 characters.
        if (at + 1 >= room) return false;
        out[at++] = *text;
    }
    out[at] = '\0';
    return true;
}

// DIR/<point><suffix> into `out`; false when it does not fit.
bool marker_path(char* out, std::size_t room, const char* dir, const char* point, const char* suffix) {
    std::size_t at = 0;
    return append(out, room, at, dir) && append(out, room, at, "/") && append(out, room, at, point) &&
           append(out, room, at, suffix);
}

} // namespace

void test_pause(const char* point) noexcept {
    const int saved_errno = errno;
    const char* dir = std::getenv("FOURIER_TEST_PAUSE_DIR");
    char paused[512];
    char go[512];
    // Both paths are built before the marker is created, so one that does not fit means no pause.
    if (dir != nullptr && listed(point) && marker_path(paused, sizeof paused, dir, point, ".paused") &&
        marker_path(go, sizeof go, dir, point, ".go")) {
        // Only the first pass pauses: the marker exists afterwards.
        const int fd = ::open(paused, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // O_EXCL lets a single thread create the marker and wait; the others, and a failed
        // creation, go straight on. A marker left in the directory also prevents the pause.
        if (fd >= 0) {
            ::close(fd);
            // Looks for the go file every millisecond, with no time limit.
            const timespec step{0, 1000000};
            while (::access(go, F_OK) != 0) ::nanosleep(&step, nullptr);
        }
    }
    errno = saved_errno;
}

void test_pause(const char* point, int number) noexcept {
    char digits[12];
    int count = 0;
    // Negated as unsigned, so that INT_MIN gives 2147483648 without overflow.
    unsigned value = number < 0 ? 0U - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    // Digits come out lowest first, 42 as '2' then '4', and are copied backwards below; the do
    // loop gives 0 its one digit.
    do digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0 && count < 11);
    char number_text[14];
    std::size_t length = 0;
    number_text[length++] = ':';
    if (number < 0) number_text[length++] = '-';
    while (count > 0) number_text[length++] = digits[--count];
    number_text[length] = '\0';
    char name[64];
    std::size_t at = 0;
    // A name too long for the buffer does not pause at all, rather than pausing under a shortened
    // name.
    if (append(name, sizeof name, at, point) && append(name, sizeof name, at, number_text)) test_pause(name);
}

} // namespace platform
