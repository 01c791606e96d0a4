// A process limit the test's user has already reached, so that starting a thread or a
// process fails as it does on a machine whose process ids are used up (EAGAIN). The limit
// counts every process of the real user, and root and holders of CAP_SYS_RESOURCE or
// CAP_SYS_ADMIN are exempt from it: as root, a thread of the test takes a real user of its
// own (a number no other process has) and puts those two capabilities aside, while its
// effective user stays root, so that files are reached as before. A child program is
// refused its starts by a system-call filter instead.
#pragma once

#include <sys/resource.h>

#include <linux/capability.h>

namespace zolmo::testing {

// For the child of fork(), before exec: the program exec'd can start no thread and no
// process, each start failing with EAGAIN. Only async-signal-safe calls; 0 or the errno of
// the step that failed.
int refuse_starts_after_fork();

// While it lives, the calling thread can start no thread and no process (as an ordinary
// user, no thread of the process can).
class StartRefusal {
 public:
  StartRefusal();
  ~StartRefusal();
  StartRefusal(const StartRefusal&) = delete;
  StartRefusal& operator=(const StartRefusal&) = delete;

 private:
  void restore();

  rlimit saved_limit_{};
  bool as_root_ = false;
  __user_cap_data_struct saved_capabilities_[_LINUX_CAPABILITY_U32S_3]{};
};

}  // namespace zolmo::testing
