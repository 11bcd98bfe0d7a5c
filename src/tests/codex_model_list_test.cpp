// Model lists: the answer's cleaning, the base URL's checks, the exact curl
// call (a stand-in curl that records its arguments and standard input), the
// real curl against a loopback server, and the two commands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/core/build_config.h"
#include "src/app/codex_config/codex_model_list.h"
#include "src/errors/command_error.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"
#ifndef _WIN32
#include "testing/loopback_http_server.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::app::ModelIds;
using tvq::errors::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;
using Args = std::vector<std::string>;
using Fetched = std::expected<ModelIds, ManagerError>;

constexpr std::string_view no_data = "模型接口未返回标准的 data 数组";
constexpr std::string_view no_models = "模型接口没有返回可用模型";
// A distinctive text that the tests can search for in argument lists, log lines and answers.
constexpr std::string_view key_marker = "sk-MARKED-KEY-4711";

// Renders either outcome as one line for failure messages: the error's text, or the ids as a JSON
// array.
std::string show(const Fetched& fetched) {
  if (!fetched) return "error: " + fetched.error().text;
  return json(*fetched).dump();
}

// The expected value for a refusal: an engine error with exactly this text.
Fetched refused(std::string_view text) { return std::unexpected(ManagerError::engine(std::string(text))); }

std::string models_body(const std::vector<std::string>& ids) {
  json data = json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return json{{"object", "list"}, {"data", data}}.dump();
}

// Counts down, so the ids arrive in reverse order. The number is padded to five digits, which
// makes byte order equal numeric order: 2500 gives model-02500 down to model-00001.
std::vector<std::string> numbered_ids(int count) {
  std::vector<std::string> ids;
  for (int i = count; i > 0; --i) ids.push_back(fmt::format("model-{:05}", i));
  return ids;
}

// Sorts before it cuts. For 2500 ids and a limit of 2000 it yields model-00001 to model-02000;
// cutting the reversed input first would have kept model-00501 to model-02500.
ModelIds first_sorted(int count, std::size_t keep) {
  auto ids = numbered_ids(count);
  std::ranges::sort(ids);
  ids.resize(std::min(ids.size(), keep));
  return ids;
}

// One answer body and what must come out of it. The parser gets the table directly, and the
// loopback server serves the same bodies to the real curl.
struct BodyCase {
  std::string name;
  std::string body;
  Fetched expected;
};

// Two rules meet in this table. An id that is text but unusable (blank, too long, or with a
// control character inside) is dropped on its own, while an entry of the wrong shape, such as a
// numeric id, refuses the whole answer. A list left with no ids gets a different text from one
// that was malformed.
std::vector<BodyCase> body_cases() {
  // Trimming covers the ideographic space U+3000 and comes before duplicates are removed, so "m",
  // " m" and "m " become one id. An id of 256 characters is kept, one of 257 is dropped. Sorting
  // is by bytes: capitals come before small letters, and the accented letter, whose UTF-8 form
  // starts above ASCII, comes last.
  return {
      {"trimmed", models_body({"  gpt-b \n", "\u3000gpt-a"}), ModelIds{"gpt-a", "gpt-b"}},
      {"drops", models_body({"", "   ", std::string(257, 'x'), "tab\there", "n\u0085l", "del\x7f", "ok"}),
       ModelIds{"ok"}},
      {"longest kept", models_body({std::string(256, 'y')}), ModelIds{std::string(256, 'y')}},
      {"duplicates", models_body({"m", " m", "m "}), ModelIds{"m"}},
      {"byte order", models_body({"b", "a", "B", "A", "\u00e9"}), ModelIds{"A", "B", "a", "b", "\u00e9"}},
      {"first 2000 of 2500", models_body(numbered_ids(2500)), first_sorted(2500, 2000)},
      {"other members ignored", R"({"data":[{"id":"m","created":1,"owned_by":{"x":[]}}],"has_more":false})",
       ModelIds{"m"}},
      {"empty data", R"({"data":[]})", refused(no_models)},
      {"nothing usable", models_body({"", "\t"}), refused(no_models)},
      {"missing data", R"({"object":"list"})", refused(no_data)},
      {"data not a list", R"({"data":{}})", refused(no_data)},
      {"id not text", R"({"data":[{"id":7}]})", refused(no_data)},
      {"entry without id", R"({"data":[{"name":"m"}]})", refused(no_data)},
      {"duplicated member", R"({"data":[],"data":[]})", refused(no_data)},
      {"not JSON", "<html>502</html>", refused(no_data)},
      {"empty body", "", refused(no_data)},
  };
}

