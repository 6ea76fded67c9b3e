#include "codec/xml_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {
namespace {

std::vector<std::string> LocalNames(const std::vector<XmlElement>& elements) {
  std::vector<std::string> names;
  for (const XmlElement& element : elements) names.emplace_back(element.LocalName());
  return names;
}

TEST(XmlReader, ReadsAListingPageInDocumentOrder) {
  const std::optional<XmlDocument> document = XmlDocument::Parse(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<EnumerationResults ServiceEndpoint=\"http://127.0.0.1/\" ShareName=\"share\">\n"
      "  <Prefix>a</Prefix>\n"
      "  <Entries>\n"
      "    <File><Name>a.txt</Name><Properties><Content-Length>42</Content-Length></Properties></File>\n"
      "    <Directory><Name>sub</Name><Properties /></Directory>\n"
      "    <!-- a comment between entries -->\n"
      "    <File><Name>b &amp; c.txt</Name></File>\n"
      "  </Entries>\n"
      "  <NextMarker />\n"
      "</EnumerationResults>");
  ASSERT_TRUE(document);
  const std::optional<XmlElement> root = document->Root("EnumerationResults");
  ASSERT_TRUE(root);
  EXPECT_FALSE(document->Root("Entries")) << "only top-level elements are roots";

  const std::optional<XmlElement> marker = root->Child("NextMarker");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->Text(), "");
  EXPECT_FALSE(root->Child("Marker"));
  EXPECT_FALSE(root->Child("Name")) << "children are direct children only";

