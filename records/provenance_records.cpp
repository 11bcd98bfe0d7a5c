/*
 * Reads and writes the store of managed installs and updates it in memory. The usual path is to
 * read the text, change the store with record_managed_install and write it out again; nothing here
 * touches a file. The key texts appear both in the schemas and in the writer, and the two must
 * agree for a written store to read back.
 */
#include "records/provenance_records.h"

#include <algorithm>

#include "records/json_writer.h"
#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<ManagedRecord> {
  static constexpr std::string_view name = "struct ManagedRecord";
  static constexpr std::array fields = {
      field<&ManagedRecord::path>("path", ReadRule::required),
      field<&ManagedRecord::build>("build", ReadRule::required),
      field<&ManagedRecord::source>("source", ReadRule::required),
      field<&ManagedRecord::adopted_at_unix>("adoptedAtUnix", ReadRule::required),
  };
};

template <>
struct RecordSchema<ProvenanceStore> {
  static constexpr std::string_view name = "struct ProvenanceStore";
  static constexpr std::array fields = {
      field<&ProvenanceStore::schema_version>("schemaVersion", ReadRule::default_value),
      field<&ProvenanceStore::managed>("managed", ReadRule::default_value),
  };
};

std::expected<ProvenanceStore, RecordReadError> read_provenance_text(std::string_view text) {
  return read_record_text<ProvenanceStore>(text);
}

std::string write_provenance(const ProvenanceStore& store) {
  std::string out;
  // A rough estimate to save reallocations: two records reserve 64 + 2 * 160 = 384 bytes.
  out.reserve(64 + store.managed.size() * 160);
  JsonWriter w(out, JsonStyle::pretty);
  w.begin_object();
  w.member("schemaVersion", store.schema_version);
  w.key("managed");
  w.begin_array();
  for (const auto& record : store.managed) {
    w.begin_object();
    w.member("path", record.path);
    w.member("build", record.build);
    w.member("source", record.source);
    w.member("adoptedAtUnix", record.adopted_at_unix);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

void record_managed_install(ProvenanceStore& store, std::string path, std::uint64_t build,
                            std::string source, std::uint64_t now_unix) {
  store.schema_version = 1;
  // The removal must come before the push, since it compares against `path`, which the push moves
  // away, and would otherwise drop the new record too. Recording A in a store of A, B leaves B, A,
  // so a repeated install moves to the end. As `path` is passed by value, it may even be copied
  // from a record that is erased here.
  std::erase_if(store.managed, [&](const ManagedRecord& r) { return r.path == path; });
  store.managed.push_back(ManagedRecord{std::move(path), build, std::move(source), now_unix});
}

}  // namespace tvq::records