TEST(ParseModelList, CleansTheAnswer) {
  for (const auto& c : body_cases()) {
    const auto got = tvq::app::parse_model_list(c.body);
    EXPECT_EQ(got, c.expected) << c.name << ": " << show(got);
  }
}

TEST(ParseModelList, RefusesBodiesOverTwoMebibytes) {
  std::string body = models_body({"m"});
  // Pads with spaces just before the closing brace, where JSON allows them, so the body stays
  // valid while it grows to exactly the limit.
  body.insert(body.size() - 1, std::string(tvq::app::model_list_body_limit - body.size(), ' '));
  ASSERT_EQ(body.size(), tvq::app::model_list_body_limit);
  EXPECT_EQ(tvq::app::parse_model_list(body), ModelIds{"m"});
  // One more space makes the body a single byte too long. The limit itself is therefore still
  // accepted, and the refusal is about size, not content.
  body.insert(body.size() - 1, " ");
  EXPECT_EQ(tvq::app::parse_model_list(body), refused("模型列表响应超过 2 MiB"));
}

TEST(ModelListRequestUrl, ChecksTheBaseAndAppendsModels) {
  // What a blank base must lead to; the built-in default base has to be used without a trailing
  // slash of its own.
  const std::string default_url = std::string(tvq::build_config::model_list_default_base) + "/models";
  const std::string_view userinfo = "Base URL 不能包含用户名或密码";
  const std::string_view plain_http = "非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输";
  const std::string_view scheme = "获取模型仅支持 http 或 https Base URL";
  const std::string_view invalid = "Base URL 无效，无法获取模型";
  const std::vector<std::pair<std::string, std::expected<std::string, ManagerError>>> cases = {
      {"", default_url},
      {" \t\u3000", default_url},
      {"https://api.example.com/v1/", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1///", "https://api.example.com/v1/models"},
      {"https://api.example.com", "https://api.example.com/models"},
      {" https://api.example.com/v1?key=a#top ", "https://api.example.com/v1/models"},
      {"http://LocalHost:8080/v1", "http://localhost:8080/v1/models"},
      {"http://127.0.0.2/v1/", "http://127.0.0.2/v1/models"},
      {"http://[::1]:9/v1", "http://[::1]:9/v1/models"},
      {"http://api.example.com/v1", std::unexpected(ManagerError::engine(std::string(plain_http)))},
      {"http://10.0.0.1/v1", std::unexpected(ManagerError::engine(std::string(plain_http)))},
      {"http://[::2]/v1", std::unexpected(ManagerError::engine(std::string(plain_http)))},
      {"http://localhost.example.com/", std::unexpected(ManagerError::engine(std::string(plain_http)))},
      {"https://user@api.example.com/v1", std::unexpected(ManagerError::engine(std::string(userinfo)))},
      {"https://:secret@api.example.com/v1", std::unexpected(ManagerError::engine(std::string(userinfo)))},
      {"ftp://api.example.com/v1", std::unexpected(ManagerError::engine(std::string(scheme)))},
      {"file:///etc/passwd", std::unexpected(ManagerError::engine(std::string(scheme)))},
      {"api.example.com/v1", std::unexpected(ManagerError::engine(std::string(invalid)))},
      {"https://exa mple.com", std::unexpected(ManagerError::engine(std::string(invalid)))},
  };
  for (const auto& [base, expected] : cases) {
    EXPECT_EQ(tvq::app::model_list_request_url(base), expected) << base;
  }
}

// A stand-in curl (testing/programs/stand_in_curl.cpp) found where the
// program looks: first on the search path here, System32 under SystemRoot
// on Windows. It records its arguments and what it read from "@-".
class StandInCurl {
 public:
  explicit StandInCurl(tvq::testing::Sandbox& sandbox) {
#ifdef _WIN32
    // The variable set below names the parent of System32, so the copy has to lie in this
    // subfolder and be called curl.exe.
    folder_ = sandbox.root() / "Windows" / "System32";
    fs::create_directories(folder_);
    fs::copy_file(tvq::testing::stand_in_curl_program(), folder_ / "curl.exe");
    sandbox.set_env("SystemRoot", tvq::platform::path_to_utf8(sandbox.root() / "Windows"));
#else
    folder_ = sandbox.root() / "bin";
    fs::create_directories(folder_);
    fs::copy_file(tvq::testing::stand_in_curl_program(), folder_ / "curl");
    // With both Windows variables gone, the lookup has only the search path left to go by.
    sandbox.set_env("SystemRoot", std::nullopt);
    sandbox.set_env("WINDIR", std::nullopt);
    // The folder goes in front, so the copy wins over an installed curl; the rest of the path is
    // kept for other programs.
    sandbox.set_env("PATH", tvq::platform::path_to_utf8(folder_) + ":" +
                                tvq::platform::env_var("PATH").value_or("/usr/bin:/bin"));
#endif
  }

  // Sets the scripted results as a JSON array, one object per call. With a single entry, later
  // calls get that one again.
  void answers(const json& list) const { write_file(folder_ / "answers.json", list.dump()); }
  // The raw log, for searches that must not depend on how it is parsed.
  std::string calls_text() const { return read_file(folder_ / "calls.log"); }
  std::vector<Args> calls() const { return lines<Args>(folder_ / "calls.log"); }
  std::vector<std::string> inputs() const { return lines<std::string>(folder_ / "stdin.log"); }

 private:
  // Each line of a log is one JSON value. Line breaks inside an argument or an input are escaped
  // there, so splitting at newlines cannot tear a record apart.
  template <class T>
  static std::vector<T> lines(const fs::path& file) {
    std::vector<T> out;
    std::istringstream text(read_file(file));
    for (std::string line; std::getline(text, line);) out.push_back(json::parse(line).get<T>());
    return out;
  }
  fs::path folder_;
};

// The complete argument list, compared as a whole, so an added or reordered option fails the
// tests. "--fail" turns HTTP errors into an exit status, "@-" makes curl read the headers from
// standard input, and 2097152 is 2 * 1024 * 1024, the same 2 MiB that the parser allows.
Args curl_args(const std::string& url) {
  return {"-sS",     "--fail",   "--proto", "=http,https", "--max-time", "15", "--max-filesize",
          "2097152", "--header", "@-",      url};
}

// The text piped to curl, with one header per line. Because a line break ends a header, a key that
// contains one has to be refused before this text is built.
std::string headers_for(std::string_view key) {
  return fmt::format("Authorization: Bearer {}\nAccept: application/json\n", key);
}

TEST(CurlGetModels, RefusalsNeverStartCurl) {
  tvq::testing::Sandbox sandbox;
  const StandInCurl curl(sandbox);
  // The first four rows pair a good key with a bad address, the others a good address with a bad
  // key. A blank key counts as not saved and has its own text; line breaks, control characters and
  // 16385 characters count as a wrong format.
  const std::vector<std::tuple<std::string, std::string, std::string_view>> cases = {
      {"http://api.example.com/v1", std::string(key_marker), "非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输"},
      {"https://u:p@api.example.com", std::string(key_marker), "Base URL 不能包含用户名或密码"},
      {"ftp://api.example.com", std::string(key_marker), "获取模型仅支持 http 或 https Base URL"},
      {"not a url", std::string(key_marker), "Base URL 无效，无法获取模型"},
      {"https://api.example.com", " \n ", "请先保存 API Key，再获取模型"},
      {"https://api.example.com", "sk-a\nInjected: yes", "API Key 格式无效"},
      {"https://api.example.com", "sk-\u0085x", "API Key 格式无效"},
      {"https://api.example.com", std::string(16385, 'k'), "API Key 格式无效"},
  };
  for (const auto& [base, key, text] : cases) {
    const auto got = tvq::app::curl_get_models(base, key);
    EXPECT_EQ(got, refused(text)) << base << ": " << show(got);
  }
  // The errors alone would not show when the check happened. The empty call log does: the refusals
  // came before a process was started.
  EXPECT_TRUE(curl.calls().empty());
}

TEST(CurlGetModels, KeyGoesOnlyToStandardInput) {
  tvq::testing::Sandbox sandbox;
  const StandInCurl curl(sandbox);
  curl.answers(json::array({{{"stdout", models_body({"b", "a"})}}}));
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"http://LocalHost:8080/v1?x=1#f", "http://localhost:8080/v1/models"},
      {"http://127.0.0.2/v1/", "http://127.0.0.2/v1/models"},
      {"http://[::1]:9/", "http://[::1]:9/models"},
      {"https://api.example.com/v1", "https://api.example.com/v1/models"},
  };
  for (const auto& [base, url] : accepted) {
    // The key is passed with blanks and a line break around it. The headers expected below hold it
    // trimmed, so blanks at the ends are removed before the format is judged.
    EXPECT_EQ(tvq::app::curl_get_models(base, fmt::format("  {} \n", key_marker)), (ModelIds{"a", "b"})) << base;
  }
  const auto calls = curl.calls();
  ASSERT_EQ(calls.size(), accepted.size());
  // The calls are logged in the order made, so each index pairs a base with the address curl was
  // given.
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], curl_args(accepted[i].second));
  // Searches the whole argument log, so the key would be found in whichever argument it had ended
  // up.
  EXPECT_EQ(curl.calls_text().find(key_marker), std::string::npos);
  EXPECT_EQ(curl.inputs(), std::vector<std::string>(accepted.size(), headers_for(key_marker)));
}

