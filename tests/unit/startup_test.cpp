/*
 * Checks the start-up helpers that turn the command line into words, decide whether a word reads
 * piped standard input or starts the shell, and read that input. Piped input goes through a real
 * pipe with a writer thread, so the byte limit and the UTF-8 check are exercised as in the main
 * routine.
 */
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "shell/startup.h"

namespace qm::startup {
namespace {

TEST(Startup, WordsDropEmptyArguments) {
  const char* argv[] = {"quillmoor", "", "save", "", nullptr};
  // The count 4 leaves out the closing nullptr. argv[0] is never returned as a word.
  auto words = startup_words(4, const_cast<char**>(argv));
  EXPECT_EQ(words, std::vector<std::string>{"save"});
  const char* only_empty[] = {"quillmoor", "", nullptr};
  EXPECT_TRUE(startup_words(2, const_cast<char**>(only_empty)).empty());
}

TEST(Startup, WhichWordsReadThePipe) {
  struct Row {
    std::vector<std::string> words;
    bool reads;
  };
  // The pipe is read only while the word still leaves room for its text as an argument. Matching
  // is case-sensitive, as "Save" shows.
  const Row rows[] = {
      {{"save"}, true},          {{"save", "x"}, false},          {{"format"}, true},
      {{"format", "upper"}, true}, {{"format", "a", "b"}, false},  {{"recipe", "r"}, true},
      {{"recipe", "a", "b"}, false}, {{"stats"}, false},           {{}, false},
      {{"Save"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words.empty() ? "(none)" : row.words[0] + " +" + std::to_string(row.words.size() - 1));
    EXPECT_EQ(takes_piped_input(row.words), row.reads);
  }
}

TEST(Startup, WhichWordsStartTheShell) {
  struct Row {
    std::vector<std::string> words;
    bool starts;
  };
  // The link form with "://" starts the shell, while the scheme with only ":" does not.
  const Row rows[] = {
      {{"open"}, true},  {{"snippets"}, true},         {{"emoji"}, true},    {{"notes"}, true},
      {{"quillmoor://search?q=a"}, true}, {{"quillmoor:open"}, false}, {{"stats"}, false}, {{"Open"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words[0]);
    EXPECT_EQ(starts_shell_for(row.words), row.starts);
  }
}

// Feeds `bytes` through a real pipe and reads it as the main routine does.
std::string through_pipe(const std::string& bytes, size_t limit = kPipedInputLimit) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The writer needs its own thread: once the pipe's buffer is full, a write blocks until someone
  // reads, and the reader is this thread.
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      // A failed write ends the loop. In the limit test, SIGPIPE is ignored so that writing to a
      // closed pipe returns an error instead of killing the process.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  std::string got = read_piped_input(fds[0], limit);
  ::close(fds[0]);  // before joining: past the limit the writer waits for a reader that is gone
  writer.join();
  return got;
}

TEST(Startup, PipedInput) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Trailing "\r\n" and "\n" are trimmed in any mix, inner line ends stay, and a single invalid
  // byte empties the whole input.
  const Row rows[] = {
      {"trailing line ends of any order", "text\r\n\n\r\n", "text"},
      {"inner line ends stay", "a\nb\n", "a\nb"},
      {"not UTF-8 is empty", "ok\xff", ""},
      {"multi-byte text", "\xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(through_pipe(row.bytes), row.expected);
  }
}

TEST(Startup, PipedInputLimit) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string exact(kPipedInputLimit, 'a');
  EXPECT_EQ(through_pipe(exact).size(), kPipedInputLimit);
  // Bytes past the limit are dropped and the rest is kept.
  EXPECT_EQ(through_pipe(exact + "bcd").size(), kPipedInputLimit);
  // "é" is two bytes; the limit falls between them, so the whole input is dropped.
  std::string cut(kPipedInputLimit - 1, 'a');
  cut += "\xc3\xa9";
  EXPECT_EQ(through_pipe(cut), "");
}

}  // namespace
}  // namespace qm::startup
