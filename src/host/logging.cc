#include "host/logging.h"

#include <algorithm>
#include <map>

#include "host/text.h"

namespace zolmo::host::logging {

namespace {

// One lock for the logger tree and for writing records. It is recursive so that a handler
// may log.
std::recursive_mutex& lock() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

// Loggers live for the whole process, also while static objects are destroyed.
std::map<std::string, std::unique_ptr<Logger>, std::less<>>& registry() {
  static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>;
  return *loggers;
}

// The host's last resort: records that reach no handler print their bare message on
// standard error from WARNING up.
void last_resort(const Record& record) {
  if (record.level < WARNING) return;
  std::string line = record.message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// False for a field records do not have; its placeholder is then kept as written.
bool append_field(std::string& out, std::string_view field, const Record& record) {
  if (field == "message") {
    out += record.message;
  } else if (field == "name") {
    out += record.name;
  } else if (field == "levelname") {
    out += level_name(record.level);
  } else if (field == "levelno") {
    out += std::to_string(record.level);
  } else {
    return false;
  }
  return true;
}

}  // namespace

const char* level_name(int level) noexcept {
  switch (level) {
    case CRITICAL: return "CRITICAL";
    case ERROR: return "ERROR";
    case WARNING: return "WARNING";
    case INFO: return "INFO";
    case DEBUG: return "DEBUG";
    case NOTSET: return "NOTSET";
    default: break;
  }
  static thread_local char text[32];
  std::snprintf(text, sizeof text, "Level %d", level);
  return text;
}

std::string Handler::format(const Record& record) const {
  std::string out;
  std::string_view f = format_;
  std::size_t pos = 0;
  while (pos < f.size()) {
    std::size_t percent = f.find('%', pos);
    out.append(f.substr(pos, percent - pos));
    if (percent == std::string_view::npos) break;
    if (f.substr(percent).starts_with("%%")) {
      out += '%';
      pos = percent + 2;
      continue;
    }
    std::size_t close = f.find(")s", percent);
    if (f.substr(percent).starts_with("%(") && close != std::string_view::npos &&
        append_field(out, f.substr(percent + 2, close - percent - 2), record)) {
      pos = close + 2;
    } else {
      out += '%';
      pos = percent + 1;
    }
  }
  return out;
}

void StreamHandler::emit(const Record& record) {
  // Records quote model texts; the stream is often a terminal, which must not obey them.
  std::string line = escape_unprintable(format(record)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

int Logger::level_from_ancestors() const noexcept {
  for (const Logger* logger = this; logger; logger = logger->parent_) {
    if (int level = logger->level(); level != NOTSET) return level;
  }
  return NOTSET;
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  std::lock_guard guard(lock());
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard guard(lock());
  std::erase(handlers_, handler);
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard guard(lock());
  return handlers_;
}

bool Logger::has_handlers() const {
  std::lock_guard guard(lock());
  for (const Logger* logger = this; logger; logger = logger->propagate() ? logger->parent_ : nullptr) {
    if (!logger->handlers_.empty()) return true;
  }
  return false;
}

void Logger::log(int level, std::string_view message) {
  if (!is_enabled_for(level)) return;
  Record record{name_, level, std::string(message)};
  std::lock_guard guard(lock());
  bool handled = false;
  for (const Logger* logger = this; logger; logger = logger->propagate() ? logger->parent_ : nullptr) {
    // By index and by copy: a handler may change the handler lists while it runs.
    for (std::size_t i = 0; i < logger->handlers_.size(); ++i) {
      std::shared_ptr<Handler> handler = logger->handlers_[i];
      handled = true;
      if (level >= handler->level()) handler->emit(record);
    }
  }
  if (!handled) last_resort(record);
}

// Every ancestor of a dotted name gets a logger of its own, so a child's parent is always
// its nearest ancestor, as the host's placeholders make it.
Logger& get_logger(std::string_view name) {
  std::lock_guard guard(lock());
  static Logger* root = [] {
    auto* logger = new Logger("root", nullptr);
    logger->set_level(WARNING);
    return logger;
  }();
  if (name.empty() || name == "root") return *root;
  auto& loggers = registry();
  if (auto found = loggers.find(name); found != loggers.end()) return *found->second;
  Logger* parent = root;
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    parent = &get_logger(name.substr(0, dot));
  }
  auto created = std::unique_ptr<Logger>(new Logger(std::string(name), parent));
  return *loggers.emplace(std::string(name), std::move(created)).first->second;
}

}  // namespace zolmo::host::logging
