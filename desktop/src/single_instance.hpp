// One running instance per user: the first launch listens on a Unix socket in
// a private folder and holds a lock file; a later launch finds the lock taken,
// hands over its arguments and working folder, and ends. The listener serves
// several launches at once, each within its own deadline, so a slow or stuck
// client never holds up the next.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/context.hpp"

namespace desktop {

class SingleInstance {
 public:
  using Receiver = std::function<void(std::vector<std::string> args, std::string cwd)>;
  struct HandedOver {};
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Becomes the running instance, whose `receive` is called on a thread of its
  // own for each later launch, or hands `args` and the working folder to it.
  static Result<Outcome> acquire(std::string_view identifier, const std::vector<std::string>& args,
                                 Receiver receive);
  // The private folder that holds the socket and the lock: under
  // $XDG_RUNTIME_DIR when it is set, else under the user's cache folder
  // ($XDG_CACHE_HOME, or ~/.cache), where no other user can make it first.
  static Result<std::string> folder(std::string_view identifier);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_read, int wake_write, std::string socket_path,
                 Receiver receive);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::string socket_path_;
  Receiver receive_;
  std::thread thread_;
};

// The wire form of a hand-over: the working folder, then the arguments.
std::string encode_handover(const std::vector<std::string>& args, std::string_view cwd);
Result<std::pair<std::vector<std::string>, std::string>> decode_handover(std::string_view data);

}  // namespace desktop
