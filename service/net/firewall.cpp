#include "service/net/firewall.h"

#include <set>

#include "common/format.h"
#include "service/log.h"
#include "service/net/command.h"
#include "service/text.h"

namespace tvpn {
namespace {

std::string outputHead() {
  return format("table inet %s {\n", kTableName) +
         "  chain output {\n"
         "    type filter hook output priority -10; policy accept;\n";
}

// Lines 5 to 8 of the kill-switch output chain, shared with the block.
constexpr const char* kOutputAllowed =
    "    oifname \"lo\" accept\n"
    "    meta mark 0x0000c0de meta l4proto tcp accept\n"
    "    udp sport 68 udp dport 67 accept\n"
    "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n";

constexpr const char* kOutputTail =
    "    reject with icmpx type admin-prohibited\n"
    "  }\n";

// The input chain; `tunnelLine` is empty for the block.
std::string inputChain(const std::string& tunnelLine) {
  return "  chain input {\n"
         "    type filter hook input priority -10; policy accept;\n"
         "    iifname \"lo\" accept\n"
         "    ct state established,related accept\n"
         "    udp sport 67 udp dport 68 accept\n"
         "    icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert } accept\n" +
         tunnelLine +
         "    drop\n"
         "  }\n";
}

// The forward chain: what the host routes for others (containers, VMs,
// namespaces) leaves only through the tunnel, and only the tunnel's replies
// come back; `tunnelLines` is empty for the block. Established flows on other
// interfaces are not accepted: they were opened before the rule set and
// would go on around it.
std::string forwardChain(const std::string& tunnelLines) {
  return "  chain forward {\n"
         "    type filter hook forward priority -10; policy accept;\n" +
         tunnelLines +
         "    drop\n"
         "  }\n";
}

// One line per distinct endpoint, in byte order of the whole line.
std::string endpointLines(const std::vector<Endpoint>& endpoints) {
  std::set<std::string> lines;
  for (const Endpoint& e : endpoints) {
    lines.insert(format("    %s daddr %s meta l4proto { tcp, udp } th dport %d accept\n",
                        isIpv4(e.ip) ? "ip" : "ip6", ipText(e.ip), e.port));
  }
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

std::string tableScript(const std::string& rules) {
  return format("add table inet %s\ndelete table inet %s\n%s", kTableName, kTableName, rules);
}

}  // namespace

std::string rulesConnected(const std::vector<Endpoint>& endpoints, bool killSwitch) {
  std::string out = outputHead() + format("    oifname %q accept\n", kTunnelInterface);
  // Loopback first: the host's own stub resolver (127.0.0.53) is no DNS
  // around the tunnel.
  if (!killSwitch)
    return out + "    oifname \"lo\" accept\n    meta l4proto { tcp, udp } th dport { 53, 853 } reject\n  }\n}\n";
  out += kOutputAllowed;
  out += endpointLines(endpoints);
  out += kOutputTail;
  out += inputChain(format("    iifname %q accept\n", kTunnelInterface));
  out += forwardChain(format("    oifname %q accept\n    iifname %q ct state established,related accept\n",
                             kTunnelInterface, kTunnelInterface));
  return out + "}\n";
}

std::string rulesBlocked() {
  return outputHead() + kOutputAllowed + kOutputTail + inputChain("") + forwardChain("") + "}\n";
}

Status nftApply(const std::string& rules) {
  CommandRun run = runCommand({"nft", "-f", "-"}, tableScript(rules));
  if (run.failure) return errorf("firewall: %v: %s", *run.failure, trimSpace(run.output));
  return {};
}

// Callers go on whatever happens, but a table left behind keeps the host
// filtered, so why it stayed goes to the log.
void nftDelete() {
  if (Status removed = nftApply(""); !removed) logf("%v", removed.error());
}

Status blockNetwork() { return nftApply(rulesBlocked()); }

}  // namespace tvpn
