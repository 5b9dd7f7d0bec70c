// "state" requests against the service's control socket from N concurrent
// clients for a fixed time, one request per connection as the tool makes
// them. Prints requests per second and the latency percentiles.
//
// Usage: state_load SOCKET CLIENTS SECONDS
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One request on a fresh connection; false when no full reply line came.
bool requestState(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  static const char kRequest[] = "{\"cmd\":\"state\"}\n";
  // The request must leave in a single write: a short count fails the attempt instead of being
  // continued. The size less one keeps the array's closing NUL off the socket.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, kRequest, sizeof kRequest - 1) == ssize_t(sizeof kRequest - 1)) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      // Only the chunk just read is searched, so a reply longer than the buffer passes once a
      // later chunk brings the newline. End of stream or a read error before that leaves ok false.
      if (std::memchr(buf, '\n', size_t(n))) {
        ok = true;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

// Expects ascending order. The index is p times the count, cut to a whole number: 50 samples at
// 0.99 give 49.5, so index 49, the last. The clamp keeps p = 1 inside the vector.
double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
  return sorted[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: state_load SOCKET CLIENTS SECONDS\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= leaves room for the NUL that strcpy adds.
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "socket path too long\n");
    return 2;
  }
  std::strcpy(addr.sun_path, argv[1]);
  int clients = std::max(1, std::atoi(argv[2]));
  double seconds = std::max(0.1, std::atof(argv[3]));

  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::atomic<long> failures{0};
  // Each thread appends to its own inner vector and the outer one is not resized while they run,
  // so no lock is needed.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  auto began = Clock::now();
  for (int c = 0; c < clients; c++) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[size_t(c)];
      // The deadline is checked only between requests; one under way may end after it, so elapsed
      // is measured after the joins.
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        if (!requestState(addr)) {
          failures++;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - began).count();

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  std::printf("clients=%d requests=%zu failures=%ld rps=%.0f p50_us=%.0f p99_us=%.0f max_us=%.0f\n", clients,
              all.size(), failures.load(), double(all.size()) / elapsed, percentile(all, 0.50),
              percentile(all, 0.99), all.empty() ? 0.0 : all.back());
  return failures.load() == 0 ? 0 : 1;
}
