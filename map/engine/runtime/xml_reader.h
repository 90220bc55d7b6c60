#pragma once

// A lenient reader of XML-like markup in UTF-16 text: elements, attributes,
// texts and comments become a tree of nodes. It stops at the first token that
// does not fit and returns what it built so far. The HTTP client uses it to
// recognise a carrier's WML gateway page.

#include "map/engine/runtime/vstring.h"

namespace mapengine {

struct tagXmlNode {
    enum : int { kElement = 0, kText = 1, kAttribute = 2, kComment = 3 };

    int kind;
    CVString text;
    tagXmlNode* next;
    tagXmlNode* child;
};

class CXmlReader {
public:
    enum : int {
        kTokEnd = 0,
        kTokText = 1,
        kTokOpen = 2,
        kTokClose = 3,
        kTokEquals = 4,
        kTokName = 5,
        kTokEmptyEnd = 6,
        kTokPiEnd = 7,
        kTokComment = 8,
    };
    static constexpr int kMaxDepth = 256;

    // The first top-level node, or null; free the tree with FreeTree.
    static tagXmlNode* Parse(const CVString& text);
    // Frees the node, its children and its following siblings.
    static void FreeTree(tagXmlNode* node);
    static bool IsNotElement(const tagXmlNode* node) { return node == nullptr || node->kind != tagXmlNode::kElement; }

    // Tokens, one at a time (the text of the last one in Token()).
    explicit CXmlReader(const unsigned short* text);
    ~CXmlReader();
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;
    int ScanToken();
    const unsigned short* Token() const { return m_pToken; }
    int Line() const { return m_nLine; }

private:
    void clearToken();
    bool pushUnit(unsigned short u);
    tagXmlNode* run();
    tagXmlNode* addNode(int kind, const unsigned short* text);
    bool push(tagXmlNode* element);

    const unsigned short* m_pText;
    int m_nPos = 0;
    int m_nLine = 1;
    unsigned short* m_pToken = nullptr;
    int m_nTokenLen = 0;
    int m_nTokenCap = 0;
    bool m_bInTag = false;
    tagXmlNode** m_pStack = nullptr;
    int m_nDepth = 0;
    int m_nStackCap = 0;
    tagXmlNode* m_pRoot = nullptr;
};

}  // namespace mapengine
