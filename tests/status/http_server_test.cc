#include "status/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "status/http_response.h"
#include "status/log_output.h"
#include "status/refusal_log.h"
#include "status/status_board.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace {

// A push target that records what it received.
class CRecordingTarget : public IPushTarget {
 public:
  explicit CRecordingTarget(std::string path, size_t capacity = 1000)
      : strPath(std::move(path)), nCapacity(capacity) {}
  const std::string& PushPath() const override { return strPath; }
  bool ReceivePush(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex);
    if (texts.size() >= nCapacity) return false;
    texts.push_back(text);
    return true;
  }
  std::deque<std::string> Texts() {
    std::lock_guard<std::mutex> guard(mutex);
    return texts;
  }

 private:
  std::string strPath;
  size_t nCapacity;
  std::mutex mutex;
  std::deque<std::string> texts;
};

// Sends raw request bytes and reads until the server closes the connection; from
// the `from` address (any when empty) to the `to` address. Empty when the
// connection is refused.
std::string Exchange(int port, const std::string& request, const char* to = "127.0.0.1",
                     const char* from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (from != nullptr) {
    inet_pton(AF_INET, from, &address.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, to, &address.sin_addr);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return "";
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  ssize_t got;
  while ((got = recv(fd, buffer, sizeof(buffer), 0)) > 0) response.append(buffer, got);
  close(fd);
  return response;
}

std::string Get(int port, const std::string& target, const std::string& extra = "",
                const std::string& method = "GET") {
  return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                            "Connection: close\r\n\r\n");
}

std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class CHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logOutput.SetStdoutEnabled(false);
    nBase = FindFreePortBlock(CHttpServer::kPortCount);
    ASSERT_NE(nBase, 0);
  }
  void TearDown() override { g_logOutput.SetStdoutEnabled(true); }

  // Another suite may take a port of the block meanwhile: follow the server.
  void StartOnFreePort(CHttpServer& server) {
    server.Start(nBase);
    ASSERT_NE(server.Port(), 0);
    nBase = server.Port();
  }

  int nBase = 0;
};

TEST_F(CHttpServerTest, StatusPageShowsBannerPathAndRecentTextsEscaped) {
  CHttpServer server;
  StartOnFreePort(server);
  EXPECT_EQ(g_httpPort.load(), nBase);
  server.SetConfigPath("/etc/q.ini");
  g_logOutput.Printf("HTTP push /input0: %s\n", "<script>x&y</script>");

  for (const char* target : {"/", "/?x=1"}) {
    const std::string response = Get(nBase, target);
    ASSERT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    const std::string body = BodyOf(response);
    EXPECT_EQ(body.rfind("<html>\n<meta http-equiv=\"refresh\" content=\"2\"><body>\n"
                         "Quillrade Service HTTP server by Hollend<BR>Version 0.59<BR><BR>\n"
                         "Config file: /etc/q.ini<BR><BR>\n"
                         "Last 50 log lines displayed below. This page refreshes every 2 "
                         "seconds.<BR><BR>\n<PRE>",
                         0),
              0u)
        << body;
    EXPECT_NE(body.find("HTTP push /input0: &lt;script&gt;x&amp;y&lt;/script&gt;\n"),
              std::string::npos);
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_TRUE(body.ends_with("</body>\n</html>\n"));
  }
}

