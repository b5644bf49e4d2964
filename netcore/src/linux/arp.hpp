// Asking whether IPv4 gateways answer ARP, all at once and bounded in time.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netcore::platform {

struct ArpQuery {
  int index = 0;                         // interface index
  std::string name;                      // interface name
  std::uint16_t hw_type = 0;             // ARPHRD_*
  std::vector<std::uint8_t> hw_address;  // the interface's own
  in_addr source{};
  in_addr target{};
};

// Sends the requests when made and collects the answers in finish(). Only a
// hardware address confirmed before the deadline counts: an ARP reply, with the
// right to open a packet socket on an Ethernet-framed link; otherwise an echo
// reply to an unprivileged ICMP socket where the system allows one (the address
// then comes from the neighbour table), or a neighbour entry in the reachable
// state. A stale, delayed or probed entry is no answer: the gateway it names may
// be long gone. Without an ICMP socket one empty UDP datagram makes the kernel
// resolve the target.
class ArpProbe {
 public:
  ArpProbe(std::vector<ArpQuery> queries, std::chrono::milliseconds wait);
  ArpProbe(const ArpProbe&) = delete;
  ArpProbe& operator=(const ArpProbe&) = delete;
  ~ArpProbe();

  // The hardware address each query got back, in query order; empty when none
  // came before the deadline.
  std::vector<std::vector<std::uint8_t>> finish();

 private:
  enum class Mode { Answered, Packet, Echo, Neighbour };
  struct Entry {
    ArpQuery query;
    Mode mode = Mode::Neighbour;
    std::vector<std::uint8_t> answer;
    int echo_fd = -1;
    bool echo_answered = false;
  };

  void send_packet_requests();
  void read_packet_replies();
  void read_echo_replies(Entry& entry);
  void read_neighbour_table();
  bool pending() const;

  std::vector<Entry> entries_;
  std::chrono::steady_clock::time_point deadline_;
  int packet_fd_ = -1;
};

}  // namespace netcore::platform
