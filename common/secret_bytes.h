#pragma once
// Bytes of key material, wiped when they go: a key or a plaintext that
// leaves memory unwiped can turn up in a crash dump or a reused page.

#include <cstddef>
#include <string>
#include <string_view>

namespace tvq::common {

// Overwrites `bytes` in a way the optimiser keeps.
inline void wipe_bytes(void* bytes, std::size_t size) {
  volatile unsigned char* cursor = static_cast<volatile unsigned char*>(bytes);
  while (size-- > 0) *cursor++ = 0;
}

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, '\0') {}
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::string_view view() const { return bytes_; }
  char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  // Shrinks only: a growth would move the bytes and leave the old copy.
  void shrink_to(std::size_t size) {
    if (size < bytes_.size()) {
      wipe_bytes(bytes_.data() + size, bytes_.size() - size);
      bytes_.resize(size);
    }
  }

 private:
  void wipe() { wipe_bytes(bytes_.data(), bytes_.size()); }
  std::string bytes_;
};

}  // namespace tvq::common
