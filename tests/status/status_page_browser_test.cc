// Loads the status page and the task dashboard in headless Chromium: the pages a
// person sees must render the banner, the recent status texts and the tasks'
// values, with markup from inputs shown as text.
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "status/http_server.h"
#include "status/log_output.h"
#include "status/status_board.h"
#include "support/page_checks.h"
#include "support/temp_dir.h"

namespace {

constexpr char kChromium[] = "/usr/bin/chromium";

// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command) { return RunShell(command).strOutput; }

std::string ChromiumCommand(const std::string& profile, const std::string& what, int port,
                            const std::string& path = "/") {
  return std::string("timeout 60 ") + kChromium +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
         " --disable-background-networking --disable-component-update --disable-sync"
         " --user-data-dir=" +
         profile + " " + what + " http://127.0.0.1:" + std::to_string(port) + path + " 2>/dev/null";
}

bool IsPng(const std::filesystem::path& png) {
  std::ifstream image(png, std::ios::binary);
  std::string header(8, '\0');
  image.read(header.data(), 8);
  return header == "\x89PNG\r\n\x1a\n";
}

TEST(StatusPageBrowserTest, ChromiumRendersBannerAndRecentTexts) {
  if (access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh --test installs it)";
  }
  CTempDir folder("qr_browser");
  ASSERT_TRUE(folder.Ok());

  g_logOutput.SetStdoutEnabled(false);
  g_logOutput.Printf("[output0] format0: <b>Blue Sky</b> & more\n");
  g_logOutput.SetStdoutEnabled(true);
  CHttpServer server;
  server.Start(47900, 60);
  ASSERT_NE(server.Port(), 0);
  server.SetConfigPath("/etc/quillrade.ini");

  // The DOM as the browser built it: markup from the status text stays text.
  const std::string dom = RunCommand(
      ChromiumCommand((folder.Path() / "profile1").string(), "--dump-dom", server.Port()));
  EXPECT_NE(dom.find("Quillrade Service HTTP server by Hollend"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Config file: /etc/quillrade.ini"), std::string::npos);
  EXPECT_NE(dom.find("[output0] format0: &lt;b&gt;Blue Sky&lt;/b&gt; &amp; more"),
            std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<b>Blue Sky</b>"), std::string::npos);

  const std::filesystem::path png = folder.Path() / "status.png";
  RunCommand(ChromiumCommand((folder.Path() / "profile2").string(),
                             "--window-size=1024,768 --screenshot=" + png.string(), server.Port()));
  EXPECT_TRUE(IsPng(png)) << "no screenshot written";
  EXPECT_GT(std::filesystem::file_size(png), 5000u);
  server.Stop();
}

// The dashboard with a pushed script as a value and a failed request whose URL
// carries credentials. Its screenshot stays in test-artifacts/ of the build
// folder for a person to look at.
TEST(StatusPageBrowserTest, ChromiumRendersTaskDashboardWithValuesAsText) {
  if (access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh --test installs it)";
  }
  CTempDir folder("qr_browser");
  ASSERT_TRUE(folder.Ok());
  auto task = std::make_shared<CTaskStatus>();
  task->Describe({0, "output0", "push", "", "/input0"});
  task->PublishValues(
      {{"text0", "<script>document.title='hacked'</script>"}, {"format0", "Blue Sky"}},
      std::time(nullptr) - 5);
  task->RecordRequest(0, "http://user:s3cr3t@127.0.0.1:9/np?v=Blue%20Sky&token=abc123xyz",
                      {RequestFailure::kConnect, 7, 0, 0.001, std::time(nullptr) - 5});
  CStatusBoard board;
  board.SetConfigPath("/etc/quillrade.ini");
  board.SetTasks({task});
  CHttpServer server;
  server.SetStatusBoard(&board);
  server.Start(47900, 60);
  ASSERT_NE(server.Port(), 0);

  const std::string dom = RunCommand(ChromiumCommand((folder.Path() / "profile1").string(),
                                                     "--dump-dom", server.Port(), "/tasks"));
  EXPECT_NE(dom.find("<title>Quillrade tasks</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("&lt;script&gt;document.title='hacked'&lt;/script&gt;"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("Blue Sky"), std::string::npos);
  EXPECT_NE(dom.find("http://user:***@127.0.0.1:9/np?v=Blue%20Sky&amp;token=***"),
            std::string::npos);
  EXPECT_NE(dom.find("class=\"error\">ERROR"), std::string::npos);
  EXPECT_EQ(dom.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(dom.find("abc123xyz"), std::string::npos);

  const std::filesystem::path artifacts =
      std::filesystem::path(QR_BINARY_PATH).parent_path() / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  const std::filesystem::path png = artifacts / "tasks_page.png";
  std::filesystem::remove(png);
  RunCommand(ChromiumCommand((folder.Path() / "profile2").string(),
                             "--window-size=1280,600 --screenshot=" + png.string(), server.Port(),
                             "/tasks"));
  EXPECT_TRUE(IsPng(png)) << "no screenshot written";
  EXPECT_GT(std::filesystem::file_size(png), 5000u);
  server.Stop();
}

}  // namespace
