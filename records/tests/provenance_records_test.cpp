#include <gtest/gtest.h>

#include <string>

#include "records/provenance_records.h"

namespace provenance_records_test {

using namespace tvq::records;

namespace {
struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds
};
}  // namespace

TEST(ProvenanceFromText, AcceptsAndRefuses) {
  const Case cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[1]", ""},
      {"[1,[]]", ""},
      {"[1,[],3]", "trailing characters at line 1 column 7"},
      {"[1,[],]", "trailing comma at line 1 column 7"},
      {"{\"managed\":null}", "invalid type: null, expected a sequence at line 1 column 15"},
      {"{\"managed\":{}}", "invalid type: map, expected a sequence at line 1 column 11"},
      {"{\"managed\":[{\"path\":\"p\",\"build\":1,\"source\":\"s\"}]}", "missing field `adoptedAtUnix` at line 1 column 47"},
      {"{\"managed\":[[\"p\",1,\"s\"]]}", "invalid length 3, expected struct ManagedRecord with 4 elements at line 1 column 23"},
      {"{\"managed\":[[\"p\",1,\"s\",2]]}", ""},
      {"{\"managed\":[5]}", "invalid type: integer `5`, expected struct ManagedRecord at line 1 column 13"},
      {"{\"schemaVersion\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"{\"managed\":[{\"path\":\"p\",\"build\":18446744073709551616,\"source\":\"s\",\"adoptedAtUnix\":1}]}", "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 52"},
      {"\"x\"", "invalid type: string \"x\", expected struct ProvenanceStore at line 1 column 3"},
      {"{\"managed\":[],\"managed\":[]}", "duplicate field `managed` at line 1 column 23"},
      {R"({"managed":[{"path":"p","build":1,"source":"something-new","adoptedAtUnix":2}]})", ""},
      {R"({"managed":[{"Path":"p","build":1,"source":"s","adoptedAtUnix":2}]})", "missing field `path` at line 1 column 65"},
  };
  for (const auto& c : cases) {
    auto result = read_provenance_text(c.input);
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.input;
  }
}

TEST(ProvenanceFromText, EmptyFormsAreAnEmptyStoreWrittenInFull) {
  for (const char* text : {"{}", "[]"}) {
    auto store = read_provenance_text(text);
    ASSERT_TRUE(store);
    EXPECT_EQ(*store, ProvenanceStore{});
    EXPECT_EQ(write_provenance(*store), "{\n  \"schemaVersion\": 1,\n  \"managed\": []\n}");
  }
}

TEST(ProvenanceWrite, RoundTripsByteForByte) {
  ProvenanceStore store;
  store.managed.push_back({"C:\\Users\\u\\AppData\\Local\\Programs\\Codex", 0xFFFF'FFFF'FFFF'FFFFull,
                           "manager-installed-portable", 1760000000});
  store.managed.push_back({"/Users/u/Applications/Codex.app", 2345, "adopted-external", 1760000001});
  const std::string file = write_provenance(store);
  EXPECT_EQ(file,
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"managed\": [\n"
            "    {\n"
            "      \"path\": \"C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\Programs\\\\Codex\",\n"
            "      \"build\": 18446744073709551615,\n"
            "      \"source\": \"manager-installed-portable\",\n"
            "      \"adoptedAtUnix\": 1760000000\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"/Users/u/Applications/Codex.app\",\n"
            "      \"build\": 2345,\n"
            "      \"source\": \"adopted-external\",\n"
            "      \"adoptedAtUnix\": 1760000001\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = read_provenance_text(file);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, store);
  EXPECT_EQ(write_provenance(*back), file);
}

TEST(ProvenanceRecord, SamePathMovesToTheEndAndCaseMatters) {
  ProvenanceStore store;
  store.schema_version = 7;
  record_managed_install(store, "C:\\Codex", 1, "manager-installed-msix", 10);
  record_managed_install(store, "C:\\codex", 2, "adopted-external", 11);
  record_managed_install(store, "C:\\Codex", 3, "manager-installed-recovery", 12);
  EXPECT_EQ(store.schema_version, 1u);
  ASSERT_EQ(store.managed.size(), 2u);
  EXPECT_EQ(store.managed[0].path, "C:\\codex");
  EXPECT_EQ(store.managed[1], (ManagedRecord{"C:\\Codex", 3, "manager-installed-recovery", 12}));
}

}  // namespace provenance_records_test
