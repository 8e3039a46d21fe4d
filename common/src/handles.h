// Owner types for C resources: one unique_ptr with a deleter per resource, never called on null;
// and the system's description of what failed with one.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace wox {

template <auto Free>
struct FreeWith {
  void operator()(auto* p) const noexcept { Free(p); }
};

struct CloseFile {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A move-only file descriptor, closed when its owner dies.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The operating system's description of an errno value, e.g. "No such file or directory".
inline std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace wox
