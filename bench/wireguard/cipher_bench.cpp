// Sealing one transport packet, portable short-packet code against
// OpenSSL through a context keyed once (what every packet used before),
// side by side in one run: after a pause of 10 ms (the case of an
// echo or a keystroke: the cipher's code has left the caches meanwhile)
// and back to back (bulk traffic). Prints medians in microseconds and the
// ratios portable/OpenSSL. Usage: cipher_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <openssl/evp.h>

#include "proxy/wireguard/chacha.h"

using namespace tvpn::wireguard;
using Clock = std::chrono::steady_clock;

namespace {

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The median time of one call, each after `pause` of busy waiting (no
// sleep, so the thread keeps its CPU and only time passes).
double median(const std::function<void(uint64_t)>& seal, Clock::duration pause, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    for (auto until = Clock::now() + pause; Clock::now() < until;) {
    }
    auto t0 = Clock::now();
    seal(uint64_t(i));
    times.push_back(microseconds(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// OpenSSL's ChaCha20-Poly1305, keyed once; each packet sets its nonce.
class OpensslSeal {
 public:
  explicit OpensslSeal(const Key& key) {
    EVP_EncryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr);
  }
  ~OpensslSeal() { EVP_CIPHER_CTX_free(ctx_); }
  void seal(uint64_t counter, Bytes plain, uint8_t* out) {
    uint8_t nonce[12] = {};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
    int n = 0;
    EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(ctx_, out, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx_, out + plain.size(), &n);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size());
  }

 private:
  EVP_CIPHER_CTX* ctx_ = EVP_CIPHER_CTX_new();
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 101;
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> buffer(2048);
  OpensslSeal reference(key);
  std::printf("size  pause   portable us  openssl us  ratio\n");
  for (size_t size : {size_t(64), size_t(96), kShortPacket}) {
    Bytes plain(buffer.data(), size);
    auto portable = [&](uint64_t counter) { sealShort(key, counter, plain, buffer.data()); };
    auto openssl = [&](uint64_t counter) { reference.seal(counter, plain, buffer.data()); };
    for (auto pause : {Clock::duration(std::chrono::milliseconds(10)), Clock::duration::zero()}) {
      // Interleaved halves, so both see the same machine.
      double a = 0, b = 0;
      for (int half = 0; half < 2; ++half) {
        a += median(portable, pause, rounds) / 2;
        b += median(openssl, pause, rounds) / 2;
      }
      std::printf("%4zu  %5s   %11.2f  %10.2f  %5.2f\n", size, pause.count() ? "10 ms" : "none", a, b, a / b);
    }
  }
}
