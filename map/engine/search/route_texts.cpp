// Description texts of transit plans and of driving and walking routes, with
// a small markup that the application shows as it is.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/search/parse_util.h"
#include "map/engine/search/search_parser.h"

namespace mapengine {

using parse::AssignUtf16;
using parse::GbkToUtf16;

namespace {

using Text = std::u16string;

// Never destroyed: a search thread may still build a text while the process exits.
const Text& kBold = *new Text(u"<font bold=\"1\">");
// Closes the coloured font of the alternatives line as well as kBold, since both are font tags.
const Text& kEnd = *new Text(u"</font>");

// Widens byte by byte, which is right for ASCII alone; GBK names have to go through GbkToUtf16
// instead.
Text Ascii(const std::string& s) { return Text(s.begin(), s.end()); }
Text Number(long long n) { return Ascii(std::to_string(n)); }

// Empty for 0 and below.
Text Distance(int metres) {
    if (metres <= 0) return {};
    // From one kilometre up the text has one decimal: 1000 becomes 1.0公里 and 12345 becomes 12.3公里.
    if (metres >= 1000) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(static_cast<float>(metres) / 1000.0f));
        return Ascii(buf) + u"公里";
    }
    // Rounds to the nearest ten, so 14 gives 10米 and 15 gives 20米. The floor of 10 keeps 1 to 4
    // from becoming 0米. The unit is chosen before rounding, so 995 to 999 come out as 1000米.
    const int rounded = metres < 11 ? 10 : (metres + 5) / 10 * 10;
    return Number(rounded) + u"米";
}

bool EndsWith(const Text& s, char16_t c) { return !s.empty() && s.back() == c; }

// Adds 站 unless the name already ends in it; an empty name therefore comes out as 站 alone.
Text StopName(const char* gbk) {
    Text name = GbkToUtf16(gbk);
    if (!EndsWith(name, u'站')) name += u'站';
    return name;
}

// Cuts the name at the first ASCII parenthesis and then makes sure of a suffix: "300(A-B)" becomes
// 300路, while a name ending in 线 stays as it is. The cut has to come first because the suffix test
// looks at the last character.
Text LineName(const char* gbk) {
    Text name = GbkToUtf16(gbk);
    const size_t paren = name.find(u'(');
    if (paren != Text::npos) name.resize(paren);
    if (!EndsWith(name, u'线') && !EndsWith(name, u'路')) name += u'路';
    return name;
}

Text Stations(int count) { return u" - " + Number(count) + u"站"; }

// Road types whose roadTypeText may stand in for a missing road name.
bool IsNamedRoadType(int t) { return t == 1 || t == 9 || t == 12 || t == 16; }

// Actions 5 and 6 also tell the side of the road in ArrivalMarkup; action 2 gets the plain
// wording.
bool IsArrival(int action) { return action == 2 || action == 5 || action == 6; }

Text ArrivalMarkup(int action) {
    const Text base = u"到达" + kBold + u"终点" + kEnd;
    if (action == 5) return base + u"(在" + kBold + u"左侧" + kEnd + u")";
    if (action == 6) return base + u"(在" + kBold + u"右侧" + kEnd + u")";
    return base;
}

