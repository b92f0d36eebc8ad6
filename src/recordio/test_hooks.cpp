/*
 * When FOURIER_TEST_HOOKS is defined, this lets a test stop the program at named points and
 * release it through marker files. A point pauses if the environment lists its name and gives a
 * directory: it creates its .paused file there, then polls until its .go file exists. The overload
 * with a number only builds a longer name and hands it to the plain one.
 */
#include "recordio/test_hooks.h"

#ifdef FOURIER_TEST_HOOKS

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace recordio {

namespace {

bool listed(const char* point) {
    const char* list = std::getenv("FOURIER_TEST_PAUSE");
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(point);
    for (const char* p = list; *p != '\0';) {
        const char* comma = std::strchr(p, ',');
        const std::size_t item = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        // Comparing lengths first keeps a prefix from matching: point "ab" passes over the item
        // "abc".
        if (item == length && std::strncmp(p, point, length) == 0) return true;
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return false;
}

// DIR/<point><suffix> into `out`; false when it does not fit.
bool marker_path(char* out, std::size_t room, const char* dir, const char* point, const char* suffix) {
    const std::size_t a = std::strlen(dir), b = std::strlen(point), c = std::strlen(suffix);
    if (a + 1 + b + c + 1 > room) return false;
    std::memcpy(out, dir, a);
    out[a] = '/';
    std::memcpy(out + a + 1, point, b);
    std::memcpy(out + a + 1 + b, suffix, c + 1);
    return true;
}

} // namespace

void test_pause(const char* point) noexcept {
    const int saved_errno = errno;
    const char* dir = std::getenv("FOURIER_TEST_PAUSE_DIR");
    char paused[512];
    char go[512];
    if (dir != nullptr && listed(point) && marker_path(paused, sizeof paused, dir, point, ".paused") &&
        marker_path(go, sizeof go, dir, point, ".go")) {
        // Only the first pass pauses: the marker exists afterwards.
        const int fd = ::open(paused, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Any failed open, not just an existing marker, skips the wait.
        if (fd >= 0) {
            ::close(fd);
            const timespec step{0, 1000000};
            while (::access(go, F_OK) != 0) ::nanosleep(&step, nullptr);
        }
    }
    // The calls above may change errno, so the caller gets back the value it had.
    errno = saved_errno;
}

void test_pause(const char* point, int number) noexcept {
    char name[64];
    const std::size_t length = std::strlen(point);
    if (length + 12 > sizeof name) return;
    std::memcpy(name, point, length);
    char* p = name + length;
    *p++ = ':';
    char digits[12];
    int count = 0;
    // Negating as unsigned keeps the most negative int defined.
    unsigned value = number < 0 ? 0U - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    // Digits come out last first, so -42 stores '2', '4' and is copied backwards as ":-42"; zero
    // still yields one digit.
    do digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0 && count < 11);
    if (number < 0) *p++ = '-';
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
    test_pause(name);
}

} // namespace recordio

#endif
