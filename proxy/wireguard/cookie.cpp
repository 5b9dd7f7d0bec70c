#include "proxy/wireguard/cookie.h"

namespace tvpn::wireguard {
namespace {

// MAC1 covers the message up to itself, MAC2 up to itself.
Bytes beforeMac1(Bytes m) { return m.first(m.size() - 32); }
Bytes beforeMac2(Bytes m) { return m.first(m.size() - 16); }
Bytes mac1Of(Bytes m) { return m.subspan(m.size() - 32, 16); }
Bytes mac2Of(Bytes m) { return m.subspan(m.size() - 16, 16); }

}  // namespace

bool CookieChecker::checkMac1(Bytes message) const {
  if (message.size() < 32) return false;
  Mac expected = mac(mac1Key_, beforeMac1(message));
  return equalSecret(expected, mac1Of(message));
}

Mac CookieChecker::cookieFor(const Endpoint& from, Time now) {
  if (!secretSet_ || now - secretBorn_ >= COOKIE_REFRESH_TIME) {
    secretSet_ = randomBytes(secret_);
    secretBorn_ = now;
  }
  uint8_t address[18];
  size_t n = from.cookieBytes(address);
  return mac(secret_, Bytes(address, n));
}

bool CookieChecker::checkMac2(Bytes message, const Endpoint& from, Time now) {
  if (message.size() < 32) return false;
  Mac cookie = cookieFor(from, now);
  Mac expected = mac(cookie, beforeMac2(message));
  return equalSecret(expected, mac2Of(message));
}

bool CookieChecker::createReply(Bytes message, uint32_t receiver, const Endpoint& from,
                                const Reserved& reserved, Time now, CookieReplyMessage& out) {
  if (message.size() < 32) return false;
  Mac cookie = cookieFor(from, now);
  writeHeader(out.header, MessageType::CookieReply, reserved);
  writeLe32(out.receiver, receiver);
  if (!randomBytes(out.nonce)) return false;
  return xaeadSeal(cookieKey_, out.nonce, cookie, mac1Of(message), out.encryptedCookie);
}

void CookieGenerator::addMacs(std::span<uint8_t> message, Time now) {
  Mac m1 = mac(mac1Key_, beforeMac1(message));
  std::memcpy(message.data() + message.size() - 32, m1.data(), 16);
  lastMac1_ = m1;
  lastMac1Valid_ = true;
  Mac m2{};
  if (cookieSet_ && now - cookieBorn_ < COOKIE_REFRESH_TIME) m2 = mac(cookie_, beforeMac2(message));
  std::memcpy(message.data() + message.size() - 16, m2.data(), 16);
}

bool CookieGenerator::consumeReply(const CookieReplyMessage& reply, Time now) {
  if (!lastMac1Valid_) return false;
  Mac cookie;
  if (!xaeadOpen(cookieKey_, reply.nonce, Bytes(reply.encryptedCookie, sizeof reply.encryptedCookie),
                 lastMac1_, cookie.data()))
    return false;
  cookie_ = cookie;
  cookieBorn_ = now;
  cookieSet_ = true;
  lastMac1Valid_ = false;  // one reply per MAC1 we sent
  return true;
}

}  // namespace tvpn::wireguard
