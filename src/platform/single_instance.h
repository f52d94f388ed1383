#pragma once
// Only one Pictavo runs per user: a later launch hands its arguments and working folder to
// the running instance and ends.
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace pictavo {

struct LaunchRequest {
  std::vector<std::string> args;  // the whole argument list, executable first
  std::string cwd;
};

enum class InstanceRole { Primary, Forwarded };

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Becomes the primary instance, or forwards `self` to the running one and answers
  // Forwarded (the caller then ends).
  virtual std::expected<InstanceRole, std::string> claim(const LaunchRequest& self) = 0;
  // Starts delivering later launches. The callback runs on a thread of the service; the
  // caller moves the work to the main thread.
  virtual void listen(std::function<void(LaunchRequest)> on_launch) = 0;
  // Stops listening and gives up the claim.
  virtual void release() = 0;
};

}  // namespace pictavo
