/*
 * Checks the XML reader from three sides: the tree it builds, the limit on how deep that tree may
 * nest, and the raw tokens beneath it. Most inputs go through ParseDump, which parses, writes the
 * tree as one line of text and frees it, so a case is just a pair of strings.
 */
#include "map/engine/runtime/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

// The tree as text: element name[children], @attribute=value, "text", !comment.
std::u16string Dump(const tagXmlNode* n) {
    std::u16string out;
    // Siblings are walked by the loop and children by recursion.
    for (; n != nullptr; n = n->next) {
        if (!out.empty()) out += u" ";
        switch (n->kind) {
            case tagXmlNode::kElement: out += S(n->text) + u"[" + Dump(n->child) + u"]"; break;
            case tagXmlNode::kAttribute:
                // An attribute keeps its value in a child node; one whose quote was not closed has
                // no child and shows as "?".
                out += u"@" + S(n->text) + u"=" + (n->child != nullptr ? S(n->child->text) : u"?");
                break;
            case tagXmlNode::kText: out += u"\"" + S(n->text) + u"\""; break;
            default: out += u"!" + S(n->text); break;
        }
    }
    return out;
}

class XmlReaderTest : public EngineTest {};

std::u16string ParseDump(const std::u16string& text) {
    std::vector<unsigned short> units = U(text);
    tagXmlNode* root = CXmlReader::Parse(CVString(units.data()));
    // The dump copies the texts, so the tree can be freed before the result is returned.
    std::u16string out = Dump(root);
    CXmlReader::FreeTree(root);
    return out;
}

TEST_F(XmlReaderTest, BuildsTheTreeAndStopsAtWhatDoesNotFit) {
    // Names keep the case they were written in, but closing tags match without regard to it: </B>
    // closes <b>.
    const struct {
        std::u16string in;
        std::u16string tree;
    } cases[] = {
        {u"<wml><card onenterforward='x'/></wml>", u"wml[card[@onenterforward=x]]"},
        {u"<wml><card><onevent type=\"t\"><go href=\"http://a/b\"/></onevent></card></wml>",
         u"wml[card[onevent[@type=t go[@href=http://a/b]]]]"},
        {u"<?xml version=\"1.0\"?><wml>hi there </wml>", u"?xml[@version=1.0] wml[\"hi there \"]"},
        {u"<A><b>1</B></a>", u"A[b[\"1\"]]"},
        // A closing tag for another element stops the parse; what was read stays.
        {u"<a><b>1</a><c/>", u"a[b[\"1\"]]"},
        {u"<a x=\"unterminated>", u"a[@x=?]"},
        {u"<!-- note --><!DOCTYPE wml><a/>", u"! note  !DOCTYPE wml a[]"},
        {u"", u""},
        {u"   ", u""},
        {u"/>", u"\"/>\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDump(c.in), c.tree) << std::string(c.in.begin(), c.in.end());
    }
}

TEST_F(XmlReaderTest, BoundsNesting) {
    std::u16string deep;
    for (int i = 0; i < 5000; ++i) deep += u"<a>";
    std::vector<unsigned short> units = U(deep);
    tagXmlNode* root = CXmlReader::Parse(CVString(units.data()));
    int depth = 0;
    // Only first children are followed, with the root counted as 1, so 5000 open tags must give
    // exactly kMaxDepth levels.
    for (const tagXmlNode* n = root; n != nullptr; n = n->child) ++depth;
    EXPECT_EQ(depth, CXmlReader::kMaxDepth);
    CXmlReader::FreeTree(root);
}

TEST_F(XmlReaderTest, Tokens) {
    std::vector<unsigned short> units = U(u"<?x a='1'?>\n<b/> t");
    CXmlReader r(units.data());
    // A quoted value comes as one text token without its quotes. The newline between the two tags
    // gives no token but moves Line() to 2.
    const int expected[] = {CXmlReader::kTokOpen,   CXmlReader::kTokName, CXmlReader::kTokName,
                            CXmlReader::kTokEquals, CXmlReader::kTokText, CXmlReader::kTokPiEnd,
                            CXmlReader::kTokOpen,   CXmlReader::kTokName, CXmlReader::kTokEmptyEnd,
                            CXmlReader::kTokText,   CXmlReader::kTokEnd};
    for (int t : expected) EXPECT_EQ(r.ScanToken(), t);
    EXPECT_EQ(r.Line(), 2);
}

}  // namespace
}  // namespace mapengine::testing
