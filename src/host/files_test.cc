/*
 * Tests the host's file layer against a real file system: reading with a size limit and UTF-8
 * errors, replacing files whole, claiming free names, temporary folders, resource lookup and a
 * folder handle that refuses symbolic links. Most tests use a fixture that makes a fresh folder,
 * put content there with plain streams, call the function under test and then check bytes, names,
 * modes and links without going through the code being tested. Refusals are compared as text, with
 * "no error" standing for success, so tables can hold both outcomes. Two tests need a second
 * process: one is stopped in the middle of a write, the other swaps folders while writes go on.
 * Tests that set TMPDIR, TEMP or TMP unset them afterwards, because the environment is shared by
 * the whole process.
 */
#include "host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <vector>

#include "child_processes/folder_swapper.h"
#include "host/errors.h"

namespace zolmo::host {
namespace {

namespace fs = std::filesystem;

// Gives each test a new, empty folder of its own, so the tests can count and compare everything in
// it without seeing one another's files.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolmo-files-XXXXXX").string();
    // The leading :: picks the C library's function, since zolmo::host has an mkdtemp of its own
    // that takes a prefix. The call fills in the six X's inside the string, so it needs a writable
    // buffer, and dir_ takes the string only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all accepts a path that no longer exists and removes a symbolic link itself, not what
  // it leads to, so links made by a test cannot carry the removal elsewhere.
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the bytes unchanged and returns the full path. The stream is a temporary that closes at
  // the end of its statement, so the content is in the file before the caller uses the path. A
  // name may contain folders, but they must exist already; a failed write is not reported here.
  std::string put_bytes(const std::string& name, const std::string& bytes) const {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Reads without newline translation, so a test sees exactly what was stored. A missing file also
  // gives "", so an empty result alone does not show that the file exists.
  std::string bytes_of(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Lists one level only and does not look at what a link leads to, so a dangling link counts as a
  // name. Being a set, the result does not depend on the order in which the system lists entries.
  std::set<std::string> names_in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// The error text of `call`, or "no error".
std::string error_of(const std::function<void()>& call) {
  // Catches only the host's Exception. Another kind of exception passes through and fails the
  // test, instead of being compared as if it were a refusal.
  try {
    call();
  } catch (const Exception& e) {
    return e.text();
  }
  return "no error";
}

// read_bytes on a thread of its own. A read that waits on a named pipe (the fault these
// tests look for) is released after a generous while by a writer that closes at once, so
// that the test fails instead of hanging.
std::string read_bytes_or_release(const std::string& path) {
  // launch::async forces a real thread; a deferred call would only start in get(), and the timed
  // wait below would watch nothing. Capturing the path by reference is sound because get() ends
  // the read before this function returns.
  std::future<std::string> reading = std::async(std::launch::async, [&path] { return read_bytes(path); });
  if (reading.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    ADD_FAILURE() << "the read of " << path << " waited";
    // With O_NONBLOCK, opening a pipe for writing fails at once if no reader is there, instead of
    // waiting in its turn. If the reader is there, opening and closing gives it an end of file.
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // get() throws again here whatever the read threw on its thread, which is how error_of in the
  // caller receives the refusal.
  return reading.get();
}

TEST(PathText, PrintsAsTheHostsPathType) {
  // Doubled slashes, "." parts and a trailing slash go, but ".." stays, because the folder before
  // it may be a link and removing both could name another place. Exactly two leading slashes are
  // kept while three become one, as POSIX allows "//" a meaning of its own. The empty path prints
  // as ".".
  const std::pair<const char*, const char*> rows[] = {
      {"./models//m.mod", "models/m.mod"}, {"", "."},          {"./", "."},   {"a/./b/", "a/b"},
      {"//x//y", "//x/y"},                 {"///x", "/x"},     {"/", "/"},    {"../a/../b", "../a/../b"},
  };
  for (const auto& [path, printed] : rows) EXPECT_EQ(path_text(path), printed) << path;
}

TEST(SizeText, WholeUnitsOrMebibytesToATenth) {
  // Exact multiples of a unit print without a decimal. Others print to a tenth: 1000000000 /
  // 1048576 is about 953.67, hence "953.7 MiB". One byte over 3 MiB gives "3.0 MiB", where the
  // ".0" tells it from an exact 3 MiB.
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "0 bytes"},           {512, "512 bytes"},         {std::uint64_t{1} << 30, "1 GiB"},
      {32 << 20, "32 MiB"},     {1000000000, "953.7 MiB"},  {(3 << 20) + 1, "3.0 MiB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST_F(Files, ReadTextDecodesUtf8WithUniversalNewlines) {
  // "\r\n" becomes one newline, not two, and a lone "\r" becomes one as well. The three bytes of
  // the byte order mark at the start are kept as text.
  EXPECT_EQ(read_text(put_bytes("a.mod", "\xEF\xBB\xBFx\r\ny\rz\n\xC3\xA9")), "\xEF\xBB\xBFx\ny\nz\n\xC3\xA9");
  EXPECT_EQ(read_text(put_bytes("empty.mod", "")), "");
}

TEST_F(Files, ReadTextRefusesBytesThatAreNotUtf8AsTheHostDoes) {
  // The message says "byte" with one position when a single byte is at fault, and "bytes" with a
  // range when a valid start of a sequence is longer: in "x\xf0\x9f\x98" the three bytes after x
  // are a good beginning that stops, so 1-3. The literals with "A" are split because A is a
  // hexadecimal digit and would otherwise be taken into the escape before it.
  const std::pair<const char*, const char*> rows[] = {
      {"ab\xff", "byte 0xff in position 2: invalid start byte"},
      {"\xe2\x82", "bytes in position 0-1: unexpected end of data"},
      {"\xe2\x82" "A", "bytes in position 0-1: invalid continuation byte"},
      {"\xe2" "A", "byte 0xe2 in position 0: invalid continuation byte"},
      {"\xed\xa0\x80", "byte 0xed in position 0: invalid continuation byte"},  // a surrogate
      {"x\xf0\x9f\x98", "bytes in position 1-3: unexpected end of data"},
      {"\xc0\xaf", "byte 0xc0 in position 0: invalid start byte"},  // overlong
      {"\xe2", "byte 0xe2 in position 0: unexpected end of data"},
  };
  for (const auto& [bytes, where] : rows) {
    try {
      read_text(put_bytes("bad.mod", bytes));
      // Reached only when nothing was thrown; without it, accepting the bad bytes would let the
      // row pass unnoticed.
      ADD_FAILURE() << "accepted " << where;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), std::string("'utf-8' codec can't decode ") + where);
    }
  }
}

TEST_F(Files, ReadTextNamesTheOperatingSystemsReason) {
  std::string missing = (dir_ / "missing.mod").string();
  try {
    read_text(missing);
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    // The error quotes the path as the caller gave it, after the system's number and reason. An
    // exception of an unrelated type would leave the test body and fail it too.
    EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + missing + "'");
  }
  try {
    read_text(dir_.string());
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.text(), "[Errno 21] Is a directory: '" + dir_.string() + "'");
  }
}

// Only regular files are read: anything else could wait for ever, never end or read the
// process's own input.
TEST_F(Files, ReadBytesTakesOnlyRegularFilesUpToTheLimit) {
  const std::string regular = put_bytes("m.mod", "x\r\n");
  fs::create_directory(path("folder"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  {
    std::ofstream big(path("big.dat"));
  }
  // One byte past the limit is the smallest size that must be refused. Growing the empty file
  // leaves a hole, so the test needs no gigabyte of disk.
  fs::resize_file(path("big.dat"), kReadLimitBytes + 1);  // sparse: nothing is written
  struct stat input;
  // Standard input depends on how the tests are started: a redirected file is readable, while a
  // terminal or pipe is refused. The row for /dev/stdin picks its expectation from this.
  const bool stdin_is_regular = ::fstat(0, &input) == 0 && S_ISREG(input.st_mode);
  struct Row {
    std::string target;
    std::string refusal;  // what the read of the target says, "%" standing for the path read
  };
  const Row rows[] = {
      {regular, "no error"},
      {path("folder"), "[Errno 21] Is a directory: '%'"},
      {path("pipe"), "Not a regular file but a named pipe: '%'"},
      {"/dev/zero", "Not a regular file but a character device: '%'"},
      {path("big.dat"), "File too large to read (the limit is 1 GiB): '%'"},
      {"/dev/stdin", stdin_is_regular ? "no error" : "Not a regular file but "},
      // Regular files to stat(), of size 0 or a page, holding the process's keys or the machine's settings.
      {"/proc/self/environ", "Not a regular file but a kernel pseudo-file of /proc: '%'"},
      {"/sys/devices/system/cpu/online", "Not a regular file but a kernel pseudo-file of /sys: '%'"},
  };
  int links = 0;
  for (const Row& row : rows) {
    const std::string link = path("link" + std::to_string(links++));
    // Each target is read directly and through a link, so the check must apply to what the link
    // leads to, while the message names the path that was asked for.
    fs::create_symlink(row.target, link);
    for (const std::string& read : {row.target, link}) {
      SCOPED_TRACE(read);
      std::string expected = row.refusal;
      if (std::size_t at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, read);
      std::string said = error_of([&] { read_bytes_or_release(read); });
      // Only the beginning is compared, because the /dev/stdin row cannot know which kind of input
      // it will meet. A text shorter than the expectation still differs from it and fails.
      EXPECT_EQ(said.substr(0, expected.size()), expected);
    }
  }
  EXPECT_EQ(read_bytes(regular), "x\r\n");
  // The limit is inclusive: five bytes are refused with a limit of 4 and read whole with a limit
  // of 5.
  EXPECT_EQ(error_of([&] { read_bytes(put_bytes("five.txt", "12345"), 4); }),
            "File too large to read (the limit is 4 bytes): '" + path("five.txt") + "'");
  EXPECT_EQ(read_bytes(path("five.txt"), 5), "12345");
}

// The system would stop reading the path at its NUL and use the file named before it.
TEST_F(Files, APathWithANulIsRefusedByEveryFileOperation) {
  put_bytes("rel.mod", "dvar float x;");
  // The NUL is added as a one-character string because a literal containing it would end there
  // when converted to std::string, and "junk" would be lost.
  const std::string cut = path("rel.mod") + std::string(1, '\0') + "junk";
  // The refusal shows the NUL as the four visible characters \x00, so the message itself holds no
  // NUL and prints in full.
  const std::string refusal = "embedded null byte in the path '" + path("rel.mod") + "\\x00junk'";
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"read_bytes", [&] { read_bytes(cut); }},
      {"read_text", [&] { read_text(cut); }},
      {"path_exists", [&] { path_exists(cut); }},
      {"same_file", [&] { same_file(path("rel.mod"), cut); }},
      {"write_destination", [&] { write_destination(cut); }},
      {"write_text", [&] { write_text(cut, "x"); }},
      {"check_writable", [&] { check_writable(cut); }},
  };
  for (const auto& [name, operation] : operations) {
    EXPECT_EQ(error_of(operation), refusal) << name;
  }
  // Had write_text passed the path on as it was, the system would have opened rel.mod and this
  // content would be "x".
  EXPECT_EQ(bytes_of("rel.mod"), "dvar float x;");
}

TEST_F(Files, ReadUserTextNamesTheLineAndTheFileOfBytesThatAreNotUtf8) {
  const std::pair<const char*, const char*> rows[] = {
      {"ok\n\xff", "byte 0xff in position 3: invalid start byte (line 2"},
      {"a\r\nb\n\nc\xe2(", "byte 0xe2 in position 7: invalid continuation byte (line 4"},
  };
  for (const auto& [bytes, where] : rows) {
    std::string file = put_bytes("bad.mod", bytes);
    EXPECT_EQ(error_of([&] { read_user_text(file); }),
              std::string("'utf-8' codec can't decode ") + where + " of '" + file + "'; save the file as UTF-8)");
  }
}

TEST(PathExists, FollowsLinksAndTreatsAFileOnTheWayAsMissing) {
  EXPECT_TRUE(path_exists("/"));
  // /proc/self/exe leads to the running program, a regular file, so looking for a name under it
  // fails with "not a directory". That must count as missing and not raise an error.
  EXPECT_FALSE(path_exists("/proc/self/exe/not-a-folder"));
  EXPECT_FALSE(path_exists("/no/such/zolmo/path"));
}

TEST_F(Files, SameFileKnowsOneFileByItsSpellingsAndLinksAndOnePlaceBeforeItExists) {
  put_bytes("a.mod", "a");
  put_bytes("b.mod", "b");
  fs::create_hard_link(path("a.mod"), path("hard.mod"));
  fs::create_symlink(path("a.mod"), path("soft.mod"));
  fs::create_symlink(path("new.dat"), path("dangling.dat"));
  // A link to itself can never be resolved, so same_file answers false even for two identical
  // spellings of it, and does so without raising.
  fs::create_symlink("loop", path("loop"));
  struct Row {
    std::string a;
    std::string b;
    bool same;
  };
  // Existing files are the same when links or hard links lead to one file, whatever their content.
  // Paths with nothing there yet are compared by place: "//x/../new.dat" equals "new.dat" though
  // no folder x exists, and a dangling link stands for the place it points to.
  const Row rows[] = {
      {path("a.mod"), dir_.string() + "/./a.mod", true},
      {path("a.mod"), path("hard.mod"), true},
      {path("soft.mod"), path("a.mod"), true},
      {path("a.mod"), path("b.mod"), false},
      {path("new.dat"), dir_.string() + "//x/../new.dat", true},
      {path("dangling.dat"), path("new.dat"), true},
      {path("new.dat"), path("new.mod"), false},
      {path("a.mod"), path("missing.mod"), false},
      {path("loop"), path("loop"), false},
  };
  for (const Row& row : rows) EXPECT_EQ(same_file(row.a, row.b), row.same) << row.a << " | " << row.b;
}

TEST_F(Files, WriteDestinationIsWhereTheWriteLandsThroughLinksAndSpellings) {
  fs::create_directory(path("sub"));
  fs::create_directory(path("elsewhere"));
  fs::create_directory_symlink(path("sub"), path("linked"));
  fs::create_symlink(path("elsewhere/new.dat"), path("dangling.dat"));
  fs::create_symlink("dangling.dat", path("chain.dat"));
  // The temporary folder may itself be reached through a link, so the expected places are built on
  // its real path.
  const std::string real = fs::canonical(dir_).string();
  // chain.dat holds a relative target, which counts from the folder the link is in, and leads
  // through dangling.dat to elsewhere/new.dat. The last row shows that a missing folder is no
  // error here: the function says where a write would land, not whether it would succeed.
  const std::pair<std::string, std::string> rows[] = {
      {path("a.mod"), real + "/a.mod"},
      {dir_.string() + "//sub/./../a.mod", real + "/a.mod"},
      {path("linked/m.mod"), real + "/sub/m.mod"},
      {path("dangling.dat"), real + "/elsewhere/new.dat"},
      {path("chain.dat"), real + "/elsewhere/new.dat"},
      {path("none/x.mod"), real + "/none/x.mod"},
  };
  for (const auto& [spelled, place] : rows) EXPECT_EQ(write_destination(spelled), place) << spelled;
}

TEST_F(Files, CheckWritableRaisesWhatTheWriteWouldWithoutWriting) {
  put_bytes("old.txt", "old");
  fs::create_directory(path("sub"));
  fs::create_symlink(path("none/x.txt"), path("into-nothing.txt"));
  // A refusal names the path given even when a link is the cause: into-nothing.txt is in the
  // message, not the missing none/x.txt it leads to.
  const std::pair<std::string, std::string> rows[] = {
      {path("new.txt"), "no error"},
      {path("old.txt"), "no error"},
      {path("none/x.txt"), "[Errno 2] No such file or directory: '%'"},
      {path("into-nothing.txt"), "[Errno 2] No such file or directory: '%'"},
      {path("sub"), "[Errno 21] Is a directory: '%'"},
      {path("old.txt/x"), "[Errno 20] Not a directory: '%'"},
      // Writing one would change the kernel's settings, were it allowed at all.
      {"/proc/self/comm", "Not a regular file but a kernel pseudo-file of /proc: '%'"},
  };
  for (const auto& [target_row, said_row] : rows) {
    const std::string& target = target_row;  // a lambda may not capture a structured binding
    std::string said = said_row;
    if (std::size_t at = said.find('%'); at != std::string::npos) said.replace(at, 1, target);
    // The check must come before the write. The write creates new.txt, and after that the check
    // would no longer be tried on a name that does not exist yet.
    EXPECT_EQ(error_of([&] { check_writable(target); }), said);
    EXPECT_EQ(error_of([&] { write_text(target, "x"); }), said) << "the write itself says the same";
  }
}

TEST_F(Files, WriteTextStoresTheTextUnchanged) {
  std::string path = (dir_ / "out.dat").string();
  write_text(path, "a\r\nb\n");
  // The second text is shorter than the first, so anything left of the old content would show in
  // the size. Three bytes are c, \r and \n: the \r is stored, and only read_text turns the pair
  // into one newline.
  write_text(path, "c\r\n");
  EXPECT_EQ(read_text(path), "c\n");
  EXPECT_EQ(fs::file_size(path), 3u);
  EXPECT_THROW(write_text((dir_ / "no-folder" / "x").string(), "x"), FileNotFoundError);
}

TEST_F(Files, WriteTextReplacesAnExistingFileKeepingItsModeAndLeavesNoTemporaryFile) {
  write_text(path("out.json"), "{\r\n}");
  EXPECT_EQ(bytes_of("out.json"), "{\r\n}");
  // 0640 differs from both 0600, usual for temporary files, and 0644, usual for new files, so a
  // replacement that did not copy the old mode would be noticed.
  chmod(path("out.json").c_str(), 0640);
  write_text(path("out.json"), "new");
  EXPECT_EQ(bytes_of("out.json"), "new");
  struct stat info;
  ASSERT_EQ(stat(path("out.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a temporary file was left";
}

TEST_F(Files, WriteTextWritesThroughALinkToItsTarget) {
  put_bytes("target.txt", "old");
  fs::create_directory(path("sub"));
  // The relative target counts from sub, where this link is, not from the folder of link.txt that
  // leads to it. Resolving it from the wrong folder would miss target.txt.
  fs::create_symlink("../target.txt", path("sub/relative.txt"));
  fs::create_symlink(path("sub/relative.txt"), path("link.txt"));
  write_text(path("link.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_TRUE(fs::is_symlink(path("sub/relative.txt")));
  EXPECT_EQ(bytes_of("target.txt"), "new");
  // A link to nothing is followed as well: the write creates made.txt and leaves the link in
  // place, where a plain replacement would have turned the link into a file.
  fs::create_symlink(path("made.txt"), path("dangling.txt"));
  write_text(path("dangling.txt"), "made");
  EXPECT_EQ(bytes_of("made.txt"), "made");
  EXPECT_TRUE(fs::is_symlink(path("dangling.txt")));
}

// Whether files in `folder` can be made without a name, so that a killed writer leaves
// none behind.
bool offers_unnamed_files(const fs::path& folder) {
  // O_TMPFILE fails on file systems that do not support it. Where it works, the file has no name
  // and vanishes when its descriptor closes, so the probe leaves nothing in the folder.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// How a write ends: killed after its first piece, failed by its source, or done.
enum class Ending { KILLED, FAILED, DONE };

// write_text_streamed of "new" in two pieces by a child process that ends as `ending` says;
// whether the write got as far as its first piece.
bool write_in_child(const std::string& target, Ending ending) {
  // The child reports one byte through this pipe: 1 if its first piece was accepted, 0 if the
  // write was refused earlier.
  int ready[2];
  EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  // The child asks to be killed if its parent dies, so one waiting in pause() does not outlive a
  // test run that was stopped.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    char got_there = 0;
    try {
      // The callback runs inside the write, so everything it does happens while the new content is
      // still incomplete.
      write_text_streamed(target, [&](const std::function<void(std::string_view)>& write) {
        write("ne");
        got_there = 1;
        // The child reports first and then sleeps inside the callback. The parent's kill therefore
        // arrives with "ne" written and the write neither finished nor cleaned up.
        if (ending == Ending::KILLED) {
          [[maybe_unused]] ssize_t told = ::write(ready[1], &got_there, 1);
          ::pause();
        }
        // The exception passes through write_text_streamed, which gets the chance to clean up, and
        // is caught below; the test is only interested in what remains on disk.
        if (ending == Ending::FAILED) throw ValueError("the source failed");
        write("w");
      });
    } catch (const Exception&) {
    }
    // Also reached with KILLED when the write is refused before the callback can pause, so the
    // parent always gets its byte from a refused write. _exit then ends the child without running
    // the exit handlers and buffered output it copied from the test process.
    [[maybe_unused]] ssize_t told = ::write(ready[1], &got_there, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  char got_there = 0;
  // The parent has closed its own writing end before this, so if the child dies without reporting,
  // the read returns 0 and the expectation fails instead of waiting for ever.
  EXPECT_EQ(::read(ready[0], &got_there, 1), 1);
  ::close(ready[0]);
  // If the child has already ended, the signal does nothing. Its process number cannot have passed
  // to another process, because waitpid has not collected it yet.
  if (ending == Ending::KILLED) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got_there == 1;
}

// A write that is killed or fails leaves the old content, one that ends leaves the new:
// never a cut file, whatever the path leads to, and no temporary file behind.
TEST_F(Files, AWriteLeavesTheOldContentOrTheNewNeverACutFile) {
  const bool may_write_read_only = ::geteuid() == 0;
  struct Row {
    const char* what;
    std::string written;  // the path given to the write
    std::string holder;   // the name of the file that holds the content
    bool read_only;
    std::function<void()> make;
    std::function<void()> check_after_write;  // what else must hold once the write is done
  };
  // The hard link row shows that content is replaced by putting a new file under the name:
  // second.txt gets "new" while first.txt still names the old file. For a symbolic link the file
  // at its end is replaced and the link stays.
  const Row rows[] = {
      {"a regular file", path("plain.txt"), "plain.txt", false, [&] { put_bytes("plain.txt", "old"); }, [] {}},
      {"a symbolic link", path("link.txt"), "target.txt", false,
       [&] {
         put_bytes("target.txt", "old");
         fs::create_symlink(path("target.txt"), path("link.txt"));
       },
       [&] { EXPECT_TRUE(fs::is_symlink(path("link.txt"))); }},
      {"a hard link", path("second.txt"), "second.txt", false,
       [&] {
         put_bytes("first.txt", "old");
         fs::create_hard_link(path("first.txt"), path("second.txt"));
       },
       [&] { EXPECT_EQ(bytes_of("first.txt"), "old") << "the other name keeps the file it named"; }},
      {"a read-only file", path("read-only.txt"), "read-only.txt", true,
       [&] {
         put_bytes("read-only.txt", "old");
         fs::permissions(path("read-only.txt"), fs::perms::owner_read);
       },
       [&] { EXPECT_EQ(fs::status(path("read-only.txt")).permissions() & fs::perms::all, fs::perms::owner_read); }},
  };
  const bool unnamed = offers_unnamed_files(dir_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    row.make();
    // Taken after make(), so the comparisons below cover the files the row needs and show up any
    // extra name.
    const std::set<std::string> before = names_in_folder();
    // Root may write any file, as opening it for writing would.
    const bool writable = !row.read_only || may_write_read_only;

    // A read-only file must be refused before the first piece, so the child reports 0 unless the
    // tests run as root.
    EXPECT_EQ(write_in_child(row.written, Ending::KILLED), writable);
    EXPECT_EQ(bytes_of(row.holder), "old");
    if (unnamed) {
      // A killed process cannot clean up, so this holds only where the content can be written to a
      // file without a name.
      EXPECT_EQ(names_in_folder(), before) << "a killed write left a file behind";
    }

    EXPECT_EQ(write_in_child(row.written, Ending::FAILED), writable);
    EXPECT_EQ(bytes_of(row.holder), "old");
    EXPECT_EQ(names_in_folder(), before);

    write_in_child(row.written, Ending::DONE);
    // For a refused write the old content must survive the DONE case too. This check covers
    // success and refusal, which is why the result of the call above is not used.
    EXPECT_EQ(bytes_of(row.holder), writable ? "new" : "old");
    EXPECT_EQ(names_in_folder(), before);
    if (writable) row.check_after_write();
  }
}

TEST_F(Files, WriteTextFailuresNameTheTargetAndLeaveNothingBehind) {
  try {
    write_text(path("no/such/folder/out.json"), "x");
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + path("no/such/folder/out.json") + "'");
  }
  fs::create_directory(path("sub"));
  try {
    write_text(path("sub"), "x");
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + path("sub") + "'");
  }
  // The failed write must not leave a temporary file inside the folder that was named as its
  // target.
  EXPECT_TRUE(fs::is_empty(path("sub")));
}

// Names that never escape the folder: a link anywhere in the way is refused, whichever
// way names are looked up, and nothing outside changes.
TEST_F(Files, AFolderWritesOnlyUnderItselfAndFollowsNoLink) {
  // Both ways of looking up names must give the same results, so the whole scene is built again
  // for each and checked against one table.
  for (Folder::Lookup lookup : {Folder::Lookup::kernel, Folder::Lookup::walk}) {
    SCOPED_TRACE(lookup == Folder::Lookup::kernel ? "the kernel's lookup" : "a walk");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root" / "sub");
    fs::create_directories(dir_ / "outside");
    put_bytes("root/old.mod", "old");
    ::chmod(path("root/old.mod").c_str(), 0640);
    put_bytes("outside/x.mod", "kept");
    fs::create_directory_symlink(path("outside"), path("root/linked"));
    fs::create_symlink(path("outside/x.mod"), path("root/file-link.mod"));
    fs::create_directory_symlink(path("root"), path("via-link"));
    ASSERT_EQ(::mkfifo(path("root/pipe.mod").c_str(), 0600), 0);
    // Opening the root through a link is allowed and path() gives the real folder. Links are
    // refused only in names looked up below it.
    const Folder root(path("via-link"), lookup);
    EXPECT_EQ(root.path(), path("root")) << "the real path";

    const std::string link = "a symbolic link is in its way";
    // "sub/../new.mod" is refused although it would stay inside, as are an absolute path and an
    // empty part between slashes: relative names must be plain. linked/new.mod is refused like
    // linked/x.mod, so it makes no difference whether the file behind the link exists.
    const std::pair<std::string, std::string> rows[] = {
        {"new.mod", "no error"},
        {"sub/new.mod", "no error"},
        {"old.mod", "no error"},
        {"linked/x.mod", link},
        {"linked/new.mod", link},
        {"file-link.mod", link},
        {"sub/../new.mod", "is not a path inside '" + path("root") + "'"},
        {"/etc/x.mod", "is not a path inside"},
        {"sub//x.mod", "is not a path inside"},
        {"missing/x.mod", "[Errno 2] No such file or directory: 'shown'"},
        {"sub", "[Errno 21] Is a directory: 'shown'"},
        {"pipe.mod", "Not a regular file but a named pipe: 'shown'"},
    };
    for (const auto& row : rows) {
      const std::string& relative = row.first;
      const std::string& said = row.second;
      // The third argument is the name that errors show in place of the relative path, which is
      // why the system's errors in the table quote 'shown'.
      const std::string error = error_of([&] { root.write_text(relative, "new", "shown"); });
      if (said == "no error") {
        EXPECT_EQ(error, said) << relative;
        EXPECT_EQ(bytes_of("root/" + relative), "new") << relative;
      } else {
        EXPECT_NE(error.find(said), std::string::npos) << relative << ": " << error;
      }
    }
    struct stat info;
    ASSERT_EQ(::stat(path("root/old.mod").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its mode";
    EXPECT_EQ(bytes_of("outside/x.mod"), "kept");
    // x.mod alone remains outside, so neither linked/new.mod nor a temporary file was made there.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("outside")), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(path("root/file-link.mod")));

    EXPECT_TRUE(root.holds("sub/new.mod"));
    // A link counts as an entry of the folder that holds it, but nothing is found through it.
    EXPECT_TRUE(root.holds("linked"));
    EXPECT_FALSE(root.holds("linked/x.mod")) << "found through the link";
    // Removing through the link raises nothing and changes nothing; the file outside is checked
    // next.
    root.remove("linked/x.mod");
    EXPECT_EQ(bytes_of("outside/x.mod"), "kept");
    root.remove("sub/new.mod");
    EXPECT_FALSE(fs::exists(path("root/sub/new.mod")));
  }
}

// Every write from the folder while another process swaps a folder under it with a link to
// one outside, a swap at a time, lands inside or is refused, and none leaves a temporary
// file, whichever way names are looked up. The writes go on until both have done thousands.
TEST_F(Files, AFolderSwappedForALinkOutNeverTakesAWriteOut) {
  constexpr int kWrites = 2000;
  constexpr std::uint64_t kSwaps = 5000;
  for (Folder::Lookup lookup : {Folder::Lookup::kernel, Folder::Lookup::walk}) {
    SCOPED_TRACE(lookup == Folder::Lookup::kernel ? "the kernel's lookup" : "a walk");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root" / "sub");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(path("outside"), path("root/swap"));
    const Folder root(path("root"), lookup);
    {
      testing::FolderSwapper swapper(ZOLMO_PYTHON, path("root/sub"), path("root/swap"));
      // The loop runs until both counts are reached: if 2000 writes finish before 5000 swaps,
      // writing goes on. The inner block ends the swapper's life before the folders are examined.
      for (int i = 0; i < kWrites || swapper.swaps() < kSwaps; ++i) {
        // Only 64 names are used in turn, so the writes both create new files and replace existing
        // ones.
        const std::string relative = "sub/m" + std::to_string(i % 64) + ".mod";
        const std::string error = error_of([&] { root.write_text(relative, "x", "m.mod"); });
        if (error != "no error") {
          // A link in the way is the one refusal accepted. An error such as a missing folder would
          // mean that a write met a state the swap should not expose.
          ASSERT_NE(error.find("a symbolic link is in its way"), std::string::npos) << error;
        }
      }
    }
    EXPECT_TRUE(fs::is_empty(path("outside")));
    // The iterator does not enter linked folders by default, so this looks only below the root;
    // the folder outside was checked on its own above.
    for (const auto& entry : fs::recursive_directory_iterator(path("root"))) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

// One number for all the names: a numbering is passed over when any of its names is
// taken, and the files made for it are given back; the files claimed are there, empty.
TEST_F(Files, ClaimFreeNamesMakesTheFirstNumberingFreeForEveryExtension) {
  struct Row {
    const char* what;
    std::vector<std::string> taken;  // in the folder before the claim; "/" ends a folder, "@" a link to nothing
    std::vector<std::string> extensions;
    std::set<std::string> claimed;
  };
  const std::vector<std::string> pair = {".mod", ".dat"};
  // In the fourth row g.dat blocks the plain names, the folder g_1.mod blocks number 1 and the
  // dangling link g_2.dat blocks number 2, so both files get number 3. With the extension "" the
  // base is itself a name: g and g_1 are taken, hence g_2.
  const Row rows[] = {
      {"an empty folder", {}, pair, {"g.mod", "g.dat"}},
      {"the data name taken", {"g.dat"}, pair, {"g_1.mod", "g_1.dat"}},
      {"the model name taken", {"g.mod"}, pair, {"g_1.mod", "g_1.dat"}},
      {"a folder and a link take names", {"g.dat", "g_1.mod/", "g_2.dat@"}, pair, {"g_3.mod", "g_3.dat"}},
      {"only the names asked for count", {"g.dat"}, {".mod"}, {"g.mod"}},
      {"the base itself", {"g", "g_1"}, {""}, {"g_2"}},
      {"a number past nine", {"g.mod", "g_1.mod", "g_2.mod", "g_3.mod", "g_4.mod", "g_5.mod", "g_6.mod", "g_7.mod",
                              "g_8.mod", "g_9.mod"}, {".mod"}, {"g_10.mod"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // In the end the folder must hold the names taken before and those claimed, and nothing else.
    // In the second row, g.mod is free but must not remain, because g.dat was taken.
    std::set<std::string> expected = row.claimed;
    // Copied, not referenced, because the mark at the end is cut off before the name is used.
    for (std::string name : row.taken) {
      const char kind = name.back();
      if (kind == '/' || kind == '@') name.pop_back();
      if (kind == '/') {
        fs::create_directory(path(name));
      } else if (kind == '@') {
        // The link leads to nothing, so a test for existence that follows links would call the
        // name free. It must count as taken all the same.
        fs::create_symlink(path("nowhere"), path(name));
      } else {
        put_bytes(name, "taken");
      }
      expected.insert(name);
    }
    std::set<std::string> claimed;
    for (const std::string& made : claim_free_names(path("g"), row.extensions)) {
      EXPECT_TRUE(fs::is_regular_file(made)) << made;
      EXPECT_EQ(fs::file_size(made), 0u) << made;
      claimed.insert(fs::path(made).filename().string());
    }
    EXPECT_EQ(claimed, row.claimed);
    EXPECT_EQ(names_in_folder(), expected) << "a numbering passed over keeps nothing made for it";
  }
}

// The claim itself keeps the names: a second run that has not written yet gets others.
TEST_F(Files, ASecondClaimOfOneBaseTakesTheNextNumbering) {
  const std::vector<std::string> first = claim_free_names(path("g"), {".mod", ".dat"});
  const std::vector<std::string> second = claim_free_names(path("g"), {".mod", ".dat"});
  // The paths come back in the order of the extensions, so a caller can tell them apart by index.
  // The second claim finds the first one's files still empty and moves on to _1.
  EXPECT_EQ(first, (std::vector<std::string>{path("g.mod"), path("g.dat")}));
  EXPECT_EQ(second, (std::vector<std::string>{path("g_1.mod"), path("g_1.dat")}));
}

// Only a name taken stops at a numbering; any other failure is the user's to see, and the
// names made before it are given back.
TEST_F(Files, ClaimFreeNamesRaisesOtherFailuresNamingThePath) {
  put_bytes("file", "x");
  fs::create_directory(path("read-only"));
  fs::permissions(path("read-only"), fs::perms::owner_read | fs::perms::owner_exec);
  // Root may make files in any folder.
  const std::string denied = ::geteuid() == 0 ? "no error" : "[Errno 13] Permission denied: '%'";
  // In the last row g.mod can be made, but the next name, g/in-no-folder.dat, needs a folder g
  // that does not exist. The error must name that path, and g.mod must be gone again afterwards.
  const struct {
    std::string base;
    std::vector<std::string> extensions;
    std::string failing;  // the path the error names
    std::string said;
  } rows[] = {
      {path("none/g"), {".mod"}, path("none/g.mod"), "[Errno 2] No such file or directory: '%'"},
      {path("file/g"), {".mod"}, path("file/g.mod"), "[Errno 20] Not a directory: '%'"},
      {path("read-only/g"), {".mod"}, path("read-only/g.mod"), denied},
      {path("g"), {".mod", "/in-no-folder.dat"}, path("g/in-no-folder.dat"), "[Errno 2] No such file or directory: '%'"},
  };
  for (const auto& row : rows) {
    std::string said = row.said;
    if (std::size_t at = said.find('%'); at != std::string::npos) said.replace(at, 1, row.failing);
    EXPECT_EQ(error_of([&] { claim_free_names(row.base, row.extensions); }), said);
  }
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"file", "read-only"})) << "the model name was given back";
  fs::permissions(path("read-only"), fs::perms::owner_all);
}

// A run that failed gives back what it did not write; what it wrote stays.
TEST_F(Files, ReleaseUnwrittenRemovesOnlyTheClaimedFilesLeftEmpty) {
  const std::vector<std::string> claimed = claim_free_names(path("g"), {".mod", ".dat"});
  write_text(claimed[0], "dvar float x;");
  // g.dat is still the empty file made by the claim and goes, while g.mod now holds text and
  // stays.
  release_unwritten(claimed);
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"g.mod"});
  EXPECT_EQ(bytes_of("g.mod"), "dvar float x;");
}

TEST_F(Files, TemporaryDirectoryGoesWithItsFiles) {
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  std::string kept;
  {
    TemporaryDirectory tmp;
    kept = tmp.path();
    EXPECT_EQ(fs::path(kept).parent_path(), dir_);
    write_text(kept + "/model.mod", "x");
  }
  EXPECT_FALSE(fs::exists(kept));
  // After an explicit cleanup the path can still be asked for, and the destructor later runs with
  // the folder already gone.
  TemporaryDirectory tmp;
  write_text(tmp.path() + "/model.mod", "x");
  tmp.cleanup();
  EXPECT_FALSE(fs::exists(tmp.path()));
  // dir_ is removed after the test, so leaving TMPDIR set would point later tests at a missing
  // folder.
  unsetenv("TMPDIR");
}

TEST_F(Files, MkdtempKeepsItsFolder) {
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  std::string first = mkdtemp("zolmo_mcp_");
  std::string second = mkdtemp("zolmo_mcp_");
  unsetenv("TMPDIR");
  EXPECT_NE(first, second);
  for (const std::string& made : {first, second}) {
    EXPECT_EQ(fs::path(made).parent_path(), dir_);
    EXPECT_TRUE(fs::path(made).filename().string().starts_with("zolmo_mcp_")) << made;
    // The name is the prefix followed by six characters, the length of the part that mkdtemp fills
    // in.
    EXPECT_EQ(fs::path(made).filename().string().size(), std::string("zolmo_mcp_").size() + 6) << made;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
}

// The first candidate a file can be made in: TMPDIR, TEMP and TMP in turn, then /tmp. A
// missing folder or a file in their place is passed over, and the probe leaves nothing.
TEST_F(Files, GettempdirTakesTheFirstCandidateAFileCanBeMadeIn) {
  fs::create_directories(dir_ / "area");
  put_bytes("file", "x");
  // nullptr leaves a variable unset and "" sets it to nothing; other values are names under dir_.
  // The second row passes over a missing folder and a plain file, then gives "area/" back without
  // its slash. The last passes over the empty TMPDIR and the unset TEMP to reach TMP.
  const struct {
    const char* tmpdir;
    const char* temp;
    const char* tmp;
    std::string expected;
  } cases[] = {
      {"area", "missing", nullptr, path("area")},
      {"missing", "file", "area/", path("area")},
      {"missing", nullptr, nullptr, "/tmp"},
      {"", nullptr, "area", path("area")},
  };
  const auto set_or_unset = [this](const char* variable, const char* under_dir) {
    if (!under_dir) {
      unsetenv(variable);
    } else {
      setenv(variable, *under_dir ? path(under_dir).c_str() : "", 1);
    }
  };
  for (const auto& c : cases) {
    set_or_unset("TMPDIR", c.tmpdir);
    set_or_unset("TEMP", c.temp);
    set_or_unset("TMP", c.tmp);
    EXPECT_EQ(gettempdir(), c.expected) << "TMPDIR " << c.tmpdir;
  }
  for (const char* variable : {"TMPDIR", "TEMP", "TMP"}) unsetenv(variable);
  // The probe must remove whatever it makes, both in the folder it chooses and beside the
  // candidates it passes over.
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"area", "file"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "area"));
}

TEST_F(Files, FindResourceTakesTheFirstFolderHoldingIt) {
  fs::create_directories(dir_ / "installed");
  fs::create_directories(dir_ / "source" / "grammars");
  put_bytes("source/grammars/doc.md", "x");
  std::vector<std::string> folders = {(dir_ / "installed").string(), (dir_ / "source").string()};
  // The installed folder exists but does not hold the document, so the search goes on to the
  // sources.
  EXPECT_EQ(find_resource("grammars/doc.md", folders), (dir_ / "source" / "grammars" / "doc.md").string());
  fs::create_directories(dir_ / "installed" / "grammars");
  put_bytes("installed/grammars/doc.md", "y");
  EXPECT_EQ(find_resource("grammars/doc.md", folders), (dir_ / "installed" / "grammars" / "doc.md").string());
  // When no folder holds the file, the path in the first folder is returned and nothing is raised,
  // so a later attempt to open it names a definite place.
  EXPECT_EQ(find_resource("grammars/none.md", folders), (dir_ / "installed" / "grammars" / "none.md").string());
}

TEST(Resources, TheBuildTreeFindsTheGrammarDocumentInTheSources) {
  // ZOLMO_SOURCE_DIR is a string literal supplied by the build and joined to the rest at compile
  // time. The space in the document's name must come through unchanged.
  EXPECT_EQ(resource_path("grammars/Zolmo grammar.md"), ZOLMO_SOURCE_DIR "/grammars/Zolmo grammar.md");
}

}  // namespace
}  // namespace zolmo::host
