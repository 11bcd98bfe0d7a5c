/*
 * Pins how a skin catalog index is read from JSON text and how its entries are written back, down
 * to error wording and columns. A record may arrive as an object or as a list of its fields in
 * written order, so the tests mix both forms. The refusal table goes through read_error, with
 * entry wrapping one skin around the members under test; the other index tests read a text,
 * inspect the records and compare the writer's output with a literal. The last test reads a string
 * map from an already parsed value, where errors carry no position.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/catalog_records.h"
#include "records/record_reader.h"

namespace catalog_records_test {

using namespace tvq::records;

namespace {

// An empty string stands for a successful read, so a single table column can hold both outcomes.
std::string read_error(std::string_view text) {
  const auto read = read_catalog_index_text(text);
  return read ? std::string() : read.error().message;
}

// The text before members is 19 characters long, so members starts at column 20. For a bad value
// the expected column is 19 plus the offset of that value's last character: ,"name":null has 12
// characters, which gives column 31.
std::string entry(std::string_view members) { return "{\"skins\":[{\"id\":\"a\"" + std::string(members) + "}]}"; }

// An entry that gave only its id, as the writer lays it out.
const std::string only_id_written =
    R"({"id":"a","themeId":null,"name":"","description":"","version":"","author":"","appearance":null,)"
    R"("license":null,"tags":[],"codexVerified":null,"bytes":0,"sha256":"","pack":"","preview":"",)"
    R"("category":null,"colors":{},"art":null,"previewStyle":null,"rightsStatus":null,"installable":true,)"
    R"("source":null,"sourceUrl":null,"sourcePackageUrl":null,"sourceBase":""})";

}  // namespace

TEST(CatalogIndexFromText, AcceptsAndRefuses) {
  // A member left out takes its default, except id, but an explicit null is refused unless the
  // field is optional, as category is. Keys match by exact case and unknown ones are skipped
  // whatever their value, so "Name":1 raises nothing and only the absent id is reported. A
  // repeated known key is refused at the end of its second occurrence, even when the first value
  // was null. A list may stop once the required fields are given, so ["a"] is a complete entry,
  // while a fifth element in the four-field art counts as trailing characters.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[[]]", ""},
      {"[[],1]", "trailing characters at line 1 column 5"},
      {"{\"skins\":null}", "invalid type: null, expected a sequence at line 1 column 13"},
      {"{\"skins\":[{\"name\":\"x\"}]}", "missing field `id` at line 1 column 22"},
      {"{\"skins\":[{\"ID\":\"x\",\"Name\":1}]}", "missing field `id` at line 1 column 29"},
      {"{\"skins\":[{\"id\":\"a\"},{\"id\":5}]}", "invalid type: integer `5`, expected a string at line 1 column 28"},
      {entry(",\"name\":null"), "invalid type: null, expected a string at line 1 column 31"},
      {entry(",\"tags\":null"), "invalid type: null, expected a sequence at line 1 column 31"},
      {entry(",\"bytes\":null"), "invalid type: null, expected u64 at line 1 column 32"},
      {entry(",\"colors\":null"), "invalid type: null, expected a map at line 1 column 33"},
      {entry(",\"installable\":null"), "invalid type: null, expected a boolean at line 1 column 38"},
      {entry(",\"category\":null"), ""},
      {entry(",\"bytes\":0"), ""},
      {entry(",\"bytes\":-1"), "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {entry(",\"bytes\":1.5"), "invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
      {entry(",\"bytes\":1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 31"},
      {entry(",\"bytes\":\"10\""), "invalid type: string \"10\", expected u64 at line 1 column 32"},
      {entry(",\"name\":\"x\",\"name\":\"x\""), "duplicate field `name` at line 1 column 37"},
      {entry(",\"name\":null,\"name\":\"x\""), "invalid type: null, expected a string at line 1 column 31"},
      {entry(",\"category\":null,\"category\":\"x\""), "duplicate field `category` at line 1 column 46"},
      {entry(",\"colors\":{\"a\":1}"), "invalid type: integer `1`, expected a string at line 1 column 35"},
      {entry(",\"extra\":[1,{\"x\":null}],\"extra\":2"), ""},
      {entry(",\"art\":{}"), ""},
      {entry(",\"art\":[]"), ""},
      {entry(",\"art\":[1,2,\"s\",\"t\",5]"), "trailing characters at line 1 column 40"},
      {entry(",\"previewStyle\":[]"), ""},
      {entry(",\"previewStyle\":[1,0,12,0.14,\"soft\",[],false,false,1]"),
       "trailing characters at line 1 column 71"},
      {entry(",\"previewStyle\":{\"opacity\":\"1\"}"),
       "invalid type: string \"1\", expected f64 at line 1 column 49"},
      {entry(",\"previewStyle\":{\"shadow\":null}"),
       "invalid type: null, expected a string at line 1 column 49"},
      {"{\"skins\":[[]]}", "invalid length 0, expected struct CatalogSkin with 24 elements at line 1 column 12"},
      {"[[[\"a\"]]]", ""},
      {"[[[\"a\",null,\"\",\"\",\"\",\"\",null,null,[],null,0,\"\",\"\",\"\",null,{},null,null,null,true,null,null,null,\"\"]]]", ""},
      {"[[[\"a\",null,\"\",\"\",\"\",\"\",null,null,[],null,0,\"\",\"\",\"\",null,{},null,null,null,true,null,null,null,\"\",1]]]",
       "trailing characters at line 1 column 100"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  // Comparing the whole message also fixes which problem is reported first: a null name followed
  // by a second name gives the null error, because reading stops there.
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error(text), error) << text;
}

TEST(CatalogIndexFromText, ReadsEveryField) {
  // The keys future and previews are unknown, one inside art and one in the entry, and must be
  // skipped. focusY is an integer where a double is stored, and colors names b twice.
  const auto read = read_catalog_index_text(R"({"skins":[{
    "id": "aurora", "themeId": "aurora-v2", "name": "Aurora", "description": "d", "version": "1.2.0",
    "author": "me", "appearance": "dark", "license": "MIT", "tags": ["b", "a"], "codexVerified": "26.1",
    "bytes": 123456, "sha256": "ab", "pack": "packs/aurora.codexskin", "preview": "p/aurora.jpg",
    "category": "stars", "colors": {"b": "#111", "a": "#222", "b": "#333"},
    "art": {"focusX": 0.25, "focusY": 1, "safeArea": "left", "taskMode": null, "future": true},
    "previewStyle": {"radius": 12, "shadow": "none", "parts": ["x"], "hover": true},
    "rightsStatus": "redistributable", "installable": false, "source": "s", "sourceUrl": "https://s",
    "sourcePackageUrl": "https://s/p", "sourceBase": "https://ignored", "previews": ["q"]}]})");
  ASSERT_TRUE(read) << read.error().message;
  // Stops the test before skins[0] is touched if the list came back with another size.
  ASSERT_EQ(read->skins.size(), 1u);
  const CatalogSkin& s = read->skins[0];
  EXPECT_EQ(s.theme_id, "aurora-v2");
  // Tags keep the order of the input; they are not sorted as the colors are.
  EXPECT_EQ(s.tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s.bytes, 123456u);
  // Unlike a repeated record field, a repeated map key is accepted and the last value wins, so b
  // ends as #333 rather than #111.
  EXPECT_EQ(s.colors, (std::map<std::string, std::string>{{"a", "#222"}, {"b", "#333"}}));
  EXPECT_EQ(s.art, (CatalogArt{0.25, 1.0, "left", std::nullopt}));
  ASSERT_TRUE(s.preview_style);
  EXPECT_EQ(s.preview_style->radius, 12.0);
  // opacity and borderAlpha were left out of a previewStyle that gives other members, so defaults
  // are filled in field by field, not only for an empty object.
  EXPECT_EQ(s.preview_style->opacity, 1.0);
  EXPECT_EQ(s.preview_style->border_alpha, 0.14);
  EXPECT_FALSE(s.installable);
  // Whole doubles keep a decimal part when written (focusY 1 becomes 1.0) while bytes stays an
  // integer. Colors come out in key order, and the skipped keys do not reappear.
  EXPECT_EQ(write_catalog_skin(s),
            R"({"id":"aurora","themeId":"aurora-v2","name":"Aurora","description":"d","version":"1.2.0",)"
            R"("author":"me","appearance":"dark","license":"MIT","tags":["b","a"],"codexVerified":"26.1",)"
            R"("bytes":123456,"sha256":"ab","pack":"packs/aurora.codexskin","preview":"p/aurora.jpg",)"
            R"("category":"stars","colors":{"a":"#222","b":"#333"},)"
            R"("art":{"focusX":0.25,"focusY":1.0,"safeArea":"left","taskMode":null},)"
            R"("previewStyle":{"opacity":1.0,"blur":0.0,"radius":12.0,"borderAlpha":0.14,"shadow":"none",)"
            R"("parts":["x"],"hover":true,"focusVisible":false},"rightsStatus":"redistributable",)"
            R"("installable":false,"source":"s","sourceUrl":"https://s","sourcePackageUrl":"https://s/p",)"
            R"("sourceBase":"https://ignored"})");
}

TEST(CatalogSkinWriter, GoldenLines) {
  // The same entry in both forms, as an object and as a list holding just the id; both must fill
  // the same defaults and so write the same line.
  const auto only_id = read_catalog_index_text(R"({"skins":[{"id":"a"},["a"]]})");
  ASSERT_TRUE(only_id) << only_id.error().message;
  EXPECT_EQ(write_catalog_skin(only_id->skins[0]), only_id_written);
  EXPECT_EQ(write_catalog_skin(only_id->skins[1]), only_id_written);

  // An empty object is not the same as null: the record is present, so the writer spells out each
  // of its members with its default.
  const auto styled = read_catalog_index_text(R"({"skins":[{"id":"a","previewStyle":{},"art":{}}]})");
  ASSERT_TRUE(styled) << styled.error().message;
  std::string expected = only_id_written;
  // 30 is the length of the text being replaced: 10 for "art":null, 1 for the comma and 19 for
  // "previewStyle":null. Change the count together with the search text, or the expected line is
  // cut in the wrong place.
  expected.replace(expected.find(R"("art":null,"previewStyle":null)"), 30,
                   R"("art":{"focusX":null,"focusY":null,"safeArea":null,"taskMode":null},)"
                   R"("previewStyle":{"opacity":1.0,"blur":0.0,"radius":12.0,"borderAlpha":0.14,)"
                   R"("shadow":"soft","parts":[],"hover":false,"focusVisible":false})");
  EXPECT_EQ(write_catalog_skin(styled->skins[0]), expected);

  EXPECT_EQ(write_catalog_skins({}), "[]");
  // Entries are joined by a bare comma, and a repeated id is written twice, not merged.
  EXPECT_EQ(write_catalog_skins({only_id->skins[0], only_id->skins[0]}),
            "[" + only_id_written + "," + only_id_written + "]");
}

TEST(StringMapField, FromValueChecksEveryMember) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(read_value_as<Map>(nlohmann::json::parse(R"({"b":"1","a":"2"})")), (Map{{"a", "2"}, {"b", "1"}}));
  // The value was parsed beforehand, so the message ends without the line and column that the text
  // readers add.
  EXPECT_EQ(read_value_as<Map>(nlohmann::json::parse(R"({"a":1})")).error().message,
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_value_as<Map>(nlohmann::json::parse(R"(["a"])")).error().message,
            "invalid type: sequence, expected a map");
}

}  // namespace catalog_records_test
