#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>

extern char** environ;

namespace zolmo::testing {

namespace {

// Generous bounds that only a hung server or tool reaches.
constexpr int kStartTimeoutSeconds = 60;
constexpr int kStopTimeoutSeconds = 20;

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Waits for `pid` up to `seconds`; its exit status (128 + signal), or -1 on time-out.
int wait_for(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) throw failure("waitpid");
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::string& stdout_path,
                           const std::string& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (auto [fd, path] : {std::pair{STDOUT_FILENO, &stdout_path}, std::pair{STDERR_FILENO, &stderr_path}}) {
    if (!path->empty()) posix_spawn_file_actions_addopen(&actions, fd, path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers = pointers(args);
  int spawned = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    throw failure("cannot start " + args[0]);
  }
}

ChildProgram::~ChildProgram() {
  if (done_) return;
  ::kill(pid_, SIGKILL);
  wait_for(pid_, kStopTimeoutSeconds);
}

std::optional<int> ChildProgram::wait(int timeout_seconds) {
  int status = wait_for(pid_, timeout_seconds);
  if (status < 0) return std::nullopt;
  done_ = true;
  return status;
}

int run_program(const std::vector<std::string>& argv, const std::string& stdout_path, int timeout_seconds) {
  ChildProgram program(argv, stdout_path);
  std::optional<int> status = program.wait(timeout_seconds);
  if (!status) throw std::runtime_error(argv[0] + " did not finish");
  return *status;
}

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw failure("pipe");
  const int child_fd = 3;
  std::vector<std::string> args = {"Xvfb",   "-displayfd", std::to_string(child_fd), "-screen", "0",
                                   "1280x800x24", "-nolisten", "tcp",               "-terminate"};
  std::vector<char*> arg_pointers = pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, arg_pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    errno = spawned;
    throw failure("cannot start Xvfb");
  }
  // The server writes its display number once it accepts clients.
  std::string number;
  pollfd reader{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartTimeoutSeconds);
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&reader, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    ::kill(pid_, SIGKILL);
    wait_for(pid_, kStopTimeoutSeconds);
    throw std::runtime_error("Xvfb did not report a display");
  }
  name_ = ":" + number.substr(0, number.size() - 1);
  keeper_ = XOpenDisplay(name_.c_str());
  if (!keeper_) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_, kStopTimeoutSeconds);
    throw std::runtime_error("cannot connect to Xvfb on " + name_);
  }
  if (const char* display = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = display;
  }
  ::setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (had_display_) {
    ::setenv("DISPLAY", previous_display_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  XCloseDisplay(static_cast<Display*>(keeper_));
  ::kill(pid_, SIGTERM);
  if (wait_for(pid_, kStopTimeoutSeconds) < 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_, kStopTimeoutSeconds);
  }
}

void VirtualDisplay::save_png(const std::string& window_id, const std::string& png_path) const {
  save_dump({"-id", window_id}, {}, png_path);
}

void VirtualDisplay::save_screen_png(int x, int y, int width, int height, const std::string& png_path) const {
  save_dump({"-root"}, {std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)},
            png_path);
}

void VirtualDisplay::save_dump(const std::vector<std::string>& source, const std::vector<std::string>& crop,
                               const std::string& png_path) const {
  const std::string dump = png_path + ".xwd";
  const std::string pixmap = png_path + ".pnm";
  const std::string cut = png_path + ".cut.pnm";
  std::vector<std::string> xwd = {"xwd", "-silent", "-display", name_, "-out", dump};
  xwd.insert(xwd.end(), source.begin(), source.end());
  std::vector<std::string> pnmcut = {"pnmcut"};
  pnmcut.insert(pnmcut.end(), crop.begin(), crop.end());
  pnmcut.push_back(pixmap);
  bool saved = run_program(xwd) == 0 && run_program({"xwdtopnm", "-quiet", dump}, pixmap) == 0 &&
               (crop.empty() || (run_program(pnmcut, cut) == 0 && ::rename(cut.c_str(), pixmap.c_str()) == 0)) &&
               run_program({"pnmtopng", "-quiet", pixmap}, png_path) == 0;
  ::unlink(dump.c_str());
  ::unlink(pixmap.c_str());
  ::unlink(cut.c_str());
  if (!saved) throw std::runtime_error("cannot save a screenshot to " + png_path);
}

void VirtualDisplay::request_close(const std::string& window_id) const {
  Display* display = XOpenDisplay(name_.c_str());
  if (!display) throw std::runtime_error("cannot connect to " + name_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window_id, nullptr, 0);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

std::string VirtualDisplay::find_window(const std::string& title) const {
  char path[] = "/tmp/find-window-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw failure("mkstemp");
  ::close(fd);
  int status = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--limit", "1", "--name", "^" + title + "$"}, path);
  std::ifstream in(path);
  std::string id;
  std::getline(in, id);
  ::unlink(path);
  if (status != 0 || id.empty()) throw std::runtime_error("no window titled " + title);
  return id;
}

VirtualDisplay& VirtualDisplay::shared() {
  static VirtualDisplay display;
  return display;
}

}  // namespace zolmo::testing
