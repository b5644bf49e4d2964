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

// Sends the requests when made and collects the answers in finish(). With the
// right to open a packet socket it sends real ARP requests on Ethernet-framed
// links; otherwise (and on other links) it sends one empty UDP datagram towards
// the target so that the kernel resolves it, and reads the neighbour table. A
// neighbour entry that is already reachable or permanent answers at once.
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
  enum class Mode { Answered, Packet, Neighbour };
  struct Entry {
    ArpQuery query;
    Mode mode = Mode::Neighbour;
    std::vector<std::uint8_t> answer;
  };

  void send_packet_requests();
  void read_packet_replies();
  void read_neighbour_table(bool after_trigger);
  bool pending() const;

  std::vector<Entry> entries_;
  std::chrono::steady_clock::time_point deadline_;
  int packet_fd_ = -1;
};

}  // namespace netcore::platform
