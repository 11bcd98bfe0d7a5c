#pragma once
// Ending the application with an exit code (through the event loop, so the
// run loop's exit request still passes the quit gate).

namespace tvq::platform {

class AppExit {
 public:
  virtual ~AppExit() = default;
  virtual void exit(int code) = 0;
};

}  // namespace tvq::platform
