/*
 * Checks the reader that turns XML text into a flat list of elements in document order, each with
 * its local name, attributes, own text and depth. The tests look at that list directly or through
 * `value_of`, which fetches a single attribute. They cover namespaces, the expansion of
 * references, white space in attribute values, and input that must be refused. Two tests are
 * skipped under Wine, whose XmlLite gives other results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex-win-engine/src/appx_xml.h"
#include "testing/process.h"

namespace {

namespace xml = tvq::win_engine::appx_xml;

// The value of `name` on the first element called `element`, or a marker.
std::string value_of(std::string_view text, std::string_view element, std::string_view name) {
  // The outcome is always a string, so a parse error, a missing element and a missing attribute
  // each show up by name in a failed comparison.
  auto elements = xml::read_elements(text);
  if (!elements) return "error: " + elements.error();
  for (const auto& e : *elements) {
    if (e.name == element) return xml::attribute(e, name).value_or("<none>");
  }
  return "<no element>";
}

TEST(AppxXml, NamesAreLocalAndTheFirstMatchingAttributeWins) {
  const std::string text =
      R"(<?xml version="1.0"?><p:Package xmlns:p="urn:a" xmlns:q="urn:b" xmlns:Name="urn:c">)"
      R"(<p:Identity q:Name="first" Name="second" Version="1"/><Other/></p:Package>)";
  auto elements = xml::read_elements(text);
  ASSERT_TRUE(elements) << elements.error();
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ((*elements)[0].name, "Package");
  EXPECT_TRUE((*elements)[0].attributes.empty());  // declarations are not attributes
  EXPECT_EQ((*elements)[1].name, "Identity");
  // Both `q:Name` and `Name` have the local name `Name`. The prefix is ignored, so the earlier one
  // in the document is returned.
  EXPECT_EQ(xml::attribute((*elements)[1], "Name"), "first");
  EXPECT_EQ((*elements)[2].name, "Other");
}

TEST(AppxXml, AnElementKeepsItsOwnCharacterData) {
  const std::string text =
      "<feed><item>a &amp; <![CDATA[<b>]]><n>12</n> c</item><empty/><blank>  </blank></feed>";
  auto elements = xml::read_elements(text);
  ASSERT_TRUE(elements) << elements.error();
  ASSERT_EQ(elements->size(), 5u);
  EXPECT_EQ((*elements)[0].text, "");
  // The text comes in three pieces, `a & `, `<b>` from the CDATA section and ` c` after the child,
  // and they are joined in order.
  EXPECT_EQ((*elements)[1].text, "a & <b> c");  // the child's digits stay with the child
  EXPECT_EQ((*elements)[2].text, "12");
  EXPECT_EQ((*elements)[3].text, "");
  // Holds for an empty string too, so the reader may keep or drop text made of blanks only.
  EXPECT_EQ((*elements)[4].text.find_first_not_of(' '), std::string::npos);
  std::vector<std::size_t> depths;
  for (const auto& element : *elements) depths.push_back(element.depth);
  // The root has depth 0. `n` inside `item` has 2, and the next sibling of `item` is back at 1.
  EXPECT_EQ(depths, (std::vector<std::size_t>{0, 1, 2, 1, 1}));
}

TEST(AppxXml, AnUndefinedEntityInCharacterDataIsRefused) {
  TVQ_SKIP_UNDER_WINE("its XmlLite passes an undefined entity in character data through");
  EXPECT_FALSE(xml::read_elements("<feed><bad>&nope;</bad></feed>"));
}

TEST(AppxXml, AttributeValuesAreExpandedAndNormalised) {
  struct Case {
    std::string raw;  // between the quotes of a="..."
    std::string value;
  };
  // CR LF counts as a single line end before it is turned into a space, so it gives one space and
  // not two. `&amp;lt;` stops at `&lt;`, because a second pass would change what the author of the
  // document wrote.
  const Case cases[] = {
      {"a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f"},
      {"&#65;&#x42;&#x4e2d;", "AB\xE4\xB8\xAD"},
      {"a\tb\nc\r\nd", "a b c d"},              // white space becomes one space each
      {"  padded  ", "  padded  "},             // CDATA attributes keep their blanks
      {"&amp;lt;", "&lt;"},                     // expanded once only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of("<e a=\"" + c.raw + "\"/>", "e", "a"), c.value) << c.raw;
  }
}

TEST(AppxXml, CharacterReferencesGiveExactlyTheirCharacter) {
  TVQ_SKIP_UNDER_WINE("its XmlLite cuts a reference above U+FFFF to 16 bits and turns referenced white space "
                      "into spaces");
  EXPECT_EQ(value_of("<e a=\"&#x1F600;\"/>", "e", "a"), "\xF0\x9F\x98\x80");
  // White space written as a reference survives, while the same characters typed literally become
  // spaces in the test above.
  EXPECT_EQ(value_of("<e a=\"a&#10;b&#9;c&#13;\"/>", "e", "a"), "a\nb\tc\r");  // not normalised away
}

TEST(AppxXml, RefusesWhatAConformingReaderRefuses) {
  // The numeric references that must fail are NUL, a surrogate half and a value just past the last
  // code point, 0x10FFFF. The lone 0xFF is not valid UTF-8.
  const char* cases[] = {
      "",
      "not xml at all",
      "<a><b></a></b>",
      "<a>",           // ends inside an element
      "<a><b x=\"1\"/>",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",  // a declaration alone
      "<?xm",                                           // or a part of one
      "<a x=\"\x01\"/>",                               // a control character
      "<a x=\"1\" x=\"2\"/>",
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a x=\"&e;\"/>",
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1/a.dtd\"><a/>",
      "<a x=\"&undefined;\"/>",
      "<a x=\"&#0;\"/>",
      "<a x=\"&#xD800;\"/>",
      "<a x=\"&#x110000;\"/>",
      "<a x=\"a & b\"/>",
      "<a x=\"\xFF\"/>",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(xml::read_elements(text)) << text;
  }
  // The length is given so that the two NUL bytes do not end the string early: 6 bytes of the
  // damaged instruction and 4 of `<a/>`.
  EXPECT_FALSE(xml::read_elements(std::string("<?\0\0?><a/>", 10)));
  // Even a document type without any entities is refused, and with a message of its own.
  EXPECT_EQ(xml::read_elements("<!DOCTYPE a><a/>").error(), "document type declarations are not allowed");
}

TEST(AppxXml, DeepNestingIsReadWithoutRecursion) {
  std::string text;
  // A reader that called itself for each level would need 200,000 nested calls here and could run
  // out of stack.
  for (int i = 0; i < 200000; ++i) text += "<d>";
  text += "<Application Executable=\"x.exe\"/>";
  for (int i = 0; i < 200000; ++i) text += "</d>";
  auto elements = xml::read_elements(text);
  ASSERT_TRUE(elements) << elements.error();
  // The innermost element is last because elements are listed as they open. Listed as they close,
  // the last one would be the outermost `d`.
  EXPECT_EQ(elements->back().name, "Application");
}

}  // namespace
