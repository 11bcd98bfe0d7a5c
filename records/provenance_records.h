#pragma once
// provenance.json: the Codex installs the manager installed or adopted.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/read_error.h"

namespace tvq::records {

struct ManagedRecord {
  std::string path;  // the record's key, compared as exact text
  std::uint64_t build = 0;
  std::string source;  // free text such as "manager-installed-msix" or "adopted-external"
  std::uint64_t adopted_at_unix = 0;
  friend bool operator==(const ManagedRecord&, const ManagedRecord&) = default;
};

struct ProvenanceStore {
  std::uint32_t schema_version = 1;
  std::vector<ManagedRecord> managed;  // oldest first
  friend bool operator==(const ProvenanceStore&, const ProvenanceStore&) = default;
};

// The whole file; a single refused record refuses it.
std::expected<ProvenanceStore, RecordReadError> read_provenance_text(std::string_view text);
// Pretty form, no final line feed.
std::string write_provenance(const ProvenanceStore& store);

// Records an install: version 1, any record of the same path removed, the
// new one appended.
void record_managed_install(ProvenanceStore& store, std::string path, std::uint64_t build,
                            std::string source, std::uint64_t now_unix);

}  // namespace tvq::records
