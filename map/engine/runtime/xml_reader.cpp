/*
 * Builds a node tree from markup in a single forward pass. ScanToken cuts the next token at m_nPos
 * and leaves its text in m_pToken, with m_bInTag deciding whether characters are read as content
 * or as tag syntax. The loop in run() turns tokens into nodes, and addNode hangs each one under
 * the innermost open element on the stack. The reader owns the token buffer and the stack; the
 * tree goes to the caller, complete or not.
 */
#include "map/engine/runtime/xml_reader.h"

#include <cstdlib>
#include <new>

namespace mapengine {

namespace {

bool isBlank(unsigned short c) { return c == ' ' || (c >= 9 && c <= 13); }

// Units from 0x80 up all count, so non-ASCII names need no table. '/' and '?' are left out because
// ScanToken accepts them only as the first unit of a name.
bool isNameUnit(unsigned short c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_' || c >= 0x80;
}

unsigned short lowerAscii(unsigned short c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned short>(c + 32) : c; }

bool sameNameIgnoringCase(const unsigned short* a, const unsigned short* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    // Equal only if both strings ended together: "a" against "ab" compares 0 with 'b' and fails.
    return *a == *b;
}

// Walks to the end of the list so that siblings stay in document order.
void appendSibling(tagXmlNode*& first, tagXmlNode* node) {
    if (first == nullptr) {
        first = node;
        return;
    }
    tagXmlNode* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = node;
}

}  // namespace

CXmlReader::CXmlReader(const unsigned short* text) : m_pText(text) {}

CXmlReader::~CXmlReader() {
    std::free(m_pToken);
    std::free(m_pStack);
}

void CXmlReader::clearToken() {
    m_nTokenLen = 0;
    if (m_pToken != nullptr) m_pToken[0] = 0;
}

bool CXmlReader::pushUnit(unsigned short u) {
    // Keeps room for the terminator: with a capacity of 10, eight units fit and the ninth doubles
    // the buffer to 20. If realloc fails, the old block is still held and the destructor frees it.
    if (m_pToken == nullptr || m_nTokenLen + 2 >= m_nTokenCap) {
        const int cap = m_nTokenCap == 0 ? 10 : m_nTokenCap * 2;
        void* grown = std::realloc(m_pToken, static_cast<std::size_t>(cap) * sizeof(unsigned short));
        if (grown == nullptr) return false;
        m_pToken = static_cast<unsigned short*>(grown);
        m_nTokenCap = cap;
    }
    m_pToken[m_nTokenLen++] = u;
    m_pToken[m_nTokenLen] = 0;
    return true;
}

int CXmlReader::ScanToken() {
    clearToken();
    if (m_pText == nullptr) return kTokEnd;
    const unsigned short* t = m_pText;
    // Blanks are dropped before content too, so white space between two tags makes no text node;
    // blanks at the end of a text are kept.
    while (t[m_nPos] != 0 && isBlank(t[m_nPos])) {
        if (t[m_nPos] == '\n') ++m_nLine;
        ++m_nPos;
    }
    const unsigned short c = t[m_nPos];
    if (c == 0) return kTokEnd;
    if (!m_bInTag) {
        if (c != '<') {
            for (; t[m_nPos] != 0 && t[m_nPos] != '<'; ++m_nPos) {
                if (t[m_nPos] == '\n') ++m_nLine;
                if (!pushUnit(t[m_nPos])) return kTokEnd;
            }
            return kTokText;
        }
        // Declarations are returned as comments as well: "<!DOCTYPE wml>" gives the text "DOCTYPE
        // wml".
        if (t[m_nPos + 1] == '!') {
            const bool comment = t[m_nPos + 2] == '-' && t[m_nPos + 3] == '-';
            m_nPos += comment ? 4 : 2;
            while (t[m_nPos] != 0) {
                if (comment ? (t[m_nPos] == '-' && t[m_nPos + 1] == '-' && t[m_nPos + 2] == '>') : t[m_nPos] == '>')
                    break;
                if (t[m_nPos] == '\n') ++m_nLine;
                if (!pushUnit(t[m_nPos++])) return kTokEnd;
            }
            // An unclosed comment is still returned; the position stays on the terminator, so the
            // next scan reports the end.
            if (t[m_nPos] != 0) m_nPos += comment ? 3 : 1;
            return kTokComment;
        }
        ++m_nPos;
        m_bInTag = true;
        return kTokOpen;
    }
    switch (c) {
        case '>':
            ++m_nPos;
            m_bInTag = false;
            return kTokClose;
        case '=': ++m_nPos; return kTokEquals;
        case '"':
        case '\'': {
            // The value ends at the same quote that opened it, so "it's" in double quotes stays
            // whole. m_bInTag remains set, which is how run() tells a stray quoted string from
            // content.
            int p = m_nPos + 1;
            for (; t[p] != 0 && t[p] != c; ++p) {
                if (t[p] == '\n') ++m_nLine;
                if (!pushUnit(t[p])) return kTokEnd;
            }
            if (t[p] == 0) {
                m_nPos = p;
                return kTokEnd;
            }
            m_nPos = p + 1;
            return kTokText;
        }
        default: break;
    }
    // Must be tested before names, because '/' and '?' can also start one below.
    if ((c == '/' || c == '?') && t[m_nPos + 1] == '>') {
        m_nPos += 2;
        m_bInTag = false;
        return c == '/' ? kTokEmptyEnd : kTokPiEnd;
    }
    // An end tag gives the name "/card" and a declaration "?xml"; run() looks at that first unit.
    if (c == '/' || c == '?' || isNameUnit(c)) {
        if (!pushUnit(t[m_nPos++])) return kTokEnd;
        while (isNameUnit(t[m_nPos]))
            if (!pushUnit(t[m_nPos++])) return kTokEnd;
        return kTokName;
    }
    return kTokEnd;
}

// Memory comes from calloc and the object from placement new, so a node must be released with a
// destructor call and free, as FreeTree does.
tagXmlNode* CXmlReader::addNode(int kind, const unsigned short* text) {
    void* mem = std::calloc(1, sizeof(tagXmlNode));
    if (mem == nullptr) return nullptr;
    auto* node = new (mem) tagXmlNode{kind, CVString(), nullptr, nullptr};
    if (text != nullptr) node->text = text;
    if (m_nDepth > 0) {
        appendSibling(m_pStack[m_nDepth - 1]->child, node);
    } else {
        appendSibling(m_pRoot, node);
    }
    return node;
}

bool CXmlReader::push(tagXmlNode* element) {
    // Nesting is bounded so that freeing the tree cannot exhaust the stack.
    if (m_nDepth >= kMaxDepth) return false;
    if (m_nDepth == m_nStackCap) {
        void* grown = std::realloc(m_pStack, static_cast<std::size_t>(m_nStackCap + 10) * sizeof(tagXmlNode*));
        if (grown == nullptr) return false;
        m_pStack = static_cast<tagXmlNode**>(grown);
        m_nStackCap += 10;
    }
    m_pStack[m_nDepth++] = element;
    return true;
}

tagXmlNode* CXmlReader::run() {
    static const unsigned short kEmpty[1] = {0};
    for (;;) {
        const int tok = ScanToken();
        // The buffer is null until a first unit is stored, for example when the input opens with
        // an empty comment.
        const unsigned short* text = m_pToken != nullptr ? m_pToken : kEmpty;
        switch (tok) {
            case kTokText:
                if (m_bInTag || addNode(tagXmlNode::kText, text) == nullptr) return m_pRoot;
                break;
            case kTokOpen: {
                if (ScanToken() != kTokName) return m_pRoot;
                if (m_pToken[0] == '/') {
                    // An end tag must match the innermost open element: in "<a><b></a>" parsing
                    // stops at "/a" because "b" is on top.
                    if (m_nDepth == 0 || !sameNameIgnoringCase(m_pToken + 1, m_pStack[m_nDepth - 1]->text.GetData()))
                        return m_pRoot;
                    if (ScanToken() != kTokClose) return m_pRoot;
                    --m_nDepth;
                    break;
                }
                // Checked before addNode, so an element that is too deep does not enter the tree.
                if (m_nDepth >= kMaxDepth) return m_pRoot;
                tagXmlNode* element = addNode(tagXmlNode::kElement, m_pToken);
                if (element == nullptr || !push(element)) return m_pRoot;
                break;
            }
            case kTokClose:
                // The '>' of a start tag leaves the element on the stack, so what follows becomes
                // its children.
                if (m_nDepth == 0) return m_pRoot;
                break;
            case kTokName: {
                if (m_nDepth == 0) return m_pRoot;
                tagXmlNode* attribute = addNode(tagXmlNode::kAttribute, text);
                // The attribute node is already in the tree here, so a name without '=' remains as
                // an attribute with no child.
                if (attribute == nullptr || ScanToken() != kTokEquals) return m_pRoot;
                const int value = ScanToken();
                if (value != kTokText && value != kTokName) return m_pRoot;
                void* mem = std::calloc(1, sizeof(tagXmlNode));
                if (mem == nullptr) return m_pRoot;
                // Attached by hand because the attribute is not on the stack; addNode would make
                // the value a child of the element.
                attribute->child = new (mem) tagXmlNode{tagXmlNode::kText, CVString(), nullptr, nullptr};
                if (m_pToken != nullptr) attribute->child->text = m_pToken;
                break;
            }
            case kTokEmptyEnd:
                if (m_nDepth == 0) return m_pRoot;
                --m_nDepth;
                break;
            case kTokPiEnd:
                // "?>" may close only an element whose name begins with '?', such as "?xml".
                if (m_nDepth == 0 || m_pStack[m_nDepth - 1]->text.GetAt(0) != '?') return m_pRoot;
                --m_nDepth;
                break;
            case kTokComment:
                if (addNode(tagXmlNode::kComment, text) == nullptr) return m_pRoot;
                break;
            default: return m_pRoot;
        }
    }
}

tagXmlNode* CXmlReader::Parse(const CVString& text) {
    if (text.IsEmpty()) return nullptr;
    CXmlReader reader(text.GetData());
    return reader.run();
}

// Recurses into children but loops over siblings, so the stack depth follows the nesting, which
// push() limits, and not the length of a list.
void CXmlReader::FreeTree(tagXmlNode* node) {
    while (node != nullptr) {
        tagXmlNode* next = node->next;
        FreeTree(node->child);
        node->~tagXmlNode();
        std::free(node);
        node = next;
    }
}

}  // namespace mapengine
