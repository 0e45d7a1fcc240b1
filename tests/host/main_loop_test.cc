// The main loop in-process with real files and a real receiver on 127.0.0.1, its
// change sources real or replaced by fakes at the platform seam: rewrite torture
// on fine and coarse timestamps with and without change notification, the send
// ceiling for pushes, storms and dependents, and configuration reloads.
#include "host/main_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/curl.h"
#include "engine/http_receiver_support.h"
#include "host/change_sources_support.h"
#include "runtime/simple_thread.h"
#include "support/bounded_wait.h"
#include "support/loopback.h"
#include "support/page_checks.h"
#include "support/temp_dir.h"
#include "util/text_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds: the suite also runs under the address sanitizer on a loaded
// two-core machine. Waits end as soon as the awaited effect shows.
constexpr int kStartMs = 15000;
constexpr int kEffectMs = 5000;
constexpr int64_t kSecondNs = 1000000000;

// Sends standard output (where the status output prints) to a file for its
// lifetime, so a test can search what the main loop printed: the loop attaches
// its own console sink, so a log capture sink would be pushed aside.
class CStdoutToFile {
 public:
  explicit CStdoutToFile(const std::string& path) {
    std::fflush(stdout);
    nSaved = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) dup2(fd, STDOUT_FILENO);
    if (fd >= 0) close(fd);
    nRead = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~CStdoutToFile() { Restore(); }
  CStdoutToFile(const CStdoutToFile&) = delete;
  CStdoutToFile& operator=(const CStdoutToFile&) = delete;

  void Restore() {
    if (nSaved < 0) return;
    std::fflush(stdout);
    dup2(nSaved, STDOUT_FILENO);
    close(nSaved);
    nSaved = -1;
  }
  // Everything printed so far.
  std::string Text() {
    std::lock_guard<std::mutex> hold(mutex);
    char chunk[65536];
    for (ssize_t count; nRead >= 0 && (count = read(nRead, chunk, sizeof(chunk))) > 0;) {
      strText.append(chunk, static_cast<size_t>(count));
    }
    return strText;
  }

 private:
  int nSaved = -1;
  int nRead = -1;
  std::mutex mutex;
  std::string strText;
};

// Runs a CMainLoop on the calling CSimpleThread, as CMainClass does.
class CLoopRunner : public CSimpleThreadHandler {
 public:
  CLoopRunner(std::string configPath, ChangeSources sources)
      : strConfigPath(std::move(configPath)), sources(std::move(sources)) {}
  void Run(CSimpleThread* thread) override {
    std::string usedPath;
    CMainLoop loop(usedPath, {"quillrade", "run", "ini_file=" + strConfigPath}, fetchAbort,
                   std::move(sources));
    if (nHealthBoundMs != 0) loop.StatusBoard().SetHealthBoundMs(nHealthBoundMs);
    loop.Run(thread);
  }

  // Set before the thread starts: a shorter health bound for /health.
  uint64_t nHealthBoundMs = 0;

