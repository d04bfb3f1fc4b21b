// corvinetta-test-jail: runs a command under the system-call limits of the capture's unit
// that a plain process can set itself, a seccomp filter: the calls the unit takes away
// (SystemCallFilter=~@privileged @resources, as systemd-analyze syscall-filter lists them)
// end the process as systemd's filter does, and a socket of any family but AF_UNIX is
// refused (RestrictAddressFamilies=AF_UNIX). Needs no_new_privs already set (setpriv).
//
//   corvinetta-test-jail PROGRAM [ARGUMENT]...
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

// Each entry has its own #ifdef because the set of SYS_ names differs between architectures and
// kernel headers; a name the build lacks drops out of the list, and the filter then has no step
// for it. Order has no effect on the verdict. Each entry costs two filter steps.
const long kTakenAway[] = {
#ifdef SYS_chown
    SYS_chown,
#endif
#ifdef SYS_chown32
    SYS_chown32,
#endif
#ifdef SYS_fchown
    SYS_fchown,
#endif
#ifdef SYS_fchown32
    SYS_fchown32,
#endif
#ifdef SYS_fchownat
    SYS_fchownat,
#endif
#ifdef SYS_lchown
    SYS_lchown,
#endif
#ifdef SYS_lchown32
    SYS_lchown32,
#endif
#ifdef SYS_adjtimex
    SYS_adjtimex,
#endif
#ifdef SYS_clock_adjtime
    SYS_clock_adjtime,
#endif
#ifdef SYS_clock_adjtime64
    SYS_clock_adjtime64,
#endif
#ifdef SYS_clock_settime
    SYS_clock_settime,
#endif
#ifdef SYS_clock_settime64
    SYS_clock_settime64,
#endif
#ifdef SYS_settimeofday
    SYS_settimeofday,
#endif
#ifdef SYS_delete_module
    SYS_delete_module,
#endif
#ifdef SYS_finit_module
    SYS_finit_module,
#endif
#ifdef SYS_init_module
    SYS_init_module,
#endif
#ifdef SYS_ioperm
    SYS_ioperm,
#endif
#ifdef SYS_iopl
    SYS_iopl,
#endif
#ifdef SYS_pciconfig_iobase
    SYS_pciconfig_iobase,
#endif
#ifdef SYS_pciconfig_read
    SYS_pciconfig_read,
#endif
#ifdef SYS_pciconfig_write
    SYS_pciconfig_write,
#endif
#ifdef SYS_kexec_file_load
    SYS_kexec_file_load,
#endif
#ifdef SYS_kexec_load
    SYS_kexec_load,
#endif
#ifdef SYS_reboot
    SYS_reboot,
#endif
#ifdef SYS_swapoff
    SYS_swapoff,
#endif
#ifdef SYS_swapon
    SYS_swapon,
#endif
#ifdef SYS__sysctl
    SYS__sysctl,
#endif
#ifdef SYS_acct
    SYS_acct,
#endif
#ifdef SYS_bpf
    SYS_bpf,
#endif
#ifdef SYS_capset
    SYS_capset,
#endif
#ifdef SYS_chroot
    SYS_chroot,
#endif
#ifdef SYS_fanotify_init
    SYS_fanotify_init,
#endif
#ifdef SYS_fanotify_mark
    SYS_fanotify_mark,
#endif
#ifdef SYS_nfsservctl
    SYS_nfsservctl,
#endif
#ifdef SYS_open_by_handle_at
    SYS_open_by_handle_at,
#endif
#ifdef SYS_pivot_root
    SYS_pivot_root,
#endif
#ifdef SYS_quotactl
    SYS_quotactl,
#endif
#ifdef SYS_quotactl_fd
    SYS_quotactl_fd,
#endif
#ifdef SYS_setdomainname
    SYS_setdomainname,
#endif
#ifdef SYS_setfsuid
    SYS_setfsuid,
#endif
#ifdef SYS_setfsuid32
    SYS_setfsuid32,
#endif
#ifdef SYS_setgroups
    SYS_setgroups,
#endif
#ifdef SYS_setgroups32
    SYS_setgroups32,
#endif
#ifdef SYS_sethostname
    SYS_sethostname,
#endif
#ifdef SYS_setresuid
    SYS_setresuid,
#endif
#ifdef SYS_setresuid32
    SYS_setresuid32,
#endif
#ifdef SYS_setreuid
    SYS_setreuid,
#endif
#ifdef SYS_setreuid32
    SYS_setreuid32,
#endif
#ifdef SYS_setuid
    SYS_setuid,
#endif
#ifdef SYS_setuid32
    SYS_setuid32,
#endif
#ifdef SYS_vhangup
    SYS_vhangup,
#endif
#ifdef SYS_ioprio_set
    SYS_ioprio_set,
#endif
#ifdef SYS_mbind
    SYS_mbind,
#endif
#ifdef SYS_migrate_pages
    SYS_migrate_pages,
#endif
#ifdef SYS_move_pages
    SYS_move_pages,
#endif
#ifdef SYS_nice
    SYS_nice,
#endif
#ifdef SYS_sched_setaffinity
    SYS_sched_setaffinity,
#endif
#ifdef SYS_sched_setattr
    SYS_sched_setattr,
#endif
#ifdef SYS_sched_setparam
    SYS_sched_setparam,
#endif
#ifdef SYS_sched_setscheduler
    SYS_sched_setscheduler,
#endif
#ifdef SYS_set_mempolicy
    SYS_set_mempolicy,
#endif
#ifdef SYS_set_mempolicy_home_node
    SYS_set_mempolicy_home_node,
#endif
#ifdef SYS_setpriority
    SYS_setpriority,
#endif
#ifdef SYS_setrlimit
    SYS_setrlimit,
#endif
};

