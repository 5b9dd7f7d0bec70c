// The inbound flow. Every datagram is classified by type and exact length
// first. Handshake messages must carry a valid MAC1 before any public-key
// work; under load they must also carry MAC2, or they get a cookie reply.
// Transport packets are authenticated before the replay window sees their
// counter, and their inner source must be one of the sending peer's allowed
// addresses. Any authenticated packet moves the peer's endpoint to where it
// came from (roaming).
#include <netinet/in.h>
#include <sys/socket.h>

#include "proxy/wireguard/device.h"

namespace tvpn::wireguard {
namespace {

constexpr unsigned kHandshakesPerSecondUnderLoad = 64;

uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The length an IPv4 or IPv6 header declares, with the source address; 0 when
// the packet is not one or is longer than what was decrypted.
size_t innerPacket(Bytes plain, int& family, const uint8_t*& source) {
  size_t length = 0;
  if (plain.size() >= 20 && plain[0] >> 4 == 4) {
    family = AF_INET, source = plain.data() + 12, length = readBe16(plain.data() + 2);
    if (length < 20) return 0;
  } else if (plain.size() >= 40 && plain[0] >> 4 == 6) {
    family = AF_INET6, source = plain.data() + 8, length = 40 + size_t(readBe16(plain.data() + 4));
  }
  return length <= plain.size() ? length : 0;
}

}  // namespace

bool Device::underLoad(Time now) {
  if (now - loadWindow_ >= std::chrono::seconds(1)) {
    loadWindow_ = now;
    handshakesInWindow_ = 0;
  }
  return forcedUnderLoad_ || ++handshakesInWindow_ > kHandshakesPerSecondUnderLoad;
}

Output Device::decapsulate(const Endpoint& from, Bytes datagram, std::span<uint8_t> out, Time now) {
  auto type = classify(datagram);
  if (!type) return {};
  if (*type == MessageType::Transport) return receiveTransport(from, datagram, out, now);
  if (*type == MessageType::CookieReply) return receiveCookieReply(datagram, now);

  if (!checker_.checkMac1(datagram)) return {};
  if (underLoad(now) && !checker_.checkMac2(datagram, from, now)) {
    // The sender index sits at the same offset in both handshake messages.
    uint32_t sender = readLe32(datagram.data() + sizeof(Header));
    CookieReplyMessage reply;
    if (out.size() < sizeof reply || !checker_.createReply(datagram, sender, from, reserved_, now, reply)) return {};
    std::memcpy(out.data(), &reply, sizeof reply);
    replyTo_ = from;
    return {Output::Kind::Network, out.first(sizeof reply), &replyTo_, nullptr};
  }
  if (*type == MessageType::Initiation) return receiveInitiation(from, datagram, out, now);
  return receiveResponse(from, datagram, now);
}

Output Device::receiveInitiation(const Endpoint& from, Bytes datagram, std::span<uint8_t> out, Time now) {
  auto m = readMessage<InitiationMessage>(datagram);
  auto opened = openInitiation(identity_, m);
  if (!opened) return {};
  Peer* peer = peerByKey(opened->remoteStatic);
  if (!peer || out.size() < sizeof(ResponseMessage)) return {};
  if (peer->initiationConsumed && now - peer->lastInitiationConsumed < timings_.INITIATION_INTERVAL) return {};
  uint32_t previousIndex = peer->handshake.localIndex();
  if (!peer->handshake.consumeInitiation(*opened, peer->keys, m)) return {};
  releaseIndex(previousIndex);
  peer->initiationConsumed = true;
  peer->lastInitiationConsumed = now;
  peer->endpoint = from;
  peer->timersAnyAuthenticatedPacketTraversal(now);
  peer->timersAnyAuthenticatedPacketReceived();

  uint32_t index = allocateIndex(*peer);
  ResponseMessage response;
  if (!peer->handshake.createResponse(peer->keys, index, reserved_, response)) {
    releaseIndex(index);
    peer->handshake.clear();
    return {};
  }
  auto keys = peer->handshake.deriveKeys();  // clears the handshake; the index moves to the session
  if (!keys) {
    releaseIndex(index);
    return {};
  }
  std::memcpy(out.data(), &response, sizeof response);
  std::span<uint8_t> message = out.first(sizeof response);
  peer->cookies.addMacs(message, now);
  beginSession(*peer, *keys, index, now);
  peer->timersAnyAuthenticatedPacketTraversal(now);
  peer->timersAnyAuthenticatedPacketSent();
  return {Output::Kind::Network, message, &peer->endpoint, peer};
}

Output Device::receiveResponse(const Endpoint& from, Bytes datagram, Time now) {
  auto m = readMessage<ResponseMessage>(datagram);
  uint32_t index = readLe32(m.receiver);
  Peer* peer = peerByIndex(index);
  if (!peer || peer->handshake.localIndex() != index) return {};
  if (!peer->handshake.consumeResponse(identity_, peer->keys, m)) return {};
  auto keys = peer->handshake.deriveKeys();
  if (!keys) return {};
  beginSession(*peer, *keys, index, now);
  peer->endpoint = from;
  peer->sentLastMinuteHandshake = false;
  peer->timersAnyAuthenticatedPacketTraversal(now);
  peer->timersAnyAuthenticatedPacketReceived();
  peer->timersHandshakeComplete();
  // The responder promotes the session on our first packet: send one.
  if (peer->staged.empty()) peer->wantKeepalive = true;
  return {};
}

Output Device::receiveCookieReply(Bytes datagram, Time now) {
  auto m = readMessage<CookieReplyMessage>(datagram);
  uint32_t index = readLe32(m.receiver);
  Peer* peer = peerByIndex(index);
  if (peer && peer->handshake.localIndex() == index) peer->cookies.consumeReply(m, now);
  return {};
}

Output Device::receiveTransport(const Endpoint& from, Bytes datagram, std::span<uint8_t> out, Time now) {
  const auto& header = *reinterpret_cast<const TransportHeader*>(datagram.data());
  uint32_t index = readLe32(header.receiver);
  Peer* peer = peerByIndex(index);
  Keypair* k = peer ? peer->keypairs.find(index) : nullptr;
  if (!k || now - k->created >= timings_.REJECT_AFTER_TIME) return {};
  uint64_t counter = readLe64(header.counter);
  Bytes sealed = datagram.subspan(sizeof(TransportHeader));
  size_t plainSize = sealed.size() - kTagSize;
  if (out.size() < plainSize || counter >= timings_.REJECT_AFTER_MESSAGES) return {};
  if (!k->receiver.open(counter, sealed, out.data())) return {};
  if (!k->replay.accept(counter, timings_.REJECT_AFTER_MESSAGES)) return {};

  Keypairs& kp = peer->keypairs;
  if (k == kp.next.get()) {
    dropKeypair(kp.previous);
    kp.previous = std::move(kp.current);
    kp.current = std::move(kp.next);
    peer->timersHandshakeComplete();
  }
  if (k == kp.current.get() && k->initiator && !peer->sentLastMinuteHandshake &&
      now - k->created >= timings_.REJECT_AFTER_TIME - timings_.KEEPALIVE_TIMEOUT - timings_.REKEY_TIMEOUT) {
    peer->sentLastMinuteHandshake = true;
    peer->wantInitiation = true;
  }
  peer->endpoint = from;
  peer->stats_.rxBytes += datagram.size();
  peer->timersAnyAuthenticatedPacketReceived();
  peer->timersAnyAuthenticatedPacketTraversal(now);
  if (plainSize == 0) return {};  // keepalive
  peer->timersDataReceived(now);

  int family = 0;
  const uint8_t* source = nullptr;
  size_t length = innerPacket(Bytes(out.data(), plainSize), family, source);
  if (length == 0 || allowedIps_.lookup(family, source) != peer) return {};
  return {Output::Kind::Tunnel, Bytes(out.data(), length), nullptr, peer};
}

}  // namespace tvpn::wireguard
