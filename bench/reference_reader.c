// reference-reader: the capture's design and nothing more, in plain C, as the measure of
// what that design can do on this machine. The benchmark runs it beside the program on the
// same bytes; its records are checked against the record model like the program's.
//
// The design, kept exactly:
// - the line: 8 data bits, no parity, one stop bit, XON/XOFF, raw; held with flock;
// - reads of at most 100 bytes that end when 100 bytes have come, after 1 ms of quiet
//   following a byte, or 101 ms after they began without one, emulated with poll; after a
//   read that got all it asked for, the next one tries the line before it polls;
// - the record rule: a record ends at a line end (CR LF) right after a line end; that line
//   end and any more right after it are not stored; a CR is held back only where it may
//   begin that empty line;
// - every run of bytes of one read goes to its record in one write before the next read;
// - a record is made unnamed and locked (O_TMPFILE, flock), linked in under a hidden name
//   (.OP-<n>.part), and named OP-<n>.txt by a rename that never replaces a file, while it is
//   still open and locked; a taken name moves the record on to the next number;
// - with --flush, closed records wait under their hidden names until their batch is due
//   (100 ms after the first of them closed, at once when 128 wait, --batch N to try another
//   bound, and when the line goes);
//   then one syncfs (or an fdatasync of each, --flush fdatasync) covers the batch, the
//   records are named in their order, and the folder is flushed;
// - with --flusher, the same flush and names on a thread of its own: the reader hands each
//   closed record over (still open and locked under its hidden name) and goes on reading;
//   the flusher takes everything closed so far once a batch is due (20 ms after its first
//   record, at once when --batch N wait, 128 by default, and at the end of a pass, which
//   waits for it). The reader waits only when 4096 records are waiting (their descriptors);
// - with --catch-up, a read takes everything the driver already holds (FIONREAD), up to
//   4 KiB, when that is more than 100 bytes; otherwise the read rule above.
// It captures until the line goes away and prints "bytes=<read> records=<named>
// batches=<flushed batches> flush_ms=<time in the flush calls, the folder's included>
// opened_mono_ns=<when the port was open, CLOCK_MONOTONIC>".
//
//   reference-reader PORT [FOLDER] [--flush [syncfs|fdatasync]] [--flusher] [--batch N]
//                    [--catch-up]

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kReadCount = 100, kSilentReads = 10, kPauseMs = 15, kBatchDelayMs = 100 };
enum { kCatchUpCount = 4096, kFlusherDelayMs = 20 };
// Each waiting record holds a descriptor: the bound stays below the usual limit of 1024.
enum { kMaxBatch = 1000 };
// The flusher's bound on waiting records, below the limit the reader raises its own to.
enum { kMaxWaiting = 4096 };
enum FlushMode { kNoFlush, kSyncfs, kFdatasync };

static const char* s_folder = "exp-data";
static int s_folderFd = -1;
static enum FlushMode s_flush = kNoFlush;
static int s_batchBound = 128;
static int s_useFlusher;
static int s_catchUp;

static int64_t NowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int64_t NowNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// ---- The line ----

static int OpenLine(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct termios line;
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &line) != 0) {
        perror("reference-reader: port");
        return -1;
    }
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | INPCK);
    line.c_iflag |= IXON | IXOFF;
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_cc[VSTART] = 0x11;
    line.c_cc[VSTOP] = 0x13;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, B57600);
    cfsetospeed(&line, B57600);
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        perror("reference-reader: line settings");
        return -1;
    }
    return fd;
}

// Milliseconds from now to the deadline, rounded up; 0 once it has passed.
static int WaitUntil(int64_t deadlineNs) {
    const int64_t left = deadlineNs - NowNs();
    return left <= 0 ? 0 : (int)((left + 999999) / 1000000);
}

