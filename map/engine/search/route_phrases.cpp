/*
 * Turns the numeric action, turn and road type codes of a route into Chinese phrases in GBK. Each
 * public function picks a constant table and passes it with the code to Lookup, which checks the
 * range and converts the entry on every call. The code is the position in the table, so entries
 * must never be moved or removed. Nothing is cached and no state changes.
 */
#include "map/engine/search/route_phrases.h"

#include <string>

#include "map/engine/runtime/vstring.h"

namespace mapengine {

namespace {

std::string ToGbk(const char16_t* text) {
    // The tables hold char16_t while the converter takes unsigned short units, hence the cast. A
    // length of -1 makes it read up to the terminating zero; the first call only measures, the
    // second writes.
    const auto* units = reinterpret_cast<const unsigned short*>(text);
    const int n = WideToMultiByte(kCodePageGbk, units, -1, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) WideToMultiByte(kCodePageGbk, units, -1, out.data());
    return out;
}

// N is deduced from the table passed in, so the range test follows the table's size by itself.
// Negative codes are refused as well.
template <int N>
std::string Lookup(const char16_t* const (&table)[N], int index) {
    return index >= 0 && index < N ? ToGbk(table[index]) : std::string();
}

// Actions 7 to 19 have no phrase.
const char16_t* const kDriveActions[20] = {u"",
                                           u"从起点出发",
                                           u"到达终点",
                                           u"到达途经点",
                                           u"行驶",
                                           u"到达终点(在左侧)",
                                           u"到达终点(在右侧)",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u"",
                                           u""};
// Differs from the driving table only at 4, which says to walk instead of to drive. A change to
// any other phrase belongs in both tables. The longest phrases, the arrivals with a side, take 16
// bytes in GBK; longer ones must be measured against the 20-byte actionText field of the route
// records.
const char16_t* const kWalkActions[20] = {u"",
                                          u"从起点出发",
                                          u"到达终点",
                                          u"到达途经点",
                                          u"步行",
                                          u"到达终点(在左侧)",
                                          u"到达终点(在右侧)",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u"",
                                          u""};
// Two scales share this table. 1 to 12 turn clockwise from straight on, through right at 4, the
// U-turn at 7 and left at 10, so that a turn k from 2 to 12 has its mirror image at 14 - k: 3 is
// front right, 11 front left. 13 to 20 are compass headings, clockwise from north in steps of 45
// degrees, which makes 15 east and 17 south.
const char16_t* const kTurns[25] = {u"",
                                    u"直行",
                                    u"稍向右转",
                                    u"右前方转弯",
                                    u"右转",
                                    u"稍向右后转弯",
                                    u"右后方转弯",
                                    u"调头",
                                    u"左后方转弯",
                                    u"稍向左后转弯",
                                    u"左转",
                                    u"左前方转弯",
                                    u"稍向左转",
                                    u"正北方向",
                                    u"东北方向",
                                    u"正东方向",
                                    u"东南方向",
                                    u"正南方向",
                                    u"西南方向",
                                    u"正西方向",
                                    u"西北方向",
                                    u"",
                                    u"",
                                    u"",
                                    u""};
// Six entries stand on each full row, so the third row starts at 12 (ramp) and 16 is the tunnel.
// The longest names have seven characters, 14 bytes in GBK.
const char16_t* const kRoadTypes[20] = {
    u"",           u"环岛",           u"无属性道路",     u"主路",      u"高速连接路", u"交叉点内路段",
    u"连接道路",   u"停车场内部道路", u"服务区内部道路", u"桥",        u"步行街",     u"辅路",
    u"匝道",       u"全封闭道路",     u"未定义交通区域", u"POI连接路", u"隧道",       u"步行道",
    u"公交专用道", u"提前右转道"};

}  // namespace

std::string ActionPhrase(int action, bool walking) {
    // Both tables have 20 entries, so the same action codes are in range for either way of travel.
    return walking ? Lookup(kWalkActions, action) : Lookup(kDriveActions, action);
}

std::string TurnPhrase(int turn) { return Lookup(kTurns, turn); }

std::string RoadTypePhrase(int roadType) { return Lookup(kRoadTypes, roadType); }

}  // namespace mapengine
