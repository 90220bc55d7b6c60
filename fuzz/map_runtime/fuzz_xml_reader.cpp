// A gateway page is whatever a carrier's proxy sends: any UTF-16 text gives a
// tree (or none) that can be walked and freed, however deep or broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/xml_reader.h"

using namespace mapengine;

namespace {

std::size_t Walk(const tagXmlNode* node, int depth) {
    if (depth > CXmlReader::kMaxDepth + 1) std::abort();
    std::size_t count = 0;
    for (; node != nullptr; node = node->next) {
        count += 1 + static_cast<std::size_t>(node->text.GetLength());
        count += Walk(node->child, depth + 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateMainGlobalMan();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::vector<unsigned short> text(size / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < size; i += 2) text[i / 2] = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
    tagXmlNode* root = CXmlReader::Parse(CVString(text.data()));
    volatile std::size_t sink = Walk(root, 0);
    (void)sink;
    CXmlReader::FreeTree(root);
    return 0;
}
