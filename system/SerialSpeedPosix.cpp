#include "system/SerialSpeed.h"

#include <cerrno>

#if CORVINETTA_HAVE_TERMIOS2
// Only the kernel's record here: <termios.h> must not be seen in this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool CustomLineSpeedSupported() {
    return true;
}

int SetCustomLineSpeed(int fd, uint32_t rate) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) {
        return 0;
    }
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &line) == 0 ? 1 : 0;
}

int ReadLineSpeed(int fd, uint32_t& rate) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) {
        return 0;
    }
    // The kernel fills c_ospeed with the real rate for B* codes as well.
    rate = line.c_ospeed;
    return 1;
}

#else

bool CustomLineSpeedSupported() {
    return false;
}

int SetCustomLineSpeed(int, uint32_t) {
    errno = ENOTSUP;
    return 0;
}

int ReadLineSpeed(int, uint32_t&) {
    errno = ENOTSUP;
    return 0;
}

#endif
