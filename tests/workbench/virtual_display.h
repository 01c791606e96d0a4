// An X server of the test's own for tests that open windows: Xvfb on a display number the
// server picks itself (so parallel test programs never collide), with DISPLAY pointing at
// it while it runs, and screenshots of its windows as PNG files. The fixture holds a
// connection of its own to the server, which ends the server when that connection closes,
// and the server is killed with the test program: a test program that dies leaves no server
// behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_processes/child_process.h"

namespace zolmo::testing {

class VirtualDisplay {
 public:
  // Starts the server and waits until it accepts clients; throws when it cannot start.
  VirtualDisplay();
  // Stops the server and restores the DISPLAY the test started with.
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const noexcept { return name_; }  // ":7"
  // The display name of the server's screen of this size, for a window that must open on
  // a small or a large screen: ":7.1" for 1024x700, ":7.2" for 1600x1000. Every other
  // window opens on the first screen, 1280x800.
  std::string screen_of_size(int width, int height) const;

  // The one display of this test program, started on first use and stopped when the
  // program ends. Tk keeps its connection to a display for the life of the process, so
  // every window of a test program must use the same server.
  static VirtualDisplay& shared();

  // Saves the X window `window_id` (a number in any base Tk or xdotool prints) as a PNG;
  // a window on another screen than the first, while DISPLAY names that screen.
  void save_png(const std::string& window_id, const std::string& png_path) const;
  // Saves a rectangle of the screen as a PNG: what a person sees there, with the windows
  // over it (a popped-up menu) that a window's own picture leaves out.
  void save_screen_png(int x, int y, int width, int height, const std::string& png_path) const;
  // Sends the window the close request a window manager sends (WM_DELETE_WINDOW).
  void request_close(const std::string& window_id) const;
  // The id of the first window titled exactly `title`, waiting until one is shown.
  std::string find_window(const std::string& title) const;

 private:
  // Runs xwd on `source` ("-id" and a window, or "-root"), cuts the picture to `crop` (x,
  // y, width, height) when given, and writes the PNG.
  void save_dump(const std::vector<std::string>& source, const std::vector<std::string>& crop,
                 const std::string& png_path) const;

  std::unique_ptr<TestChild> server_;
  std::string name_;
  void* keeper_ = nullptr;  // the fixture's own X connection
  std::string previous_display_;
  bool had_display_ = false;
};

// A picture read back from a PNG file: its size and its pixels, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // three bytes a pixel
  // The pixel's colour as "#rrggbb".
  std::string colour_at(int x, int y) const;
};
Picture read_png(const std::string& png_path);

// Runs `argv` to its end and returns its exit status; throws when it cannot start or hangs.
int run_program(const std::vector<std::string>& argv, const std::string& stdout_path = "",
                int timeout_seconds = 120);

// A test suite whose tests run on the program's virtual display.
class DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { VirtualDisplay::shared(); }
  static VirtualDisplay& display() { return VirtualDisplay::shared(); }
};

}  // namespace zolmo::testing
