/*
 * Names a datagram's type from its first byte and length, so that readMessage can then copy the
 * fixed-size messages without reading past the end.
 */
#include "proxy/wireguard/messages.h"

namespace tvpn::wireguard {

std::optional<MessageType> classify(Bytes datagram) {
  if (datagram.size() < sizeof(Header)) return std::nullopt;
  // An unknown byte matches no case and ends as nothing.
  switch (static_cast<MessageType>(datagram[0])) {
    case MessageType::Initiation:
      if (datagram.size() == sizeof(InitiationMessage)) return MessageType::Initiation;
      break;
    case MessageType::Response:
      if (datagram.size() == sizeof(ResponseMessage)) return MessageType::Response;
      break;
    case MessageType::CookieReply:
      if (datagram.size() == sizeof(CookieReplyMessage)) return MessageType::CookieReply;
      break;
    case MessageType::Transport:
      // Transport has only a minimum: 16 header bytes plus a 16-byte tag, so 32 bytes carry an
      // empty payload.
      if (datagram.size() >= kTransportOverhead) return MessageType::Transport;
      break;
  }
  return std::nullopt;
}

}  // namespace tvpn::wireguard
