// What a program and the processes it started cost: memory (PSS and private
// pages) and CPU time, read from /proc, by kind of process (the program
// itself, WebKit's web and network processes, anything else).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The fields of /proc/PID/stat after the name: [0] is the state, [1] the parent.
inline std::vector<std::string> stat_fields(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) out.push_back(field);
  return out;
}

inline std::string kind_of(long pid, long root) {
  if (pid == root) return "app";
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  if (name.starts_with("WebKitWebProces")) return "web";
  if (name.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

// The process and everything that descends from it.
inline std::vector<long> tree_of(long root) {
  std::map<long, long> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = stat_fields(std::stol(name));
    if (fields.size() > 1) parents[std::stol(name)] = std::stol(fields[1]);
  }
  std::vector<long> out;
  for (const auto& [pid, ppid] : parents) {
    long p = pid;
    while (p > 1 && p != root) p = parents.contains(p) ? parents[p] : -1;
    if (p == root) out.push_back(pid);
  }
  return out;
}

struct Memory {
  double pss_mib = 0;
  double private_mib = 0;  // pages no other process maps: the floor of its cost
  double rss_mib = 0;
  int processes = 0;
};

inline Memory memory_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long kib = 0;
    if (!(fields >> key >> kib)) continue;
    const double mib = static_cast<double>(kib) / 1024.0;
    if (key == "Pss:") m.pss_mib += mib;
    if (key == "Rss:") m.rss_mib += mib;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_mib += mib;
  }
  m.processes = 1;
  return m;
}

// Memory of the tree by kind ("app", "web", "network", "other").
inline std::map<std::string, Memory> memory_of_tree(long root) {
  std::map<std::string, Memory> out;
  for (long pid : tree_of(root)) {
    const Memory m = memory_of(pid);
    Memory& sum = out[kind_of(pid, root)];
    sum.pss_mib += m.pss_mib;
    sum.private_mib += m.private_mib;
    sum.rss_mib += m.rss_mib;
    sum.processes += m.processes;
  }
  return out;
}

// CPU seconds used so far by the tree, including its children that ended.
inline double cpu_seconds_of_tree(long root) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (long pid : tree_of(root)) {
    const auto f = stat_fields(pid);
    // utime, stime, cutime, cstime are fields 14 to 17 of stat.
    if (f.size() < 15) continue;
    for (int i = 11; i <= 14; ++i) total += std::stod(f[static_cast<std::size_t>(i)]) / tick;
  }
  return total;
}

// The one-minute load average.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

}  // namespace bench