// One read of up to count bytes with the time-outs above: the count, 0 on a time-out, -1
// when the line failed or went away.
static int ReadLine(int fd, unsigned char* bytes, int count) {
    static int s_readAtOnce = 0;
    int waiting = 0;
    if (s_catchUp && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > count) {
        const ssize_t n = read(fd, bytes, kCatchUpCount);
        if (n > 0) {
            s_readAtOnce = 1;
            return (int)n;
        }
    }
    const int64_t total = NowNs() + (int64_t)(count + 1) * 1000000;
    int64_t lastByte = 0;
    int got = 0;
    int pollFirst = !s_readAtOnce;
    while (got < count) {
        if (pollFirst) {
            int wait = WaitUntil(total);
            if (got > 0) {
                const int quiet = WaitUntil(lastByte + 1000000);
                wait = quiet < wait ? quiet : wait;
            }
            if (wait == 0) {
                break;
            }
            struct pollfd watch = {fd, POLLIN, 0};
            const int ready = poll(&watch, 1, wait);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || (ready > 0 && (watch.revents & POLLIN) == 0)) {
                return got > 0 ? got : -1;
            }
            if (ready == 0) {
                continue;
            }
        }
        pollFirst = 1;
        const ssize_t n = read(fd, bytes + got, (size_t)(count - got));
        if (n > 0) {
            got += (int)n;
            lastByte = NowNs();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return got > 0 ? got : -1;
        }
    }
    s_readAtOnce = got == count;
    return got;
}

// ---- Record files ----

struct Waiting {
    int fd;
    int32_t number;
};

static int32_t s_counter;
static int s_recordFd = -1;
static int32_t s_number;
static struct Waiting s_batch[kMaxBatch];
static int s_waiting;
static int64_t s_batchDue;
static long s_named;
static long s_batches;
static int64_t s_flushNs;

static void HiddenName(char* name, size_t size, int32_t number) {
    snprintf(name, size, ".OP-%d.part", number);
}

static void OpenRecord(void) {
    char self[64], hidden[64];
    s_recordFd = openat(s_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (s_recordFd < 0 || flock(s_recordFd, LOCK_EX | LOCK_NB) != 0) {
        perror("reference-reader: record");
        exit(1);
    }
    snprintf(self, sizeof self, "/proc/self/fd/%d", s_recordFd);
    for (;;) {
        s_number = s_counter++;
        HiddenName(hidden, sizeof hidden, s_number);
        if (linkat(AT_FDCWD, self, s_folderFd, hidden, AT_SYMLINK_FOLLOW) == 0) {
            return;
        }
        if (errno != EEXIST) {
            perror("reference-reader: hidden name");
            exit(1);
        }
    }
}

// Renames the hidden record to the first free OP- name from its number on, then closes it.
static void NameRecord(int fd, int32_t number) {
    char hidden[64], name[64];
    HiddenName(hidden, sizeof hidden, number);
    for (int32_t at = number;; ++at) {
        snprintf(name, sizeof name, "OP-%d.txt", at);
        if (renameat2(s_folderFd, hidden, s_folderFd, name, RENAME_NOREPLACE) == 0) {
            break;
        }
        if (errno != EEXIST) {
            perror("reference-reader: rename");
            exit(1);
        }
    }
    close(fd);
    ++s_named;
}

// One batch: its data flushed, the records named in their order, the folder flushed.
static void FlushAndName(const struct Waiting* batch, int count) {
    const int64_t start = NowNs();
    int flushed = 1;
    if (s_flush == kSyncfs) {
        flushed = syncfs(batch[0].fd) == 0;
    }
    for (int i = 0; s_flush == kFdatasync && i < count; ++i) {
        flushed &= fdatasync(batch[i].fd) == 0;
    }
    if (!flushed) {
        perror("reference-reader: flush");
        exit(1);
    }
    const int64_t flushed_at = NowNs();
    for (int i = 0; i < count; ++i) {
        NameRecord(batch[i].fd, batch[i].number);
    }
    const int64_t named_at = NowNs();
    fsync(s_folderFd);
    s_flushNs += (flushed_at - start) + (NowNs() - named_at);
    ++s_batches;
}

static void NameBatch(void) {
    if (s_waiting > 0) {
        FlushAndName(s_batch, s_waiting);
        s_waiting = 0;
    }
}

// ---- The flusher thread ----

// Records handed over and not yet taken, and those the flusher is working on: the reader
// waits while both together reach the bound.
static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_handed = PTHREAD_COND_INITIALIZER;   // to the flusher
static pthread_cond_t s_settled = PTHREAD_COND_INITIALIZER;  // to the reader
static struct Waiting s_queue[kMaxWaiting];
static int s_queued;
static int s_inFlight;
static int s_waitingBound = kMaxWaiting;
static struct timespec s_due;  // CLOCK_MONOTONIC, for the condition's wait
static int s_draining;        // the end of a pass: take what waits at once
static int s_quit;
static pthread_t s_flusher;

static void DueIn(struct timespec* at, int ms) {
    clock_gettime(CLOCK_MONOTONIC, at);
    at->tv_nsec += (long)ms * 1000000;
    at->tv_sec += at->tv_nsec / 1000000000;
    at->tv_nsec %= 1000000000;
}

static int Passed(const struct timespec* at) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > at->tv_sec || (now.tv_sec == at->tv_sec && now.tv_nsec >= at->tv_nsec);
}

