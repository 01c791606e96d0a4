// The workbench module: its constants, the token colour table, the record of the one
// foreground operation, the status-message adapter, and the program entry that opens the
// window. The window class itself is in vivara.h.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolmo::workbench {

// The application name under which the per-user configuration directory is found.
inline constexpr const char* APP_NAME = "telvra";
// The settings file in that directory (or in the working directory of the start).
inline constexpr const char* CONFIG_FILENAME = "settings.json";

// The name of the workbench's own logger.
inline constexpr const char* LOGGER_NAME = "zolmo.workbench";

// The release the About box names, and its notice line: mark, year, holder.
inline constexpr const char* PACKAGE_VERSION = "0.1.0";
inline constexpr const char* PACKAGE_YEAR = "2025";
inline constexpr const char* NOTICE_MARK = "\u00a9";
inline constexpr const char* NOTICE_HOLDER = "The Zolmo developers";

// A colour of the editors in the shade each theme draws it: deep on the light theme's
// white, pale on the dark theme's grey, each at least 4.5:1 against its editor's
// background. Both shades are of one hue, so a token looks alike in either theme.
struct ThemeShades {
  const char* light;
  const char* dark;
  // The shade of the theme of this name: the dark one for exactly "darkly".
  const char* in(std::string_view theme_name) const { return theme_name == "darkly" ? dark : light; }
};

// The editors colour each lexer token type with its colour, in this order.
struct TokenColor {
  const char* token_type;
  ThemeShades color;
};
extern const std::array<TokenColor, 30> TOKEN_COLORS;

// The one foreground operation (a solve or a generative run) the window allows at a time.
// Worker threads of a generative run read `cancel_requested` and `session_id` while it runs.
struct _ForegroundOperation {
  std::string kind;  // "solve", "genai-generate" or "genai-feedback"
  std::string label;
  std::string session_id;
  std::optional<std::string> solver_choice;
  std::optional<std::string> model_file;
  std::optional<std::string> data_file;
  bool explain_after_solve = false;
  std::atomic<bool> cancel_requested = false;
};

// Stands for a snapshot text a caller leaves out: that entry of the session's record stays
// as it is.
inline constexpr std::nullopt_t _SESSION_ARTIFACT_UNSET = std::nullopt;

// Keeps the set/get shape of one status variable while the status bar shows several
// segments: writers' texts land in the message segment.
class _StatusVarProxy {
 public:
  _StatusVarProxy(std::function<void(const std::string&)> setter, std::function<std::string()> getter)
      : _setter(std::move(setter)), _getter(std::move(getter)) {}
  void set(const std::string& value) const { _setter(value); }
  std::string get() const { return _getter(); }

 private:
  std::function<void(const std::string&)> _setter;
  std::function<std::string()> _getter;
};

// The run timer's "HH:MM:SS" of whole elapsed seconds (a negative time reads as zero);
// hours take as many digits as they need.
std::string elapsed_text(double seconds);

// Opens the workbench window and runs its event loop until the window is closed; 0 then.
// Failures to build the window (no display) leave as exceptions.
int run_workbench(bool debug);

}  // namespace zolmo::workbench