TEST(CurlGetModels, CurlFailuresKeepTheirTexts) {
  tvq::testing::Sandbox sandbox;
  const StandInCurl curl(sandbox);
  // The two entries serve the two calls below in turn: first a failing exit status, then a success
  // whose output is not JSON. What curl wrote to its error stream does not appear in the answer,
  // only the status does.
  curl.answers(json::array({{{"exit", 22}, {"stderr", "curl: (22) The requested URL returned error: 401"}},
                            {{"exit", 0}, {"stdout", "not json"}}}));
  EXPECT_EQ(tvq::app::curl_get_models("https://api.example.com", key_marker),
            refused("模型接口请求失败（curl 状态 exit code: 22），请检查 Base URL、API Key 和网络"));
  EXPECT_EQ(tvq::app::curl_get_models("https://api.example.com", key_marker), refused(no_data));
#ifdef _WIN32
  // A crash status has the high bit set: it reads in hexadecimal.
  curl.answers(json::array({{{"exit", -1073741819}}}));
  // As an unsigned 32-bit number the status is 4294967296 - 1073741819 = 3221225477, which is
  // 0xc0000005.
  EXPECT_EQ(tvq::app::curl_get_models("https://api.example.com", key_marker),
            refused("模型接口请求失败（curl 状态 exit code: 0xc0000005），请检查 Base URL、API Key 和网络"));
#endif
}

