/* Modem lines for pseudo-terminals, preloaded into Wine by wine-run (ZENTRIK_PRELOAD).
 *
 * A pseudo-terminal has no modem lines: it refuses the modem-line ioctls with ENOTTY, and
 * Wine's wait for line events, which reads the lines before and while it waits, gives up
 * at once. Answered here, the wait pends and completes on received data as on a port with
 * a UART. The lines never change: CTS, DSR and carrier are on, ring is off, DTR and RTS
 * read back as last set (for the whole process, not per port), and the interrupt counters
 * stay at 0; so ring, modem-line, break and line-error events never come. Every other
 * descriptor and request goes to the C library unchanged. A Linux library, built by the
 * host's C compiler. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int set_lines; /* DTR and RTS as last set */

static int is_pseudo_terminal(int fd)
{
    struct stat st;
    /* The Unix 98 pseudo-terminal slaves: majors 136 to 143. */
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn next;
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");

    const int result = next(fd, request, arg);
    const int error = errno;
    if (result == 0 || (error != ENOTTY && error != EINVAL) || !is_pseudo_terminal(fd)) {
        errno = error;
        return result;
    }
    const int both = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET:
        *(int*)arg = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | __atomic_load_n(&set_lines, __ATOMIC_RELAXED);
        return 0;
    case TIOCMSET:
        __atomic_store_n(&set_lines, *(const int*)arg & both, __ATOMIC_RELAXED);
        return 0;
    case TIOCMBIS:
        __atomic_fetch_or(&set_lines, *(const int*)arg & both, __ATOMIC_RELAXED);
        return 0;
    case TIOCMBIC:
        __atomic_fetch_and(&set_lines, ~(*(const int*)arg & both), __ATOMIC_RELAXED);
        return 0;
    case TIOCGICOUNT:
        memset(arg, 0, sizeof(struct serial_icounter_struct));
        return 0;
    default:
        errno = error;
        return result;
    }
}
