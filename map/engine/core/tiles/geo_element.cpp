/*
 * Copying and arithmetic for the overlay elements: attributes and geometries are copied field by
 * field, and whole sets through the array's own copy.
 */
#include "map/engine/core/tiles/geo_element.h"

#include <cstdint>

namespace mapengine {

// The rectangle must already hold a real point, because a zeroed one counts the origin as inside.
void GrowMbr(tagMBR& mbr, const _VPoint& p) {
    if (p.x < mbr.first.x) mbr.first.x = p.x;
    if (p.x > mbr.second.x) mbr.second.x = p.x;
    if (p.y < mbr.first.y) mbr.first.y = p.y;
    if (p.y > mbr.second.y) mbr.second.y = p.y;
}

int Times100(int v) {
    // The product is formed in 64 bits so it cannot wrap: 21,474,837 gives 2,147,483,700, which is
    // cut to 2,147,483,647.
    const long long h = static_cast<long long>(v) * 100;
    return h > INT32_MAX ? INT32_MAX : (h < INT32_MIN ? INT32_MIN : static_cast<int>(h));
}

Attribute& Attribute::operator=(const Attribute& other) {
    if (this == &other) return *this;
    std::memcpy(uid, other.uid, sizeof uid);
    index = other.index;
    angle = other.angle;
    kind = other.kind;
    displayKind = other.displayKind;
    styleId = other.styleId;
    name = other.name;
    position = other.position;
    return *this;
}

void Attribute::SetUid(const char* text) {
    std::memset(uid, 0, sizeof uid);
    if (text == nullptr) return;
    // Record uids are 32-byte fields that may fill all 32 bytes.
    for (std::size_t i = 0; i < sizeof uid && text[i] != 0; ++i) uid[i] = text[i];
}

CGeoElement& CGeoElement::operator=(const CGeoElement& other) {
    if (this == &other) return *this;
    attr = other.attr;
    geometry = other.geometry;
    return *this;
}

void tagElementSet::CopyFrom(const tagElementSet& other) {
    // Without this check, RemoveAll would empty the source too.
    if (this == &other) return;
    elements.RemoveAll();
    bounds = other.bounds;
    elements.Copy(other.elements);
}

}  // namespace mapengine