// curl ends itself after 15 s; one that does not is ended by our own deadline.
TEST(CurlGetModels, AHangingCurlIsEndedAtTheDeadline) {
  tvq::testing::Sandbox sandbox;
  const StandInCurl curl(sandbox);
  curl.answers(json::array({{{"sleep_ms", 60000}}}));
  const auto started = std::chrono::steady_clock::now();
  // The last argument shortens the overall deadline to one second, so the 60 second sleep is cut
  // off and the error names the deadline instead of a curl status.
  EXPECT_EQ(tvq::app::curl_get_models("https://api.example.com", key_marker, 1s),
            refused("获取模型失败：process exceeded total deadline"));
  // Generous enough for a slow machine, yet well below the 60 seconds of the sleep, so the test
  // cannot pass by simply waiting for curl to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(CurlGetModels, MissingCurlIsReported) {
  tvq::testing::Sandbox sandbox;
#ifdef _WIN32
  sandbox.set_env("SystemRoot", tvq::platform::path_to_utf8(sandbox.root() / "Windows"));
  GTEST_SKIP() << "Windows falls back to the system folder's curl.exe";
#else
  sandbox.set_env("SystemRoot", std::nullopt);
  sandbox.set_env("WINDIR", std::nullopt);
  // Nothing creates this folder, so the search path leads to no curl at all.
  sandbox.set_env("PATH", tvq::platform::path_to_utf8(sandbox.root() / "empty"));
  const auto result = tvq::app::curl_get_models("https://api.example.com", key_marker);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ManagerError::Kind::Engine);
  // Only the beginning is compared, because what follows the colon describes the system's own
  // failure.
  EXPECT_TRUE(result.error().text.starts_with("curl 不可用：")) << result.error().text;