// Describes ride j of a plan; false when its legs and transfers do not match.
bool DescribeRide(tag_BusRoute& plan, int j, unsigned& sum) {
    if (j >= plan.stops.GetSize()) return false;
    CRecordArray<tag_BusLine>& legs = plan.rides[j];
    CRecordArray<tag_BusTransStop>& transfers = plan.stops[j];
    const int n = legs.GetSize();
    // Transfers enclose the legs: transfers[k] leads to leg k and transfers[n] to the destination,
    // so n legs need n + 1 of them. Checking before the first write leaves texts and sum unchanged
    // for a refused ride.
    if (n < 1 || transfers.GetSize() != n + 1) return false;

    tag_BusTransStop& first = transfers[0];
    {
        const Text w = Distance(first.walkDistance);
        const Text s = StopName(first.getOnName);
        // A walk under 11 metres is left out of the wording, and text1 and text2 are then not
        // written at all.
        AssignUtf16(first.text4, first.walkDistance < 11 ? u"步行,到达" + s : u"步行,到达" + s + u" - " + w);
        AssignUtf16(first.text3, u"在" + s + u"上车,乘坐" + LineName(legs[0].name) + Stations(legs[0].stopCount));
        if (first.walkDistance > 10) {
            AssignUtf16(first.text1, u"步行" + w + u",到达" + s);
            AssignUtf16(first.text2, kBold + u"步行" + kEnd + w + u",到达" + kBold + s + kEnd);
        }
        sum += static_cast<unsigned>(first.walkDistance);
    }
    for (int k = 0; k < n; ++k) {
        tag_BusLine& leg = legs[k];
        tag_BusTransStop& next = transfers[k + 1];
        const Text a = LineName(leg.name);
        // Leg k ends at getOffName of the next transfer; the following leg is boarded at its
        // getOnName, which may be another stop with a walk between.
        const Text o = StopName(next.getOffName);
        Text plain = u"乘坐" + a + u", 经过" + Number(leg.stopCount) + u"站, 到达" + o;
        Text markup = u"乘坐" + kBold + a + kEnd + u", 经过" + Number(leg.stopCount) + u"站, 到达" + kBold + o + kEnd;

        // Other alternatives' lines at the same leg, each named once.
        std::vector<Text> others;
        for (int r = 1; r < plan.rides.GetSize(); ++r) {
            // A ride with fewer legs has no line at this position.
            if (r == j || k >= plan.rides[r].GetSize()) continue;
            const tag_BusLine& other = plan.rides[r][k];
            // The bound lets a key fill its whole field without a terminator.
            if (std::strncmp(other.key, leg.key, sizeof leg.key) == 0) continue;
            const Text name = LineName(other.name);
            bool known = false;
            // Duplicates are judged by the shortened name, so "300路(A-B)" and "300路(B-A)" are
            // listed once even though their keys differ.
            for (const Text& t : others) known = known || t == name;
            if (!known) others.push_back(name);
        }
        if (!others.empty()) {
            Text names;
            for (size_t i = 0; i < others.size(); ++i) names += (i == 0 ? Text() : Text(u",")) + others[i];
            plain += u".也可乘坐" + names;
            markup += u"<br/><font color=\"0x808080\">也可乘坐:</font><font color=\"0x3d6dcc\">" + names + kEnd;
        }
        AssignUtf16(leg.text1, plain);
        AssignUtf16(leg.text2, markup);

        const Text b = StopName(next.getOnName);
        if (next.walkDistance < 11) {
            AssignUtf16(next.text4, u"在" + o + u"下车");
        } else {
            const Text w = Distance(next.walkDistance);
            AssignUtf16(next.text1, u"步行" + w + u",到达" + b);
            AssignUtf16(next.text2, kBold + u"步行" + kEnd + w + u",到达" + kBold + b + kEnd);
            AssignUtf16(next.text4, u"在" + o + u"下车,步行 - " + w);
        }
        if (k + 1 < n) {
            AssignUtf16(next.text3,
                        u"在" + b + u"上车,乘坐" + LineName(legs[k + 1].name) + Stations(legs[k + 1].stopCount));
        } else {
            // After the last leg this name is the destination, so it is shown without an added 站.
            AssignUtf16(next.text3, u"到达" + GbkToUtf16(next.getOnName));
        }
        sum += static_cast<unsigned>(leg.distance) + static_cast<unsigned>(next.walkDistance);
    }
    return true;
}

}  // namespace

// Leaves out as it was for 0 and below instead of emptying it.
void FormatDistance(int metres, CVString& out) {
    if (metres > 0) AssignUtf16(out, Distance(metres));
}

