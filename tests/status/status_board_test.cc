// The status server's observability paths over real connections, rendered from
// a status board: exact content types, counters that promtool accepts and that
// match what was recorded, JSON that Python parses, escaped and masked texts on
// the dashboard, and /health following the main thread's passes.
#include "status/status_board.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "status/http_server.h"
#include "status/log_output.h"
#include "status/metrics_text.h"
#include "status/status_json.h"
#include "support/bounded_wait.h"
#include "support/loopback.h"
#include "support/page_checks.h"
#include "util/json_text.h"

namespace {

std::string Get(int port, const std::string& target) {
  CLoopbackClient client(port);
  if (!client.Connected()) return "";
  client.SendSome("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  client.WaitForClose();
  return client.Received();
}

std::string ContentTypeOf(const std::string& response) {
  const size_t start = response.find("Content-Type: ");
  if (start == std::string::npos) return "";
  return response.substr(start + 14, response.find("\r\n", start) - start - 14);
}

// One push task that took two pushes, refused one and sent two requests.
std::shared_ptr<CTaskStatus> BusyPushTask() {
  auto status = std::make_shared<CTaskStatus>();
  status->Describe({0, "output0", "push", "", "/input0"});
  status->CountPush(true, 1);
  status->CountPush(true, 2);
  status->CountPush(false, 2);
  status->CountInputRead();
  status->CountInputChange();
  status->PublishValues({{"text0", "<script>alert(1)</script>"}, {"format0", "Blue \"Sky\""}}, 100);
  status->RecordRequest(0, "http://127.0.0.1:9/x?v=1", {RequestFailure::kNone, 0, 200, 0.003, 101});
  status->RecordRequest(0, "http://u:secret@127.0.0.1:9/x?token=abc",
                        {RequestFailure::kHttpStatus, 22, 500, 0.2, 102});
  // Url1 hangs: its request started 61 s ago and has not ended.
  status->StartRequest(1, "http://127.0.0.1:9/y?key=k3y", GetMonotonicMilliseconds() - 61000, 103);
  return status;
}

class StatusBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logOutput.SetStdoutEnabled(false);
    board.SetConfigPath("/etc/q.ini");
    board.SetTasks({BusyPushTask()});
    server.SetStatusBoard(&board);
    const int base = FindFreePortBlock(CHttpServer::kPortCount);
    ASSERT_NE(base, 0);
    server.Start(base);
    ASSERT_NE(server.Port(), 0);
    board.SetHttpPort(server.Port());
  }
  void TearDown() override {
    server.Stop();
    g_logOutput.SetStdoutEnabled(true);
  }

  CStatusBoard board;
  CHttpServer server;
};

TEST_F(StatusBoardTest, MetricsAreValidAndCountWhatWasRecorded) {
  Get(server.Port(), "/");
  const std::string response = Get(server.Port(), "/metrics");
  ASSERT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_EQ(ContentTypeOf(response), "text/plain; version=0.0.4");
  const std::string metrics = ResponseBody(response);
  if (access(kPromtool, X_OK) == 0) {
    const CommandResult check = CheckMetricsWithPromtool(metrics);
    EXPECT_EQ(check.nExitCode, 0) << check.strOutput << metrics;
    EXPECT_EQ(check.strOutput, "") << metrics;
  }
  const std::string task = "{task=\"output0\",index=\"0\"}";
  const std::string taskLabels = "{task=\"output0\",index=\"0\",";
  EXPECT_EQ(MetricValue(metrics, "quillrade_build_info{version=\"0.59\"}"), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_tasks"), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_status_requests_total{path=\"/\"}"), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_status_requests_total{path=\"/metrics\"}"), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_pushes_accepted_total" + task), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_pushes_refused_total" + task), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_queued_pushes" + task), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_requests_total" + task), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_requests_in_flight" + task), 1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_request_failures_total" + taskLabels +
                                     "cause=\"http_status\"}"),
            1);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_request_failures_total" + taskLabels +
                                     "cause=\"timeout\"}"),
            0);
  // Histogram buckets are cumulative; +Inf equals the count.
  const std::string bucket = "quillrade_task_request_duration_seconds_bucket" + taskLabels;
  EXPECT_EQ(MetricValue(metrics, bucket + "le=\"0.001\"}"), -1);
  EXPECT_EQ(MetricValue(metrics, bucket + "le=\"0.005\"}"), 1);
  EXPECT_EQ(MetricValue(metrics, bucket + "le=\"0.1\"}"), 1);
  EXPECT_EQ(MetricValue(metrics, bucket + "le=\"0.25\"}"), 2);
  EXPECT_EQ(MetricValue(metrics, bucket + "le=\"+Inf\"}"), 2);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_request_duration_seconds_count" + task), 2);
  EXPECT_NEAR(MetricValue(metrics, "quillrade_task_request_duration_seconds_sum" + task), 0.203,
              1e-6);
  EXPECT_EQ(MetricValue(metrics, "quillrade_task_last_success_timestamp_seconds" + task), 101);
}