#endif
}

tvq::test::Outcome call(tvq::test::CommandWorld& world, std::string name, json args = json::object()) {
  return world.call(std::move(name), std::move(args));
}

// Sends the expected text through the same conversion from error to record that other errors take,
// so code and prefix come from there and are not repeated in the tests.
tvq::commands::Answer error_answer(std::string_view text) {
  const auto record = tvq::errors::from_manager_error(ManagerError::engine(std::string(text)));
  return tvq::test::err_record(record.code, record.message);
}

TEST(ModelListCommands, ReadTheirKeysAndAnswerRecords) {
  tvq::testing::Sandbox sandbox;
  const StandInCurl curl(sandbox);
  curl.answers(json::array({{{"stdout", models_body({"m2", "m1"})}}}));
  tvq::test::CommandWorld world;
  const fs::path home = sandbox.codex_home();
  // There is no auth.json yet. A blank base is fine, since it stands for the default, so the
  // missing key is what gets reported.
  EXPECT_EQ(call(world, "codex_config_fetch_models", {{"baseUrl", ""}}).answer,
            error_answer("请先保存 API Key，再获取模型"));
  EXPECT_EQ(call(world, "codex_config_fetch_image_models").answer, error_answer("请先保存生图 API Key，再获取模型"));
  EXPECT_FALSE(call(world, "codex_config_fetch_models").answer->ok);  // baseUrl is required

  // A key that is not text is treated like a missing one, not as a wrong format.
  write_file(home / "auth.json", R"({"OPENAI_API_KEY": 5})");
  EXPECT_EQ(call(world, "codex_config_fetch_models", {{"baseUrl", ""}}).answer,
            error_answer("请先保存 API Key，再获取模型"));
  // The raw string keeps the escape for the JSON parser, which turns it into a control character.
  // Such a key counts as present but malformed, and the message names the file it came from.
  write_file(home / "auth.json", R"({"OPENAI_API_KEY": "sk-a\u0007b"})");
  EXPECT_EQ(call(world, "codex_config_fetch_models", {{"baseUrl", ""}}).answer,
            error_answer("auth.json 中的 API Key 格式无效"));
  // The blanks around the key are trimmed, as the recorded input at the end confirms.
  write_file(home / "auth.json", json{{"OPENAI_API_KEY", fmt::format(" {} ", key_marker)}}.dump());
  EXPECT_EQ(call(world, "codex_config_fetch_models", {{"baseUrl", " "}}).answer, tvq::test::ok(R"(["m1","m2"])"));

  // For the image settings, a missing file, an unreadable one and an empty key give three
  // different errors.
  write_file(home / "imagegen-relay.json", "{");
  EXPECT_EQ(call(world, "codex_config_fetch_image_models").answer, error_answer("独立生图配置无效"));
  write_file(home / "imagegen-relay.json", R"({"api_key":"","base_url":"https://img.example.com/v1"})");
  EXPECT_EQ(call(world, "codex_config_fetch_image_models").answer, error_answer("请先保存 API Key，再获取模型"));
  // The model is a number here and the call still succeeds: fetching needs just the key and the
  // address from this file.
  write_file(home / "imagegen-relay.json",
             json{{"api_key", "sk-image"}, {"base_url", "https://img.example.com/v1/"}, {"model", 3}}.dump());
  EXPECT_EQ(call(world, "codex_config_fetch_image_models").answer, tvq::test::ok(R"(["m1","m2"])"));

  const auto calls = curl.calls();
  // Two calls for two successes: the refused attempts above never reached curl. The inputs show
  // that each command sent its own key.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], curl_args(std::string(tvq::build_config::model_list_default_base) + "/models"));
  EXPECT_EQ(calls[1], curl_args("https://img.example.com/v1/models"));
  EXPECT_EQ(curl.inputs(), (std::vector<std::string>{headers_for(key_marker), headers_for("sk-image")}));
}

// Fetching reads and writes nothing that an install guards: it is never
// refused as busy.
TEST(ModelListCommands, RunWhileAnOperationHoldsTheLock) {
  tvq::testing::Sandbox sandbox;
  const StandInCurl curl(sandbox);
  curl.answers(json::array({{{"stdout", models_body({"m"})}}}));
  write_file(sandbox.codex_home() / "auth.json", json{{"OPENAI_API_KEY", "sk-x"}}.dump());
  tvq::test::CommandWorld world;
  // The operation is begun in the same world and not ended, so its lock is still held during the
  // fetch below.
  ASSERT_TRUE(call(world, "begin_operation", {{"kind", "install"}}).answer->ok);
  EXPECT_EQ(call(world, "codex_config_fetch_models", {{"baseUrl", ""}}).answer, tvq::test::ok(R"(["m"])"));
}

#ifndef _WIN32
// Debian's curl against a loopback server: plain http is allowed there.
class RealCurl : public ::testing::Test {
 protected:
  // Without these variables curl is taken from the search path, which the sandbox leaves pointing
  // to the real one.
  RealCurl() {
    sandbox.set_env("SystemRoot", std::nullopt);
    sandbox.set_env("WINDIR", std::nullopt);
  }

  // Runs for requests that arrive while a test waits for curl, hence the lock around the table. A
  // path that no test registered is answered with 404.
  tvq::testing::HttpReply reply_for(const tvq::testing::HttpRequest& request) {
    std::lock_guard lock(mutex);
    const auto found = replies.find(request.target);
    return found == replies.end() ? tvq::testing::HttpReply{404, ""} : found->second;
  }

  tvq::testing::Sandbox sandbox;
  std::mutex mutex;
  std::map<std::string, tvq::testing::HttpReply> replies;
  // Declared last on purpose: its callback uses the mutex and the replies, which must exist before
  // the server starts and until it has stopped.
  tvq::testing::LoopbackHttpServer server{[this](const auto& request) { return reply_for(request); }};
};

TEST_F(RealCurl, SendsBothHeadersAndCleansEveryAnswer) {
  const auto cases = body_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets a path of its own, so a wrong result can be traced to one body, and the
    // server needs no knowledge of the order of requests.
    replies[fmt::format("/case{}/models", i)] = {200, cases[i].body};
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The base carries a slash, a query and a fragment. For case 0, "/case0/?token=q#frag" has to
    // arrive as "/case0/models", otherwise the server answers 404 and the case fails.
    const std::string base = server.url(fmt::format("/case{}/?token=q#frag", i));
    const auto got = tvq::app::curl_get_models(base, key_marker);
    EXPECT_EQ(got, cases[i].expected) << cases[i].name << ": " << show(got);
  }
  const auto requests = server.requests();
  // One request per case: an answer that could not be used is not asked for a second time.
  ASSERT_EQ(requests.size(), cases.size());
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", key_marker));
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.target.find('?'), std::string::npos) << request.target;
  }
}

