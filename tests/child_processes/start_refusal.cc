#include "child_processes/start_refusal.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zolmo::testing {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kThisArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// A real user no other process has: far above the users of any system, one per task.
uid_t own_user_id(pid_t task) { return static_cast<uid_t>(0x40000000) + static_cast<uid_t>(task); }

// Real user changes through the system call itself: the C library's setresuid would change
// every thread of the process.
long set_real_user(uid_t user) { return ::syscall(SYS_setresuid, user, static_cast<uid_t>(-1), static_cast<uid_t>(-1)); }

__user_cap_header_struct this_thread() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }

void throw_errno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

int refuse_starts_after_fork() {
  // A filter that makes every system call starting a task fail with EAGAIN, as they do when
  // the process ids are used up. The program keeps its user, and so reaches every file the
  // test can: a child under a user of its own could not enter a private build folder.
  static constexpr std::array kStarts = {
#ifdef SYS_fork
      SYS_fork,
#endif
#ifdef SYS_vfork
      SYS_vfork,
#endif
      SYS_clone, SYS_clone3};
  std::array<sock_filter, 3 + 2 * kStarts.size() + 1> program{};
  std::size_t at = 0;
  program[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  // Another architecture's calls carry other numbers: they are left alone.
  program[at++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArchitecture, 0, 2 * kStarts.size() + 1);
  program[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  for (long call : kStarts) {
    program[at++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1);
    program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA));
  }
  program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const sock_fprog filter{static_cast<unsigned short>(at), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) return errno;
  return 0;
}

StartRefusal::StartRefusal() {
  if (::getrlimit(RLIMIT_NPROC, &saved_limit_) != 0) throw_errno("getrlimit");
  as_root_ = ::getuid() == 0;
  if (as_root_) {
    __user_cap_header_struct header = this_thread();
    if (::syscall(SYS_capget, &header, saved_capabilities_) != 0) throw_errno("capget");
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(reduced, saved_capabilities_, sizeof reduced);
    for (int capability : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) {
      reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    if (::syscall(SYS_capset, &header, reduced) != 0) throw_errno("capset");
  }
  rlimit refused{0, saved_limit_.rlim_max};
  if ((as_root_ && set_real_user(own_user_id(static_cast<pid_t>(::gettid()))) != 0) ||
      ::setrlimit(RLIMIT_NPROC, &refused) != 0) {
    int failure = errno;
    restore();
    errno = failure;
    throw_errno("cannot lower the process limit");
  }
}

StartRefusal::~StartRefusal() { restore(); }

void StartRefusal::restore() {
  ::setrlimit(RLIMIT_NPROC, &saved_limit_);
  if (!as_root_) return;
  set_real_user(0);
  __user_cap_header_struct header = this_thread();
  ::syscall(SYS_capset, &header, saved_capabilities_);
}

}  // namespace zolmo::testing
