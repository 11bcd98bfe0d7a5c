/*
 * Checks that prefer_huge_pages advises the whole huge pages inside a buffer and leaves the rest
 * of its memory alone. The result is read from the kernel: vm_flags_at finds the mapping around an
 * address in smaps, and advised looks for the huge page flag there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/memory_hint.h"

namespace tvq::platform {
namespace {

// The VmFlags line of the mapping that holds an address, as smaps shows it.
std::optional<std::string> vm_flags_at(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping starts with a line such as "7f00-7f10 rw-p", two hexadecimal addresses joined by a
    // dash. Field lines such as "Size:" do not parse this way and fall through to the flag check.
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= address && address < to;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return std::nullopt;
}

bool advised(std::uintptr_t address) {
  const auto flags = vm_flags_at(address);
  // "hg" is the flag the kernel shows after MADV_HUGEPAGE; the space before it ties the match to
  // the start of a flag.
  return flags && flags->find(" hg") != std::string::npos;
}

TEST(MemoryHint, WholeHugePagesInsideTheBufferAreAdvisedAndNothingOutside) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "the kernel has no transparent huge pages";
  }
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  // Large enough that malloc maps it on its own, so the advice touches no
  // neighbour's memory.
  const std::size_t bytes = 9 * huge_page + 12345;
  auto buffer = std::make_unique_for_overwrite<char[]>(bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.get());
  // Rounds the start up and the end down to 2 MiB. A start of 0x201010 gives first 0x400000; the
  // end 0x1404049 gives last 0x1400000, so eight whole pages lie between.
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (start + bytes) & ~(huge_page - 1);

  prefer_huge_pages(buffer.get(), bytes);
  for (std::size_t i = 0; i < bytes; i += 4096) buffer[i] = 1;  // the buffer stays ordinary memory

  EXPECT_TRUE(advised(first));
  EXPECT_TRUE(advised(last - 1));
  // A buffer that starts on a boundary has no part before first to check.
  if (start < first) {
    EXPECT_FALSE(advised(start));
  }
  // last is exclusive: it is the first address after the advised pages.
  EXPECT_FALSE(advised(last));
}

TEST(MemoryHint, BuffersWithoutAWholeHugePageAreLeftAlone) {
  std::string small(4096, 'x');
  prefer_huge_pages(small.data(), small.size());
  // An empty buffer without an address must be accepted too.
  prefer_huge_pages(nullptr, 0);
  EXPECT_FALSE(advised(reinterpret_cast<std::uintptr_t>(small.data())));
  EXPECT_EQ(small, std::string(4096, 'x'));
}

}  // namespace
}  // namespace tvq::platform