TEST_F(RealCurl, HttpErrorsEndAsCurlStatus22) {
  // The body explains the failure, but "--fail" makes curl end with status 22, and the answer is
  // built from that status alone.
  replies["/v1/models"] = {401, R"({"error":{"message":"bad key"}})"};
  EXPECT_EQ(tvq::app::curl_get_models(server.url("/v1"), key_marker),
            refused("模型接口请求失败（curl 状态 exit code: 22），请检查 Base URL、API Key 和网络"));
}

// The key is marked; no log line and no error answer may carry it.
TEST_F(RealCurl, TheKeyNeverReachesLogsOrAnswers) {
  // The capture starts before the world is built, so lines logged while it is set up are searched
  // as well.
  tvq::testing::LogCapture log;
  replies["/ok/models"] = {200, models_body({"m"})};
  // The server sends the key back, once with an error status and once as a malformed success, so
  // an answer that quoted the response would be caught.
  replies["/denied/models"] = {401, std::string(key_marker)};
  replies["/garbage/models"] = {200, std::string(key_marker)};
  write_file(sandbox.codex_home() / "auth.json", json{{"OPENAI_API_KEY", key_marker}}.dump());
  tvq::test::CommandWorld world;
  std::vector<std::string> answers;
  // Six outcomes in this order: a good list, a 401, a body that is not JSON, a 404, a refused
  // plain http address, and an address that itself contains the key as a user name.
  for (const std::string& base : {server.url("/ok"), server.url("/denied"), server.url("/garbage"),
                                 server.url("/missing"), std::string("http://example.com/v1"),
                                 fmt::format("https://{}@example.com", key_marker)}) {
    const auto outcome = call(world, "codex_config_fetch_models", {{"baseUrl", base}});
    ASSERT_TRUE(outcome.answer);
    answers.push_back(outcome.answer->json);
  }
  // Shows that the key was really read and used; without this, a fetch that had failed early would
  // pass the searches below.
  EXPECT_EQ(answers[0], R"(["m"])");
  for (const auto& answer : answers) EXPECT_EQ(answer.find(key_marker), std::string::npos) << answer;
  for (const auto& entry : log.entries()) EXPECT_EQ(entry.line.find(key_marker), std::string::npos) << entry.line;
}