 private:
  std::string strConfigPath;
  ChangeSources sources;
  CFetchAbort fetchAbort;
};

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver.Start()); }
  // gtest's messages went to the file too: repeat the failures where they show.
  void TearDown() override {
    thread.Stop();
    output.Restore();
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result->GetTestPartResult(i);
      if (part.failed())
        std::printf("%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
    }
  }

  std::string File(const std::string& name) const { return (dir.Path() / name).string(); }
  std::string ConfigPath() const { return File("q.ini"); }

  // One plain text task per file: the first line goes to /f<index>?v=.
  std::string FileTasks(const std::vector<std::string>& files) const {
    std::string config;
    for (size_t i = 0; i < files.size(); ++i) {
      config += StringPrintf(
          "[Input%zu]\nfile=%s\ntext0=line=0\n[Output%zu]\nformat0=%%text0%%\n"
          "Url0=%s/f%zu?v=%%format0%%\n",
          i, files[i].c_str(), i, receiver.BaseUrl().c_str(), i);
    }
    return config;
  }

  void Start(const std::string& config, ChangeSources sources = ChangeSources(),
             uint64_t healthBoundMs = 0) {
    ASSERT_TRUE(RewriteFile(ConfigPath(), config, Rewrite::kRename));
    runner = std::make_unique<CLoopRunner>(ConfigPath(), std::move(sources));
    runner->nHealthBoundMs = healthBoundMs;
    thread.SetName("Quillrade_MainClass_Thread");
    thread.SetHandler(runner.get());
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(WaitForPrinted("\nRunning Indefinitely.\n\n", 1, kStartMs)) << output.Text();
  }

  // Waits until `text` was printed at least `times` times.
  bool WaitForPrinted(const std::string& text, size_t times, int timeoutMs) {
    return WaitUntil([&] { return CountOf(output.Text(), text) >= times; },
                     std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(5));
  }

  // Waits until a request for `target` has arrived.
  bool WaitForTarget(const std::string& target, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t seen = receiver.RequestCount();
      const std::vector<std::string> targets = receiver.Targets();
      if (std::find(targets.begin(), targets.end(), target) != targets.end()) return true;
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      receiver.WaitForRequests(seen + 1,
                               std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
  }

  // The values sent for task `index`, in arrival order.
  std::vector<std::string> ValuesOf(size_t index) const {
    const std::string prefix = "/f" + std::to_string(index) + "?v=";
    std::vector<std::string> values;
    for (const std::string& target : receiver.Targets()) {
      if (target.rfind(prefix, 0) == 0) values.push_back(target.substr(prefix.size()));
    }
    return values;
  }

  int HttpPort() {
    const std::string text = output.Text();
    const size_t at = text.find(" * http://127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 20);
  }

  static size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  CTempDir dir;
  CStdoutToFile output{(dir.Path() / "stdout.txt").string()};
  // Stats with coarse timestamps a test may give the loop; they outlive it.
  const CCoarseFileStat wholeSeconds{kSecondNs};
  const CCoarseFileStat twoSeconds{2 * kSecondNs};  // as FAT stores them
  CHttpReceiver receiver;
  std::unique_ptr<CLoopRunner> runner;
  CSimpleThread thread;  // last: stopped before anything it uses goes
};

// ---- Rewrite torture ----

enum class WatchKind { kSystem, kFailing, kDeaf };

struct TortureCase {
  const char* name;
  WatchKind watch;
  bool bCoarse;  // modification and change times cut to whole seconds
};

// Bursts of two quick rewrites per file, by turns in place, by rename and
// truncate-then-write; every burst waits for its final value before the next.
class RewriteTortureTest : public MainLoopTest, public ::testing::WithParamInterface<TortureCase> {
 protected:
  static constexpr size_t kFiles = 12;
  static constexpr int kBurstsPerFile = 25;
  static constexpr int kMaxLostPerFile = 3;

  struct Outcome {
    int nLost = 0;        // bursts whose final value never arrived
    int nOutOfOrder = 0;  // values arriving after a later one of the same file
    int nTokenBlind = 0;  // bursts whose rewrites the (coarse) token cannot tell apart
    int nPartial = 0;     // values never written whole (read between truncation and write)
  };

  static std::string Value(int burst, char step) { return StringPrintf("b%04d%c", burst, step); }
  // Position of a value in its file's history; -1 for anything else (an empty
  // file read between truncation and write).
  static int Ordinal(const std::string& value) {
    if (value.size() != 6 || value[0] != 'b') return -1;
    return std::atoi(value.substr(1, 4).c_str()) * 2 + (value[5] == 'z' ? 1 : 0);
  }

  std::vector<std::string> MakeInputs(const std::string& folder) {
    std::vector<std::string> files;
    for (size_t i = 0; i < kFiles; ++i) {
      files.push_back(folder + "/in" + std::to_string(i) + ".txt");
      EXPECT_TRUE(RewriteFile(files.back(), Value(0, 'z') + "\n", Rewrite::kRename));
    }
    return files;
  }

  Outcome Torture(const std::vector<std::string>& files, const CFileStat& observer) {
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(WaitForTarget(StringPrintf("/f%zu?v=%s", i, Value(0, 'z').c_str()), kStartMs));
    }
    std::atomic<int> lost{0};
    std::atomic<int> blind{0};
    std::vector<std::thread> writers;
    for (size_t i = 0; i < files.size(); ++i) {
      writers.emplace_back([&, i] {
        // A file that loses a few bursts has made the point; the rest would only
        // wait out their bounds.
        int lostHere = 0;
        for (int burst = 1; burst <= kBurstsPerFile && lostHere < kMaxLostPerFile; ++burst) {
          const Rewrite how = static_cast<Rewrite>((i + static_cast<size_t>(burst)) % 3);
          FileChangeToken first;
          FileChangeToken second;
          RewriteFile(files[i], Value(burst, 'a') + "\n", how);
          const bool seenFirst = observer.Query(files[i], &first);
          RewriteFile(files[i], Value(burst, 'z') + "\n", how);
          if (seenFirst && observer.Query(files[i], &second) && first.SameVersion(second) &&
              first.nChangedNs == second.nChangedNs) {
            ++blind;
          }
          if (!WaitForTarget(StringPrintf("/f%zu?v=%s", i, Value(burst, 'z').c_str()), kEffectMs)) {
            ++lost;
            ++lostHere;
          }
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    Outcome outcome;
    outcome.nLost = lost.load();
    outcome.nTokenBlind = blind.load();
    for (size_t i = 0; i < files.size(); ++i) {
      int last = -1;
      for (const std::string& value : ValuesOf(i)) {
        const int ordinal = Ordinal(value);
        if (ordinal < 0) ++outcome.nPartial;
        if (ordinal < 0) continue;
        if (ordinal < last) ++outcome.nOutOfOrder;
        last = std::max(last, ordinal);
      }
    }
    return outcome;
  }
};

void PrintTo(const TortureCase& c, std::ostream* out) { *out << c.name; }

ChangeSources SourcesFor(const TortureCase& c, const CFileStat& coarse) {
  ChangeSources sources;
  if (c.bCoarse) sources.pFileStat = &coarse;
  if (c.watch == WatchKind::kFailing) sources.watcher = std::make_unique<CFailingWatcher>();
  if (c.watch == WatchKind::kDeaf) sources.watcher = std::make_unique<CDeafWatcher>();
  return sources;
}

TEST_P(RewriteTortureTest, FinalValueOfEveryBurstArrivesLast) {
  const std::vector<std::string> files = MakeInputs(dir.Path().string());
  Start(FileTasks(files), SourcesFor(GetParam(), wholeSeconds));
  const Outcome outcome = Torture(files, GetParam().bCoarse ? wholeSeconds : SystemFileStat());
  EXPECT_EQ(outcome.nLost, 0);
  EXPECT_EQ(outcome.nOutOfOrder, 0);
  EXPECT_EQ(outcome.nPartial, 0);
  // With coarse times most in-place and truncating bursts look unchanged to the
  // token: only the content comparison can have found their final values.
  if (GetParam().bCoarse) {
    EXPECT_GT(outcome.nTokenBlind, kBurstsPerFile);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RewriteTortureTest,
    ::testing::Values(TortureCase{"EventWake", WatchKind::kSystem, false},
                      TortureCase{"PollingOnly", WatchKind::kFailing, false},
                      TortureCase{"EventWakeCoarseTimes", WatchKind::kSystem, true},
                      TortureCase{"PollingOnlyCoarseTimes", WatchKind::kDeaf, true}),
    [](const ::testing::TestParamInfo<TortureCase>& info) { return info.param.name; });

// A real file system with one-second timestamps: ext4 with 128-byte inodes.
TEST_F(RewriteTortureTest, FinalValueOfEveryBurstArrivesOnExt4WithOneSecondTimes) {
  CLoopMountedExt4 mount;
  std::string reason;
  if (!mount.Mount(dir.Path().string(), &reason)) {
    GTEST_SKIP() << reason;
  }
  const std::vector<std::string> files = MakeInputs(mount.Path());
  Start(FileTasks(files));
  const Outcome outcome = Torture(files, SystemFileStat());
  EXPECT_EQ(outcome.nLost, 0);
  EXPECT_EQ(outcome.nOutOfOrder, 0);
  EXPECT_GT(outcome.nTokenBlind, 0);
  thread.Stop();  // before the file system goes
}

// ---- Writers caught in the middle ----

// The ways programs rewrite a file, each on a file of its own at the same time:
// truncation and write apart by a pause, a shell's "echo >", a writer that keeps
// the file open, and a rename. No request may carry a value that was never in
// the file whole; a file left empty is sent empty.
TEST_F(MainLoopTest, NoRequestCarriesAHalfWrittenFile) {
  enum class Way { kTruncatePause, kEcho, kHeldOpen, kRename };
  const struct {
    Way way;
    int nPauseMs;  // between truncation and write
    int nRewrites;
    int nGapMs;  // between rewrites
  } writers[] = {
      {Way::kTruncatePause, 0, 60, 10},  {Way::kTruncatePause, 5, 40, 10},
      {Way::kTruncatePause, 20, 30, 20}, {Way::kTruncatePause, 200, 6, 50},
      {Way::kEcho, 0, 30, 20},           {Way::kHeldOpen, 20, 8, 300},
      {Way::kRename, 0, 60, 5},
  };
  std::vector<std::string> files;
  for (size_t i = 0; i < std::size(writers); ++i) {
    files.push_back(File("w" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(RewriteFile(files.back(), "v000\n", Rewrite::kRename));
  }
  Start(FileTasks(files));
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(WaitForTarget(StringPrintf("/f%zu?v=v000", i), kStartMs));
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < files.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto& w = writers[i];
      const int held = w.way == Way::kHeldOpen ? open(files[i].c_str(), O_WRONLY | O_CLOEXEC) : -1;
      for (int n = 1; n <= w.nRewrites; ++n) {
        const std::string value = StringPrintf("v%03d\n", n);
        if (w.way == Way::kRename) {
          RewriteFile(files[i], value, Rewrite::kRename);
        } else if (w.way == Way::kEcho) {
          const std::string command = "echo v" + StringPrintf("%03d", n) + " > " + files[i];
          EXPECT_EQ(std::system(command.c_str()), 0);
        } else {
          const int fd = held >= 0 ? held : open(files[i].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          if (held >= 0) {
            EXPECT_EQ(ftruncate(fd, 0), 0);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(w.nPauseMs));
          EXPECT_EQ(pwrite(fd, value.data(), value.size(), 0), static_cast<ssize_t>(value.size()));
          if (held < 0) close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(w.nGapMs));
      }
      if (held >= 0) close(held);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string last = StringPrintf("v%03d", writers[i].nRewrites);
    EXPECT_TRUE(WaitForTarget(StringPrintf("/f%zu?v=%s", i, last.c_str()), kEffectMs)) << i;
    for (const std::string& value : ValuesOf(i)) {
      EXPECT_TRUE(value.size() == 4 && value[0] == 'v' && std::atoi(value.c_str() + 1) <= 999)
          << "writer " << i << " sent \"" << value << "\"";
    }
  }
  // Emptied and left so: an empty value is what the file holds.
  close(open(files[0].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  EXPECT_TRUE(WaitForTarget("/f0?v=", kEffectMs));
}

// ---- Send ceiling, storms, dependents ----

bool SendPush(int port, const std::string& text) {
  CCurl curl;
  return curl.Fetch("http://127.0.0.1:" + std::to_string(port) + "/input0?set=" + text);
}

TEST_F(MainLoopTest, QuickPushesReachTheTargetInOrderAPassApart) {
  Start("[Input0]\ntype=push\ntext0=line=0\n[Output0]\nformat0=%text0%\nUrl0=" +
        receiver.BaseUrl() + "/p?v=%format0%\n");
  const int port = HttpPort();
  ASSERT_NE(port, 0) << "no free status port";
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(SendPush(port, text));
  ASSERT_TRUE(WaitForTarget("/p?v=three", kEffectMs)) << output.Text();
  EXPECT_EQ(receiver.Targets(), (std::vector<std::string>{"/p?v=one", "/p?v=two", "/p?v=three"}));
  // The ceiling: one send per 100 ms (less the receiver's own jitter).
  const std::vector<Clock::time_point> arrivals = receiver.ArrivalTimes();
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(80));
  }
}

TEST_F(MainLoopTest, WriteStormIsSentAtTheCeilingAndEndsWithTheFinalValue) {
  const std::string input = File("storm.txt");
  ASSERT_TRUE(RewriteFile(input, "s0\n", Rewrite::kInPlace));
  Start(FileTasks({input}));
  ASSERT_TRUE(WaitForTarget("/f0?v=s0", kStartMs));
  const size_t before = ValuesOf(0).size();
  const auto begin = Clock::now();
  int written = 0;
  // A second at least, and enough writes to be a storm on a slow (sanitized,
  // loaded) machine too.
  while (Clock::now() - begin < std::chrono::seconds(1) || written < 150) {
    ++written;
    RewriteFile(input, "s" + std::to_string(written) + "\n", static_cast<Rewrite>(written % 3));
  }
  const std::string last = "s" + std::to_string(written);
  const auto stormMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  ASSERT_TRUE(WaitForTarget("/f0?v=" + last, kEffectMs));
  EXPECT_EQ(ValuesOf(0).back(), last);
  // One send per 100 ms, one at the trailing edge, and slack for a slow start.
  EXPECT_LE(ValuesOf(0).size() - before, static_cast<size_t>(stormMs.count() / 100 + 3));
}

TEST_F(MainLoopTest, DependentFollowsItsSourceThroughADeferredTurn) {
  const std::string source = File("a.txt");
  const std::string other = File("b.txt");
  ASSERT_TRUE(RewriteFile(source, "x0\n", Rewrite::kRename));
  ASSERT_TRUE(RewriteFile(other, "y\n", Rewrite::kRename));
  Start(FileTasks({source}) + "[Input1]\nfile=" + other +
        "\ntext0=line=0\n[Output1]\nformat0=%text0%\nUrl0=" + receiver.BaseUrl() +
        "/dep?a=%output0:format0%\n");
  ASSERT_TRUE(WaitForTarget("/dep?a=x0", kStartMs));
  for (int round = 1; round <= 5; ++round) {
    // The second write falls inside the source's ceiling: its turn is deferred,
    // and the dependent must still carry the value sent at the trailing edge.
    RewriteFile(source, "x" + std::to_string(round) + "a\n", Rewrite::kRename);
    RewriteFile(source, "x" + std::to_string(round) + "z\n", Rewrite::kRename);
    ASSERT_TRUE(WaitForTarget("/dep?a=x" + std::to_string(round) + "z", kEffectMs))
        << output.Text();
  }
}

// ---- Change notification unavailable, configuration reloads ----

TEST_F(MainLoopTest, UnwatchableFolderIsNamedAndPolled) {
  const std::string input = File("in.txt");
  ASSERT_TRUE(RewriteFile(input, "first\n", Rewrite::kRename));
  ChangeSources sources;
  sources.watcher = std::make_unique<CFailingWatcher>();
  Start(FileTasks({input}), std::move(sources));
  EXPECT_EQ(CountOf(output.Text(), "Cannot watch folder \"" + dir.Path().string() +
                                       "\" for changes: simulated: no support. "
                                       "Checking it every 100 ms.\n"),
            1u)
      << output.Text();
  ASSERT_TRUE(WaitForTarget("/f0?v=first", kEffectMs));
  ASSERT_TRUE(RewriteFile(input, "second\n", Rewrite::kInPlace));
  EXPECT_TRUE(WaitForTarget("/f0?v=second", kEffectMs));
}

TEST_F(MainLoopTest, WatchesFollowReloads) {
  std::filesystem::create_directory(dir.Path() / "old");
  std::filesystem::create_directory(dir.Path() / "new");
  const std::string oldInput = File("old/in.txt");
  const std::string newInput = File("new/in.txt");
  ASSERT_TRUE(RewriteFile(oldInput, "old\n", Rewrite::kRename));
  ASSERT_TRUE(RewriteFile(newInput, "new\n", Rewrite::kRename));
  auto recording = std::make_unique<CRecordingWatcher>();
  const std::shared_ptr<const CRecordingWatcher::Record> record = recording->Watched();
  ChangeSources sources;
  sources.watcher = std::move(recording);
  Start(FileTasks({oldInput}), std::move(sources));
  EXPECT_EQ(record->Last(), (std::vector<std::string>{ConfigPath(), oldInput}));

  ASSERT_TRUE(
      RewriteFile(ConfigPath(), FileTasks({newInput, File("later.txt")}), Rewrite::kRename));
  ASSERT_TRUE(WaitForPrinted("\nRunning Indefinitely.\n\n", 2, kEffectMs)) << output.Text();
  EXPECT_EQ(record->Last(), (std::vector<std::string>{ConfigPath(), newInput, File("later.txt")}));
  ASSERT_TRUE(WaitForTarget("/f0?v=new", kEffectMs));
  // A file created after the reload is seen too.
  ASSERT_TRUE(RewriteFile(File("later.txt"), "late\n", Rewrite::kTruncateThenWrite));
  EXPECT_TRUE(WaitForTarget("/f1?v=late", kEffectMs));
}

// Two saves within one timestamp granule (FAT's two seconds here): the second is
// found by its content alone and wins.
TEST_F(MainLoopTest, ConfigurationSavedTwiceWithinOneGranuleReloadsToTheSecondContent) {
  const std::string input = File("in.txt");
  ASSERT_TRUE(RewriteFile(input, "v\n", Rewrite::kRename));
  const auto config = [&](const char* path) {
    std::string text = FileTasks({input});
    ReplaceAll(text, "/f0?", path);
    return text;
  };
  ChangeSources sources;
  sources.pFileStat = &twoSeconds;
  Start(config("/c1?"), std::move(sources));
  ASSERT_TRUE(WaitForTarget("/c1?v=v", kEffectMs));

  WaitForStartOfNextGranule(2 * kSecondNs);
  ASSERT_TRUE(RewriteFile(ConfigPath(), config("/c2?"), Rewrite::kInPlace));
  ASSERT_TRUE(WaitForPrinted("\nRunning Indefinitely.\n\n", 2, kEffectMs)) << output.Text();
  ASSERT_TRUE(RewriteFile(ConfigPath(), config("/c3?"), Rewrite::kInPlace));
  EXPECT_TRUE(WaitForTarget("/c3?v=v", kEffectMs)) << output.Text();
  EXPECT_EQ(CountOf(output.Text(), "\n*** Config file update detected!\n"), 2u);
}

// ---- Observability: /metrics, /status.json, /tasks and /health on real traffic ----

class ObservabilityTest : public MainLoopTest {
 protected:
  std::string Get(const std::string& target) {
    CLoopbackClient client(HttpPort());
    if (!client.Connected()) return "";
    client.SendSome("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    client.WaitForClose();
    return client.Received();
  }
  bool Push(const std::string& query) {
    return Get("/input1?" + query).find("query received") != std::string::npos;
  }
  double Metric(const std::string& series) {
    return MetricValue(ResponseBody(Get("/metrics")), series);
  }
};

// Three tasks: a file sent to a receiver with credentials in its URL, pushes
// sent to a receiver that answers 500, and a file sent to a port that refuses.
TEST_F(ObservabilityTest, CountersAndStatusFollowRealTraffic) {
  CHttpReceiver failing;
  failing.SetStatus(500);
  ASSERT_TRUE(failing.Start());
  CHttpReceiver refusing;
  ASSERT_TRUE(refusing.Reserve());
  const std::string a = File("a.txt");
  ASSERT_TRUE(RewriteFile(a, "one\n", Rewrite::kRename));
  ASSERT_TRUE(RewriteFile(File("b.txt"), "x\n", Rewrite::kRename));
  const std::string okUrl = "http://user:s3cr3t@127.0.0.1:" + std::to_string(receiver.Port());
  Start(
      StringPrintf("[global]\nretry_unreachable_targets=0\n"
                   "[Input0]\nfile=%s\ntext0=line=0\n[Output0]\nformat0=%%text0%%\n"
                   "Url0=%s/f0?v=%%format0%%&token=abc123xyz\n"
                   "[Input1]\ntype=push\ntext0=line=0\n[Output1]\nformat0=%%text0%%\n"
                   "Url0=%s/p?v=%%format0%%\n"
                   "[Input2]\nfile=%s\ntext0=line=0\n[Output2]\nformat0=%%text0%%\n"
                   "Url0=%s/r\n",
                   a.c_str(), okUrl.c_str(), failing.BaseUrl().c_str(), File("b.txt").c_str(),
                   refusing.BaseUrl().c_str()));
  ASSERT_TRUE(WaitForTarget("/f0?v=one&token=abc123xyz", kEffectMs));
  ASSERT_TRUE(RewriteFile(a, "two\n", Rewrite::kRename));
  ASSERT_TRUE(WaitForTarget("/f0?v=two&token=abc123xyz", kEffectMs));
  ASSERT_TRUE(Push("set=hello"));
  ASSERT_TRUE(Push("set=%3Cb%3E"));
  ASSERT_TRUE(failing.WaitForRequests(2, std::chrono::milliseconds(kEffectMs)));
  // The request ends after the receiver answered: wait until it is counted.
  const std::string t0 = "{task=\"output0\",index=\"0\"}";
  const std::string t1 = "{task=\"output1\",index=\"1\"}";
  const std::string t2 = "{task=\"output2\",index=\"2\"}";
  ASSERT_TRUE(WaitUntil([&] { return Metric("quillrade_task_requests_total" + t1) == 2; },
                        std::chrono::milliseconds(kEffectMs), std::chrono::milliseconds(20)));

  const std::string metrics = ResponseBody(Get("/metrics"));
  if (access(kPromtool, X_OK) == 0) {
    const CommandResult check = CheckMetricsWithPromtool(metrics);
    EXPECT_EQ(check.nExitCode, 0) << check.strOutput;
    EXPECT_EQ(check.strOutput, "");
  }
  EXPECT_EQ(MetricValue(metrics, "quillrade_config_loads_total"), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_tasks"), 3);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_input_reads_total" + t0), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_input_changes_total" + t0), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_requests_total" + t0), 2);
  EXPECT_GT(MetricValue(metrics, "quillrade_task_last_success_timestamp_seconds" + t0), 0);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_pushes_accepted_total" + t1), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_input_changes_total" + t1), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_queued_pushes" + t1), 0);
  const auto failures = [&](const std::string& task, const char* cause) {
    return MetricValue(metrics, "quillrade_task_request_failures_total" +
                                    task.substr(0, task.size() - 1) + ",cause=\"" + cause + "\"}");
  };
  EXPECT_EQ(failures(t0, "http_status"), 0);
  EXPECT_EQ(failures(t1, "http_status"), 2);
  EXPECT_EQ(failures(t2, "connect"), MetricValue(metrics, "quillrade_task_requests_total" + t2));
  EXPECT_GE(failures(t2, "connect"), 1);

  // The JSON state matches what the receivers got; the URL's secrets are masked.
  std::map<std::string, std::string> json = JsonLeaves(ResponseBody(Get("/status.json")));
  EXPECT_EQ(json["tasks/0/values/text0"], "\"two\"");
  EXPECT_EQ(json["tasks/0/values/format0"], "\"two\"");
  EXPECT_EQ(receiver.Targets().back(), "/f0?v=two&token=abc123xyz");
  EXPECT_EQ(
      json["tasks/0/last_request/url"],
      "\"http://user:***@127.0.0.1:" + std::to_string(receiver.Port()) + "/f0?v=two&token=***\"");
  EXPECT_EQ(json["tasks/0/last_request/result"], "\"OK\"");
  EXPECT_EQ(json["tasks/0/last_request/http_status"], "200");
  EXPECT_EQ(json["tasks/1/values/format0"], "\"<b>\"");
  EXPECT_EQ(json["tasks/1/last_request/url"],
            "\"" + failing.BaseUrl() + failing.Targets().back() + "\"");
  EXPECT_EQ(json["tasks/1/last_request/http_status"], "500");
  EXPECT_EQ(json["tasks/1/last_request/curl_code"], "22");
  EXPECT_EQ(json["tasks/2/last_request/failure"], "\"connect\"");
  EXPECT_EQ(json["tasks/2/last_request/curl_code"], "7");
  EXPECT_EQ(json["tasks/2/last_request/http_status"], "0");
  for (const char* page : {"/status.json", "/tasks", "/metrics"}) {
    const std::string body = ResponseBody(Get(page));
    EXPECT_EQ(body.find("s3cr3t"), std::string::npos) << page;
    EXPECT_EQ(body.find("abc123xyz"), std::string::npos) << page;
  }
}

// A target whose connects never complete no longer holds the pass: /health stays
// 200 all along, and the request ends as a timeout after the connect limit.
TEST_F(ObservabilityTest, HealthStays200WhileATargetHangs) {
  CFullBacklogListener silent;
  if (!silent.Start()) GTEST_SKIP() << "this system completes connects to a full backlog";
  Start(StringPrintf("[global]\nhttp_timeout_seconds=4\nretry_unreachable_targets=0\n"
                     "[Input1]\ntype=push\ntext0=line=0\n[Output1]\nformat0=%%text0%%\n"
                     "Url0=http://127.0.0.1:%d/h?v=%%format0%%\n",
                     silent.Port()),
        ChangeSources(), 500);
  const auto status = [&] { return Get("/health").substr(0, 12); };
  ASSERT_TRUE(WaitUntil([&] { return status() == "HTTP/1.1 200"; },
                        std::chrono::milliseconds(kEffectMs), std::chrono::milliseconds(20)));
  ASSERT_TRUE(Push("set=x"));
  const auto timedOut = [&] {
    return Metric(
               "quillrade_task_request_failures_total{task=\"output1\",index=\"0\","
               "cause=\"timeout\"}") == 1;
  };
  EXPECT_FALSE(WaitUntil([&] { return status() != "HTTP/1.1 200" || timedOut(); },
                         std::chrono::milliseconds(3000), std::chrono::milliseconds(50)));
  EXPECT_TRUE(WaitUntil(timedOut, std::chrono::milliseconds(4000), std::chrono::milliseconds(50)));
  // The connect that never completed is counted as a timeout.
  EXPECT_EQ(Metric("quillrade_task_request_failures_total{task=\"output1\",index=\"0\","
                   "cause=\"timeout\"}"),
            1);
  std::map<std::string, std::string> json = JsonLeaves(ResponseBody(Get("/status.json")));
  EXPECT_EQ(json["tasks/0/last_request/failure"], "\"timeout\"");
  EXPECT_EQ(json["tasks/0/last_request/curl_code"], "28");
  EXPECT_EQ(json["process/passing"], "true");
}

}  // namespace