void BuildTransitTexts(tag_BusRouteRst& record) {
    for (int p = 0; p < record.plans.GetSize(); ++p) {
        tag_BusRoute& plan = record.plans[p];
        // Without this a second call on the same record would append to the earlier totals.
        plan.numbers.RemoveAll();
        // The sum carries on from ride to ride within a plan: rides of 500 and 700 metres add 500
        // and 1200.
        unsigned sum = 0;
        for (int j = 0; j < plan.rides.GetSize(); ++j)
            if (DescribeRide(plan, j, sum)) plan.numbers.Add(sum);
    }
}

// Walks key points and links in step: link i starts at key point i, and the turn at key point i is
// worded with link i + 1. The arrays may differ in length, so link indexes are checked against
// linkCount.
void BuildRouteTexts(tag_CarRouteRst& record) {
    CRecordArray<tag_CarRouteKeyPt>& keys = record.route.keyPoints;
    CRecordArray<tag_Link>& links = record.route.links;
    const int m = keys.GetSize();
    const int linkCount = links.GetSize();
    int i = 0;
    while (i < m) {
        if (i < linkCount && links[i].distance == 0) {
            tag_CarRouteKeyPt& key = keys[i];
            const Text turn = GbkToUtf16(key.turnText);
            if (key.action == 1) {
                AssignUtf16(key.text1, u"从起点向" + turn + u"出发");
                key.text2 = key.text1;
                AssignUtf16(key.text3, u"从" + kBold + u"起点" + kEnd + u"向" + turn + u"出发");
                // The start point is finished, so the rest of this pass handles the key point
                // after it; that is why the reference is taken again below.
                if (i + 1 < m) ++i;
            } else if (IsArrival(key.action)) {
                AssignUtf16(key.text1, GbkToUtf16(key.actionText));
                key.text2 = key.text1;
                AssignUtf16(key.text3, ArrivalMarkup(key.action));
                // Key points and links from here on keep whatever texts they had.
                return;
            }
        }
        tag_CarRouteKeyPt& key = keys[i];

        // The section of road that starts at this key point.
        if (i < linkCount) {
            tag_Link& link = links[i];
            Text road = GbkToUtf16(link.name);
            if (road.empty() && IsNamedRoadType(link.roadType)) road = GbkToUtf16(link.roadTypeText);
            Text marked;
            // Without a road name the 沿 prefix goes too, leaving the action and the distance.
            if (!road.empty()) {
                marked = u"沿" + kBold + road + kEnd;
                road = u"沿" + road;
            }
            const Text tail = GbkToUtf16(key.actionText) + Distance(link.distance) + u",";
            AssignUtf16(link.text1, road + tail);
            AssignUtf16(link.text2, marked + tail);
        }

        // The turn, and what comes right after it.
        Text a = GbkToUtf16(key.turnText);
        Text c = a;
        Text b = kBold + a + kEnd;
        const int j = i + 1;
        if (j < linkCount) {
            const tag_Link& next = links[j];
            // A zero-length link into an arrival is folded into the turn before it, which then
            // announces the destination itself and carries no distance.
            if (next.distance < 1 && j < m && IsArrival(keys[j].action)) {
                a += GbkToUtf16(keys[j].actionText);
                b += ArrivalMarkup(keys[j].action);
                c = a;
            } else {
                Text road = GbkToUtf16(next.name);
                const bool unnamed = road.empty();
                if (unnamed && IsNamedRoadType(next.roadType)) road = GbkToUtf16(next.roadTypeText);
                if (!road.empty()) {
                    // 上 is used when the road has no name of its own and is of type 9 or 12; a
                    // named road of those types still gets 进入.
                    const Text verb = unnamed && (next.roadType == 9 || next.roadType == 12) ? u"上" : u"进入";
                    a += verb + road;
                    b += verb + kBold + road + kEnd;
                }
                const Text d = Distance(next.distance);
                // With turn 右转 and a next road X of 350 metres, text1 is 右转进入X and text2 is 右转进入X
                // - 350米.
                c = d.empty() ? a : a + u" - " + d;
            }
        }
        AssignUtf16(key.text1, a);
        AssignUtf16(key.text2, c);
        AssignUtf16(key.text3, b);
        ++i;
    }
}

}  // namespace mapengine
