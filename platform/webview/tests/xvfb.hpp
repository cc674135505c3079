#pragma once
// A private X server for tests that need a window: Xvfb picks a free display number itself
// (-displayfd), so parallel test processes never collide.

#include <sys/types.h>

#include <optional>
#include <string>

namespace ovtest {

class Xvfb {
 public:
  Xvfb();   // starts the server and sets DISPLAY; display() is empty when it could not start
  ~Xvfb();  // stops it
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ovtest