static void* RunFlusher(void* unused) {
    (void)unused;
    static struct Waiting taken[kMaxWaiting];
    pthread_mutex_lock(&s_lock);
    for (;;) {
        if (s_queued == 0) {
            if (s_quit) {
                break;
            }
            pthread_cond_wait(&s_handed, &s_lock);
            continue;
        }
        if (!s_draining && s_queued < s_batchBound && !Passed(&s_due)) {
            pthread_cond_timedwait(&s_handed, &s_lock, &s_due);
            continue;
        }
        const int count = s_queued;
        memcpy(taken, s_queue, sizeof taken[0] * (size_t)count);
        s_queued = 0;
        s_inFlight = count;
        pthread_mutex_unlock(&s_lock);
        FlushAndName(taken, count);
        pthread_mutex_lock(&s_lock);
        s_inFlight = 0;
        pthread_cond_broadcast(&s_settled);
    }
    pthread_mutex_unlock(&s_lock);
    return NULL;
}

static void StartFlusher(void) {
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&s_handed, &monotonic);
    // Room for the waiting records' descriptors besides the line, the folder and stdio.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < (rlim_t)kMaxWaiting + 64) {
            s_waitingBound = files.rlim_cur > 128 ? (int)files.rlim_cur - 64 : 64;
        }
    }
    if (pthread_create(&s_flusher, NULL, RunFlusher, NULL) != 0) {
        perror("reference-reader: flusher");
        exit(1);
    }
}

static void HandOver(int fd, int32_t number) {
    pthread_mutex_lock(&s_lock);
    while (s_queued + s_inFlight >= s_waitingBound) {
        pthread_cond_wait(&s_settled, &s_lock);
    }
    if (s_queued == 0) {
        DueIn(&s_due, kFlusherDelayMs);
    }
    s_queue[s_queued].fd = fd;
    s_queue[s_queued].number = number;
    if (++s_queued == 1 || s_queued == s_batchBound) {
        pthread_cond_signal(&s_handed);
    }
    pthread_mutex_unlock(&s_lock);
}

// The end of a pass: every record handed over is named before the next pass begins.
static void DrainFlusher(void) {
    pthread_mutex_lock(&s_lock);
    s_draining = 1;
    pthread_cond_signal(&s_handed);
    while (s_queued + s_inFlight > 0) {
        pthread_cond_wait(&s_settled, &s_lock);
    }
    s_draining = 0;
    pthread_mutex_unlock(&s_lock);
}

static void StopFlusher(void) {
    DrainFlusher();
    pthread_mutex_lock(&s_lock);
    s_quit = 1;
    pthread_cond_signal(&s_handed);
    pthread_mutex_unlock(&s_lock);
    pthread_join(s_flusher, NULL);
}

static void EndRecord(void) {
    if (s_recordFd < 0) {
        return;
    }
    if (s_flush == kNoFlush) {
        NameRecord(s_recordFd, s_number);
    } else if (s_useFlusher) {
        HandOver(s_recordFd, s_number);
    } else {
        if (s_waiting == 0) {
            s_batchDue = NowMs() + kBatchDelayMs;
        }
        s_batch[s_waiting].fd = s_recordFd;
        s_batch[s_waiting].number = s_number;
        if (++s_waiting == s_batchBound) {
            NameBatch();
        }
    }
    s_recordFd = -1;
}

// ---- The record rule ----

static unsigned char s_run[kCatchUpCount + 1];
static int s_runLength;
static int s_lineEnd;  // the last bytes stored were a line end
static int s_lastCR;   // the last byte stored was a CR
static int s_heldCR;   // a CR right after a line end, waiting for its next byte

