#include "host/logging.h"

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace zolmo::host::logging {
namespace {

// Keeps what it is given, formatted.
class ListHandler : public Handler {
 public:
  void emit(const Record& record) override { lines.push_back(format(record)); }
  std::vector<std::string> lines;
};

// Each test uses loggers under its own name, since loggers live for the whole process.
TEST(Logging, ParentsAreNearestAncestorsAndRootIsAtWarning) {
  Logger& root = get_logger();
  EXPECT_EQ(&get_logger("root"), &root);
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(root.level(), WARNING);
  Logger& leaf = get_logger("tree.a.b");
  Logger& middle = get_logger("tree.a");
  EXPECT_EQ(leaf.parent(), &middle);
  EXPECT_EQ(middle.parent(), &get_logger("tree"));
  EXPECT_EQ(get_logger("tree").parent(), &root);
  EXPECT_EQ(&get_logger("tree.a.b"), &leaf);
  EXPECT_EQ(leaf.effective_level(), WARNING);
  middle.set_level(DEBUG);
  EXPECT_EQ(leaf.effective_level(), DEBUG);
  EXPECT_TRUE(leaf.is_enabled_for(DEBUG));
  leaf.set_level(ERROR);
  EXPECT_FALSE(leaf.is_enabled_for(WARNING));
  // A level read before is read again after any logger's level changes.
  leaf.set_level(NOTSET);
  EXPECT_EQ(leaf.effective_level(), DEBUG);
  middle.set_level(NOTSET);
  EXPECT_EQ(leaf.effective_level(), WARNING);
  root.set_level(ERROR);
  EXPECT_FALSE(leaf.is_enabled_for(WARNING));
  root.set_level(WARNING);
}

TEST(Logging, RecordsPropagateToAncestorHandlersFilteredByHandlerLevel) {
  auto top = std::make_shared<ListHandler>();
  auto strict = std::make_shared<ListHandler>();
  strict->set_level(ERROR);
  Logger& parent = get_logger("prop");
  Logger& child = get_logger("prop.child.leaf");
  parent.add_handler(top);
  parent.add_handler(top);  // added once
  get_logger("prop.child").add_handler(strict);
  child.set_level(INFO);

  child.debug("dropped by the logger's level");
  child.info("info");
  child.error("error");
  EXPECT_EQ(top->lines, (std::vector<std::string>{"info", "error"}));
  EXPECT_EQ(strict->lines, std::vector<std::string>{"error"});

  get_logger("prop.child").set_propagate(false);
  child.warning("stops at prop.child");
  EXPECT_EQ(top->lines.size(), 2u);
  EXPECT_EQ(strict->lines.size(), 1u);  // WARNING is below the handler's ERROR
  parent.remove_handler(top);
  EXPECT_TRUE(parent.handlers().empty());
}

TEST(Logging, HasHandlersFollowsPropagation) {
  Logger& a = get_logger("hh");
  Logger& b = get_logger("hh.b");
  EXPECT_FALSE(b.has_handlers() && !get_logger().has_handlers());
  auto h = std::make_shared<ListHandler>();
  a.add_handler(h);
  EXPECT_TRUE(b.has_handlers());
  b.set_propagate(false);
  EXPECT_FALSE(b.has_handlers());
  b.set_propagate(true);
  a.remove_handler(h);
}

TEST(Logging, FormatsFields) {
  auto h = std::make_shared<ListHandler>();
  h->set_format("[%(levelname)s] %(name)s: %(message)s (%(levelno)s) 100%% %d %(other)s");
  Logger& logger = get_logger("fmt.mod");
  logger.set_propagate(false);
  logger.add_handler(h);
  logger.warning("careful");
  logger.log(35, "custom");
  EXPECT_EQ(h->lines, (std::vector<std::string>{"[WARNING] fmt.mod: careful (30) 100% %d %(other)s",
                                                "[Level 35] fmt.mod: custom (35) 100% %d %(other)s"}));
}

TEST(Logging, LazyMessagesAreBuiltOnlyWhenEnabled) {
  Logger& logger = get_logger("lazy");
  logger.set_propagate(false);
  auto h = std::make_shared<ListHandler>();
  logger.add_handler(h);
  int built = 0;
  auto make = [&] {
    ++built;
    return std::string("expensive");
  };
  logger.set_level(INFO);
  logger.debug(make);
  EXPECT_EQ(built, 0);
  logger.info(make);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(h->lines, std::vector<std::string>{"expensive"});
}

TEST(Logging, StreamHandlerWritesLines) {
  std::FILE* file = std::tmpfile();
  auto h = std::make_shared<StreamHandler>(file);
  h->set_format("%(levelname)s:%(message)s");
  Logger& logger = get_logger("stream");
  logger.set_propagate(false);
  logger.add_handler(h);
  logger.error("one");
  logger.error("two");
  std::rewind(file);
  char buffer[64] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  EXPECT_EQ(std::string(buffer, n), "ERROR:one\nERROR:two\n");
  // A record quoting a model's text cannot send the terminal an escape or split the line.
  std::rewind(file);
  logger.error("bad \x1b[2J\nname");
  std::rewind(file);
  n = std::fread(buffer, 1, sizeof buffer - 1, file);
  EXPECT_EQ(std::string(buffer, n), "ERROR:bad \\x1b[2J\\nname\n");
  logger.remove_handler(h);
  std::fclose(file);
}

TEST(Logging, LastResortPrintsBareWarningsWhenNoHandlerIsReached) {
  Logger& logger = get_logger("resort.x");
  logger.set_level(DEBUG);
  ASSERT_FALSE(logger.has_handlers());
  ::testing::internal::CaptureStderr();
  logger.info("not shown: below WARNING");
  logger.warning("shown bare");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown bare\n");
}

TEST(Logging, ThreadsMayLogTogether) {
  Logger& logger = get_logger("threads");
  logger.set_propagate(false);
  auto h = std::make_shared<ListHandler>();
  logger.add_handler(h);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < 500; ++i) logger.warning("x");
    });
  }
  for (std::jthread& t : threads) t.join();
  EXPECT_EQ(h->lines.size(), 2000u);
}

}  // namespace
}  // namespace zolmo::host::logging
