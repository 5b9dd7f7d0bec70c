/*
 * Finds a peer's keypair by local index, skipping empty slots and returning null without a match.
 */
#include "proxy/wireguard/keypair.h"

namespace tvpn::wireguard {

Keypair* Keypairs::find(uint32_t localIndex) const {
  for (Keypair* k : {previous.get(), current.get(), next.get()})
    if (k && k->localIndex == localIndex) return k;
  return nullptr;
}

}  // namespace tvpn::wireguard
