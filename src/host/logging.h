// Named loggers with the host's hierarchy, levels, propagation, stream handlers and
// %-style format strings. Messages can be passed as callables so that text that would be
// dropped is never built.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolmo::host::logging {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "INFO", ...; "Level N" for other numbers (valid until the next call on the thread).
const char* level_name(int level) noexcept;

struct Record {
  std::string name;
  int level;
  std::string message;
};

class Handler {
 public:
  virtual ~Handler() = default;
  void set_level(int level) noexcept { level_.store(level, std::memory_order_relaxed); }
  int level() const noexcept { return level_.load(std::memory_order_relaxed); }
  // Format with %(levelname)s, %(name)s, %(message)s (and %(levelno)s); default "%(message)s".
  void set_format(std::string format) { format_ = std::move(format); }
  std::string format(const Record& record) const;
  virtual void emit(const Record& record) = 0;

 private:
  std::atomic<int> level_{NOTSET};
  std::string format_ = "%(message)s";
};

// Writes formatted records, one per line, to a stdio stream (standard error by default).
class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::FILE* stream = stderr) : stream_(stream) {}
  void emit(const Record& record) override;

 private:
  std::FILE* stream_;
};

class Logger {
 public:
  const std::string& name() const noexcept { return name_; }
  void set_level(int level) noexcept {
    level_.store(level, std::memory_order_relaxed);
    level_epoch_.fetch_add(1, std::memory_order_release);
  }
  int level() const noexcept { return level_.load(std::memory_order_relaxed); }
  // Kept until any logger's level changes, as the host caches it: it is asked on every call
  // that may log, millions of times in a large build.
  int effective_level() const noexcept {
    const std::uint32_t epoch = level_epoch_.load(std::memory_order_acquire);
    const std::uint64_t cached = cached_level_.load(std::memory_order_relaxed);
    if (static_cast<std::uint32_t>(cached >> 32) == epoch) return static_cast<std::int32_t>(cached);
    const int level = level_from_ancestors();
    cached_level_.store((std::uint64_t{epoch} << 32) | static_cast<std::uint32_t>(level), std::memory_order_relaxed);
    return level;
  }
  bool is_enabled_for(int level) const noexcept { return level >= effective_level(); }
  void set_propagate(bool on) noexcept { propagate_.store(on, std::memory_order_relaxed); }
  bool propagate() const noexcept { return propagate_.load(std::memory_order_relaxed); }

  void add_handler(std::shared_ptr<Handler> handler);
  void remove_handler(const std::shared_ptr<Handler>& handler);
  std::vector<std::shared_ptr<Handler>> handlers() const;
  // logging.Logger.hasHandlers(): a handler on this logger or on one reachable by propagation.
  bool has_handlers() const;
  Logger* parent() const noexcept { return parent_; }

  void log(int level, std::string_view message);
  void debug(std::string_view m) { log(DEBUG, m); }
  void info(std::string_view m) { log(INFO, m); }
  void warning(std::string_view m) { log(WARNING, m); }
  void error(std::string_view m) { log(ERROR, m); }

  // Lazy forms: `make` runs only when the level is enabled.
  template <class F, class = decltype(std::string(std::declval<F>()()))>
  void debug(F&& make) {
    if (is_enabled_for(DEBUG)) log(DEBUG, std::string(make()));
  }
  template <class F, class = decltype(std::string(std::declval<F>()()))>
  void info(F&& make) {
    if (is_enabled_for(INFO)) log(INFO, std::string(make()));
  }

 private:
  friend Logger& get_logger(std::string_view name);
  Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

  std::string name_;
  Logger* parent_;
  // Levels and switches are read without the lock on every call that may log.
  std::atomic<int> level_{NOTSET};
  std::atomic<bool> propagate_{true};
  // The effective level with the epoch it was read in (epoch 0: never read).
  mutable std::atomic<std::uint64_t> cached_level_{0};
  static inline std::atomic<std::uint32_t> level_epoch_{1};
  int level_from_ancestors() const noexcept;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// logging.getLogger(name): one logger per dotted name for the life of the process; "" is
// the root logger (level WARNING). Records that reach no handler at all go to standard
// error as their bare message when at WARNING or above, as the host's last resort does.
Logger& get_logger(std::string_view name = "");

}  // namespace zolmo::host::logging