  const std::optional<XmlElement> entries = root->Child("Entries");
  ASSERT_TRUE(entries);
  const std::vector<XmlElement> all = entries->Children();
  EXPECT_EQ(LocalNames(all), (std::vector<std::string>{"File", "Directory", "File"}));
  EXPECT_EQ(LocalNames(entries->Children("File")), (std::vector<std::string>{"File", "File"}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ChildText("Name"), "a.txt");
  ASSERT_TRUE(all[0].Child("Properties"));
  EXPECT_EQ(all[0].Child("Properties")->ChildText("Content-Length"), "42");
  EXPECT_EQ(all[1].Child("Properties")->ChildText("Content-Length"), "");
  EXPECT_EQ(all[2].ChildText("Name"), "b & c.txt");
  EXPECT_FALSE(all[2].Child("Properties"));
}

// Which children a parent sees, and which top element is found, under every
// way of declaring namespaces.
TEST(XmlReader, NamespacesDecideWhichChildrenMatch) {
  struct Case {
    const char* name;
    const char* xml;
    const char* root;
    std::vector<std::string> keys;  // the texts of root's "Key" children
  } cases[] = {
      {"default namespace on the root covers its children",
       "<ListBucketResult xmlns=\"http://s3.example/doc/\"><Key>a</Key><Key>b</Key></ListBucketResult>",
       "ListBucketResult", {"a", "b"}},
      {"no namespace anywhere", "<R><Key>a</Key></R>", "R", {"a"}},
      {"prefixed root with prefixed children", "<s:R xmlns:s=\"urn:s\"><s:Key>a</s:Key><Key>x</Key></s:R>", "R", {"a"}},
      {"another prefix bound to the same URI is the same namespace",
       "<s:R xmlns:s=\"urn:s\" xmlns:t=\"urn:s\"><t:Key>a</t:Key></s:R>", "R", {"a"}},
      {"a prefixed child in another namespace is skipped",
       "<R xmlns=\"urn:r\" xmlns:o=\"urn:other\"><o:Key>x</o:Key><Key>a</Key></R>", "R", {"a"}},
      {"a child that resets the default namespace is skipped",
       "<R xmlns=\"urn:r\"><Key xmlns=\"\">x</Key><Key>a</Key></R>", "R", {"a"}},
      {"a child that declares another default namespace is skipped",
       "<R><Key xmlns=\"urn:k\">x</Key><Key>a</Key></R>", "R", {"a"}},
      {"a child that redeclares the same default namespace matches",
       "<R xmlns=\"urn:r\"><Key xmlns=\"urn:r\">a</Key></R>", "R", {"a"}},
      {"the root is found in any namespace", "<p:R xmlns:p=\"urn:p\"><p:Key>a</p:Key></p:R>", "R", {"a"}},
      {"an undeclared prefix is a namespace of its own", "<u:R><u:Key>a</u:Key><Key>x</Key></u:R>", "R", {"a"}},
      {"an undeclared prefix does not match a URI of the same text",
       "<R xmlns=\"u\"><u:Key>x</u:Key><Key>a</Key></R>", "R", {"a"}},
      {"names compare exactly", "<R><key>x</key><KEY>x</KEY><Key>a</Key></R>", "R", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<XmlDocument> document = XmlDocument::Parse(c.xml, &error);
    ASSERT_TRUE(document) << error;
    const std::optional<XmlElement> root = document->Root(c.root);
    ASSERT_TRUE(root);
    std::vector<std::string> keys;
    for (const XmlElement& key : root->Children("Key")) keys.emplace_back(key.Text());
    EXPECT_EQ(keys, c.keys);
    const std::optional<XmlElement> first = root->Child("Key");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Text(), c.keys.front());
  }
}

TEST(XmlReader, TextIsTheFirstRunOfDecodedCharacterData) {
  struct Case {
    const char* xml;
    std::string text;
  } cases[] = {
      {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "<>&\"'"},
      {"<a>&#65;&#x42;&#xe9;&#x20AC;</a>", "AB\xC3\xA9\xE2\x82\xAC"},
      {"<a>\"0x8D1\"</a>", "\"0x8D1\""},
      {"<a>  padded \t</a>", "  padded \t"},
      {"<a>line\r\nbreak</a>", "line\r\nbreak"},
      {"<a>&unknown;</a>", "&unknown;"},
      {"<a>first<b>inner</b>second</a>", "first"},
      {"<a><b>inner</b>after</a>", "after"},
      {"<a><![CDATA[raw]]></a>", ""},
      {"<a/>", ""},
      {"<a></a>", ""},
      {"<a>   </a>", ""},
      {"<a>x<!-- c -->y</a>", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string error;
    const std::optional<XmlDocument> document = XmlDocument::Parse(c.xml, &error);
    ASSERT_TRUE(document) << error;
    ASSERT_TRUE(document->Root("a"));
    EXPECT_EQ(document->Root("a")->Text(), c.text);
  }
}

TEST(XmlReader, SkipsByteOrderMarkAndMarkupAroundTheRoot) {
  for (const std::string& xml : {
           std::string("\xEF\xBB\xBF<Ranges><Range/></Ranges>"),
           std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<Ranges><Range/></Ranges>\r\n"),
           std::string("<!DOCTYPE Ranges [ <!ENTITY e \"</Range>\"> ]><!-- c --><?pi x?><Ranges><Range/></Ranges>"),
           std::string("<Other/><Ranges><Range/></Ranges>"),
       }) {
    SCOPED_TRACE(xml);
    std::string error;
    const std::optional<XmlDocument> document = XmlDocument::Parse(xml, &error);
    ASSERT_TRUE(document) << error;
    const std::optional<XmlElement> root = document->Root("Ranges");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Children("Range").size(), 1u);
  }
}

// Refusals come back as a reason, never as an exception; each reason names
// what was wrong.
TEST(XmlReader, RefusesWhatIsNotOneWellFormedDocument) {
  struct Case {
    std::string xml;
    std::string reason;
  } cases[] = {
      {"", "no root element"},
      {"   \r\n", "no root element"},
      {"\xEF\xBB\xBF", "no root element"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", "no root element"},
      {"not xml", "expected <"},
      {"<a>", "unexpected end of data"},
      {"<a><b></a>", "invalid closing tag name"},
      {"<a></b>", "invalid closing tag name"},
      {"<a x=1/>", "expected ' or \""},
      {"<a>&#x110000;</a>", "invalid numeric character entity"},
      {"<a/>trailing", "expected <"},
      {"<a><!-- open comment </a>", "unexpected end of data"},
      {std::string("<a>x\0y</a>", 10), "NUL byte in document"},
      {std::string("<a/>\0<b/>", 9), "NUL byte in document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string error;
    EXPECT_FALSE(XmlDocument::Parse(c.xml, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_FALSE(XmlDocument::Parse("<a>")) << "the reason is optional";
  // An empty reply body: no storage behind the view.
  std::string error;
  EXPECT_FALSE(XmlDocument::Parse(std::string_view(), &error));
  EXPECT_NE(error.find("no root element"), std::string::npos) << error;
}

TEST(XmlReader, SizeLimitIsThirtyTwoMebibytes) {
  const std::string open = "<a>";
  const std::string close = "</a>";
  std::string largest = open + std::string(kMaxXmlDocumentBytes - open.size() - close.size(), 'x') + close;
  ASSERT_EQ(largest.size(), 32u << 20);
  const std::optional<XmlDocument> document = XmlDocument::Parse(largest);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->Root("a")->Text().size(), largest.size() - 7);

  largest.insert(3, "x");
  std::string error;
  EXPECT_FALSE(XmlDocument::Parse(largest, &error));
  EXPECT_EQ(error, "document larger than 32 MiB");
}

// rapidxml recurses once per level: a reply nested without end must be refused
// before it is parsed, and markup that only looks like tags must not count.
TEST(XmlReader, DepthLimitCountsRealElementsOnly) {
  auto nested = [](size_t depth, const std::string& inner) {
    std::string xml;
    for (size_t i = 0; i < depth; ++i) xml += "<e>";
    xml += inner;
    for (size_t i = 0; i < depth; ++i) xml += "</e>";
    return xml;
  };
  EXPECT_TRUE(XmlDocument::Parse(nested(kMaxXmlDepth, "")));
  EXPECT_TRUE(XmlDocument::Parse(nested(kMaxXmlDepth - 1, "<x a='<y>' b=\"<z>\"/><!-- <c> --><![CDATA[<d>]]><?p <q>?>")));

  std::string error;
  EXPECT_FALSE(XmlDocument::Parse(nested(kMaxXmlDepth + 1, ""), &error));
  EXPECT_EQ(error, "elements nested too deeply");
  // A million levels, unclosed: refused, not a stack overflow.
  EXPECT_FALSE(XmlDocument::Parse(nested(1'000'000, "").substr(0, 3'000'000), &error));
  EXPECT_EQ(error, "elements nested too deeply");
  // Closing tags hidden in a comment, an attribute, a processing instruction
  // or the document type's subset do not make the real depth smaller.
  for (const std::string& hidden : std::vector<std::string>{"<!-- </e></e></e> -->", "<x a=\"</e></e></e>\"/>", "<?p </e></e></e> ?>"}) {
    SCOPED_TRACE(hidden);
    EXPECT_FALSE(XmlDocument::Parse(nested(kMaxXmlDepth / 2, hidden + nested(kMaxXmlDepth / 2 + 1, "")), &error));
    EXPECT_EQ(error, "elements nested too deeply");
  }
  EXPECT_FALSE(XmlDocument::Parse("<!DOCTYPE e [ <!ENTITY x \"</e></e>\"> ]>" + nested(kMaxXmlDepth + 1, ""), &error));
  EXPECT_EQ(error, "elements nested too deeply");
}

TEST(XmlReader, ElementsStayValidWhenTheDocumentMoves) {
  std::optional<XmlDocument> document = XmlDocument::Parse("<R xmlns=\"urn:r\"><Key>a</Key></R>");
  ASSERT_TRUE(document);
  const XmlElement key = *document->Root("R")->Child("Key");
  XmlDocument moved = std::move(*document);
  document.reset();
  EXPECT_EQ(key.Text(), "a");
  EXPECT_EQ(moved.Root("R")->ChildText("Key"), "a");
}

}  // namespace
}  // namespace zuza