// Builds the classic BPF program that the kernel runs on each system call. Jump operands count the
// steps to skip after the jump itself, so putting a step between a jump and its target means
// changing those counts. The length is ten fixed steps plus two for each listed call: 60 calls
// give 130.
std::vector<sock_filter> Filter() {
    std::vector<sock_filter> program;
    const auto add = [&](sock_filter step) { program.push_back(step); };
    // The architecture has to be checked before the number, since the same number names different
    // calls under different ABIs.
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // A match skips one step, the kill below; a mismatch falls into it.
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));  // a foreign ABI
    // The call number stays in the accumulator through the whole loop and the socket test after
    // it, because comparisons and jumps leave it unchanged.
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const long call : kTakenAway) {
        // Equal falls into the kill that follows; unequal skips one step to the next pair. As each
        // pair is complete in itself, the list can grow or shrink without touching an offset.
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    // A socket call skips the allow and goes on to the family test; the remaining calls are let
    // through here.
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // This replaces the call number in the accumulator, so no number test can follow. Arguments
    // are 64 bits wide; on little-endian x86-64 the word at this offset is the low half, which
    // holds the int family.
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // The low 16 bits of the verdict carry the errno value, so the caller sees socket() fail and
    // keeps running instead of being killed.
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT));
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: corvinetta-test-jail PROGRAM [ARGUMENT]...\n", stderr);
        return 2;
    }
    std::vector<sock_filter> steps = Filter();
    // The struct only points into the vector, so steps has to stay alive and unchanged until prctl
    // returns.
    sock_fprog program{static_cast<unsigned short>(steps.size()), steps.data()};
    // Once this succeeds the filter also binds this process, passes through execv and is inherited
    // by children. The kernel refuses it with EACCES when neither no_new_privs nor CAP_SYS_ADMIN
    // is present.
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("corvinetta-test-jail: seccomp");
        return 126;
    }
    // execv makes no PATH search, so PROGRAM has to be a path. argv + 1 gives the program its own
    // name as argv[0] and keeps the closing null of main's array. It returns only on failure.
    execv(argv[1], argv + 1);
    std::perror("corvinetta-test-jail: exec");
    return 127;
}
