#pragma once

#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quillsway {

// Runs a body on a thread of its own that the kernel treats more harshly than the
// rest of the test program; both restrictions end with that thread.
class RestrictedThread {
public:
    // File permissions apply to the body as to any user, also when the tests run as
    // root: the thread gives up the capabilities that override them.
    static void withoutPermissionOverrides(const std::function<void()>& body) {
        run([&] {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
            check(::syscall(SYS_capget, &header, data), "capget");
            for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[0].effective &= ~(1u << capability);
            }
            check(::syscall(SYS_capset, &header, data), "capset");
            body();
        });
    }

    // Every openat whose flags include `flag` fails with `error` in the body.
    static void withFailingOpens(unsigned flag, int error, const std::function<void()>& body) {
        run([&] {
            sock_filter program[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArchitecture, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
                BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
            check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl");
            check(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter), "seccomp");
            body();
        });
    }

private:
#if defined(__x86_64__)
    static constexpr unsigned auditArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    static constexpr unsigned auditArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

    static void check(long result, const char* what) {
        if (result != 0) throw std::system_error(errno, std::generic_category(), what);
    }

    static void run(const std::function<void()>& body) {
        std::exception_ptr failure;
        std::thread([&] {
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure) std::rethrow_exception(failure);
    }
};

} // namespace quillsway
