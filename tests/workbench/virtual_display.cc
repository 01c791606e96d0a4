/*
 * Starts a private Xvfb server, points DISPLAY at it, and runs X and netpbm command-line tools to
 * find and photograph windows on it. The constructor hands the server a pipe, waits there for a
 * display number, then opens a connection that keeps the server alive. DISPLAY changes only as the
 * last step of construction, so a failed start leaves the environment as it was, and windows must
 * be opened after that step. Screenshots pass through temporary files beside the target PNG, each
 * tool reading what the one before it wrote.
 */
#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <X11/Xlib.h>

namespace zolmo::testing {

namespace {

// Generous bounds that only a hung server or tool reaches.
constexpr std::chrono::seconds kStartTimeout(60);

// The server's screens, by number: the first is every window's; the others stand for a
// small and a large monitor.
constexpr std::pair<int, int> kScreens[] = {{1280, 800}, {1024, 700}, {1600, 1000}};

// Reads errno, so it must be called before another library call can overwrite it.
std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The display number the server writes once it accepts clients, or "" when it does not
// within the bound.
std::string read_display_number(int fd) {
  std::string number;
  pollfd reader{fd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The number may arrive in pieces, so bytes collect until a newline ends them: "7\n" gives "7".
  // The deadline covers the whole wait, not each read.
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&reader, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return "";
    number.append(buffer, static_cast<std::size_t>(n));
  }
  return number.substr(0, number.size() - 1);
}

}  // namespace

// A nonzero exit status is returned, not thrown, so callers must check it; running out of time
// throws.
int run_program(const std::vector<std::string>& argv, const std::string& stdout_path, int timeout_seconds) {
  TestChild program(argv, {.stdout_path = stdout_path});
  std::optional<int> status = program.wait_for(std::chrono::seconds(timeout_seconds));
  if (!status) throw std::runtime_error(argv[0] + " did not finish");
  return *status;
}

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  // Close-on-exec keeps both pipe ends from leaking into other programs the test starts; the
  // server gets its end as descriptor 3 through ChildSetup.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw failure("pipe");
  const int child_fd = 3;
  try {
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(child_fd)};
    // Index 1 becomes "-screen 1 1024x700x24", so a position in kScreens is also the screen's
    // number, which screen_of_size relies on.
    for (std::size_t screen = 0; screen < std::size(kScreens); ++screen) {
      auto [width, height] = kScreens[screen];
      argv.insert(argv.end(), {"-screen", std::to_string(screen),
                               std::to_string(width) + "x" + std::to_string(height) + "x24"});
    }
    // With -terminate the server exits once its last client disconnects, so keeper_ must stay open
    // while windows come and go.
    argv.insert(argv.end(), {"-nolisten", "tcp", "-terminate"});
    server_ = std::make_unique<TestChild>(argv, ChildSetup{.descriptors = {{child_fd, fds[1]}}});
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // This process has closed its write end by now, so that a server that dies early ends the pipe
  // and read returns 0, instead of poll using up the whole timeout.
  std::string number = read_display_number(fds[0]);
  ::close(fds[0]);
  if (number.empty()) {
    // The log has to be copied out before the child object that holds it is destroyed.
    std::string said = server_->log();
    server_.reset();
    throw std::runtime_error("Xvfb did not report a display\n" + said);
  }
  name_ = ":" + number;
  keeper_ = XOpenDisplay(name_.c_str());
  if (!keeper_) {
    server_.reset();
    throw std::runtime_error("cannot connect to Xvfb on " + name_);
  }
  // The old value is copied because setenv may invalidate the pointer from getenv; the flag tells
  // an unset DISPLAY from an empty one.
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
  server_.reset();
}

std::string VirtualDisplay::screen_of_size(int width, int height) const {
  for (std::size_t screen = 0; screen < std::size(kScreens); ++screen) {
    // Width and height must both match in this order: 700x1024 is refused although 1024x700
    // exists.
    if (kScreens[screen] == std::pair{width, height}) return name_ + "." + std::to_string(screen);
  }
  throw std::invalid_argument("the virtual display has no screen of " + std::to_string(width) + "x" +
                              std::to_string(height));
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
  // A window on another screen of the server is dumped through that screen, which a test
  // names in DISPLAY while the window is open.
  const char* current = std::getenv("DISPLAY");
  // The dot in the prefix keeps displays apart: for ":7", a DISPLAY of ":7.1" is used as it
  // stands, while ":70.1" or an unset one falls back to ":7".
  const std::string screen = current && std::string(current).starts_with(name_ + ".") ? current : name_;
  std::vector<std::string> xwd = {"xwd", "-silent", "-display", screen, "-out", dump};
  xwd.insert(xwd.end(), source.begin(), source.end());
  std::vector<std::string> pnmcut = {"pnmcut"};
  pnmcut.insert(pnmcut.end(), crop.begin(), crop.end());
  pnmcut.push_back(pixmap);
  // The chain stops at the first tool that returns a failure. A cut picture is renamed over the
  // full one, so pnmtopng reads the same path with or without a crop.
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
  // Base 0 lets the prefix choose the base, so "0x1a" and "26" name the same window.
  event.xclient.window = std::stoul(window_id, nullptr, 0);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. Closing the connection afterwards flushes the request out.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

std::string VirtualDisplay::find_window(const std::string& title) const {
  char path[] = "/tmp/find-window-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw failure("mkstemp");
  ::close(fd);
  // The name is a regular expression, so without the anchors a search for "Run" would also find
  // "Run settings". The wait of --sync is bounded by run_program's default timeout.
  int status = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--limit", "1", "--name", "^" + title + "$"}, path);
  std::ifstream in(path);
  std::string id;
  std::getline(in, id);
  ::unlink(path);
  if (status != 0 || id.empty()) throw std::runtime_error("no window titled " + title);
  return id;
}

std::string Picture::colour_at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("no pixel there");
  // Rows follow each other without padding: in a picture 10 wide, x = 3 and y = 2 is pixel 23,
  // whose bytes start at 69.
  const unsigned char* pixel = rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", pixel[0], pixel[1], pixel[2]);
  return colour;
}

// The PNG as netpbm's binary pixmap (P6), whose header is its size and its largest value.
Picture read_png(const std::string& png_path) {
  const std::string pixmap = png_path + ".ppm";
  if (run_program({"pngtopnm", "-quiet", png_path}, pixmap) != 0) throw std::runtime_error("cannot read " + png_path);
  // The file can lose its name right after this, since the open stream still reads its contents.
  std::ifstream in(pixmap, std::ios::binary);
  ::unlink(pixmap.c_str());
  std::string magic;
  int largest = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> largest;
  in.get();  // the one white space before the pixels
  // A header that cannot be parsed leaves largest at 0, and a grey picture comes as P5, so both
  // are refused before the size is used to allocate three bytes a pixel.
  if (magic != "P6" || largest != 255 || picture.width <= 0 || picture.height <= 0) {
    throw std::runtime_error(png_path + " is no 8-bit colour picture");
  }
  picture.rgb.resize(3 * static_cast<std::size_t>(picture.width) * picture.height);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  if (!in) throw std::runtime_error(png_path + " ends early");
  return picture;
}

VirtualDisplay& VirtualDisplay::shared() {
  // Initialised on the first call; if the constructor throws, the next call tries again.
  static VirtualDisplay display;
  return display;
}

}  // namespace zolmo::testing
