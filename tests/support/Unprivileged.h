#pragma once
// Runs a piece of a test as an ordinary user. CI and the developers' machines run the tests
// as root, which passes every permission check (TIOCEXCL, file modes, owners) that stops an
// operator; the checks that depend on privilege run in a child process that has dropped to
// the user "nobody" (65534) first. Without root the child simply runs as the caller.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// The user the child runs as: nobody under root, the caller otherwise.
inline uid_t UnprivilegedUid() { return geteuid() == 0 ? kUnprivilegedUid : geteuid(); }
inline gid_t UnprivilegedGid() { return geteuid() == 0 ? kUnprivilegedGid : getegid(); }

// Drops root in the calling process for good: supplementary groups, group, then user.
inline bool DropToUnprivileged() {
    if (geteuid() != 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedGid) == 0 &&
           setuid(kUnprivilegedUid) == 0 && geteuid() == kUnprivilegedUid;
}

// Forks, drops root in the child and returns the body's result (0 to 255) as the child's exit
// status; -1 when the child could not run or did not exit normally. The body must not use
// GoogleTest assertions (they would report in the child): it returns a code the test checks.
inline int RunUnprivileged(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        _exit(DropToUnprivileged() ? (body() & 0xFF) : 255);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
