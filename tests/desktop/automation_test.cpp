// Test builds let WebKitWebDriver drive a program on our GTK backend: a session starts
// on its window "main", and scripts reach the page bridge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

// Passed to posix_spawnp so the driver gets this process's environment.
extern char** environ;

namespace {

using nlohmann::json;

// Binds loopback with port 0 (a{} zeroes sin_port) so the kernel picks a free port, reads it back
// and closes the socket.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One HTTP/1.1 exchange with the driver; the JSON body of its answer, or null when
// nothing answers.
json http(int port, const std::string& method, const std::string& path, const json& body = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return nullptr;
  }
  // With no body, Content-Length is 0.
  std::string payload = body.is_null() ? "" : body.dump();
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" +
                    payload;
  (void)!write(fd, req.data(), req.size());
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, n);
  close(fd);
  auto at = resp.find("\r\n\r\n");
  if (at == std::string::npos) return nullptr;
  // With exceptions off, a body that is not JSON gives a discarded value rather than throwing; a
  // response with no header end gives null.
  return json::parse(resp.substr(at + 4), nullptr, false);
}

TEST(Automation, WebDriverDrivesTheProgramsMainWindow) {
  int port = free_port();
  std::string port_arg = "--port=" + std::to_string(port);
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr};
  pid_t driver = 0;
  ASSERT_EQ(posix_spawnp(&driver, "WebKitWebDriver", nullptr, nullptr, argv, environ), 0);
  // Waits for the driver to listen (a guard, not a timing check).
  json status;
  // Up to 600 tries 50 ms apart, about 30 s.
  for (int i = 0; i < 600 && (status = http(port, "GET", "/status")).is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(status.is_null());

  // Asks the driver to start the program named by ORV_AUTOMATION_APP, with no arguments.
  json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", ORV_AUTOMATION_APP}, {"args", json::array()}}}}}}}};
  json session = http(port, "POST", "/session", caps);
  ASSERT_TRUE(session["value"].contains("sessionId")) << session.dump();
  std::string sid = session["value"]["sessionId"];
  std::string base = "/session/" + sid;

  EXPECT_EQ(http(port, "GET", base + "/url")["value"], "orvella://localhost/index.html");
  // WebDriver passes the completion callback as the script's last argument; the script reports the
  // window label, the page's text and the results of a known and an unknown command.
  json r =
      http(port, "POST", base + "/execute/async",
           {{"script",
             "const done = arguments[0]; const I = window.__ORVELLA_INTERNALS__;"
             "Promise.all([I.invoke('echo', {x: [1, 'two']}), I.invoke('nope', {}).catch((e) => 'rejected: ' + e)])"
             ".then((v) => done([I.label, document.getElementById('text').textContent, ...v]));"},
            {"args", json::array()}});
  // echo returns its arguments unchanged, and an unknown command rejects with this message.
  EXPECT_EQ(r["value"], json::parse(R"(["main","driven",{"x":[1,"two"]},"rejected: Command nope not found"])"));

  // Closing the window ends the program, then the session.
  http(port, "DELETE", base + "/window");
  http(port, "DELETE", base);
  // The driver is stopped and waited for, so it does not outlive the test.
  kill(driver, SIGTERM);
  int st = 0;
  waitpid(driver, &st, 0);
}

}  // namespace