static void WriteRun(void) {
    if (s_runLength == 0) {
        return;
    }
    if (s_recordFd < 0) {
        OpenRecord();
    }
    for (int at = 0; at < s_runLength;) {
        const ssize_t n = write(s_recordFd, s_run + at, (size_t)(s_runLength - at));
        if (n <= 0 && errno != EINTR) {
            perror("reference-reader: write");
            exit(1);
        }
        at += n > 0 ? (int)n : 0;
    }
    s_runLength = 0;
}

static void Store(unsigned char byte) {
    s_lineEnd = byte == '\n' && s_lastCR;
    s_lastCR = byte == '\r';
    s_run[s_runLength++] = byte;
}

static void TakeByte(unsigned char byte) {
    if (s_heldCR) {
        s_heldCR = 0;
        if (byte == '\n') {  // the empty line: the record is whole
            WriteRun();
            EndRecord();
            return;
        }
        Store('\r');
    }
    if (byte == '\r' && s_lineEnd) {
        s_heldCR = 1;
        return;
    }
    Store(byte);
}

static void EndPass(void) {
    if (s_heldCR) {
        s_heldCR = 0;
        Store('\r');
    }
    WriteRun();
    EndRecord();
    if (s_useFlusher) {
        DrainFlusher();
    } else {
        NameBatch();
    }
    s_lineEnd = 0;
    s_lastCR = 0;
}

// ---- Passes ----

// One pass: until the line fails (0) or falls silent after data (1).
static int Pass(int line, long long* total) {
    unsigned char buffer[kCatchUpCount + 1];
    unsigned silence = 0;
    s_counter = (int32_t)(time(NULL) & 0xFFFFFF);
    for (;;) {
        const int n = ReadLine(line, buffer, kReadCount);
        if (!s_useFlusher && s_waiting > 0 && NowMs() >= s_batchDue) {
            NameBatch();
        }
        if (n < 0) {
            return 0;
        }
        if (n == 0) {
            if (silence != 0 && ++silence > kSilentReads) {
                return 1;
            }
            usleep(kPauseMs * 1000);
            continue;
        }
        *total += n;
        for (int at = 0; at < n; ++at) {
            TakeByte(buffer[at]);
        }
        WriteRun();
        silence = 1;
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: reference-reader PORT [FOLDER] [--flush [syncfs|fdatasync]] [--flusher] "
                "[--batch N] [--catch-up]\n");
        return 2;
    }
    for (int at = 2; at < argc; ++at) {
        if (strcmp(argv[at], "--flush") == 0) {
            s_flush = kSyncfs;
            if (at + 1 < argc && strcmp(argv[at + 1], "fdatasync") == 0) {
                s_flush = kFdatasync;
                ++at;
            } else if (at + 1 < argc && strcmp(argv[at + 1], "syncfs") == 0) {
                ++at;
            }
        } else if (strcmp(argv[at], "--flusher") == 0) {
            s_useFlusher = 1;
        } else if (strcmp(argv[at], "--catch-up") == 0) {
            s_catchUp = 1;
        } else if (strcmp(argv[at], "--batch") == 0 && at + 1 < argc) {
            const int bound = atoi(argv[++at]);
            s_batchBound = bound < 1 ? 1 : bound > kMaxBatch ? kMaxBatch : bound;
        } else {
            s_folder = argv[at];
        }
    }
    if (s_useFlusher && s_flush == kNoFlush) {
        s_flush = kSyncfs;
    }
    s_folderFd = open(s_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int line = OpenLine(argv[1]);
    if (s_folderFd < 0 || line < 0) {
        perror("reference-reader");
        return 1;
    }
    const int64_t opened = NowNs();
    if (s_useFlusher) {
        StartFlusher();
    }
    long long total = 0;
    while (Pass(line, &total)) {
        EndPass();
    }
    EndPass();
    if (s_useFlusher) {
        StopFlusher();
    }
    printf("bytes=%lld records=%ld batches=%ld flush_ms=%.3f opened_mono_ns=%lld\n", total,
           s_named, s_batches, s_flushNs / 1e6, (long long)opened);
    return 0;
}