TEST_F(RealCurl, DriverSession) {
  replies["/v1/models"] = {200, models_body({"z", "y"})};
  write_file(sandbox.codex_home() / "auth.json", json{{"OPENAI_API_KEY", key_marker}}.dump());
  write_file(sandbox.codex_home() / "imagegen-relay.json",
             json{{"api_key", "sk-img"}, {"base_url", server.url("/v1")}, {"model", ""}}.dump());
  // Three commands go in as one JSON object per line. The last names a remote http address and is
  // refused before a request is made.
  const auto lines = tvq::test::drive_in(
      sandbox, json{{"cmd", "codex_config_fetch_models"}, {"args", {{"baseUrl", server.url("/v1/")}}}}.dump() +
                   "\n" + R"({"cmd":"codex_config_fetch_image_models","args":{}})" + "\n" +
                   R"({"cmd":"codex_config_fetch_models","args":{"baseUrl":"http://example.com"}})" + "\n");
  // One answer line per command, in the order of the input, and the refusal does not end the
  // session.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"ok":["y","z"]})"));
  EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"ok":["y","z"]})"));
  // The driver's answer carries the full message, including the prefix that the conversion puts
  // before an engine error's text.
  EXPECT_EQ(json::parse(lines[2])["err"]["message"],
            "update engine error: 非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输");
}
#endif

}  // namespace