TEST_F(CHttpServerTest, ResponseHeadHasExactFieldsAndHeadOmitsBody) {
  CHttpServer server;
  StartOnFreePort(server);
  const std::string response = Get(nBase, "/");
  const std::string head = response.substr(0, response.find("\r\n\r\n") + 4);
  // Dates vary; replace them by a placeholder after checking their shape.
  std::string shape = head;
  for (const std::string field : {"Date: ", "Last-Modified: "}) {
    const size_t start = shape.find(field) + field.size();
    const size_t end = shape.find("\r\n", start);
    const std::string date = shape.substr(start, end - start);
    EXPECT_EQ(date.size(), 29u) << date;
    EXPECT_TRUE(date.ends_with(" GMT")) << date;
    shape.replace(start, end - start, "<date>");
  }
  const size_t etag = shape.find("Etag: \"") + 7;
  shape.replace(etag, shape.find('"', etag) - etag, "<etag>");
  const std::string length = std::to_string(BodyOf(response).size());
  EXPECT_EQ(shape,
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nLast-Modified: <date>\r\n"
            "Cache-Control: no-cache, must-revalidate\r\nEtag: \"<etag>\"\r\n"
            "Content-Type: text/html\r\nContent-Length: " +
                length + "\r\nConnection: close\r\nAccept-Ranges: bytes\r\n\r\n");

  const std::string headOnly = Get(nBase, "/", "", "HEAD");
  EXPECT_NE(headOnly.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(BodyOf(headOnly), "");
}

TEST_F(CHttpServerTest, PushDecodesSetValueAndConfirmsWithEscapedQuery) {
  CHttpServer server;
  StartOnFreePort(server);
  CRecordingTarget target("/input3");
  server.RegisterPushTarget(&target);

  const std::string response = Get(nBase, "/Input3?set=Hello+World%21");
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(BodyOf(response),
            "<html><body>\n/input3 query received:<br>\nset=Hello+World%21<br>\n"
            "</body>\n</html>\n");

  Get(nBase, "/input3?set=%22a%20b%22");
  Get(nBase, "/input3?set=\"abc\"");
  Get(nBase, "/input3?set=a&b=c");
  Get(nBase, "/input3?other=1");
  Get(nBase, "/input3?set=%3Cb%3E");
  const std::deque<std::string> expected = {"Hello World!", "\"a b\"", "abc", "a&b=c", "", "<b>"};
  EXPECT_EQ(target.Texts(), expected);
}

TEST_F(CHttpServerTest, UnknownPathsAreLeftToTheLibraryAndClearedTargetsStopMatching) {
  CHttpServer server;
  StartOnFreePort(server);
  CRecordingTarget target("/input0");
  server.RegisterPushTarget(&target);
  const std::string unknown = Get(nBase, "/index.html");
  EXPECT_EQ(unknown.rfind("HTTP/1.1 404", 0), 0u) << unknown;

  server.ClearTargets();
  const std::string cleared = Get(nBase, "/input0?set=x");
  EXPECT_EQ(cleared.rfind("HTTP/1.1 404", 0), 0u) << cleared;
  EXPECT_TRUE(target.Texts().empty());
}

// Makes the given folder the working folder for the object's lifetime.
class CWorkingFolder {
 public:
  explicit CWorkingFolder(const std::filesystem::path& folder)
      : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CWorkingFolder() { std::filesystem::current_path(previous); }
  CWorkingFolder(const CWorkingFolder&) = delete;
  CWorkingFolder& operator=(const CWorkingFolder&) = delete;

 private:
  std::filesystem::path previous;
};

// Nothing on disk is reachable: not through a folder named like a Windows
// document root (a relative path on Linux), not through a link to "/", not as a
// listing, a script, an upload or a deletion. Only "/" and push paths answer.
TEST_F(CHttpServerTest, NothingOnDiskIsServedListedWrittenOrRun) {
  CTempDir folder;
  const std::filesystem::path root = folder.Path() / "c:" / "temp" / "x";
  std::filesystem::create_directories(root / "sub");
  folder.WriteFile("c:/temp/x/secret.txt", "secret\n");
  folder.WriteFile("c:/temp/x/index.html", "<html>index</html>");
  std::filesystem::create_directory_symlink("/", root / "all");
  const std::string marker = folder.PathOf("script-ran");
  folder.WriteFile("c:/temp/x/t.cgi", "#!/bin/sh\ntouch " + marker +
                                          "\nprintf 'Content-Type: text/plain\\r\\n\\r\\nran'\n");
  std::filesystem::permissions(root / "t.cgi", std::filesystem::perms::owner_all);
  CWorkingFolder inFolder(folder.Path());

  CHttpServer server;
  StartOnFreePort(server);
  CRecordingTarget target("/input0");
  server.RegisterPushTarget(&target);
  for (const char* path : {"/secret.txt", "/index.html", "/all/etc/hostname", "/all/", "/sub/",
                           "/t.cgi", "/c:/temp/x/secret.txt"}) {
    const std::string response = Get(nBase, path);
    EXPECT_EQ(response.rfind("HTTP/1.1 404", 0), 0u) << path << "\n" << response;
    EXPECT_EQ(response.find("secret"), std::string::npos) << path;
  }
  for (const char* method : {"PUT", "DELETE"}) {
    const std::string response = Get(nBase, "/secret.txt", "Content-Length: 0\r\n", method);
    EXPECT_EQ(response.rfind("HTTP/1.1 4", 0), 0u) << method << "\n" << response;
  }
  EXPECT_EQ(BodyOf(Get(nBase, "/")).rfind("<html>\n<meta", 0), 0u);
  EXPECT_EQ(Get(nBase, "/input0?set=x").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(target.Texts(), std::deque<std::string>{"x"});
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a script ran";
  EXPECT_TRUE(std::filesystem::exists(root / "secret.txt"));
}

TEST_F(CHttpServerTest, ListenAddressAndAccessListNarrowWhoIsServed) {
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  {
    CHttpServer local;
    local.SetListenSettings("127.0.0.1", "");
    StartOnFreePort(local);
    EXPECT_EQ(Exchange(nBase, request).rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(Exchange(nBase, request, "127.0.0.2"), "") << "only 127.0.0.1 listens";
  }
  {
    CHttpServer listed;
    listed.SetListenSettings("", "-0.0.0.0/0,+127.0.0.1");
    StartOnFreePort(listed);
    EXPECT_EQ(Exchange(nBase, request, "127.0.0.2").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(Exchange(nBase, request, "127.0.0.2", "127.0.0.3").find("200 OK"), std::string::npos)
        << "a client outside the access list must not be served";
  }
  CHttpServer broken;
  broken.SetListenSettings("", "+not-an-address");
  broken.Start(nBase, 1);
  EXPECT_EQ(broken.Port(), 0);
  EXPECT_NE(broken.StartError(), "");
}

TEST_F(CHttpServerTest, FullQueueAnswers503AndKeepsNothing) {
  CHttpServer server;
  StartOnFreePort(server);
  CRecordingTarget target("/input1", 1);
  server.RegisterPushTarget(&target);
  EXPECT_EQ(Get(nBase, "/input1?set=a").rfind("HTTP/1.1 200 OK", 0), 0u);
  const std::string refused = Get(nBase, "/input1?set=b");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
  EXPECT_NE(BodyOf(refused).find("/input1"), std::string::npos);
  EXPECT_EQ(target.Texts(), std::deque<std::string>{"a"});
}

TEST_F(CHttpServerTest, TakenPortsAreSkippedAndAllTakenLeavesServerInert) {
  {
    CPortHolder first(nBase);
    CPortHolder second(nBase + 1);
    ASSERT_TRUE(first.Holding() && second.Holding());
    CHttpServer server;
    server.Start(nBase);
    EXPECT_EQ(server.Port(), nBase + 2);
    EXPECT_EQ(BodyOf(Get(nBase + 2, "/")).rfind("<html>", 0), 0u);
  }
  CPortHolder only(nBase);
  CHttpServer inert;
  inert.Start(nBase, 1);
  EXPECT_EQ(inert.Port(), 0);
  inert.Stop();
}

TEST_F(CHttpServerTest, TargetLockHeldByMainThreadDelaysPushUntilReleased) {
  CHttpServer server;
  StartOnFreePort(server);
  CRecordingTarget target("/input0");
  server.RegisterPushTarget(&target);
  server.LockTargets();
  std::string response;
  std::thread client([&] { response = Get(nBase, "/input0?set=late"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(target.Texts().empty());
  server.ClearTargetsLocked();
  server.UnlockTargets();
  client.join();
  EXPECT_EQ(response.rfind("HTTP/1.1 404", 0), 0u) << response;
  EXPECT_TRUE(target.Texts().empty());
}

size_t RingCount(const std::string& text) {
  size_t count = 0;
  for (const std::string& slot : g_logOutput.RecentTexts()) count += slot.find(text) == 0 ? 1 : 0;
  return count;
}

TEST_F(CHttpServerTest, AccessTokenInAnyOfItsFormsLetsInAndNothingElseDoes) {
  const std::string token = "http-token-0123456";
  CStatusBoard board;
  board.MarkPassCompleted();
  CHttpServer server;
  server.SetStatusBoard(&board);
  server.SetAccessToken(token);
  StartOnFreePort(server);
  CRecordingTarget target("/input0");
  server.RegisterPushTarget(&target);
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  const std::string basic = "Authorization: Basic YW55b25lOmh0dHAtdG9rZW4tMDEyMzQ1Ng==\r\n";
  const struct {
    std::string target, header;
    int status;
  } cases[] = {
      {"/input0?set=bearer", bearer, 200},
      {"/Input0?set=basic", basic, 200},
      {"/input0?token=" + token + "&set=lead", "", 200},
      {"/input0?set=trail&token=" + token, "", 200},
      {"/", basic, 200},
      {"/metrics?token=" + token, "", 200},
      {"/health", "", 200},
      {"/input0?set=none", "", 401},
      {"/metrics", "", 401},
      {"/input0?set=wrong&token=" + token + "x", "", 401},
      {"/input0?set=short", "Authorization: Bearer " + token.substr(1) + "\r\n", 401},
      {"/tasks", "Authorization: Basic " + token + "\r\n", 401},
  };
  for (const auto& c : cases) {
    const std::string response = Get(nBase, c.target, c.header);
    SCOPED_TRACE(c.target);
    EXPECT_EQ(response.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << response;
    EXPECT_EQ(BodyOf(response).find(token), std::string::npos);
    if (c.status == 401) {
      EXPECT_NE(response.find("\r\nWWW-Authenticate: Basic realm=\"Quillrade\"\r\n"),
                std::string::npos);
    }
  }
  EXPECT_EQ(target.Texts(), (std::deque<std::string>{"bearer", "basic", "lead", "trail"}));
  const std::string metrics = BodyOf(Get(nBase, "/metrics", bearer));
  EXPECT_NE(metrics.find("refused_total{cause=\"missing_token\"} 2\n"), std::string::npos);
  EXPECT_NE(metrics.find("refused_total{cause=\"wrong_token\"} 3\n"), std::string::npos);
  EXPECT_EQ(RingCount("HTTP push /input0 refused from 127.0.0.1: missing or wrong access token\n"),
            1u);
}

TEST(RefusalLogTest, OneLinePerAddressAndMinuteTenInAllThenTheCount) {
  g_logOutput.SetStdoutEnabled(false);
  CRefusalLog log;
  for (uint64_t i = 0; i < 30; ++i) {
    log.Refused("HTTP push /flood", "192.0.2." + std::to_string(i % 15), 1000 + i);
  }
  log.Flush(60999);
  EXPECT_EQ(RingCount("HTTP push /flood refused from 192.0.2."), 10u);
  EXPECT_EQ(RingCount("20 more requests refused\n"), 0u);
  log.Flush(61000);
  EXPECT_EQ(RingCount("20 more requests refused\n"), 1u);
  log.Refused("HTTP push /flood", "192.0.2.1", 61001);
  EXPECT_EQ(RingCount("HTTP push /flood refused from 192.0.2.1:"), 2u);
  g_logOutput.SetStdoutEnabled(true);
}

TEST(ComposeHttpResponseTest, RangesSliceTheBodyAndNeverReadPastIt) {
  HttpReply reply;
  reply.strBody = "0123456789";
  struct Case {
    const char* range;
    const char* status;
    const char* contentRange;
    const char* body;
  };
  const Case cases[] = {
      {"bytes=2-4", "206 Partial Content", "bytes 2-4/10", "234"},
      {"bytes=7-", "206 Partial Content", "bytes 7-9/10", "789"},
      {"bytes=8-100", "206 Partial Content", "bytes 8-9/10", "89"},
      {"bytes=-3", "206 Partial Content", "bytes 7-9/10", "789"},
      {"bytes=10-", "416 Range Not Satisfiable", "bytes */10", ""},
      {"bytes=99-120", "416 Range Not Satisfiable", "bytes */10", ""},
      {"bytes=5-2", "200 OK", nullptr, "0123456789"},
      {"items=1-2", "200 OK", nullptr, "0123456789"},
  };
  for (const Case& c : cases) {
    HttpRequestFacts facts;
    facts.strRange = c.range;
    facts.nNow = 1700000000;
    const std::string response = ComposeHttpResponse(reply, facts);
    SCOPED_TRACE(c.range);
    EXPECT_EQ(response.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u) << response;
    if (c.contentRange != nullptr) {
      EXPECT_NE(response.find(std::string("Content-Range: ") + c.contentRange + "\r\n"),
                std::string::npos);
    }
    EXPECT_NE(response.find("Content-Length: " + std::to_string(std::string(c.body).size())),
              std::string::npos);
    EXPECT_EQ(BodyOf(response), c.body);
  }
}

TEST(ComposeHttpResponseTest, EmptyBodyHasNoLengthLineAndNoRanges) {
  HttpReply reply;
  HttpRequestFacts facts;
  facts.nNow = 0x123456789;
  facts.bKeepAlive = true;
  const std::string response = ComposeHttpResponse(reply, facts);
  EXPECT_EQ(response,
            "HTTP/1.1 200 OK\r\nDate: Wed, 08 Nov 2124 05:45:45 GMT\r\n"
            "Last-Modified: Wed, 08 Nov 2124 05:45:45 GMT\r\n"
            "Cache-Control: no-cache, must-revalidate\r\nEtag: \"23456789.0\"\r\n"
            "Content-Type: text/html\r\nConnection: Keep-Alive\r\nAccept-Ranges: none\r\n\r\n");
}

}  // namespace