TEST_F(StatusBoardTest, StatusJsonParsesAndMasksTheLastUrl) {
  const std::string response = Get(server.Port(), "/status.json");
  EXPECT_EQ(ContentTypeOf(response), "application/json");
  const std::string json = ResponseBody(response);
  std::map<std::string, std::string> leaves = JsonLeaves(json);
  ASSERT_FALSE(leaves.empty()) << json;
  EXPECT_EQ(leaves["process/config_path"], "\"/etc/q.ini\"");
  EXPECT_EQ(leaves["process/http_port"], std::to_string(server.Port()));
  EXPECT_EQ(leaves["tasks/0/push_path"], "\"/input0\"");
  EXPECT_EQ(leaves["tasks/0/values/text0"], "\"<script>alert(1)</script>\"");
  EXPECT_EQ(leaves["tasks/0/values/format0"], "\"Blue \\\"Sky\\\"\"");
  EXPECT_EQ(leaves["tasks/0/last_request/url"], "\"http://u:***@127.0.0.1:9/x?token=***\"");
  EXPECT_EQ(leaves["tasks/0/last_request/result"], "\"ERROR\"");
  EXPECT_EQ(leaves["tasks/0/last_request/curl_code"], "22");
  EXPECT_EQ(leaves["tasks/0/last_request/http_status"], "500");
  EXPECT_EQ(leaves["tasks/0/last_request/failure"], "\"http_status\"");
  EXPECT_EQ(leaves["tasks/0/last_request/time"], "102");
  EXPECT_EQ(leaves["tasks/0/counters/request_failures/http_status"], "1");
  EXPECT_EQ(leaves["tasks/0/counters/pushes_refused"], "1");
  EXPECT_EQ(leaves["tasks/0/in_flight/0/url"], "\"http://127.0.0.1:9/y?key=***\"");
  EXPECT_EQ(json.find("secret"), std::string::npos);
  EXPECT_EQ(json.find("abc"), std::string::npos);
}

TEST_F(StatusBoardTest, TaskPageEscapesValuesAndMasksCredentials) {
  const std::string response = Get(server.Port(), "/tasks");
  EXPECT_EQ(ContentTypeOf(response), "text/html; charset=utf-8");
  const std::string page = ResponseBody(response);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("http://u:***@127.0.0.1:9/x?token=***"), std::string::npos);
  EXPECT_NE(page.find("class=\"error\">ERROR"), std::string::npos);
  EXPECT_EQ(page.find("secret"), std::string::npos);
  EXPECT_EQ(page.find("abc"), std::string::npos);
  EXPECT_NE(page.find("Url1 in flight 61 s</b>: http://127.0.0.1:9/y?key=***"), std::string::npos);
}

// Slot 1 hangs past the bound (the end-to-end test shows a refused slot).
// Without the token only the verdict shows.
TEST_F(StatusBoardTest, DeliveryHealthNamesAHungSlotToTheTokenOnly) {
  const std::string response = Get(server.Port(), "/health/delivery");
  EXPECT_EQ(response.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  EXPECT_NE(
      response.find("\noutput0 Url1 http://127.0.0.1:9/y?key=***: in flight for 61 s since 103"),
      std::string::npos);
  server.SetAccessToken("http-token-0123456");
  EXPECT_EQ(ResponseBody(Get(server.Port(), "/health/delivery")), "FAILING\n");
}

TEST_F(StatusBoardTest, HealthFollowsThePassesOfTheMainThread) {
  board.SetHealthBoundMs(300);
  const auto health = [&] { return Get(server.Port(), "/health"); };
  EXPECT_EQ(health().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << "before any pass";
  board.MarkPassCompleted();
  const std::string passing = health();
  EXPECT_EQ(passing.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << passing;
  EXPECT_EQ(ResponseBody(passing), "OK\n");
  EXPECT_TRUE(WaitUntil([&] { return health().rfind("HTTP/1.1 503", 0) == 0; },
                        std::chrono::milliseconds(3000), std::chrono::milliseconds(50)));
  board.MarkPassCompleted();
  EXPECT_EQ(health().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(StatusBoardWithoutServerTest, ServerWithoutBoardLeavesThePathsToTheLibrary) {
  CHttpServer server;
  const int base = FindFreePortBlock(CHttpServer::kPortCount);
  ASSERT_NE(base, 0);
  server.Start(base);
  ASSERT_NE(server.Port(), 0);
  for (const char* path : {"/metrics", "/status.json", "/tasks", "/health"}) {
    EXPECT_EQ(Get(server.Port(), path).rfind("HTTP/1.1 404", 0), 0u) << path;
  }
}

TEST(StatusJsonTest, AnyBytesGiveValidJsonStrings) {
  const std::string raw =
      std::string("a\"b\\c\n\t\x01\x7f") + "caf\xe9 caf\xc3\xa9 \xf0\x9f\x8e\xb5";
  std::map<std::string, std::string> leaves = JsonLeaves("[" + JsonString(raw) + "]");
  EXPECT_EQ(leaves["0"],
            "\"a\\\"b\\\\c\\n\\t\\u0001\x7f"
            "caf\xc3\xa9 caf\xc3\xa9 \xf0\x9f\x8e\xb5\"");
}

}  // namespace
